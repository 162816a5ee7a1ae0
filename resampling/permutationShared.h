// The permutation test of the MRF ROI search's rounds for a study whose
// subjects are shared among the ranks of a job (subjectShare.h): every
// rank holds the whole fv and the earlier RVs' columns (gathered once per
// round, one character per subject) and draws every permutation of the
// round from (seed, round, permutation) as one process does; each rank
// counts, for every candidate and permutation, its block's ones among the
// permuted fv's 1-cases of every stratum, the counts are summed over the
// ranks a batch of permutations at a time, and every rank scores each
// candidate from the sums with the arithmetic of RoundGainScan's two-state
// scan. The null maxima are those of one process holding every subject.
#ifndef MRF_PERMUTATION_SHARED_H
#define MRF_PERMUTATION_SHARED_H

#include <cstdint>
#include <vector>

#include "permutation.h"

// One round of permutationTest on a shared study, on every rank:
// result.gain from the study's fv and result.nullMaxima (n entries, every
// rank) from permutations 0 .. n-1; F: the RVs of the earlier rounds, V the
// round's candidates, columns this rank's candidates' columns (or null).
// progress: called with done + the permutations scored so far.
void sharedRoundSignificance(Samples& samples, const std::vector<int>& F, int r, const std::vector<int>& V,
                             const BitColumns* columns, double minRvFraction, long n, std::uint64_t seed,
                             RoundSignificance& result, long done, long total,
                             const PermutationProgress& progress);

#endif
