// A study whose subjects are shared among the processes of a cluster job
// (zelta bml --distribute-subjects): each process loads only its block of
// consecutive subjects of the list (cluster::my_share, load_study_block),
// so that no host holds the whole matrix, and every count over subjects
// the analysis takes is the sum of the blocks' counts. The counts are
// whole numbers, so the sums are exact and the arithmetic after them is
// that of one process holding every subject.
//
// Process-wide. Off unless set, and off in a job of one process whatever
// was set (the matrix then holds every subject and nothing is summed).
#ifndef DBN_SUBJECT_SHARE_H
#define DBN_SUBJECT_SHARE_H

#include <cstdint>
#include <vector>

class BN;
class Samples;

void set_subjects_shared(bool on);
// Set, and the job has more than one process.
bool subjects_shared();

// The study's subjects: those of every block when shared (set by the
// loader of a block), else the matrix's cases.
void set_study_subjects(long n);
long study_subjects(const Samples& samples);

// Whether this process writes the analysis's files (its log): every
// process but rank 0 of a shared study only counts.
bool writes_analysis_files();

// Element by element sums over the blocks, on every process; nothing
// happens unless the subjects are shared.
void sum_over_subjects(std::vector<std::int64_t>& counts);
long sum_over_subjects(long count);

// The network's counts of `node` (its table after getSuffStatNode), or of
// every node (node -1), summed over the blocks.
void sum_counts_over_subjects(BN& bn, int node = -1);

// The states of `node` for every subject of the study, on every process:
// the blocks' cells joined in rank order, then put in the study's order
// (set_study_order).
std::vector<char> study_column(Samples& samples, long node);

// Where the blocks' cells go in the study: rows[j] is the study row of the
// j-th cell of the blocks joined in rank order (a resample whose drawn
// subjects each block holds in its own order). Empty, the default: the
// joined cells are the study's rows (the list order of load_study_block).
void set_study_order(std::vector<long> rows);

#endif
