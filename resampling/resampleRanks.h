// The resamples shared among the ranks of a job of several processes
// (cluster.h): each rank runs its block of resamples in its own worker
// processes, and rank 0 receives every resample's trace, messages, RVs and
// label field and plays them back in resample order, so that the trace
// and the files are those of one process.
#ifndef ZELTA_RESAMPLE_RANKS_H
#define ZELTA_RESAMPLE_RANKS_H

#include <vector>

#include "resampleRunner.h"

// Every rank calls it with the same plan and the whole study loaded.
// Rank 0 writes every label file and the latest resample's "log.zelta"
// into the study directory and receives every resample's RVs in `runs`;
// the other ranks write nothing there (their work goes to a private
// directory of their host, removed at the end). Returns, on every rank,
// 0 or the status of the first failing resample in resample order (whose
// trace and those before it rank 0 has printed, as one process would).
int run_resamples_on_ranks(const ResamplePlan& plan, const StudyList& list, Samples& study,
                           const ResampleProgress& progress, std::vector<std::vector<int>>& runs);

#endif
