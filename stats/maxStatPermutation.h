// Family-wise error control by the permutation distribution of the maximum
// statistic: permutation k of the subjects gives the largest (oriented)
// statistic M_k over every tested voxel; a voxel's FWE-corrected p is
//
//     p_FWE = (1 + #{k : M_k >= s}) / (N + 1),
//
// s its statistic on the study's own assignment, N the permutations.
#ifndef STATS_MAX_STAT_PERMUTATION_H
#define STATS_MAX_STAT_PERMUTATION_H

#include <cstdint>
#include <vector>

// Permutation k (0-based) of n subjects: the value that subject i gets is
// the value of subject order[i]. Drawn from its own generator, never from
// the C library stream:
//   std::mt19937_64 seeded by std::seed_seq{seed low 32 bits, seed high 32
//   bits, 0x766f78 ("vox"), k low 32 bits, k high 32 bits};
//   order starts as 0 .. n-1; for i = n-1 down to 1, swap entries i and
//   u(i+1), u(m) drawing x until x < 2^64 - 1 - ((2^64 - 1) mod m) and
//   returning x mod m (no modulo bias).
// The seeding and the engine are fixed by the C++ standard, so a
// permutation depends only on (seed, k): not on threads or the library.
void permutation_order(std::uint64_t seed, long k, long n, std::vector<std::int32_t>& order);

// (1 + #{k : maxima[k] >= s}) / (N + 1); `sortedMaxima` ascending.
double fwe_p(double s, const std::vector<double>& sortedMaxima);

// The critical value at level alpha: a voxel is significant (p_FWE <=
// alpha) exactly when its statistic is greater than the returned value,
// the (J+1)-th largest maximum with J = floor(alpha (N + 1)) - 1 (a small
// tolerance absorbs the rounding of alpha (N + 1)). False when J < 0: then
// no voxel can reach alpha with N permutations. When J >= N every voxel
// is significant and the threshold is -infinity.
bool fwe_threshold(const std::vector<double>& sortedMaxima, double alpha, double& threshold);

#endif
