// Running the resamples: the MRF ROI search on each resample's subjects,
// its label field to the resample's label file and its RVs to `runs`
// (in resample order). Either one resample after the other in this
// process, or every resample in a worker process of a pool, several at a
// time, with the traces replayed whole and in resample order: the same
// trace and files either way.
#ifndef ZELTA_RESAMPLE_RUNNER_H
#define ZELTA_RESAMPLE_RUNNER_H

#include <functional>
#include <string>
#include <vector>

#include "resamplePlan.h"

class Samples;
struct StudyList;

// Called before resample m (0-based) of R starts (in the worker path: before
// its trace is replayed).
using ResampleProgress = std::function<void(int m, int R)>;

// One resample after the other in this process, each loading its subjects
// from the images of "zelta.prj.filelist" (a refused image ends the
// program with the loader's message).
void run_resamples_here(const ResamplePlan& plan, const ResampleProgress& progress,
                        std::vector<std::vector<int>>& runs);

// Every resample in a worker process, on its subjects taken from `study`
// (the whole study of `list`, loaded once). Each worker runs the search on
// one thread in a private directory, so that its "log.zelta" is its own;
// the log of the latest resample that wrote one ends in the study
// directory. Returns 0, or the exit status of the first failing resample
// (its trace and those before it replayed).
int run_resamples_in_workers(const ResamplePlan& plan, const StudyList& list, Samples& study,
                             const ResampleProgress& progress, std::vector<std::vector<int>>& runs);

// Some of the resamples, as above: first .. last-1, their label files and
// the latest log into `outDir` (the study directory when empty); `kept`,
// when given, sees each resample's scratch directory after its trace was
// replayed (its "stdout", "stderr", and the RVs in "rvs").
struct ResampleRange {
    int first = 0;
    int last = 0;
    std::string outDir;
    std::function<void(int m, const std::string& scratch, bool ok)> kept;
};
int run_resample_range_in_workers(const ResamplePlan& plan, const ResampleRange& range, const StudyList& list,
                                  Samples& study, const ResampleProgress& progress,
                                  std::vector<std::vector<int>>& runs);

// Worker processes at a time: one per thread, as many as memory holds
// (each holds its resample's matrix of S subjects and nodeCount nodes in
// bits, the search's packed columns and about 160 bytes per node).
int resample_worker_count(int R, long S, long nodeCount);

#endif
