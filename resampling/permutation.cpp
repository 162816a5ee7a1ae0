/*
 * For each round, scores the study's fv and n permuted copies of it with one scan, and turns the
 * rank of the real gain among the permuted maxima into a p-value. Permutations stay within groups
 * of subjects that have equal states of the earlier RVs, so the association those RVs already
 * explain is kept under the null. Work is divided over ranks and threads by permutation number, or
 * handed to the shared-subject routine; the quantile and report functions read the finished
 * results.
 */
#include "permutation.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <string>

#include "cluster.h"
#include "dbnBitColumns.h"
#include "dbnSamples.h"
#include "dbnThreads.h"
#include "permutationShared.h"
#include "rvSearch.h"
#include "seededDraws.h"
#include "subjectShare.h"

namespace {

// cell(i, k): the state character of subject i for the k-th RV of F.
template <typename Cell>
void strataOf(long S, size_t K, Cell cell, FvStrata& strata) {
    strata.members.clear();
    // The sorted map fixes the order of the strata. That order matters, because the shuffle draws
    // from one generator stratum after stratum, so another order would give other permutations.
    std::map<std::string, std::vector<long>> byConfiguration;
    std::string key;
    for (long i = 0; i < S; ++i) {
        key.clear();
        for (size_t k = 0; k < K; ++k) key += cell(i, k);
        byConfiguration[key].push_back(i);
    }
    for (auto& entry : byConfiguration) strata.members.push_back(std::move(entry.second));
}

}  // namespace

void buildFvStrata(Samples& samples, const std::vector<int>& F, FvStrata& strata) {
    const long nNodes = samples.nNodes;
    // An id outside the network's nodes reads as '0' for every subject and so never splits a
    // stratum.
    strataOf(samples.nCases, F.size(), [&](long i, size_t k) {
        const long node = F[k] - 1;
        return node >= 0 && node < nNodes ? samples.cell(node, i) : '0';
    }, strata);
}

void buildFvStrata(const std::vector<std::vector<char>>& rvColumns, long S, FvStrata& strata) {
    strataOf(S, rvColumns.size(), [&](long i, size_t k) { return rvColumns[k][static_cast<size_t>(i)]; }, strata);
}

void permuteFvWithinStrata(const FvStrata& strata, const std::vector<char>& fv, std::uint64_t seed,
                           int round, long p, std::vector<char>& out) {
    out = fv;
    const std::uint64_t up = static_cast<std::uint64_t>(p);
    std::seed_seq seq{low32(seed), high32(seed), static_cast<std::uint32_t>(round), low32(up), high32(up)};
    std::mt19937_64 gen(seq);
    std::vector<char> values;
    for (const std::vector<long>& members : strata.members) {
        values.clear();
        for (long i : members) values.push_back(fv[static_cast<size_t>(i)]);
        // The index runs from size-1 down to 1, so a stratum with no or one member draws nothing
        // from the generator.
        for (size_t i = values.size(); i-- > 1;) {
            const size_t j = static_cast<size_t>(uniformBelow(gen, i + 1));
            std::swap(values[i], values[j]);
        }
        for (size_t m = 0; m < members.size(); ++m) out[static_cast<size_t>(members[m])] = values[m];
    }
}

void roundCandidates(const std::vector<int>& labels, int r, std::vector<int>& V) {
    keep_on_threads(
        V, static_cast<long>(labels.size()),
        [&](long v) {
            // Round r's own region stays in: for r = 3, labels 1 and 2 are dropped while 0, 3 and
            // 4 remain.
            const int label = labels[static_cast<size_t>(v)];
            return label != -9 && !(label >= 1 && label < r);
        },
        [](long v) { return static_cast<int>(v) + 1; });
}

namespace {

// The round's p-value from its null maxima: (1 + #{maxima >= gain}) / (1 + n).
RoundSignificance finishRound(RoundSignificance result) {
    // Ties count against the gain. With n = 99 and 4 maxima reaching it, p = 5/100 = 0.05; with n
    // = 0, p is 1.
    for (double m : result.nullMaxima)
        if (m >= result.gain) ++result.exceeding;
    result.p = (1.0 + static_cast<double>(result.exceeding)) / (1.0 + static_cast<double>(result.n));
    return result;
}

}  // namespace

