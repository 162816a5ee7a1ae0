// The resamples of a study whose subjects are shared among the ranks of a
// job (subjectShare.h): each rank holds only its block of consecutive
// subjects of the list, and the resamples run one after the other, every
// rank taking part in each one's search. A resample's part on a rank is
// its drawn subjects that fall in the rank's block, each as many times as
// drawn, so the counts summed over the ranks are those of the resample's
// own matrix; the states lines gather the blocks' cells back into the
// resample's order. The trace, the label files and "log.zelta" are those
// of one process running the resamples.
#ifndef ZELTA_RESAMPLE_SUBJECT_BLOCKS_H
#define ZELTA_RESAMPLE_SUBJECT_BLOCKS_H

#include <vector>

#include "resampleRunner.h"

// This rank's block of the list's subjects (load_study_block), printing
// nothing when every image loads (the notes on the images' values go to
// standard error as the quiet loader's do). A list or image refused on any
// rank ends every rank with what the whole study's loader prints: the
// progress lines up to the refused image and its message.
void load_resample_block(const char* listName, Samples& block);

// Every rank calls it with the same plan, the list and its block. Rank 0
// prints the trace and writes every label file and "log.zelta"; every rank
// receives every resample's RVs in `runs`. Returns with the subjects of
// the whole study in force again (study_subjects, list order).
void run_resamples_on_subject_blocks(const ResamplePlan& plan, const StudyList& list, Samples& block,
                                     const ResampleProgress& progress, std::vector<std::vector<int>>& runs);

#endif
