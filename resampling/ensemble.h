// Ensemble learning: the MRF ROI search repeated on jackknife or bootstrap
// resamples of the study's subjects, the most frequent model chosen, its
// network trained on the full study, and a consensus label field and
// probability map voted by the runs of that model.
//
// Everything is read from and written to the working directory:
// "zelta.prj.filelist" in; "model.el.zelta", "bn.el.zelta", "bn.el.xdsl",
// "log.el.zelta", "roi.el.zelta", "label_field_zeltael.{hdr,img,nii}",
// "prob_map_zeltael.{hdr,img,nii}" out. The per-run files "label%d.zelta"
// are temporary and removed, also when the program ends early.
#ifndef MRF_ENSEMBLE_H
#define MRF_ENSEMBLE_H

#include <functional>
#include <string>
#include <vector>

enum ResampleMethod { RESAMPLE_UNKNOWN = 0, RESAMPLE_JACKKNIFE = 1, RESAMPLE_BOOTSTRAP = 2 };

// Method code of a method name: "jackknife" 1, "bootstrap" 2, otherwise 0.
int resample_method_code(const std::string& name);

// Called before resample m (0-based) of R starts.
using EnsembleProgress = std::function<void(int m, int R)>;

// Runs the whole ensemble. `size` is the number of bootstrap resamples
// (ignored for jackknife, which leaves out each subject once). Returns 0 on
// success; otherwise 1 with `error` set and nothing run.
int run_ensemble(int method, int size, const EnsembleProgress& progress, std::string& error);

// --- pieces of the summary, exposed for tests -----------------------------

// Runs holding the same set of RV ids (in any order) are one model.
// Returns, per model in order of first appearance, the indices of its runs.
std::vector<std::vector<int>> group_models(const std::vector<std::vector<int>>& runs);

// Index into `models` of the most frequent model, the first among ties.
int mode_model(const std::vector<std::vector<int>>& models);

// Per-voxel vote counters of the mode's runs: counter 0 counts the runs in
// which the voxel is in no region, counter k those in which it is in region k.
struct VoteTable {
    int nRegions = 0;
    long nVoxels = 0;
    int nRuns = 0;
    std::vector<int> counts;  // nVoxels x (nRegions + 1), voxel-major

    VoteTable(int nRegions, long nVoxels);
    // One run's label field (-9, -1 or the region number per voxel).
    void add(const std::vector<int>& labels);
    // Per voxel the label with the most votes (the lowest among ties, so 0
    // wins a tie with any region) and its probability as a whole
    // percentage, (int)(100.0 / runs * votes), 0 for label 0.
    void consensus(std::vector<int>& labels, std::vector<float>& percent) const;
};

#endif