void permutationTest(Samples& samples, const std::vector<int>& rvs, const std::vector<int>& labels,
                     long n, std::uint64_t seed, std::vector<RoundSignificance>& rounds,
                     const BitColumns* searchColumns, double minRvFraction,
                     const PermutationProgress& progress) {
    rounds.clear();
    if (n < 0) n = 0;
    std::vector<int> V;
    roundCandidates(labels, 1, V);
    // Every round's candidates are a subset of round 1's: packed once, or
    // the search's own columns.
    BitColumns packed;
    if (!searchColumns) packCandidateColumns(packed, samples, V);
    const BitColumns* columns = searchColumns ? searchColumns : &packed;

    // A search without RVs still runs round 1, for its null maxima.
    const int lastRound = std::max<int>(1, static_cast<int>(rvs.size()));
    std::atomic<long> done{0};
    for (int r = 1; r <= lastRound; ++r) {
        // Round r is conditioned on the r-1 RVs before it: round 3 uses rvs[0] and rvs[1], round 1
        // none.
        const std::vector<int> F(rvs.begin(), rvs.begin() + (r - 1));
        roundCandidates(labels, r, V);
        RoundSignificance result;
        result.round = r;
        result.id = r <= static_cast<int>(rvs.size()) ? rvs[static_cast<size_t>(r - 1)] : -1;
        result.n = n;
        if (subjects_shared()) {
            // every rank scores every permutation from the counts summed over the blocks
            sharedRoundSignificance(samples, F, r, V, columns, minRvFraction, n, seed, result,
                                    static_cast<long>(r - 1) * n, n * lastRound, progress);
            rounds.push_back(finishRound(std::move(result)));
            continue;
        }
        const std::unique_ptr<RoundGainScan> scanned = roundGainScan(samples, F, r, V, columns, minRvFraction);
        const RoundGainScan& scan = *scanned;
        FvStrata strata;
        buildFvStrata(samples, F, strata);
        // The study's gain is recomputed by the same scan that scores the permutations, so both
        // sides of the comparison follow the same guards and candidates.
        result.gain = scan.maxGain(scan.studyFv().data());
        result.nullMaxima.assign(static_cast<size_t>(n), 0.0);
        // This rank's share of the permutations, on its threads; rank 0
        // collects the others' maxima in permutation order.
        long first = 0, last = n;
        cluster::my_share(n, first, last);
        // Each permutation writes its own slot and is seeded by its global number p, so neither
        // the split into ranks nor the one into threads changes a value; only the progress counter
        // is shared, and it is atomic.
        parallel_for(last - first, [&](long begin, long end, int) {
            std::vector<char> permuted;
            for (long p = first + begin; p < first + end; ++p) {
                permuteFvWithinStrata(strata, scan.studyFv(), seed, r, p, permuted);
                result.nullMaxima[static_cast<size_t>(p)] = scan.maxGain(permuted.data());
                if (progress) progress(++done, (last - first) * lastRound);  // this rank's share
            }
        });
        // The shares are laid end to end in the order gathered, so they must be contiguous and
        // follow that order for slot p to hold permutation p.
        if (cluster::size() > 1) {
            const std::vector<double> mine(result.nullMaxima.begin() + first, result.nullMaxima.begin() + last);
            const std::vector<std::string> shares = cluster::gather(cluster::to_bytes(mine));
            std::vector<double> part;
            long at = 0;
            for (const std::string& bytes : shares) {
                cluster::from_bytes(bytes, part);
                std::copy(part.begin(), part.end(), result.nullMaxima.begin() + at);
                at += static_cast<long>(part.size());
            }
        }
        rounds.push_back(finishRound(std::move(result)));
    }
}

double nullQuantile(const std::vector<double>& maxima, int percent) {
    if (maxima.empty()) return 0.0;
    std::vector<double> sorted = maxima;
    std::sort(sorted.begin(), sorted.end());
    const long N = static_cast<long>(sorted.size());
    // Adding 99 before the division rounds up in whole numbers: 95 percent of N = 50 is 4750, and
    // 4849/100 gives k = 48. The clamp keeps k within the list when percent is 0 or above 100.
    long k = (static_cast<long>(percent) * N + 99) / 100;
    k = std::clamp<long>(k, 1, N);
    return sorted[static_cast<size_t>(k - 1)];
}

void writePermutationReport(std::ostream& out, const std::vector<RoundSignificance>& rounds) {
    for (const RoundSignificance& s : rounds) {
        // The entry of a search without RVs serves its null maxima only and gets no line.
        if (s.id == -1) continue;
        out << "round " << s.round << " id " << s.id << " gain " << s.gain << " p " << s.p << " n " << s.n
            << '\n';
    }
}
