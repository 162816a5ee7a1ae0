// zelta permute: the MRF ROI search of `zelta bml` on the study of
// "zelta.prj.filelist" (same settings, same regions), then permutation
// tests of its regions. Writes "permutation.zelta" (one line per region),
// prints the same as a table on standard output, and writes
// "fwe_map_zelta.nii" (the voxels whose round-1 gain exceeds the 95th
// percentile of the round-1 null maxima). The trace of the study loading and
// of the search goes to "permute_trace.zelta"; the search's log is
// "log.zelta", as for `zelta bml`.
//
// In a job of several processes (mpirun, srun) every rank loads the study,
// rank 0 alone runs the search and writes every file, and the permutations
// are shared among the ranks: the same results as one process.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bml.h"
#include "checkedFile.h"
#include "cluster.h"
#include "command.h"
#include "dbnBitColumns.h"
#include "dbnBN.h"
#include "dbnSamples.h"
#include "dbnThreads.h"
#include "gainMap.h"
#include "niftiWriter.h"
#include "outputTransaction.h"
#include "permutation.h"
#include "rvSearch.h"
#include "progressLines.h"

namespace {

const char* const kTraceName = "permute_trace.zelta";

// Standard output (the descriptor, so that printf and std::cout alike)
// goes into the trace file while the search runs. When the search ends the
// program (its input errors do), the trace is played back on standard
// output on the way out, so its messages appear where `zelta bml` puts
// them.
class TraceToFile {
public:
    TraceToFile() {
        std::cout.flush();
        std::fflush(stdout);
        const int fd = ::open(zelta_out::write_path(kTraceName).c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (zelta_out::active() ? O_NOFOLLOW : 0),
                              0644);
        if (fd < 0) return;
        saved_ = ::dup(STDOUT_FILENO);
        if (saved_ < 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
            if (saved_ >= 0) ::close(saved_);
            saved_ = -1;
        }
        ::close(fd);
        static bool registered = false;
        if (saved_ >= 0 && !registered) {
            registered = true;
            std::atexit(playBackOnExit);
        }
    }
    ~TraceToFile() { restore(); }
    bool ok() const { return saved_ >= 0; }

    // False when a line of the trace was lost.
    static bool restore() {
        if (saved_ < 0) return true;
        std::cout.flush();
        const bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout) && std::cout.good();
        std::clearerr(stdout);
        std::cout.clear();
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
        return ok;
    }

private:
    static void playBackOnExit() {
        if (saved_ < 0) return;
        restore();
        std::ifstream trace(zelta_out::read_path(kTraceName), std::ios::binary);
        std::cout << trace.rdbuf();
        std::cout.flush();
    }
    static int saved_;
};
int TraceToFile::saved_ = -1;

struct PermuteArgs {
    long n = 1000;
    std::uint64_t seed = 1;
    int threads = -1;  // -1: the zelta option's value
};

void printTable(const std::vector<RoundSignificance>& rounds) {
    std::cout << std::setw(5) << "round" << std::setw(10) << "id" << std::setw(14) << "gain"
              << std::setw(14) << "p" << std::setw(8) << "n" << '\n';
    for (const RoundSignificance& s : rounds) {
        if (s.id == -1) continue;
        std::cout << std::setw(5) << s.round << std::setw(10) << s.id << std::setw(14) << s.gain
                  << std::setw(14) << s.p << std::setw(8) << s.n << '\n';
    }
    std::cout.flush();
}

// The other ranks receive rank 0's search (label field and RVs) and pack
// the round-1 candidates' columns as the search did.
void shareSearch(Samples& samples, std::vector<int>& labels, std::vector<int>& rvs, BitColumns& columns) {
    std::string bytes = cluster::to_bytes(labels);
    cluster::broadcast(bytes);
    cluster::from_bytes(bytes, labels);
    bytes = cluster::to_bytes(rvs);
    cluster::broadcast(bytes);
    cluster::from_bytes(bytes, rvs);
    if (cluster::is_root()) return;
    std::vector<int> V;
    roundCandidates(labels, 1, V);
    packCandidateColumns(columns, samples, V);
}

int runPermute(const PermuteArgs& args) {
    if (args.threads >= 0) set_thread_count(args.threads);
    Samples samples;
    std::vector<int> labels;
    std::vector<double> probs;
    BN bn;
    std::vector<int> rvs;
    BitColumns columns;  // the search's, shared by the permutations and the gain map
    if (cluster::is_root()) {
        TraceToFile trace;
        if (!trace.ok()) zelta_cli::note(std::string("cannot write ") + kTraceName + "; the search's trace follows");
        samples.readFilelistNifti("zelta.prj.filelist");
        cluster::barrier();  // every rank has its study before the search writes anything
        bml(samples, labels, probs, bn, rvs, &columns);
        if (trace.ok() && !TraceToFile::restore()) throw zelta_out::WriteFailure(kTraceName, "a write failed");
    } else {
        samples.readFilelistNifti("zelta.prj.filelist");
        cluster::barrier();
    }
    if (cluster::size() > 1) shareSearch(samples, labels, rvs, columns);
    if (cluster::is_root())
        zelta_cli::note(std::string("search done: ") + std::to_string(rvs.size()) +
                        " regions; its trace is in " + kTraceName + ", its log in log.zelta");

    std::vector<RoundSignificance> rounds;
    permutationTest(samples, rvs, labels, args.n, args.seed, rounds, &columns, kRvMinLesionFraction,
                    cluster::is_root() ? progress_lines("permutation") : PermutationProgress());
    if (!cluster::is_root()) return 0;

    {
        std::ostringstream report;
        writePermutationReport(report, rounds);
        zelta_out::write_text_file("permutation.zelta", report.str());
    }
    printTable(rounds);
    zelta_cli::note("wrote permutation.zelta");

    // Voxels significant against the round-1 null maxima.
    std::vector<double> gains;
    roundOneGainMap(samples, labels, gains, &columns);
    const double threshold = nullQuantile(rounds.front().nullMaxima, 95);
    std::vector<std::uint8_t> fwe;
    thresholdMap(gains, threshold, fwe);
    long above = 0;
    for (std::uint8_t b : fwe) above += b;
    std::vector<int> xyz;
    samples.getXYZSiz(xyz);
    writeNiftiFile("fwe_map_zelta.nii", "fwe_map_zelta.nii", fwe.data(), "NIFTI_TYPE_UINT8", xyz[0], xyz[1],
                   xyz[2], 1, samples.geometry);
    std::ostringstream what;
    what << "round-1 threshold (95th percentile of " << rounds.front().n << " null maxima) " << threshold
         << ": " << above << " voxels above it; wrote fwe_map_zelta.nii";
    zelta_cli::note(what.str());
    return 0;
}

zelta_cli::Registration reg("permute",
    "the ROI search of bml, then permutation tests of its regions; writes permutation.zelta and "
    "fwe_map_zelta.nii (the search's trace in permute_trace.zelta, its log in log.zelta)",
    [](CLI::App& sub) -> zelta_cli::Runner {
        auto args = std::make_shared<PermuteArgs>();
        sub.add_option("--n", args->n, "permutations per region (default 1000)")
            ->check(CLI::Range(1L, 100000000L));
        sub.add_option("--seed", args->seed,
                       "seed of the permutations' own generator (default 1); the same seed gives the "
                       "same results on any number of threads");
        sub.add_option("--threads", args->threads,
                       "worker threads; 0 uses every core (default: the zelta option's value)")
            ->check(CLI::NonNegativeNumber);
        return [args]() { return runPermute(*args); };
    },
    true);

}  // namespace
