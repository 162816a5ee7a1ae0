#include "voxelwise.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <numeric>

#include "brunnerMunzel.h"
#include "dbnSamples.h"
#include "dbnThreads.h"
#include "liebermeister.h"
#include "maxStatPermutation.h"
#include "signedInfinity.h"
#include "welch.h"

namespace {

// Columns (the study's assignment and permutations) handled together: the
// permuted outcomes of one batch stay in cache while every voxel is
// scanned.
constexpr long kBatch = 128;

// Lesioned cases per voxel.
std::vector<long> lesionCounts(const Samples& samples, const std::vector<long>& cases) {
    const long nVoxels = samples.nNodes - 1;
    std::vector<long> counts(static_cast<size_t>(nVoxels), 0);
    parallel_for(nVoxels, [&](long begin, long end, int) {
        std::vector<char> segment(samples.packed() ? static_cast<size_t>(end - begin) : 0);
        for (long c : cases) {
            const char* row = segment.data();
            if (samples.packed())
                samples.getCells(segment.data(), c, begin, end - begin);
            else
                row = samples.data + c * samples.nNodes + begin;
            for (long v = begin; v < end; ++v) counts[static_cast<size_t>(v)] += row[v - begin] != '0';
        }
    }, 4096);
    return counts;
}

// Lesioned voxels per case.
std::vector<double> lesionVolumes(const Samples& samples, const std::vector<long>& cases) {
    const long nVoxels = samples.nNodes - 1;
    std::vector<double> volume(cases.size(), 0.0);
    parallel_for(static_cast<long>(cases.size()), [&](long begin, long end, int) {
        for (long i = begin; i < end; ++i) {
            const long c = cases[static_cast<size_t>(i)];
            long count = 0;
            if (samples.packed()) {
                const std::uint64_t* row = samples.bitRow(c);
                for (long w = 0; w < nVoxels / 64; ++w) count += std::popcount(row[w]);
                if (nVoxels % 64 != 0)
                    count += std::popcount(row[nVoxels / 64] & ((std::uint64_t{1} << (nVoxels % 64)) - 1));
            } else {
                const char* row = samples.data + c * samples.nNodes;
                for (long v = 0; v < nVoxels; ++v) count += row[v] != '0';
            }
            volume[static_cast<size_t>(i)] = static_cast<double>(count);
        }
    });
    return volume;
}

// One bit per analysed case (bit i of word i / 64 for the i-th listed
// case) for every tested voxel: 1 when lesioned.
std::vector<std::uint64_t> packTested(const Samples& samples, const std::vector<long>& cases,
                                      const std::vector<long>& tested, long words) {
    std::vector<std::uint64_t> bits(tested.size() * static_cast<size_t>(words), 0);
    parallel_for(static_cast<long>(tested.size()), [&](long begin, long end, int) {
        for (size_t i = 0; i < cases.size(); ++i) {
            const std::uint64_t bit = std::uint64_t{1} << (i % 64);
            const size_t word = i / 64;
            if (samples.packed()) {
                const std::uint64_t* row = samples.bitRow(cases[i]);
                for (long t = begin; t < end; ++t) {
                    const long v = tested[static_cast<size_t>(t)];
                    if ((row[v >> 6] >> (v & 63)) & 1U) bits[static_cast<size_t>(t * words) + word] |= bit;
                }
                continue;
            }
            const char* row = samples.data + cases[i] * samples.nNodes;
            for (long t = begin; t < end; ++t)
                if (row[tested[static_cast<size_t>(t)]] != '0') bits[static_cast<size_t>(t * words) + word] |= bit;
        }
    }, 256);
    return bits;
}

// The members of the smaller of the two groups of a voxel (its lesioned
// cases when they are no more than the spared ones), ascending.
bool smallerGroup(const std::uint64_t* column, long words, long n, long lesioned, std::vector<std::int32_t>& out) {
    out.clear();
    const bool lesionedSide = lesioned <= n - lesioned;
    for (long w = 0; w < words; ++w) {
        std::uint64_t x = lesionedSide ? column[w] : ~column[w];
        if (w == words - 1 && n % 64 != 0) x &= (std::uint64_t{1} << (n % 64)) - 1;
        while (x) {
            out.push_back(static_cast<std::int32_t>(w * 64 + std::countr_zero(x)));
            x &= x - 1;
        }
    }
    return lesionedSide;
}

// y minus its least-squares fit on [1, v]: y - mean(y) - b (v - mean(v)),
// b = sum (v - mean v) y / sum (v - mean v)^2; `vc` holds v - mean(v) and
// `vss` its sum of squares.
void residualise(std::vector<double>& y, const std::vector<double>& vc, double vss) {
    const double n = static_cast<double>(y.size());
    double mean = 0.0, cross = 0.0;
    for (size_t i = 0; i < y.size(); ++i) {
        mean += y[i];
        cross += vc[i] * y[i];
    }
    mean /= n;
    const double b = cross / vss;
    for (size_t i = 0; i < y.size(); ++i) y[i] = y[i] - mean - b * vc[i];
}

// x'R_Z x of every tested voxel: n1 - n1^2/n - (sum over the lesioned
// cases of vc)^2 / vss, vc the centred lesion volumes, vss their sum of
// squares.
std::vector<double> lesionResidualSquares(const std::vector<std::uint64_t>& bits, long words, long n,
                                          const std::vector<long>& lesioned, const std::vector<double>& vc,
                                          double vss) {
    std::vector<double> out(lesioned.size());
    parallel_for(static_cast<long>(lesioned.size()), [&](long begin, long end, int) {
        for (long t = begin; t < end; ++t) {
            const std::uint64_t* column = bits.data() + t * words;
            double sv = 0.0;
            for (long w = 0; w < words; ++w)
                for (std::uint64_t x = column[w]; x; x &= x - 1)
                    sv += vc[static_cast<size_t>(w * 64 + std::countr_zero(x))];
            const double n1 = static_cast<double>(lesioned[static_cast<size_t>(t)]);
            out[static_cast<size_t>(t)] = n1 - n1 * n1 / static_cast<double>(n) - sv * sv / vss;
        }
    }, 256);
    return out;
}

// The partial t of the lesion indicator x from xw = x'R_Z y*, ww =
// ||R_Z y*||^2 and xx = x'R_Z x (> 0), n cases; an exact fit gives the
// signed infinity of xw.
double partialT(double xw, double ww, double xx, long n) {
    const double rss = ww - xw * xw / xx;
    if (rss <= 1e-12 * ww) return signed_infinity(xw);
    const double s2 = rss / static_cast<double>(n - 3);
    return xw / std::sqrt(s2 * xx);
}

// The least number of cases in each of the two groups the test compares.
long leastGroup(VoxelTest test) { return test == VoxelTest::Liebermeister ? 1 : 2; }

// The checks of the input, in this order: one outcome per case, enough
// cases for the test, the covariate only with the Welch test, a two-state
// outcome for the Liebermeister test, an outcome that varies. `withOne`:
// the cases whose outcome is 1.
bool checkInput(const std::vector<double>& outcome, long n, const VoxelwiseOptions& options, long& withOne,
                std::string& error) {
    const bool liebermeisterTest = options.test == VoxelTest::Liebermeister;
    if (static_cast<long>(outcome.size()) != n) {
        error = "the outcome has " + std::to_string(outcome.size()) + " values for " + std::to_string(n) + " subjects";
        return false;
    }
    const long leastSubjects = 2 * leastGroup(options.test);  // both groups at their least
    if (n < leastSubjects) {
        error = "the analysis needs at least " + std::to_string(leastSubjects) + " subjects, not " +
                std::to_string(n);
        return false;
    }
    if (options.lesionVolumeCovariate && options.test != VoxelTest::Welch) {
        error = "the lesion-volume covariate is supported by the Welch test only";
        return false;
    }
    withOne = 0;
    for (double y : outcome) {
        if (liebermeisterTest && y != 0.0 && y != 1.0) {
            error = "the Liebermeister test needs a two-state outcome (0 or 1)";
            return false;
        }
        withOne += y == 1.0;
    }
    if (std::all_of(outcome.begin(), outcome.end(), [&](double y) { return y == outcome.front(); })) {
        error = "the outcome takes one value in every subject";
        return false;
    }
    return true;
}

// The lesioned and spared cases a voxel needs to be tested: the test's
// least group sizes, the lesioned side raised to options.minSubjects.
struct GroupLimits {
    long minLesioned = 1;
    long minSpared = 1;
};

GroupLimits groupLimits(const VoxelwiseOptions& options) {
    const long least = leastGroup(options.test);
    return {std::max(options.minSubjects, least), least};
}

// The voxels within the limits into result.tested (ascending) with their
// lesioned counts, and the cases into result.subjects; false when no voxel
// is within them.
bool selectTested(const Samples& samples, const std::vector<long>& cases, const GroupLimits& limits,
                  VoxelwiseResult& result, std::string& error) {
    const long n = static_cast<long>(cases.size());
    const std::vector<long> counts = lesionCounts(samples, cases);
    for (size_t v = 0; v < counts.size(); ++v) {
        if (counts[v] >= limits.minLesioned && n - counts[v] >= limits.minSpared) {
            result.tested.push_back(static_cast<long>(v));
            result.lesioned.push_back(counts[v]);
        }
    }
    result.subjects = n;
    if (result.tested.empty()) {
        error = "no voxel is lesioned in at least " + std::to_string(limits.minLesioned) + " of the " +
                std::to_string(n) + " subjects and spared in at least " + std::to_string(limits.minSpared);
        return false;
    }
    return true;
}

// What the permutation scan reads besides the options and the lesioned
// counts: the tested voxels' lesion bits and what the permuted columns are
// built from.
struct ScanData {
    long n = 0;                          // analysed cases
    long words = 0;                      // words of a voxel's bit column
    std::vector<std::uint64_t> bits;     // [tested voxel][word] (packTested)
    std::vector<double> base;            // the values permuted: the outcome (Welch: centred;
                                         // with the covariate: its residuals e = R_Z y)
    std::vector<double> vc;              // covariate: centred lesion volumes
    double vss = 0.0;                    // covariate: their sum of squares
    std::vector<double> lesionSquares;   // covariate: x'R_Z x per tested voxel
    TieGroups ties;                      // Brunner-Munzel: the outcome's tie groups
    std::vector<std::int32_t> groupOf;   // Brunner-Munzel: each case's tie group
};

// The bits of the tested voxels and the values permuted; without the
// covariate, ready for the scan (the covariate's part: adjustForVolume).
ScanData scanData(const Samples& samples, const std::vector<long>& cases, const std::vector<double>& outcome,
                  const VoxelwiseOptions& options, const std::vector<long>& tested) {
    ScanData data;
    data.n = static_cast<long>(cases.size());
    data.words = (data.n + 63) / 64;
    data.bits = packTested(samples, cases, tested, data.words);
    data.base = outcome;
    if (options.test == VoxelTest::Welch && !options.lesionVolumeCovariate) {
        const double mean = std::accumulate(data.base.begin(), data.base.end(), 0.0) / static_cast<double>(data.n);
        for (double& y : data.base) y -= mean;
    } else if (options.test == VoxelTest::BrunnerMunzel) {
        tie_groups(outcome, data.ties, data.groupOf);
    }
    return data;
}

// Covariate: the lesion volumes centred (vc) with their sum of squares
// (vss), the values permuted replaced by their residuals e = R_Z y, and the
// tested voxels reduced to those whose lesions the volume does not (nearly)
// explain, x'R_Z x > 1e-9 n1, with their x'R_Z x. False when the volume is
// the same in every case or explains every voxel.
bool adjustForVolume(const Samples& samples, const std::vector<long>& cases, const GroupLimits& limits,
                     ScanData& data, VoxelwiseResult& result, std::string& error) {
    const long n = data.n, words = data.words;
    std::vector<double>& vc = data.vc;
    vc = lesionVolumes(samples, cases);
    const double mean = std::accumulate(vc.begin(), vc.end(), 0.0) / static_cast<double>(n);
    for (double& v : vc) {
        v -= mean;
        data.vss += v * v;
    }
    if (data.vss == 0.0) {
        error = "the lesion volume is the same in every subject";
        return false;
    }
    residualise(data.base, vc, data.vss);
    std::vector<double>& lesionSquares = data.lesionSquares;
    std::vector<std::uint64_t>& bits = data.bits;
    lesionSquares = lesionResidualSquares(bits, words, n, result.lesioned, vc, data.vss);
    size_t kept = 0;
    for (size_t t = 0; t < result.tested.size(); ++t) {
        if (lesionSquares[t] <= 1e-9 * static_cast<double>(result.lesioned[t])) continue;
        result.tested[kept] = result.tested[t];
        result.lesioned[kept] = result.lesioned[t];
        lesionSquares[kept] = lesionSquares[t];
        std::copy_n(bits.begin() + static_cast<long>(t) * words, words, bits.begin() + static_cast<long>(kept) * words);
        ++kept;
    }
    if (kept == 0) {
        error = "the lesion volume explains the lesions of every voxel lesioned in at least " +
                std::to_string(limits.minLesioned) + " of the " + std::to_string(n) + " subjects";
        return false;
    }
    result.tested.resize(kept);
    result.lesioned.resize(kept);
    lesionSquares.resize(kept);
    bits.resize(kept * static_cast<size_t>(words));
    return true;
}

// Liebermeister: the z of every table the tested voxels' lesioned counts
// can give, n cases of which withOne have fv 1.
LiebermeisterTable liebermeisterTable(long n, long withOne, const std::vector<long>& lesioned) {
    std::vector<long> rowsNeeded(lesioned);
    std::sort(rowsNeeded.begin(), rowsNeeded.end());
    rowsNeeded.erase(std::unique(rowsNeeded.begin(), rowsNeeded.end()), rowsNeeded.end());
    return LiebermeisterTable(n, withOne, rowsNeeded);
}

// The permuted columns k0 .. k0 + B - 1 of one batch (column 0: the
// study's own assignment, column k: permutation k - 1), in the layout the
// test's scan reads.
struct ColumnBatch {
    long k0 = 0;
    long B = 0;
    std::vector<std::uint64_t> fvBits;     // Liebermeister: [column][word], bit i: case i has fv 1
    std::vector<double> y, y2;             // Welch: [case][column] (y2: squares, no covariate)
    std::vector<double> sums, squares;     // Welch: per column over every case
    std::vector<std::int32_t> tieColumns;  // Brunner-Munzel: [column][case] tie group
};

// Column j of the batch: the values permuted by `order` (case i gets the
// value of case order[i]); with the covariate, w = R_Z P e. `w`: scratch.
void putColumn(const ScanData& data, const VoxelwiseOptions& options, const std::vector<std::int32_t>& order, long j,
               std::vector<double>& w, ColumnBatch& batch) {
    const long n = data.n, B = batch.B;
    if (options.test == VoxelTest::Liebermeister) {
        for (long i = 0; i < n; ++i)
            if (data.base[static_cast<size_t>(order[static_cast<size_t>(i)])] == 1.0)
                batch.fvBits[static_cast<size_t>(j * data.words + i / 64)] |= std::uint64_t{1} << (i % 64);
    } else if (options.test == VoxelTest::Welch) {
        w.resize(static_cast<size_t>(n));
        for (long i = 0; i < n; ++i) w[static_cast<size_t>(i)] = data.base[static_cast<size_t>(order[static_cast<size_t>(i)])];
        if (options.lesionVolumeCovariate) residualise(w, data.vc, data.vss);
        double s = 0.0, q = 0.0;
        for (long i = 0; i < n; ++i) {
            const double v = w[static_cast<size_t>(i)];
            batch.y[static_cast<size_t>(i * B + j)] = v;
            if (!options.lesionVolumeCovariate) batch.y2[static_cast<size_t>(i * B + j)] = v * v;
            s += v;
            q += v * v;
        }
        batch.sums[static_cast<size_t>(j)] = s;
        batch.squares[static_cast<size_t>(j)] = q;
    } else {
        for (long i = 0; i < n; ++i)
            batch.tieColumns[static_cast<size_t>(j * n + i)] = data.groupOf[static_cast<size_t>(order[static_cast<size_t>(i)])];
    }
}

// The batch of B columns from k0, the columns in parallel.
void fillBatch(const ScanData& data, const VoxelwiseOptions& options, long k0, long B, ColumnBatch& batch) {
    const long n = data.n;
    batch.k0 = k0;
    batch.B = B;
    if (options.test == VoxelTest::Liebermeister) batch.fvBits.assign(static_cast<size_t>(B * data.words), 0);
    if (options.test == VoxelTest::Welch) {
        batch.y.assign(static_cast<size_t>(n * B), 0.0);
        if (!options.lesionVolumeCovariate) batch.y2.assign(static_cast<size_t>(n * B), 0.0);
        batch.sums.assign(static_cast<size_t>(B), 0.0);
        batch.squares.assign(static_cast<size_t>(B), 0.0);
    }
    if (options.test == VoxelTest::BrunnerMunzel) batch.tieColumns.assign(static_cast<size_t>(B * n), 0);
    parallel_for(B, [&](long begin, long end, int) {
        std::vector<std::int32_t> order;
        std::vector<double> w;
        for (long j = begin; j < end; ++j) {
            const long k = k0 + j;
            if (k == 0) {
                order.resize(static_cast<size_t>(n));
                std::iota(order.begin(), order.end(), std::int32_t{0});
            } else {
                permutation_order(options.seed, k - 1, n, order);
            }
            putColumn(data, options, order, j, w, batch);
        }
    });
}

// Scratch of one chunk of the voxel scan, for batches of B columns.
struct VoxelScratch {
    explicit VoxelScratch(long B)
        : accSum(static_cast<size_t>(B)), accSquares(static_cast<size_t>(B)), stats(static_cast<size_t>(B)) {}
    std::vector<std::int32_t> members, sorted;
    std::vector<double> accSum, accSquares;  // per column: sums over the smaller group
    std::vector<double> stats;               // per column: the voxel's statistic
};

// Liebermeister: the voxel's z per column from its lesioned count m and a,
// its lesioned cases with fv 1.
void liebermeisterStatistics(const std::uint64_t* column, long m, long words, const ColumnBatch& batch,
                             const LiebermeisterTable& table, VoxelScratch& s) {
    for (long j = 0; j < batch.B; ++j) {
        const std::uint64_t* fv = batch.fvBits.data() + j * words;
        long a = 0;
        for (long w = 0; w < words; ++w) a += std::popcount(column[w] & fv[w]);
        s.stats[static_cast<size_t>(j)] = table.z(m, a);
    }
}

// Welch with the covariate: the voxel's partial t per column from x'w
// (summed over the smaller group) and ||w||^2; xx its x'R_Z x.
void partialTStatistics(const std::uint64_t* column, long m, long n, long words, double xx, const ColumnBatch& batch,
                        VoxelScratch& s) {
    const long B = batch.B;
    const bool lesionedSide = smallerGroup(column, words, n, m, s.members);
    std::fill(s.accSum.begin(), s.accSum.end(), 0.0);
    for (std::int32_t i : s.members) {
        const double* row = batch.y.data() + static_cast<long>(i) * B;
        for (long j = 0; j < B; ++j) s.accSum[static_cast<size_t>(j)] += row[j];
    }
    for (long j = 0; j < B; ++j) {
        const double sA = s.accSum[static_cast<size_t>(j)];
        const double xw = lesionedSide ? sA : batch.sums[static_cast<size_t>(j)] - sA;
        s.stats[static_cast<size_t>(j)] = partialT(xw, batch.squares[static_cast<size_t>(j)], xx, n);
    }
}

// Welch: the voxel's t per column from the sums and sums of squares of the
// smaller group, the other group's by difference from the column's.
void welchStatistics(const std::uint64_t* column, long m, long n, long words, const ColumnBatch& batch,
                     VoxelScratch& s) {
    const long B = batch.B;
    const bool lesionedSide = smallerGroup(column, words, n, m, s.members);
    std::fill(s.accSum.begin(), s.accSum.end(), 0.0);
    std::fill(s.accSquares.begin(), s.accSquares.end(), 0.0);
    for (std::int32_t i : s.members) {
        const double* row = batch.y.data() + static_cast<long>(i) * B;
        const double* row2 = batch.y2.data() + static_cast<long>(i) * B;
        for (long j = 0; j < B; ++j) {
            s.accSum[static_cast<size_t>(j)] += row[j];
            s.accSquares[static_cast<size_t>(j)] += row2[j];
        }
    }
    const double nA = static_cast<double>(s.members.size()), nB = static_cast<double>(n) - nA;
    for (long j = 0; j < B; ++j) {
        const double sA = s.accSum[static_cast<size_t>(j)], qA = s.accSquares[static_cast<size_t>(j)];
        const double sB = batch.sums[static_cast<size_t>(j)] - sA, qB = batch.squares[static_cast<size_t>(j)] - qA;
        s.stats[static_cast<size_t>(j)] = lesionedSide ? welch_t_from_sums(nA, sA, qA, nB, sB, qB)
                                                       : welch_t_from_sums(nB, sB, qB, nA, sA, qA);
    }
}

// Brunner-Munzel: the voxel's W per column from the sorted tie groups of
// the smaller group's members.
void brunnerMunzelStatistics(const std::uint64_t* column, long m, long n, long words, const ColumnBatch& batch,
                             const TieGroups& ties, VoxelScratch& s) {
    const bool lesionedSide = smallerGroup(column, words, n, m, s.members);
    s.sorted.resize(s.members.size());
    for (long j = 0; j < batch.B; ++j) {
        const std::int32_t* g = batch.tieColumns.data() + j * n;
        for (size_t q = 0; q < s.members.size(); ++q) s.sorted[q] = g[s.members[q]];
        std::sort(s.sorted.begin(), s.sorted.end());
        s.stats[static_cast<size_t>(j)] = brunner_munzel_split(
            ties, s.sorted.data(), static_cast<long>(s.sorted.size()), lesionedSide);
    }
}

// Every tested voxel's statistic on the batch's columns, the voxels in
// parallel chunks: column 0's into `statistic`, and per permutation column
// the largest oriented statistic over the voxels of chunk c into
// chunkMaxima[c].
void scanBatch(const ScanData& data, const VoxelwiseOptions& options, const std::vector<long>& lesioned,
               const LiebermeisterTable& table, const ColumnBatch& batch, std::vector<double>& statistic,
               std::vector<std::vector<double>>& chunkMaxima) {
    const long n = data.n, words = data.words, B = batch.B;
    for (auto& m : chunkMaxima) m.assign(static_cast<size_t>(B), -INFINITY);
    parallel_for(static_cast<long>(lesioned.size()), [&](long begin, long end, int chunk) {
        std::vector<double>& maxima = chunkMaxima[static_cast<size_t>(chunk)];
        VoxelScratch scratch(B);
        for (long t = begin; t < end; ++t) {
            const long m = lesioned[static_cast<size_t>(t)];
            const std::uint64_t* column = data.bits.data() + t * words;
            if (options.test == VoxelTest::Liebermeister)
                liebermeisterStatistics(column, m, words, batch, table, scratch);
            else if (options.lesionVolumeCovariate)
                partialTStatistics(column, m, n, words, data.lesionSquares[static_cast<size_t>(t)], batch, scratch);
            else if (options.test == VoxelTest::Welch)
                welchStatistics(column, m, n, words, batch, scratch);
            else
                brunnerMunzelStatistics(column, m, n, words, batch, data.ties, scratch);
            for (long j = 0; j < B; ++j) {
                const double s = scratch.stats[static_cast<size_t>(j)];
                if (batch.k0 + j == 0) {
                    statistic[static_cast<size_t>(t)] = s;
                } else {
                    const double o = oriented(s, options.tail);
                    if (o > maxima[static_cast<size_t>(j)]) maxima[static_cast<size_t>(j)] = o;
                }
            }
        }
    }, 64);
}

// The statistic of every tested voxel on the study's assignment and, per
// permutation, the largest oriented statistic over the tested voxels, the
// columns in batches of kBatch.
void permutationScan(const ScanData& data, const VoxelwiseOptions& options, const std::vector<long>& lesioned,
                     const LiebermeisterTable& table, std::vector<double>& statistic,
                     std::vector<double>& nullMaxima) {
    const long N = std::max(0L, options.permutations);
    const long columns = N + 1;  // column 0: the study's own assignment
    statistic.assign(lesioned.size(), 0.0);
    nullMaxima.assign(static_cast<size_t>(N), -INFINITY);
    const int maxChunks = std::max(1, thread_count());
    std::vector<std::vector<double>> chunkMaxima(static_cast<size_t>(maxChunks));
    ColumnBatch batch;
    for (long k0 = 0; k0 < columns; k0 += kBatch) {
        const long B = std::min(kBatch, columns - k0);
        fillBatch(data, options, k0, B, batch);
        scanBatch(data, options, lesioned, table, batch, statistic, chunkMaxima);
        for (long j = 0; j < B; ++j) {
            if (k0 + j == 0) continue;
            double top = -INFINITY;
            for (const auto& m : chunkMaxima) top = std::max(top, m[static_cast<size_t>(j)]);
            nullMaxima[static_cast<size_t>(k0 + j - 1)] = top;
        }
    }
}

// From the null maxima: the FWE threshold, and every tested voxel's p_FWE
// and significance, and the peak (the first voxel of the largest oriented
// statistic).
void fweSummary(const VoxelwiseOptions& options, VoxelwiseResult& result) {
    const long T = static_cast<long>(result.tested.size());
    std::vector<double> sortedMaxima(result.nullMaxima);
    std::sort(sortedMaxima.begin(), sortedMaxima.end());
    result.thresholdReachable = fwe_threshold(sortedMaxima, options.alpha, result.threshold);
    result.fweP.resize(static_cast<size_t>(T));
    result.significant.assign(static_cast<size_t>(T), 0);
    double best = -INFINITY;
    for (long t = 0; t < T; ++t) {
        const double o = oriented(result.statistic[static_cast<size_t>(t)], options.tail);
        result.fweP[static_cast<size_t>(t)] = fwe_p(o, sortedMaxima);
        result.significant[static_cast<size_t>(t)] = result.thresholdReachable && o > result.threshold;
        if (result.peak < 0 || o > best) {
            best = o;
            result.peak = t;
        }
    }
}

}  // namespace

