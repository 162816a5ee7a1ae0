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
// are shared among the ranks: the same results as one process. With
// --distribute-subjects each rank loads only its block of the subjects,
// the search runs on every rank as `zelta bml --distribute-subjects` does,
// and every permutation is scored on every rank from counts summed over
// the blocks (permutationShared.h): the same results again.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <ext/stdio_sync_filebuf.h>

#include "bml.h"
#include "checkedFile.h"
#include "cluster.h"
#include "command.h"
#include "dbnBitColumns.h"
#include "dbnBN.h"
#include "dbnSamples.h"
#include "dbnStudyList.h"
#include "dbnThreads.h"
#include "gainMap.h"
#include "niftiWriter.h"
#include "outputTransaction.h"
#include "permutation.h"
#include "rvSearch.h"
#include "subjectShare.h"
#include "progressLines.h"
#include "trace.h"

namespace {

const char* const kTraceName = "permute_trace.zelta";

// The search's trace goes into the trace file while it runs. When the
// search ends the program (its input errors do), the trace is played back
// on standard output on the way out, so that its messages appear where
// `zelta bml` puts them.
class TraceToFile {
public:
    TraceToFile() {
        const int fd = ::open(zelta_out::write_path(kTraceName).c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (zelta_out::active() ? O_NOFOLLOW : 0),
                              0644);
        if (fd < 0) return;
        file_ = ::fdopen(fd, "w");
        if (!file_) {
            ::close(fd);
            return;
        }
        buf_.emplace(file_);
        stream_.rdbuf(&*buf_);
        redirect_.emplace(stream_);
        active_ = this;
        static const bool registered = std::atexit(playBackOnExit) == 0;
        (void)registered;
    }
    ~TraceToFile() { finish(); }
    bool ok() const { return file_ != nullptr; }

    // Ends the redirection and closes the file; false when a line of the
    // trace was lost.
    bool finish() {
        if (!file_) return true;
        redirect_.reset();
        active_ = nullptr;
        stream_.flush();
        const bool ok = stream_.good() && std::fflush(file_) == 0 && !std::ferror(file_);
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        return ok && closed;
    }

private:
    static void playBackOnExit() {
        if (!active_) return;
        active_->stream_.flush();
        std::fflush(active_->file_);
        std::ifstream saved(zelta_out::read_path(kTraceName), std::ios::binary);
        std::cout << saved.rdbuf();
        std::cout.flush();
    }
    static TraceToFile* active_;
    std::FILE* file_ = nullptr;
    std::optional<__gnu_cxx::stdio_sync_filebuf<char>> buf_;
    std::ostream stream_{nullptr};
    std::optional<TraceRedirect> redirect_;
};
TraceToFile* TraceToFile::active_ = nullptr;

struct PermuteArgs {
    long n = 1000;
    std::uint64_t seed = 1;
    int threads = -1;  // -1: the zelta option's value
    bool distribute = false;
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
    set_subjects_shared(args.distribute);
    if (subjects_shared()) {
        // every rank loads its block and runs the search; rank 0 keeps the trace
        std::optional<TraceToFile> trace;
        if (cluster::is_root()) {
            trace.emplace();
            if (!trace->ok())
                zelta_cli::note(std::string("cannot write ") + kTraceName + "; the search's trace follows");
        }
        load_study_block("zelta.prj.filelist", samples);
        bml(samples, labels, probs, bn, rvs, &columns);
        if (trace && !trace->finish()) throw zelta_out::WriteFailure(kTraceName, "a write failed");
    } else if (cluster::is_root()) {
        TraceToFile trace;
        if (!trace.ok()) zelta_cli::note(std::string("cannot write ") + kTraceName + "; the search's trace follows");
        samples.readFilelistNifti("zelta.prj.filelist");
        cluster::barrier();  // every rank has its study before the search writes anything
        bml(samples, labels, probs, bn, rvs, &columns);
        if (!trace.finish()) throw zelta_out::WriteFailure(kTraceName, "a write failed");
    } else {
        samples.readFilelistNifti("zelta.prj.filelist");
        cluster::barrier();
    }
    if (cluster::size() > 1 && !subjects_shared()) shareSearch(samples, labels, rvs, columns);
    if (cluster::is_root())
        zelta_cli::note(std::string("search done: ") + std::to_string(rvs.size()) +
                        " regions; its trace is in " + kTraceName + ", its log in log.zelta");

    std::vector<RoundSignificance> rounds;
    permutationTest(samples, rvs, labels, args.n, args.seed, rounds, &columns, kRvMinLesionFraction,
                    cluster::is_root() ? progress_lines("permutation") : PermutationProgress());
    // The round-1 gains (summed over the blocks on every rank when shared).
    std::vector<double> gains;
    if (subjects_shared() || cluster::is_root()) roundOneGainMap(samples, labels, gains, &columns);
    if (!cluster::is_root()) return 0;

    {
        std::ostringstream report;
        writePermutationReport(report, rounds);
        zelta_out::write_text_file("permutation.zelta", report.str());
    }
    printTable(rounds);
    zelta_cli::note("wrote permutation.zelta");

    // Voxels significant against the round-1 null maxima.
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
        sub.add_flag("--distribute-subjects", args->distribute,
                     "in a job of several processes (mpirun, srun), each rank loads only its block of "
                     "the subjects; the search and every permutation are scored from counts summed "
                     "over the ranks (the same results; memory per rank falls with the number of ranks)");
        return [args]() { return runPermute(*args); };
    },
    true);

}  // namespace
