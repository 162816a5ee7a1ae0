// zelta bml: the MRF ROI search on the study of "zelta.prj.filelist", with
// the settings of "zelta.configure"; writes the label field, the probability
// map, the round-1 gain map, the ROI file and the final network in the
// working directory.
#include <cstdint>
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
#include "gainMap.h"
#include "niftiWriter.h"
#include "roiFile.h"
#include "subjectShare.h"

namespace {

// The same volume as a ".hdr"/".img" pair and as one ".nii" file.
void writeVolume(const std::string& base, const void* data, const char* type,
                 const std::vector<int>& xyz, const ImageGeometry& geometry) {
    const std::string hdr = base + ".hdr", img = base + ".img", nii = base + ".nii";
    writeNiftiFile(hdr.c_str(), img.c_str(), data, type, xyz[0], xyz[1], xyz[2], 1, geometry);
    writeNiftiFile(nii.c_str(), nii.c_str(), data, type, xyz[0], xyz[1], xyz[2], 1, geometry);
    zelta_cli::note("wrote " + hdr + ", " + img + " and " + nii);
}

// Region r as the byte r, every other voxel 0. Returns false when a region
// number does not fit in a byte (it is then stored as 255).
bool labelBytes(const std::vector<int>& labels, std::vector<std::uint8_t>& out) {
    bool fits = true;
    out.assign(labels.size(), 0);
    for (size_t v = 0; v < labels.size(); ++v) {
        if (labels[v] < 1) continue;
        if (labels[v] > 255) fits = false;
        out[v] = static_cast<std::uint8_t>(labels[v] > 255 ? 255 : labels[v]);
    }
    return fits;
}

// The similarity of every region member, 0 elsewhere.
void probFloats(const std::vector<int>& labels, const std::vector<double>& probs,
                std::vector<float>& out) {
    out.assign(labels.size(), 0.0f);
    for (size_t v = 0; v < labels.size(); ++v)
        if (labels[v] >= 1) out[v] = static_cast<float>(probs[v]);
}

int runBml(bool distribute) {
    // In a job of several processes the search runs on rank 0 alone, or,
    // with its subjects shared, on every rank, each holding its block.
    if (!distribute && !cluster::is_root()) return 0;
    set_subjects_shared(distribute);
    Samples samples;
    if (subjects_shared())
        load_study_block("zelta.prj.filelist", samples);
    else
        samples.readFilelistNifti("zelta.prj.filelist");
    std::vector<int> labels;
    std::vector<double> probs;
    BN bn;
    std::vector<int> rvs;
    BitColumns columns;
    bml(samples, labels, probs, bn, rvs, &columns);

    // The round-1 K2 gain of every candidate, the statistic the RV search maximises.
    std::vector<double> gains;
    roundOneGainMap(samples, labels, gains, &columns);
    if (!cluster::is_root()) return 0;

    std::vector<int> xyz;
    samples.getXYZSiz(xyz);
    std::vector<std::uint8_t> bytes;
    if (!labelBytes(labels, bytes))
        zelta_cli::note("more than 255 regions: regions above 255 are stored as 255 in the label field images");
    writeVolume("label_field_zelta", bytes.data(), "NIFTI_TYPE_UINT8", xyz, samples.geometry);
    std::vector<float> floats;
    probFloats(labels, probs, floats);
    writeVolume("prob_map_zelta", floats.data(), "NIFTI_TYPE_FLOAT32", xyz, samples.geometry);
    floats.assign(gains.begin(), gains.end());
    writeNiftiFile("gain_map_zelta.nii", "gain_map_zelta.nii", floats.data(), "NIFTI_TYPE_FLOAT32", xyz[0],
                   xyz[1], xyz[2], 1, samples.geometry);
    zelta_cli::note("wrote gain_map_zelta.nii");

    if (!writeRoiFile("roi.zelta", static_cast<int>(rvs.size()), labels)) {
        zelta_cli::note("cannot write roi.zelta");
        return 1;
    }
    zelta_cli::note("wrote roi.zelta");
    bn.toFileBNT("bn.zelta");
    bn.toFileXDSL("bn.xdsl");
    zelta_cli::note("wrote bn.zelta and bn.xdsl");
    zelta_cli::note("found " + std::to_string(rvs.size()) + " regions; log in log.zelta");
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