const char* test_name(VoxelTest t) {
    switch (t) {
        case VoxelTest::Liebermeister: return "liebermeister";
        case VoxelTest::Welch: return "welch";
        case VoxelTest::BrunnerMunzel: return "brunner-munzel";
    }
    return "";
}

const char* tail_name(VoxelTail t) {
    switch (t) {
        case VoxelTail::Greater: return "greater";
        case VoxelTail::Less: return "less";
        case VoxelTail::TwoSided: return "two-sided";
    }
    return "";
}

double oriented(double statistic, VoxelTail tail) {
    switch (tail) {
        case VoxelTail::Greater: return statistic;
        case VoxelTail::Less: return -statistic;
        case VoxelTail::TwoSided: return std::fabs(statistic);
    }
    return statistic;
}

long min_subjects_for_fraction(double fraction, long n) {
    const long k = static_cast<long>(std::ceil(fraction * static_cast<double>(n) - 1e-9));
    return std::max(1L, k);
}

bool voxelwise_analysis(const Samples& samples, const std::vector<long>& cases,
                        const std::vector<double>& outcome, const VoxelwiseOptions& options,
                        VoxelwiseResult& result, std::string& error) {
    result = VoxelwiseResult{};
    const long n = static_cast<long>(cases.size());
    long withOne = 0;
    if (!checkInput(outcome, n, options, withOne, error)) return false;
    const GroupLimits limits = groupLimits(options);
    if (!selectTested(samples, cases, limits, result, error)) return false;
    ScanData data = scanData(samples, cases, outcome, options, result.tested);
    if (options.lesionVolumeCovariate && !adjustForVolume(samples, cases, limits, data, result, error)) return false;
    const LiebermeisterTable table = options.test == VoxelTest::Liebermeister
                                         ? liebermeisterTable(n, withOne, result.lesioned)
                                         : LiebermeisterTable(0, 0, {});
    permutationScan(data, options, result.lesioned, table, result.statistic, result.nullMaxima);
    fweSummary(options, result);
    return true;
}
