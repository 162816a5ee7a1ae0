// Ensemble learning: the MRF ROI search repeated on jackknife or bootstrap
// resamples of the study's subjects, the most frequent model chosen, its
// network trained on the full study, and a consensus label field and
// probability map voted by the runs of that model.
//
// Everything is read from and written to the working directory:
// "zelta.prj.filelist" in; "model.el.zelta", "bn.el.zelta", "bn.el.xdsl",
// "log.el.zelta", "roi.el.zelta", "label_field_zeltael.{hdr,img,nii}",
// "prob_map_zeltael.{hdr,img,nii}" out. The per-run files "label%d.zelta"
// are temporary and removed, also when the program ends early. Grouped by
// overlap (overlapGroups.h), the ensemble also writes
// "selection_frequency_zeltael.nii".
#ifndef ZELTA_ENSEMBLE_H
#define ZELTA_ENSEMBLE_H

#include <string>

#include "resamplePlan.h"
#include "resampleRunner.h"

// Called before resample m (0-based) of R starts.
using EnsembleProgress = ResampleProgress;

// How runs are counted as one model: by identical RV sets (the default), or
// by the overlap of their regions (overlapGroups.h).
enum class EnsembleGrouping { Identical, Overlap };

struct EnsembleOptions {
    EnsembleGrouping group = EnsembleGrouping::Identical;
    // In a job of several processes: each rank loads only its block of the
    // subjects and takes part in every resample's search
    // (resampleSubjectBlocks.h), instead of every rank loading the whole
    // study and running its share of the resamples. The same results.
    bool distributeSubjects = false;
};

// Runs the whole ensemble. `size` is the number of bootstrap resamples
// (ignored for jackknife, which leaves out each subject once). Returns 0 on
// success; otherwise 1 with `error` set and nothing run. A study the
// loaders refuse ends the program with their message, before the first
// resample; so does a failing resample process, with its status.
int run_ensemble(int method, int size, const EnsembleProgress& progress, std::string& error,
                 const EnsembleOptions& options = {});

#endif
