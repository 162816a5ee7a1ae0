// zelta bml: the MRF ROI search on the study of "zelta.prj.filelist", with
// the settings of "zelta.configure"; writes the label field, the probability
// map, the round-1 gain map, the ROI file and the final network in the
// working directory.
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bml.h"
#include "cluster.h"
#include "command.h"
#include "dbnBitColumns.h"
#include "dbnBN.h"
#include "dbnSamples.h"
#include "dbnStudyList.h"
#include "dbnThreads.h"
#include "gainMap.h"
#include "lbpGraph.h"
#include "niftiWriter.h"
#include "outputTransaction.h"
#include "roiFile.h"
#include "runSignals.h"
#include "subjectShare.h"
#include "trace.h"

namespace {

// A result volume: its name without ending, voxels and NIfTI type.
struct Volume {
    std::string base;
    const void* data;
    const char* type;
};

// Every volume as a ".hdr"/".img" pair and as one ".nii" file, each file
// synced ahead of the commit; the files are registered in order first.
// With several threads each file is written on a thread of its own, and
// the caller may go on (bml makes the gain map meanwhile, unless it must
// report the files first); otherwise here, at once. finish() waits for
// them and reports them in order: an exception a writer met, else the
// first failure as the writer reports it, ending the run. Signals are held
// while a writer may still make a file (a signal meanwhile ends the run
// once none can), and no longer: the last writer to end releases them.
class VolumeWriting {
public:
    VolumeWriting(const std::vector<Volume>& volumes, const std::vector<int>& xyz, const ImageGeometry& geometry,
                  bool onThreads)
        : volumes_(volumes), xyz_(xyz), geometry_(geometry) {
        for (size_t v = 0; v < volumes_.size(); ++v) {
            files_.push_back({volumes_[v].base + ".hdr", volumes_[v].base + ".img", v, {}, {}});
            files_.push_back({volumes_[v].base + ".nii", volumes_[v].base + ".nii", v, {}, {}});
        }
        for (const File& f : files_) {
            zelta_out::write_path(f.hdr);
            zelta_out::write_path(f.data);
        }
        running_ = static_cast<int>(files_.size());
        writers_.reserve(files_.size());
        zelta_out::hold_signals();
        // a file no thread can be started for is written here
        for (size_t k = 0; k < files_.size(); ++k)
            if (!onThreads || !start_thread_without_signals(writers_, [this, k] { run(k); })) run(k);
    }
    ~VolumeWriting() { join(); }
    VolumeWriting(const VolumeWriting&) = delete;
    VolumeWriting& operator=(const VolumeWriting&) = delete;

    void finish() {
        join();
        for (const File& f : files_)
            if (f.error) std::rethrow_exception(f.error);
        for (const File& f : files_)
            if (!f.said.empty()) {
                message_printf("%s", f.said.c_str());
                std::exit(1);
            }
        for (const Volume& v : volumes_)
            zelta_cli::note("wrote " + v.base + ".hdr, " + v.base + ".img and " + v.base + ".nii");
    }

private:
    // A file to write, and what became of it (read after the join).
    struct File {
        std::string hdr, data;
        size_t volume;             // in volumes_
        std::string said;          // the writer's failure, or empty
        std::exception_ptr error;  // an exception the writer met
    };

    void run(size_t k) {
        try {
            write(k);
        } catch (...) {
            files_[k].error = std::current_exception();
        }
        if (running_.fetch_sub(1) == 1) zelta_out::release_signals();
    }

    void write(size_t k) {
        File& f = files_[k];
        const Volume& v = volumes_[f.volume];
        f.said = writeNiftiFileOrSay(f.hdr.c_str(), f.data.c_str(), v.data, v.type, xyz_[0], xyz_[1], xyz_[2], 1,
                                     geometry_);
        if (!f.said.empty()) return;
        zelta_out::sync_ahead(f.hdr);
        if (f.data != f.hdr) zelta_out::sync_ahead(f.data);
    }

    void join() {
        for (std::thread& t : writers_)
            if (t.joinable()) t.join();
    }

