// Permutation tests of the regions and the round-1 gain map: the gains
// against K2 scores computed here with lgamma and against the search
// itself, the stratified permutations, reproducibility over thread counts,
// p-values on planted and on pure-noise studies, and the files of
// `zelta permute` and `zelta bml`.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bml.h"
#include "dbnBN.h"
#include "dbnSamples.h"
#include "dbnThreads.h"
#include "exampleStudy.h"
#include "gainMap.h"
#include "permutation.h"
#include "roundGainScan.h"
#include "rvSearch.h"
#include "test_util.h"

namespace {

using Study = zt::ColumnStudy;
using zt::writeStudy;

// A lattice of random lesions (chance `lesion` per voxel and subject), an
// fv drawn independently (chance 1/2), and, when planted, a block of
// voxels whose lesions predict the fv. The last x plane stays empty.
Study randomStudy(unsigned seed, int X, int Y, int Z, int S, double lesion, bool planted) {
    Study st{X, Y, Z, {}, {}};
    std::mt19937 gen(seed);
    auto u = [&gen]() { return gen() / 4294967296.0; };
    const int n = X * Y * Z;
    st.voxels.assign(static_cast<size_t>(n), std::string(static_cast<size_t>(S), '0'));
    st.fv.assign(static_cast<size_t>(S), '0');
    for (int i = 0; i < S; ++i) {
        const bool has = u() < 0.4;
        const bool fv = planted ? (has ? u() < 0.9 : u() < 0.1) : u() < 0.5;
        st.fv[static_cast<size_t>(i)] = fv ? '1' : '0';
        for (int v = 0; v < n; ++v) {
            const int x = v % X;
            if (x == X - 1) continue;
            bool on = u() < lesion;
            if (planted && has && x <= 1 && (v / X) % Y <= 1) on = u() < 0.95;
            if (on) st.voxels[static_cast<size_t>(v)][static_cast<size_t>(i)] = '1';
        }
    }
    return st;
}

void load(Samples& s) {
    testing::internal::CaptureStdout();
    s.readFilelistNifti("zelta.prj.filelist");
    testing::internal::GetCapturedStdout();
}

struct Search {
    std::vector<int> labels, rvs;
    std::vector<double> probs;
};

Search runSearch(Samples& s) {
    Search r;
    BN bn;
    testing::internal::CaptureStdout();
    bml(s, r.labels, r.probs, bn, r.rvs);
    testing::internal::GetCapturedStdout();
    return r;
}

using zt::k2;

int stateSum(const std::string& a) {
    int n = 0;
    for (char c : a) n += c - '0';
    return n;
}

int distance(const std::string& a, const std::string& b) {
    int d = 0;
    for (size_t i = 0; i < a.size(); ++i) d += std::abs(a[i] - b[i]);
    return d;
}

// The round-1 statistic of every voxel computed here: the gain when it is
// positive and the voxel active in more than a fifth of the subjects and
// no farther from the fv than the fv's norm; else 0. Candidates are the
// voxels lesioned in some subject.
std::vector<double> expectedGainMap(const Study& st) {
    const double base = k2({}, st.fv);
    const int S = st.S();
    std::vector<double> map(st.voxels.size(), 0.0);
    for (size_t v = 0; v < st.voxels.size(); ++v) {
        const std::string& c = st.voxels[v];
        if (stateSum(c) == 0) continue;
        const double gain = k2({c}, st.fv) - base;
        if (gain > 0 && stateSum(c) > static_cast<int>(S * 0.2) && distance(c, st.fv) <= stateSum(st.fv))
            map[v] = gain;
    }
    return map;
}

std::vector<int> candidatesOf(const Study& st) {
    std::vector<int> V;
    for (size_t v = 0; v < st.voxels.size(); ++v)
        if (stateSum(st.voxels[v]) > 0) V.push_back(static_cast<int>(v) + 1);
    return V;
}

// The study as a matrix built in memory (states beyond 0/1 allowed), on
// its lattice.
void matrixOf(const Study& st, Samples& s) {
    std::vector<std::string> records(static_cast<size_t>(st.S()));
    for (int i = 0; i < st.S(); ++i) {
        for (const std::string& voxel : st.voxels) records[static_cast<size_t>(i)] += voxel[static_cast<size_t>(i)];
        records[static_cast<size_t>(i)] += st.fv[static_cast<size_t>(i)];
    }
    zt::fillMatrix(s, records, std::vector<int>(st.voxels.size() + 1, 2));
    s.setXYZSiz({st.X, st.Y, st.Z});
}

std::vector<int> labelsOf(const Study& st) {
    std::vector<int> labels(st.voxels.size(), -9);
    for (int id : candidatesOf(st)) labels[static_cast<size_t>(id - 1)] = -1;
    return labels;
}

// The search's round r on V, its trace discarded.
RvSearchResult searchRound(Samples& s, const std::vector<int>& F, int r, const std::vector<int>& V) {
    std::vector<int> A;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();  // the network reports states outside the node sizes
    const RvSearchResult rv = searchRepresentativeVoxel(s, F, r, V, A);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return rv;
}

// The voxel data of a single-file NIfTI image written by the result writer.
template <typename T>
std::vector<T> niftiVoxels(const std::string& path, size_t n) {
    const std::string bytes = zt::readFile(path);
    float offset = 0;
    std::memcpy(&offset, bytes.data() + 108, 4);
    std::vector<T> out(n);
    EXPECT_EQ(bytes.size(), static_cast<size_t>(offset) + n * sizeof(T));
    if (bytes.size() >= static_cast<size_t>(offset) + n * sizeof(T))
        std::memcpy(out.data(), bytes.data() + static_cast<size_t>(offset), n * sizeof(T));
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST(GainMap, EqualsTheGainsComputedHereAndPeaksAtTheRoundOneRv) {
    zt::ScratchDir dir;
    const Study st = randomStudy(11, 6, 5, 2, 40, 0.3, true);
    writeStudy(st);
    Samples s;
    load(s);
    std::vector<double> map;
    roundOneGainMap(s, labelsOf(st), map);
    const std::vector<double> expected = expectedGainMap(st);
    ASSERT_EQ(map.size(), expected.size());
    int positive = 0, guarded = 0;
    for (size_t v = 0; v < map.size(); ++v) {
        EXPECT_NEAR(map[v], expected[v], 1e-9) << "voxel " << v;
        positive += expected[v] > 0;
        const std::string& c = st.voxels[v];
        guarded += stateSum(c) > 0 && expected[v] == 0 && k2({c}, st.fv) - k2({}, st.fv) > 0;
    }
    EXPECT_GT(positive, 3);
    EXPECT_GT(guarded, 0) << "the fixture should hold candidates the guards skip";

    // The map's largest value is, bit for bit, the gain of the RV the search picks.
    const RvSearchResult rv = searchRound(s, {}, 1, candidatesOf(st));
    ASSERT_NE(rv.id, -1);
    EXPECT_EQ(*std::max_element(map.begin(), map.end()), rv.gain);
    EXPECT_EQ(map[static_cast<size_t>(rv.id - 1)], rv.gain);
}

// A lattice with candidates enough for the scan to split them over the
// threads: the same map, bit for bit, on 1, 2 and 5 threads, and the gains
// computed here; a copy with three states in part of the voxels (counted
// case by case) gives the same values on any thread count too.
TEST(GainMap, TheSameOnAnyThreadCountWithManyCandidates) {
    zt::ScratchDir dir;
    Study st = randomStudy(21, 36, 30, 20, 24, 0.12, true);
    writeStudy(st);
    Samples s;
    load(s);
    const std::vector<double> expected = expectedGainMap(st);
    const int before = thread_count();
    std::vector<double> one;
    for (int threads : {1, 2, 5}) {
        set_thread_count(threads);
        std::vector<double> map;
        roundOneGainMap(s, labelsOf(st), map);
        if (threads == 1) {
            one = map;
            ASSERT_EQ(map.size(), expected.size());
            int positive = 0;
            for (size_t v = 0; v < map.size(); ++v) {
                EXPECT_NEAR(map[v], expected[v], 1e-9) << "voxel " << v;
                positive += expected[v] > 0;
            }
            EXPECT_GT(positive, 50);
        }
        EXPECT_TRUE(map == one) << threads << " threads";
    }

    std::mt19937 gen(4);
    for (size_t v = 0; v < st.voxels.size(); v += 2)
        for (char& c : st.voxels[v])
            if (c == '1' && gen() % 2 == 0) c = '2';
    Samples s3;
    matrixOf(st, s3);
    const std::vector<int> V = candidatesOf(st);
    ASSERT_GT(V.size(), 20000u);
    std::vector<double> first;
    for (int threads : {1, 2, 5}) {
        set_thread_count(threads);
        testing::internal::CaptureStderr();  // the baseline's count reports the states outside the node sizes
        const std::unique_ptr<RoundGainScan> scan = roundGainScan(s3, {}, 1, V);
        testing::internal::GetCapturedStderr();
        std::vector<double> values;
        scan->values(scan->studyFv().data(), values);
        if (threads == 1) {
            first = values;
            EXPECT_GT(std::count_if(values.begin(), values.end(), [](double x) { return x > 0; }), 10);
            EXPECT_EQ(*std::max_element(values.begin(), values.end()), scan->maxGain(scan->studyFv().data()));
        }
        EXPECT_TRUE(values == first) << threads << " threads";
    }
    set_thread_count(before);
}

// Later rounds (strata of earlier RVs, no fv guard) and studies with more
// than two states (counted case by case): the scan's best value is the
// search's best gain, bit for bit.
TEST(RoundGainScan, BestValueIsTheSearchsGainInEveryRoundAndForAnyStates) {
    zt::ScratchDir dir;
    Study st = randomStudy(5, 6, 5, 2, 36, 0.35, true);
    writeStudy(st);
    Samples s;
    load(s);
    const std::vector<int> V = candidatesOf(st);
    const std::vector<std::vector<int>> rvLists = {{}, {V[3]}, {V[3], V[10]}, {V[1], V[7], V[20]}};
    for (const std::vector<int>& F : rvLists) {
        const int r = static_cast<int>(F.size()) + 1;
        std::vector<int> Vr;
        for (int id : V)
            if (std::find(F.begin(), F.end(), id) == F.end()) Vr.push_back(id);
        const std::unique_ptr<RoundGainScan> scanned = roundGainScan(s, F, r, Vr);
        const RoundGainScan& scan = *scanned;
        EXPECT_EQ(scan.maxGain(scan.studyFv().data()), searchRound(s, F, r, Vr).gain) << "round " << r;

        // every value against K2 scores computed here (rounds > 1: activity guard only)
        std::vector<std::string> parents;
        for (int id : F) parents.push_back(st.voxels[static_cast<size_t>(id - 1)]);
        const double base = k2(parents, st.fv);
        std::vector<double> values;
        scan.values(scan.studyFv().data(), values);
        ASSERT_EQ(values.size(), Vr.size());
        for (size_t k = 0; k < Vr.size(); ++k) {
            const std::string& c = st.voxels[static_cast<size_t>(Vr[k] - 1)];
            std::vector<std::string> withC = parents;
            withC.push_back(c);
            const double gain = k2(withC, st.fv) - base;
            const bool admitted = stateSum(c) > static_cast<int>(st.S() * 0.2) &&
                                  (r > 1 || distance(c, st.fv) <= stateSum(st.fv));
            EXPECT_NEAR(values[k], gain > 0 && admitted ? gain : 0.0, 1e-9) << "round " << r << " voxel " << Vr[k];
        }
    }

    // Three fv states and three voxel states in part of the voxels (a
    // matrix built here: the study loader takes two-state images only).
    std::mt19937 gen(3);
    for (int i = 0; i < st.S(); ++i)
        if (gen() % 3 == 0) st.fv[static_cast<size_t>(i)] = '2';
    for (size_t v = 0; v < st.voxels.size(); v += 3)
        for (char& c : st.voxels[v])
            if (c == '1' && gen() % 2 == 0) c = '2';
    Samples s3;
    matrixOf(st, s3);
    const std::vector<int> V3 = candidatesOf(st);
    for (const std::vector<int>& F : std::vector<std::vector<int>>{{}, {V3[0]}, {V3[2], V3[5]}}) {
        const int r = static_cast<int>(F.size()) + 1;
        std::vector<int> Vr;
        for (int id : V3)
            if (std::find(F.begin(), F.end(), id) == F.end()) Vr.push_back(id);
        testing::internal::CaptureStderr();  // the baseline's count reports the states outside the node sizes
        const std::unique_ptr<RoundGainScan> scanned = roundGainScan(s3, F, r, Vr);
        const RoundGainScan& scan = *scanned;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(scan.maxGain(scan.studyFv().data()), searchRound(s3, F, r, Vr).gain) << "round " << r;
    }
}

TEST(Permutation, ShufflesOnlyWithinTheStrataOfTheEarlierRvs) {
    zt::ScratchDir dir;
    const Study st = randomStudy(8, 5, 4, 1, 50, 0.4, true);
    writeStudy(st);
    Samples s;
    load(s);
    const std::vector<int> V = candidatesOf(st);
    std::vector<char> fv(st.fv.begin(), st.fv.end());
    for (const std::vector<int>& F : std::vector<std::vector<int>>{{}, {V[2]}, {V[2], V[6]}}) {
        FvStrata strata;
        buildFvStrata(s, F, strata);
        // the strata are exactly the configurations of F
        std::map<std::string, std::vector<long>> expected;
        for (int i = 0; i < st.S(); ++i) {
            std::string conf;
            for (int id : F) conf += st.voxels[static_cast<size_t>(id - 1)][static_cast<size_t>(i)];
            expected[conf].push_back(i);
        }
        std::vector<std::vector<long>> expectedMembers;
        for (auto& e : expected) expectedMembers.push_back(e.second);
        EXPECT_EQ(strata.members, expectedMembers);

        int moved = 0;
        for (long p = 0; p < 30; ++p) {
            std::vector<char> out;
            permuteFvWithinStrata(strata, fv, 99, static_cast<int>(F.size()) + 1, p, out);
            ASSERT_EQ(out.size(), fv.size());
            for (const std::vector<long>& members : strata.members) {
                std::string before, after;
                for (long i : members) {
                    before += fv[static_cast<size_t>(i)];
                    after += out[static_cast<size_t>(i)];
                }
                moved += before != after;
                std::sort(before.begin(), before.end());
                std::sort(after.begin(), after.end());
                EXPECT_EQ(before, after) << "fv counts changed within a stratum";
            }
            std::vector<char> again;
            permuteFvWithinStrata(strata, fv, 99, static_cast<int>(F.size()) + 1, p, again);
            EXPECT_EQ(out, again);
        }
        EXPECT_GT(moved, 20) << "the permutations should move the fv";
    }
}

TEST(Permutation, DrawsFromItsOwnGeneratorNotTheCLibraryStream) {
    FvStrata strata;
    strata.members.push_back({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    const std::vector<char> fv = {'0', '0', '0', '0', '0', '1', '1', '1', '1', '1'};
    std::vector<char> a, b, c;
    std::srand(1);
    permuteFvWithinStrata(strata, fv, 5, 1, 3, a);
    const int next = std::rand();
    std::srand(1);
    EXPECT_EQ(std::rand(), next) << "the C library stream was used";
    std::srand(12345);
    permuteFvWithinStrata(strata, fv, 5, 1, 3, b);
    EXPECT_EQ(a, b);
    // other seeds, rounds and permutation indices give other permutations
    int differ = 0;
    for (int k = 0; k < 10; ++k) {
        permuteFvWithinStrata(strata, fv, 6 + k, 1, 3, c);
        differ += c != a;
        permuteFvWithinStrata(strata, fv, 5, 2 + k, 3, c);
        differ += c != a;
        permuteFvWithinStrata(strata, fv, 5, 1, 4 + k, c);
        differ += c != a;
    }
    EXPECT_GT(differ, 25);
}

TEST(Permutation, RoundCandidatesDropTheEarlierRegions) {
    const std::vector<int> labels = {-9, -1, 1, 2, -1, 1, -9, 3, 2};
    std::vector<int> V;
    roundCandidates(labels, 1, V);
    EXPECT_EQ(V, (std::vector<int>{2, 3, 4, 5, 6, 8, 9}));
    roundCandidates(labels, 2, V);
    EXPECT_EQ(V, (std::vector<int>{2, 4, 5, 8, 9}));
    roundCandidates(labels, 4, V);
    EXPECT_EQ(V, (std::vector<int>{2, 5}));
}

TEST(Permutation, NearestRankQuantile) {
    std::vector<double> m;
    EXPECT_EQ(nullQuantile(m, 95), 0.0);
    m = {3.5};
    EXPECT_EQ(nullQuantile(m, 95), 3.5);
    for (int k = 20; k >= 1; --k) m.push_back(k);  // 3.5 and 1..20
    // 21 values: k = ceil(0.95 * 21) = 20: sorted 1, 2, 3, 3.5, 4, ..., 20 -> 19
    EXPECT_EQ(nullQuantile(m, 95), 19.0);
    m.clear();
    for (int k = 100; k >= 1; --k) m.push_back(k);
    EXPECT_EQ(nullQuantile(m, 95), 95.0);
}

TEST(Permutation, ReportLinesInTheStreamsDefaultFormat) {
    std::vector<RoundSignificance> rounds(3);
    rounds[0].round = 1; rounds[0].id = 200; rounds[0].gain = 46.73168; rounds[0].n = 500; rounds[0].p = 1.0 / 501;
    rounds[1].round = 2; rounds[1].id = 17; rounds[1].gain = 8.0; rounds[1].n = 500; rounds[1].p = 251.0 / 501;
    rounds[2].round = 3; rounds[2].id = -1;
    std::ostringstream out;
    writePermutationReport(out, rounds);
    EXPECT_EQ(out.str(), "round 1 id 200 gain 46.7317 p 0.00199601 n 500\n"
                         "round 2 id 17 gain 8 p 0.500998 n 500\n");
}

// Same seed, same null maxima and p-values whatever the thread count.
TEST(Permutation, SameSeedSameResultsOnOneTwoAndFiveThreads) {
    zt::ScratchDir dir;
    const Study st = randomStudy(21, 6, 5, 2, 40, 0.3, true);
    writeStudy(st);
    zt::writeFile("zelta.configure", "mask_type 0\nmask_th 0.2\nbeta 1\nT_gem 5\nT_lbp 5\nmax_roi 3\n"
                                     "model_order -1\nsurf_flag 0\nver 0\n");
    Samples s;
    load(s);
    const Search search = runSearch(s);
    ASSERT_GE(search.rvs.size(), 2u);
    std::vector<std::vector<RoundSignificance>> runs;
    for (int threads : {1, 2, 5}) {
        set_thread_count(threads);
        runs.emplace_back();
        permutationTest(s, search.rvs, search.labels, 37, 2024, runs.back());
    }
    set_thread_count(0);
    for (size_t k = 1; k < runs.size(); ++k) {
        ASSERT_EQ(runs[k].size(), runs[0].size());
        for (size_t r = 0; r < runs[0].size(); ++r) {
            EXPECT_EQ(runs[k][r].nullMaxima, runs[0][r].nullMaxima) << "round " << r + 1;
            EXPECT_EQ(runs[k][r].p, runs[0][r].p);
            EXPECT_EQ(runs[k][r].gain, runs[0][r].gain);
        }
    }
    // p = (1 + #maxima >= gain) / (1 + N); the null maxima are not all alike
    for (const RoundSignificance& r : runs[0]) {
        const long reach = std::count_if(r.nullMaxima.begin(), r.nullMaxima.end(), [&](double m) { return m >= r.gain; });
        EXPECT_EQ(r.p, (1.0 + reach) / 38.0);
        EXPECT_NE(*std::min_element(r.nullMaxima.begin(), r.nullMaxima.end()),
                  *std::max_element(r.nullMaxima.begin(), r.nullMaxima.end()));
    }
    // another seed, other permutations
    std::vector<RoundSignificance> other;
    permutationTest(s, search.rvs, search.labels, 37, 2025, other);
    EXPECT_NE(other[0].nullMaxima, runs[0][0].nullMaxima);
}

// Kolmogorov-Smirnov distance of the p-values from the uniform law on (0, 1].
double ksDistance(std::vector<double> p) {
    std::sort(p.begin(), p.end());
    const double n = static_cast<double>(p.size());
    double d = 0;
    for (size_t i = 0; i < p.size(); ++i)
        d = std::max({d, std::abs((i + 1) / n - p[i]), std::abs(p[i] - i / n)});
    return d;
}

TEST(Permutation, PureNoiseStudiesGetPValuesSpreadOverTheUnitInterval) {
    zt::ScratchDir dir;
    zt::writeFile("zelta.configure", "mask_type 0\nmask_th 0.2\nbeta 1\nT_gem 3\nT_lbp 3\nmax_roi 2\n"
                                     "model_order 2\nsurf_flag 0\nver 0\n");
    std::vector<double> round1, all;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        writeStudy(randomStudy(1000 + seed, 5, 4, 2, 40, 0.3, false));
        Samples s;
        load(s);
        const Search search = runSearch(s);
        std::vector<RoundSignificance> rounds;
        permutationTest(s, search.rvs, search.labels, 99, seed, rounds);
        ASSERT_FALSE(rounds.empty());
        round1.push_back(rounds[0].p);
        for (const RoundSignificance& r : rounds) all.push_back(r.p);
    }
    for (double p : all) {
        EXPECT_GT(p, 0.0);
        EXPECT_LE(p, 1.0);
    }
    // 40 p-values: a KS distance above 0.26 has a chance of about 1% under
    // the uniform law; noise gives no clustering near 0 either.
    EXPECT_LT(ksDistance(round1), 0.26);
    EXPECT_LT(std::count_if(round1.begin(), round1.end(), [](double p) { return p <= 0.05; }), 7);
}

// The planted regions of the example study, found by `zelta permute`, get
// the smallest p-value possible; the table and the report agree.
TEST(PermuteCommand, ExampleStudysPlantedRegionsGetSmallPValues) {
    zt::ScratchDir dir;
    zelta_example::ExampleOptions options;
    zelta_example::ExampleSummary summary;
    ASSERT_EQ(zelta_example::writeExampleStudy(".", options, summary), "");
    const zt::RunResult run = zt::runProgram("cli/zelta", {"permute", "--n", "199", "--seed", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> report = lines(zt::readFile("permutation.zelta"));
    ASSERT_EQ(report.size(), 2u) << zt::readFile("permutation.zelta");
    // the same search in process, for its regions
    Samples s;
    load(s);
    const Search search = runSearch(s);
    ASSERT_EQ(search.rvs.size(), 2u);
    std::vector<std::string> regionsHit;
    for (size_t k = 0; k < report.size(); ++k) {
        std::istringstream in(report[k]);
        std::string w1, w2, w3, w4, w5;
        int round = 0, id = 0;
        double gain = 0, p = 0;
        long n = 0;
        in >> w1 >> round >> w2 >> id >> w3 >> gain >> w4 >> p >> w5 >> n;
        EXPECT_EQ(w1 + w2 + w3 + w4 + w5, "roundidgainpn");
        EXPECT_EQ(round, static_cast<int>(k) + 1);
        EXPECT_EQ(n, 199);
        EXPECT_LE(p, 0.01) << report[k];
        EXPECT_EQ(id, search.rvs[k]);
        // the region of the round holds most of a planted region
        for (const auto& region : summary.geometry.regions) {
            const long inside = std::count_if(region.ids.begin(), region.ids.end(), [&](int v) {
                return search.labels[static_cast<size_t>(v - 1)] == round;
            });
            if (2 * inside > static_cast<long>(region.ids.size())) regionsHit.push_back(std::string(1, region.name));
        }
        EXPECT_NE(std::string(run.out).find(std::to_string(id)), std::string::npos);
    }
    std::sort(regionsHit.begin(), regionsHit.end());
    EXPECT_EQ(regionsHit, (std::vector<std::string>{"A", "B"}));
    // the gains are those of the search's log
    const std::string log = zt::readFile("log.zelta");
    for (const std::string& line : report) {
        std::istringstream in(line);
        std::string w;
        int round, id;
        std::string gain;
        in >> w >> round >> w >> id >> w >> gain;
        EXPECT_NE(log.find("RId= " + std::to_string(id) + ", K2 Diff= " + gain + ","), std::string::npos) << line;
    }
    // standard output is the table alone; the trace went to its file
    const std::vector<std::string> table = lines(run.out);
    ASSERT_EQ(table.size(), 3u) << run.out;
    EXPECT_EQ(table[0], "round        id          gain             p       n");
    EXPECT_NE(zt::readFile("permute_trace.zelta").find("ROI searching round = 1"), std::string::npos);
}

// fwe_map_zelta.nii against the 95th percentile of the round-1 null maxima
// and the gains, both computed here.
TEST(PermuteCommand, FweMapMarksTheGainsAboveTheNullPercentile) {
    zt::ScratchDir dir;
    const Study st = randomStudy(31, 6, 5, 2, 40, 0.3, true);
    writeStudy(st);
    const zt::RunResult run = zt::runProgram("cli/zelta", {"permute", "--n", "60", "--seed", "77", "--threads", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    Samples s;
    load(s);
    const Search search = runSearch(s);
    std::vector<RoundSignificance> rounds;
    permutationTest(s, search.rvs, search.labels, 60, 77, rounds);
    std::vector<double> maxima = rounds[0].nullMaxima;
    std::sort(maxima.begin(), maxima.end());
    const double q = maxima[56];  // k = ceil(0.95 * 60) = 57
    const std::vector<double> gains = expectedGainMap(st);
    const std::vector<std::uint8_t> fwe = niftiVoxels<std::uint8_t>("fwe_map_zelta.nii", gains.size());
    int marked = 0;
    for (size_t v = 0; v < gains.size(); ++v) {
        EXPECT_EQ(fwe[v], gains[v] > q ? 1 : 0) << "voxel " << v << " gain " << gains[v] << " threshold " << q;
        marked += fwe[v];
    }
    EXPECT_GT(marked, 0);
    EXPECT_LT(marked, static_cast<int>(gains.size()) / 2);
    // the command's report is the library's
    std::ostringstream expected;
    writePermutationReport(expected, rounds);
    EXPECT_EQ(zt::readFile("permutation.zelta"), expected.str());
    // and it does not depend on the thread count
    const zt::RunResult one = zt::runProgram("cli/zelta", {"--threads", "1", "permute", "--n", "60", "--seed", "77"});
    ASSERT_EQ(one.status, 0);
    EXPECT_EQ(one.out, run.out);
    EXPECT_EQ(zt::readFile("permutation.zelta"), expected.str());
}

// A search that ends the program (no candidate voxel): its messages still
// reach standard output and its status stays.
TEST(PermuteCommand, SearchThatEndsTheProgramStillShowsItsTrace) {
    zt::ScratchDir dir;
    Study st = randomStudy(2, 3, 3, 1, 10, 0.0, false);
    writeStudy(st);
    const zt::RunResult run = zt::runProgram("cli/zelta", {"permute", "--n", "10"});
    EXPECT_EQ(run.status, 254);  // exit(-2)
    EXPECT_NE(run.out.find("subject 1, file="), std::string::npos);
    EXPECT_NE(run.out.find("No voxels in the candidate set. Please check your masking method.\n"), std::string::npos);
    EXPECT_FALSE(zt::fileExists("permutation.zelta"));
}

TEST(BmlCommand, WritesTheGainMapAndKeepsItsStandardOutput) {
    zt::ScratchDir dir;
    const Study st = randomStudy(41, 6, 5, 2, 40, 0.3, true);
    writeStudy(st);
    const zt::RunResult run = zt::runProgram("cli/zelta", {"bml"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<float> map = niftiVoxels<float>("gain_map_zelta.nii", st.voxels.size());
    const std::vector<double> expected = expectedGainMap(st);
    for (size_t v = 0; v < map.size(); ++v) EXPECT_NEAR(map[v], static_cast<float>(expected[v]), 1e-5) << "voxel " << v;
    EXPECT_NE(run.err.find("zelta: wrote gain_map_zelta.nii\n"), std::string::npos);
    EXPECT_EQ(run.out.find("gain_map"), std::string::npos);
    // the trace is the in-process search's
    Samples s;
    testing::internal::CaptureStdout();
    s.readFilelistNifti("zelta.prj.filelist");
    std::vector<int> labels, rvs;
    std::vector<double> probs;
    BN bn;
    bml(s, labels, probs, bn, rvs);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), run.out);
}

}  // namespace
