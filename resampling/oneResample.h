// One resample's steps, the same whichever way the resamples run (in this
// process, in a worker process, with the subjects shared among the ranks):
// its "resampling m" and "Read Dataset" lines, its subjects set up, the
// MRF ROI search, its label field and RVs left where the caller wants
// them, and its closing line. What differs between the ways (where the
// subjects come from, where the results go) comes in as callables.
#ifndef ZELTA_ONE_RESAMPLE_H
#define ZELTA_ONE_RESAMPLE_H

#include <functional>
#include <vector>

#include "dbnBN.h"
#include "dbnSamples.h"
#include "resamplePlan.h"
#include "resampleRunner.h"

struct StudyList;

// What a resample's search fills; kept from one resample to the next by
// the ways that run them one after the other.
struct ResampleBuffers {
    Samples working;  // the resample's subjects
    BN bn;
    std::vector<int> labels, rvs;
    std::vector<double> probs;
};

// Puts the resample's subjects (list positions, in draw order) into
// `working`, printing what their loading prints and flushing the trace
// where the way needs it; false stops the resample there.
using ResampleSubjects = std::function<bool(const std::vector<int>& subset, Samples& working)>;

// Leaves resample m's label field and RVs (its label file, its RVs to
// `runs` or to the parent process), before its closing line.
using ResampleResults = std::function<void(int m, const std::vector<int>& labels, const std::vector<int>& rvs)>;

// Resample m of the plan: `progress` (when set) first, then the steps
// above. False when `subjects` stopped it (nothing searched, nothing left).
bool run_one_resample(const ResamplePlan& plan, int m, const ResampleProgress& progress,
                      ResampleBuffers& buffers, const ResampleSubjects& subjects,
                      const ResampleResults& results);

// The lines the subset loader prints for the resample's subjects, for the
// ways that take them from a study already in memory.
void print_subset_lines(const StudyList& list, const std::vector<int>& subset);

#endif