    const std::vector<Volume> volumes_;
    const std::vector<int> xyz_;
    const ImageGeometry geometry_;
    std::vector<File> files_;
    std::atomic<int> running_{0};
    std::vector<std::thread> writers_;
};

// Voxels per chunk at the least when a volume is converted on the threads.
constexpr long kMinVoxelsPerChunk = 1L << 16;

// Region r as the byte r, every other voxel 0. Returns false when a region
// number does not fit in a byte (it is then stored as 255).
bool labelBytes(const std::vector<int>& labels, std::vector<std::uint8_t>& out) {
    out.resize(labels.size());
    std::vector<char> fits(static_cast<size_t>(thread_count()), 1);
    parallel_for(
        static_cast<long>(labels.size()),
        [&](long first, long last, int chunk) {
            for (long v = first; v < last; ++v) {
                const int label = labels[static_cast<size_t>(v)];
                if (label > 255) fits[static_cast<size_t>(chunk)] = 0;
                out[static_cast<size_t>(v)] = static_cast<std::uint8_t>(label < 1 ? 0 : label > 255 ? 255 : label);
            }
        },
        kMinVoxelsPerChunk);
    for (char f : fits)
        if (!f) return false;
    return true;
}

// The similarity of every region member, 0 elsewhere.
void probFloats(const std::vector<int>& labels, const std::vector<double>& probs,
                std::vector<float>& out) {
    fill_on_threads(out, labels.size(), [&](long v) {
        return labels[static_cast<size_t>(v)] >= 1 ? static_cast<float>(probs[static_cast<size_t>(v)]) : 0.0f;
    });
}

// A search's study, results and message arrays: large, and released beside
// the commit once the files are written.
struct BmlRun {
    Samples samples;
    std::vector<int> labels;
    std::vector<double> probs;
    BN bn;
    std::vector<int> rvs;
    BitColumns columns;
    LbpMessages messages;
    std::vector<std::uint8_t> bytes;
    std::vector<float> floats;
    std::vector<float> gainFloats;
};

int runBml(bool distribute) {
    // In a job of several processes the search runs on rank 0 alone, or,
    // with its subjects shared, on every rank, each holding its block.
    if (!distribute && !cluster::is_root()) return 0;
    set_subjects_shared(distribute);
    auto run = std::make_shared<BmlRun>();
    Samples& samples = run->samples;
    if (subjects_shared())
        load_study_block("zelta.prj.filelist", samples);
    else
        samples.readFilelistNifti("zelta.prj.filelist");
    std::vector<int>& labels = run->labels;
    std::vector<double>& probs = run->probs;
    BN& bn = run->bn;
    std::vector<int>& rvs = run->rvs;
    BitColumns& columns = run->columns;
    bml(samples, labels, probs, bn, rvs, &columns, &run->messages);

    // The label field and the probability map first: their files are
    // written while the gain map is made.
    std::unique_ptr<VolumeWriting> volumes;
    std::vector<int> xyz;
    samples.getXYZSiz(xyz);
    std::vector<std::uint8_t>& bytes = run->bytes;
    std::vector<float>& floats = run->floats;
    if (cluster::is_root()) {
        if (!labelBytes(labels, bytes))
            zelta_cli::note("more than 255 regions: regions above 255 are stored as 255 in the label field images");
        probFloats(labels, probs, floats);
        const bool onThreads = thread_count() > 1;
        volumes = std::make_unique<VolumeWriting>(
            std::vector<Volume>{{"label_field_zelta", bytes.data(), "NIFTI_TYPE_UINT8"},
                                {"prob_map_zelta", floats.data(), "NIFTI_TYPE_FLOAT32"}},
            xyz, samples.geometry, onThreads);
        // on one thread, or with the subjects shared among the ranks (whose
        // gain map is a collective step that can end the run), the files
        // are written and reported first
        if (!onThreads || subjects_shared()) {
            volumes->finish();
            volumes.reset();
        }
    }

    // The round-1 K2 gain of every candidate, the statistic the RV search maximises.
    std::vector<float>& gainFloats = run->gainFloats;
    roundOneGainImage(samples, labels, gainFloats, &columns);
    if (!cluster::is_root()) return 0;
    if (volumes) volumes->finish();
    writeNiftiFile("gain_map_zelta.nii", "gain_map_zelta.nii", gainFloats.data(), "NIFTI_TYPE_FLOAT32", xyz[0],
                   xyz[1], xyz[2], 1, samples.geometry);
    zelta_out::sync_ahead("gain_map_zelta.nii");
    zelta_cli::note("wrote gain_map_zelta.nii");

    if (!writeRoiFile("roi.zelta", static_cast<int>(rvs.size()), labels)) {
        zelta_cli::note("cannot write roi.zelta");
        return 1;
    }
    zelta_out::sync_ahead("roi.zelta");
    zelta_cli::note("wrote roi.zelta");
    bn.toFileBNT("bn.zelta");
    bn.toFileXDSL("bn.xdsl");
    zelta_cli::note("wrote bn.zelta and bn.xdsl");
    zelta_cli::note("found " + std::to_string(rvs.size()) + " regions; log in log.zelta");
    // Freeing the study and the search's tables takes a while: it overlaps
    // the commit's wait for the disk. The memory freed goes back to the
    // system there too, not page by page at exit.
    zelta_out::run_beside_commit([run = std::move(run)]() mutable {
        run.reset();
        malloc_trim(0);
    });
    return 0;
}

zelta_cli::Registration reg("bml",
    "MRF ROI search on zelta.prj.filelist with the settings of zelta.configure; writes "
    "log.zelta, label_field_zelta.*, prob_map_zelta.*, gain_map_zelta.nii, roi.zelta, bn.zelta and bn.xdsl",
    [](CLI::App& sub) -> zelta_cli::Runner {
        auto distribute = std::make_shared<bool>(false);
        sub.add_flag("--distribute-subjects", *distribute,
                     "in a job of several processes (mpirun, srun), each rank loads only its block of "
                     "the subjects and the counts over subjects are summed over the ranks (the same "
                     "results; memory per rank falls with the number of ranks)");
        return [distribute] { return runBml(*distribute); };
    },
    true);

}  // namespace
