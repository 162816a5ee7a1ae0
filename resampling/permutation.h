// Significance of the regions of the MRF ROI search: for every round, the
// null distribution of the round's best gain when the function variable
// (fv) is permuted among the subjects that share the configuration of the
// earlier rounds' representative voxels, and the permutation p-value of
// the gain the search found.
#ifndef MRF_PERMUTATION_H
#define MRF_PERMUTATION_H

#include <cstdint>
#include <ostream>
#include <functional>
#include <vector>

#include "parentScanGuards.h"

class BitColumns;
class Samples;

// The subjects grouped by their states of the RVs F (1-based ids): one
// stratum per configuration present, strata ordered by the configuration
// (the RVs' state characters compared in the order of F), members of a
// stratum ascending. Without RVs there is one stratum of every subject.
struct FvStrata {
    std::vector<std::vector<long>> members;
};
void buildFvStrata(Samples& samples, const std::vector<int>& F, FvStrata& strata);
// The same from the RVs' columns over the S subjects (one per RV of F, in
// its order).
void buildFvStrata(const std::vector<std::vector<char>>& rvColumns, long S, FvStrata& strata);

// Permutation p (0-based) of round r: `out` is fv with its values shuffled
// within every stratum. The shuffle draws from its own generator, never
// from the C library stream of the analyses:
//   std::mt19937_64 seeded by std::seed_seq{seed low 32 bits, seed high
//   32 bits, r, p low 32 bits, p high 32 bits};
//   for every stratum in order, its members' fv values in member order are
//   shuffled by Fisher-Yates: for i = m-1 down to 1, swap entries i and
//   u(i+1), where u(n) draws x from the generator until x < 2^64 - 1 -
//   ((2^64 - 1) mod n) and returns x mod n (no modulo bias);
//   the values go back to the members in member order.
// Both the seeding and the engine are fixed by the C++ standard, so a
// permutation depends only on (seed, r, p): not on the thread that draws
// it, nor on the thread count, nor on the standard library.
void permuteFvWithinStrata(const FvStrata& strata, const std::vector<char>& fv, std::uint64_t seed,
                           int round, long p, std::vector<char>& out);

// The round r candidates of a finished search, from its label field: the
// candidates of round 1 (label not -9) without the regions of the rounds
// before r (label 1 .. r-1); ascending 1-based ids.
void roundCandidates(const std::vector<int>& labels, int r, std::vector<int>& V);

struct RoundSignificance {
    int round = 0;
    int id = -1;               // the round's RV, -1 when the round found none
    double gain = 0.0;         // the round's best gain on the study's fv
    long exceeding = 0;        // permutations whose best gain reaches `gain`
    long n = 0;                // permutations
    double p = 1.0;            // (1 + exceeding) / (1 + n)
    std::vector<double> nullMaxima;  // best gain of every permutation, in permutation order
};

// samples: the study; rvs: the RVs of the search in the order found;
// labels: its label field; n permutations per round (n >= 1), seed as
// above. rounds: emptied, then one entry per round with an RV, rounds 1 ..
// K; when the search found no RV, the one entry of round 1 (id -1), whose
// null maxima still give the round-1 threshold. The permutations of a
// round run on thread_count() threads; in a job of several processes
// (cluster.h) every rank calls this, each computes its share of the
// permutations, and the results are complete on rank 0 alone; with the
// subjects shared (subjectShare.h) every rank scores every permutation
// from the counts summed over the blocks (permutationShared.h) and holds
// the results. searchColumns: the candidates'
// columns the search packed (bml's), or null to pack them here;
// minRvFraction: the search's RV guard (AnalysisSettings::min_rv_fraction),
// so that the null maxima follow the rule the search followed.
// progress, when given, is called after every permutation of this process
// with the number it has done so far over every round and its total, from
// the worker threads (at the same time).
using PermutationProgress = std::function<void(long done, long total)>;
void permutationTest(Samples& samples, const std::vector<int>& rvs, const std::vector<int>& labels,
                     long n, std::uint64_t seed, std::vector<RoundSignificance>& rounds,
                     const BitColumns* searchColumns = nullptr, double minRvFraction = kRvMinLesionFraction,
                     const PermutationProgress& progress = {});

// The q-quantile of the null maxima by nearest rank: sorted ascending
// m_1 <= ... <= m_N, the value m_k with k = ceil(q * N) (at least 1);
// 0 without maxima. For q = 0.95, k = ceil(95 N / 100) in whole numbers.
double nullQuantile(const std::vector<double>& maxima, int percent);

// "permutation.zelta": one line per round with an RV,
//   round <r> id <id> gain <gain> p <p> n <n>
// numbers in the stream's default format.
void writePermutationReport(std::ostream& out, const std::vector<RoundSignificance>& rounds);

#endif
