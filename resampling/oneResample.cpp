/*
 * Runs one resample in a fixed order: draw its subset from the plan, load the subjects through one
 * callable, search, and hand labels and RVs to another callable. The buffers belong to the caller
 * and carry over between resamples.
 */
#include "oneResample.h"

#include "bml.h"
#include "dbnStudyList.h"
#include "trace.h"

bool run_one_resample(const ResamplePlan& plan, int m, const ResampleProgress& progress,
                      ResampleBuffers& buffers, const ResampleSubjects& subjects,
                      const ResampleResults& results) {
    if (progress) progress(m, plan.count);
    trace_printf("resampling %d\n", m);
    const std::vector<int> subset = resample_subjects(plan, m);
    trace_printf("Read Dataset\n");
    if (!subjects(subset, buffers.working)) return false;
    // The previous resample's output may still be here, so these three are emptied before the
    // search.
    buffers.labels.clear();
    buffers.probs.clear();
    buffers.rvs.clear();
    bml(buffers.working, buffers.labels, buffers.probs, buffers.bn, buffers.rvs);
    trace().flush();
    results(m, buffers.labels, buffers.rvs);
    trace_printf("*****************\n");
    return true;
}

void print_subset_lines(const StudyList& list, const std::vector<int>& subset) {
    for (int position : subset) print_subset_progress(list.records[static_cast<size_t>(position)]);
}
