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
    const bool liebermeisterTest = options.test == VoxelTest::Liebermeister;
    if (outcome.size() != cases.size()) {
        error = "the outcome has " + std::to_string(outcome.size()) + " values for " + std::to_string(n) + " subjects";
        return false;
    }
    if (n < (liebermeisterTest ? 2 : 4)) {
        error = "the analysis needs at least " + std::to_string(liebermeisterTest ? 2 : 4) + " subjects, not " +
                std::to_string(n);
        return false;
    }
    if (options.lesionVolumeCovariate && options.test != VoxelTest::Welch) {
        error = "the lesion-volume covariate is supported by the Welch test only";
        return false;
    }
    long withOne = 0;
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

    // Tested voxels.
    const std::vector<long> counts = lesionCounts(samples, cases);
    const long minSpared = liebermeisterTest ? 1 : 2;
    const long minLesioned = std::max(options.minSubjects, liebermeisterTest ? 1L : 2L);
    for (size_t v = 0; v < counts.size(); ++v) {
        if (counts[v] >= minLesioned && n - counts[v] >= minSpared) {
            result.tested.push_back(static_cast<long>(v));
            result.lesioned.push_back(counts[v]);
        }
    }
    result.subjects = n;
    if (result.tested.empty()) {
        error = "no voxel is lesioned in at least " + std::to_string(minLesioned) + " of the " + std::to_string(n) +
                " subjects and spared in at least " + std::to_string(minSpared);
        return false;
    }
    const long words = (n + 63) / 64;
    std::vector<std::uint64_t> bits = packTested(samples, cases, result.tested, words);

    // What the permuted columns are built from.
    std::vector<double> base(outcome);  // the values permuted
    std::vector<double> vc;             // centred lesion volumes
    double vss = 0.0;
    std::vector<double> lesionSquares;  // covariate: x'R_Z x per tested voxel
    TieGroups ties;
    std::vector<std::int32_t> groupOf;
    if (options.test == VoxelTest::Welch) {
        if (options.lesionVolumeCovariate) {
            vc = lesionVolumes(samples, cases);
            const double mean = std::accumulate(vc.begin(), vc.end(), 0.0) / static_cast<double>(n);
            for (double& v : vc) {
                v -= mean;
                vss += v * v;
            }
            if (vss == 0.0) {
                error = "the lesion volume is the same in every subject";
                return false;
            }
            residualise(base, vc, vss);  // e = R_Z y
            lesionSquares = lesionResidualSquares(bits, words, n, result.lesioned, vc, vss);
            // Voxels whose lesions the volume (nearly) explains are not tested.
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
                        std::to_string(minLesioned) + " of the " + std::to_string(n) + " subjects";
                return false;
            }
            result.tested.resize(kept);
            result.lesioned.resize(kept);
            lesionSquares.resize(kept);
            bits.resize(kept * static_cast<size_t>(words));
        } else {
            const double mean = std::accumulate(base.begin(), base.end(), 0.0) / static_cast<double>(n);
            for (double& y : base) y -= mean;
        }
    } else if (options.test == VoxelTest::BrunnerMunzel) {
        tie_groups(outcome, ties, groupOf);
    }
    const long T = static_cast<long>(result.tested.size());
    std::vector<long> rowsNeeded(result.lesioned);
    std::sort(rowsNeeded.begin(), rowsNeeded.end());
    rowsNeeded.erase(std::unique(rowsNeeded.begin(), rowsNeeded.end()), rowsNeeded.end());
    const LiebermeisterTable table = liebermeisterTest ? LiebermeisterTable(n, withOne, rowsNeeded)
                                                       : LiebermeisterTable(0, 0, {});

    const long N = std::max(0L, options.permutations);
    const long columns = N + 1;  // column 0: the study's own assignment
    result.statistic.assign(static_cast<size_t>(T), 0.0);
    result.nullMaxima.assign(static_cast<size_t>(N), -INFINITY);
    const int maxChunks = std::max(1, thread_count());
    std::vector<std::vector<double>> chunkMaxima(static_cast<size_t>(maxChunks));

    std::vector<std::uint64_t> fvBits;  // Liebermeister: [column][word]
    std::vector<double> y, y2;          // Welch: [case][column] (y2: squares, no covariate)
    std::vector<double> sums, squares;  // Welch: per column over every case
    std::vector<std::int32_t> tieColumns;  // Brunner-Munzel: [column][case]
    for (long k0 = 0; k0 < columns; k0 += kBatch) {
        const long B = std::min(kBatch, columns - k0);
        if (liebermeisterTest) fvBits.assign(static_cast<size_t>(B * words), 0);
        if (options.test == VoxelTest::Welch) {
            y.assign(static_cast<size_t>(n * B), 0.0);
            if (!options.lesionVolumeCovariate) y2.assign(static_cast<size_t>(n * B), 0.0);
            sums.assign(static_cast<size_t>(B), 0.0);
            squares.assign(static_cast<size_t>(B), 0.0);
        }
        if (options.test == VoxelTest::BrunnerMunzel) tieColumns.assign(static_cast<size_t>(B * n), 0);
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
                if (liebermeisterTest) {
                    for (long i = 0; i < n; ++i)
                        if (outcome[static_cast<size_t>(order[static_cast<size_t>(i)])] == 1.0)
                            fvBits[static_cast<size_t>(j * words + i / 64)] |= std::uint64_t{1} << (i % 64);
                } else if (options.test == VoxelTest::Welch) {
                    w.resize(static_cast<size_t>(n));
                    for (long i = 0; i < n; ++i) w[static_cast<size_t>(i)] = base[static_cast<size_t>(order[static_cast<size_t>(i)])];
                    if (options.lesionVolumeCovariate) residualise(w, vc, vss);
                    double s = 0.0, q = 0.0;
                    for (long i = 0; i < n; ++i) {
                        const double v = w[static_cast<size_t>(i)];
                        y[static_cast<size_t>(i * B + j)] = v;
                        if (!options.lesionVolumeCovariate) y2[static_cast<size_t>(i * B + j)] = v * v;
                        s += v;
                        q += v * v;
                    }
                    sums[static_cast<size_t>(j)] = s;
                    squares[static_cast<size_t>(j)] = q;
                } else {
                    for (long i = 0; i < n; ++i)
                        tieColumns[static_cast<size_t>(j * n + i)] = groupOf[static_cast<size_t>(order[static_cast<size_t>(i)])];
                }
            }
        });

        for (auto& m : chunkMaxima) m.assign(static_cast<size_t>(B), -INFINITY);
        parallel_for(T, [&](long begin, long end, int chunk) {
            std::vector<double>& maxima = chunkMaxima[static_cast<size_t>(chunk)];
            std::vector<std::int32_t> members, sorted;
            std::vector<double> accSum(static_cast<size_t>(B)), accSquares(static_cast<size_t>(B));
            std::vector<double> stats(static_cast<size_t>(B));
            for (long t = begin; t < end; ++t) {
                const long m = result.lesioned[static_cast<size_t>(t)];
                const std::uint64_t* column = bits.data() + t * words;
                if (liebermeisterTest) {
                    for (long j = 0; j < B; ++j) {
                        const std::uint64_t* fv = fvBits.data() + j * words;
                        long a = 0;
                        for (long w = 0; w < words; ++w) a += std::popcount(column[w] & fv[w]);
                        stats[static_cast<size_t>(j)] = table.z(m, a);
                    }
                } else if (options.lesionVolumeCovariate) {
                    // x'w over the smaller group, ||w||^2 per column.
                    const bool lesionedSide = smallerGroup(column, words, n, m, members);
                    std::fill(accSum.begin(), accSum.end(), 0.0);
                    for (std::int32_t i : members) {
                        const double* row = y.data() + static_cast<long>(i) * B;
                        for (long j = 0; j < B; ++j) accSum[static_cast<size_t>(j)] += row[j];
                    }
                    const double xx = lesionSquares[static_cast<size_t>(t)];
                    for (long j = 0; j < B; ++j) {
                        const double sA = accSum[static_cast<size_t>(j)];
                        const double xw = lesionedSide ? sA : sums[static_cast<size_t>(j)] - sA;
                        stats[static_cast<size_t>(j)] = partialT(xw, squares[static_cast<size_t>(j)], xx, n);
                    }
                } else if (options.test == VoxelTest::Welch) {
                    const bool lesionedSide = smallerGroup(column, words, n, m, members);
                    std::fill(accSum.begin(), accSum.end(), 0.0);
                    std::fill(accSquares.begin(), accSquares.end(), 0.0);
                    for (std::int32_t i : members) {
                        const double* row = y.data() + static_cast<long>(i) * B;
                        const double* row2 = y2.data() + static_cast<long>(i) * B;
                        for (long j = 0; j < B; ++j) {
                            accSum[static_cast<size_t>(j)] += row[j];
                            accSquares[static_cast<size_t>(j)] += row2[j];
                        }
                    }
                    const double nA = static_cast<double>(members.size()), nB = static_cast<double>(n) - nA;
                    for (long j = 0; j < B; ++j) {
                        const double sA = accSum[static_cast<size_t>(j)], qA = accSquares[static_cast<size_t>(j)];
                        const double sB = sums[static_cast<size_t>(j)] - sA, qB = squares[static_cast<size_t>(j)] - qA;
                        stats[static_cast<size_t>(j)] = lesionedSide ? welch_t_from_sums(nA, sA, qA, nB, sB, qB)
                                                                     : welch_t_from_sums(nB, sB, qB, nA, sA, qA);
                    }
                } else {
                    const bool lesionedSide = smallerGroup(column, words, n, m, members);
                    sorted.resize(members.size());
                    for (long j = 0; j < B; ++j) {
                        const std::int32_t* g = tieColumns.data() + j * n;
                        for (size_t q = 0; q < members.size(); ++q) sorted[q] = g[members[q]];
                        std::sort(sorted.begin(), sorted.end());
                        stats[static_cast<size_t>(j)] = brunner_munzel_split(
                            ties, sorted.data(), static_cast<long>(sorted.size()), lesionedSide);
                    }
                }
                for (long j = 0; j < B; ++j) {
                    const double s = stats[static_cast<size_t>(j)];
                    if (k0 + j == 0) {
                        result.statistic[static_cast<size_t>(t)] = s;
                    } else {
                        const double o = oriented(s, options.tail);
                        if (o > maxima[static_cast<size_t>(j)]) maxima[static_cast<size_t>(j)] = o;
                    }
                }
            }
        }, 64);
        for (long j = 0; j < B; ++j) {
            if (k0 + j == 0) continue;
            double top = -INFINITY;
            for (const auto& m : chunkMaxima) top = std::max(top, m[static_cast<size_t>(j)]);
            result.nullMaxima[static_cast<size_t>(k0 + j - 1)] = top;
        }
    }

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
    return true;
}
