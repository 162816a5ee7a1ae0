// zelta bml: the MRF ROI search on the study of "zelta.prj.filelist", with
// the settings of "zelta.configure"; writes the label field, the probability
// map, the round-1 gain map, the ROI file and the final network in the
// working directory.
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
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

// Every volume as a ".hdr"/".img" pair and as one ".nii" file. The files
// are written side by side on the threads, each synced ahead of the
// commit; they are registered in order first, and the first failure in
// that order is reported as the writer reports it.
void writeVolumes(const std::vector<Volume>& volumes, const std::vector<int>& xyz, const ImageGeometry& geometry) {
    struct File {
        std::string hdr, data;
        const Volume* volume;
    };
    std::vector<File> files;
    for (const Volume& v : volumes) {
        files.push_back({v.base + ".hdr", v.base + ".img", &v});
        files.push_back({v.base + ".nii", v.base + ".nii", &v});
    }
    for (const File& f : files) {
        zelta_out::write_path(f.hdr);
        zelta_out::write_path(f.data);
    }
    std::vector<std::string> said(files.size());
    {
        // a signal meanwhile ends the run once no writer can make a file
        zelta_out::SignalsHeld held;
        parallel_for(static_cast<long>(files.size()), [&](long first, long last, int) {
            for (long k = first; k < last; ++k) {
                const File& f = files[static_cast<size_t>(k)];
                said[static_cast<size_t>(k)] = writeNiftiFileOrSay(f.hdr.c_str(), f.data.c_str(), f.volume->data,
                                                                   f.volume->type, xyz[0], xyz[1], xyz[2], 1, geometry);
                if (!said[static_cast<size_t>(k)].empty()) return;
                zelta_out::sync_ahead(f.hdr);
                if (f.data != f.hdr) zelta_out::sync_ahead(f.data);
            }
        });
    }
    for (const std::string& text : said)
        if (!text.empty()) {
            message_printf("%s", text.c_str());
            std::exit(1);
        }
    for (const Volume& v : volumes)
        zelta_cli::note("wrote " + v.base + ".hdr, " + v.base + ".img and " + v.base + ".nii");
}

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

// Every value as a float.
void toFloats(const std::vector<double>& values, std::vector<float>& out) {
    fill_on_threads(out, values.size(), [&](long v) { return static_cast<float>(values[static_cast<size_t>(v)]); });
}

// A search's study and results: large, and released beside the commit
// once the files are written.
struct BmlRun {
    Samples samples;
    std::vector<int> labels;
    std::vector<double> probs;
    BN bn;
    std::vector<int> rvs;
    BitColumns columns;
    std::vector<double> gains;
    std::vector<std::uint8_t> bytes;
    std::vector<float> floats;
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
    bml(samples, labels, probs, bn, rvs, &columns);

    // The label field and the probability map first: their bytes go to
    // the disk while the gain map is made.
    std::vector<int> xyz;
    samples.getXYZSiz(xyz);
    std::vector<std::uint8_t>& bytes = run->bytes;
    std::vector<float>& floats = run->floats;
    if (cluster::is_root()) {
        if (!labelBytes(labels, bytes))
            zelta_cli::note("more than 255 regions: regions above 255 are stored as 255 in the label field images");
        probFloats(labels, probs, floats);
        writeVolumes({{"label_field_zelta", bytes.data(), "NIFTI_TYPE_UINT8"},
                      {"prob_map_zelta", floats.data(), "NIFTI_TYPE_FLOAT32"}},
                     xyz, samples.geometry);
    }

    // The round-1 K2 gain of every candidate, the statistic the RV search maximises.
    std::vector<double>& gains = run->gains;
    roundOneGainMap(samples, labels, gains, &columns);
    if (!cluster::is_root()) return 0;
    toFloats(gains, floats);
    writeNiftiFile("gain_map_zelta.nii", "gain_map_zelta.nii", floats.data(), "NIFTI_TYPE_FLOAT32", xyz[0],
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
