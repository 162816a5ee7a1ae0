// Latent-class clustering (clustering_bc) and the threshold test
// (clustering_bt) of a BMA round, checked against an independent
// re-computation driven by the same C library random stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bma_reference.h"
#include "dbnBMA.h"
#include "dbnSamples.h"
#include "test_util.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// A matrix in the BMA layout from columns: cols[0] the fv, cols[k] voxel k-1.
void make_bma(Samples& s, const std::vector<std::string>& cols) {
    // The first column sets the subject count for the whole matrix, so cols must not be empty and
    // every column must be at least that long.
    const long S = (long)cols[0].size();
    s.setSize((long)cols.size(), S);
    for (size_t k = 0; k < cols.size(); ++k)
        for (long i = 0; i < S; ++i) s.setPoint(cols[k][i], (long)k, i);
    // Column 0 is the fv and no lattice site, hence the minus one: 12 columns give a lattice of 11
    // x 1 x 1.
    s.setXYZSiz({(int)cols.size() - 1, 1, 1});
}

// Draws come from a private mt19937, so building test data never advances the std::rand stream
// that the clustering and its reference share.
std::vector<std::string> random_columns(int nNodes, int S, unsigned seed, double p) {
    std::mt19937 gen(seed);
    std::bernoulli_distribution on(p);
    std::vector<std::string> cols(nNodes, std::string(S, '0'));
    for (auto& c : cols)
        for (auto& x : c) x = on(gen) ? '1' : '0';
    return cols;
}

// Columns of a voxel family around a centroid: copies of a pattern with a
// few flipped subjects, so the clustering has structure to find.
std::vector<std::string> family_columns(int nNodes, int S, unsigned seed) {
    // The draw order is pattern a, pattern b, then the flips column by column. Odd columns copy a
    // and even columns copy b, so nodes of equal parity agree in most subjects and tend to share a
    // class.
    std::mt19937 gen(seed);
    std::bernoulli_distribution on(0.5), flip(0.15);
    std::string a(S, '0'), b(S, '0');
    for (auto& x : a) x = on(gen) ? '1' : '0';
    for (auto& x : b) x = on(gen) ? '1' : '0';
    std::vector<std::string> cols(nNodes, std::string(S, '0'));
    for (int k = 0; k < nNodes; ++k) {
        cols[k] = (k % 2) ? a : b;
        for (auto& x : cols[k])
            if (flip(gen)) x = x == '0' ? '1' : '0';
    }
    return cols;
}

// Reads index and value pairs until extraction fails. Malformed text ends the loop without an
// error, so a caller has to check the number of values it gets back. The indices pointer may be
// null.
std::vector<double> score_values(const std::string& text, std::vector<int>* indices) {
    std::istringstream in(text);
    std::vector<double> v;
    int i;
    double f;
    while (in >> i >> f) {
        if (indices) indices->push_back(i);
        v.push_back(f);
    }
    return v;
}

// K2 of the latent star by the closed formula with std::lgamma:
//   ln (K-1)! - ln (M+K-1)! + sum_k ln N_k!
//   + sum_i sum_j [ln 1! - ln (N_ij + 1)! + sum_x ln N_ijx!].
double latent_k2_lgamma(const std::vector<std::string>& cases, const std::string& lab, int K) {
    // Labels are single digit characters, so this count works for K up to 10.
    std::vector<double> n0(K, 0.0);
    for (char c : lab) n0[c - '0'] += 1;
    // lgamma(n) is ln (n-1)!, so lgamma(K) gives ln (K-1)! and lgamma(M + K) gives ln (M+K-1)!
    // without any further shift.
    double score = std::lgamma((double)K) - std::lgamma((double)lab.size() + K);
    for (int k = 0; k < K; ++k) score += std::lgamma(n0[k] + 1.0);
    for (size_t i = 0; i < cases[0].size(); ++i) {
        // One flat table holds both values of subject i: entries 0 to K-1 count the '0' cells per
        // class, and K to 2K-1 the '1' cells. With K = 3, a case labelled '2' whose cell is '1'
        // goes to 2 + 3 * 1 = 5.
        std::vector<double> n(2 * K, 0.0);
        for (size_t c = 0; c < cases.size(); ++c) n[(lab[c] - '0') + K * (cases[c][i] - '0')] += 1;
        // A class without cases adds -lgamma(2) + lgamma(1) + lgamma(1) = 0, so empty classes need
        // no special treatment.
        for (int j = 0; j < K; ++j)
            score += -std::lgamma(n[j] + n[j + K] + 2.0) + std::lgamma(n[j] + 1.0) +
                     std::lgamma(n[j + K] + 1.0);
    }
    return score;
}

// Builds the exact bytes of score.txt, one "index value" line per iteration. The comparison is on
// text, so the number format matters as much as the value.
std::string expected_score_file(const bmaref::LatentRun& run) {
    std::string s;
    for (size_t i = 0; i < run.fitness.size(); ++i)
        s += std::to_string(i) + " " + bmaref::num(run.fitness[i]) + "\n";
    return s;
}

// Method 0 is ICM and 1 is Gibbs sampling. The one seed feeds both the generated columns and
// std::srand, so changing it changes the data as well as the draws.
struct BcCase {
    int nc, method, maxIter;
    unsigned seed;
};

class ClusteringBcReference : public testing::TestWithParam<BcCase> {};

// Runs the clustering and the reference from the same seed, then compares the printed trace, the
// score file, the region and the position reached in the random stream.
TEST_P(ClusteringBcReference, TraceScoresAndRegionMatchIndependentRun) {
    const BcCase p = GetParam();
    zt::ScratchDir dir;
    std::vector<std::string> cols = family_columns(12, 14, p.seed);
    Samples s;
    make_bma(s, cols);
    const std::vector<int> candidates{2, 3, 5, 6, 8, 9, 10};
    const int centroid = 4;

    std::srand(p.seed);
    std::vector<int> region;
    CaptureStdout();
    clustering_bc(region, candidates, centroid, s, (char)p.nc, 0.001, p.maxIter, p.method, 0);
    const std::string out = GetCapturedStdout();
    // Taken right after the run, before anything else can draw: it is the number that follows the
    // last one the clustering used.
    const int nextDraw = std::rand();
    const std::string scores = zt::readFile("score.txt");

    std::srand(p.seed);
    std::vector<std::string> cases;
    for (int c : candidates) cases.push_back(cols[c]);
    // The centroid has to be the last case. The labels are drawn in case order, and the region
    // below is found by comparing each label with the last one.
    cases.push_back(cols[centroid]);
    bmaref::LatentRun ref = bmaref::latent_class_ref(cases, p.nc, p.maxIter, p.method);
    EXPECT_EQ(nextDraw, std::rand()) << "the run must draw exactly as many numbers";

    EXPECT_EQ(out, ref.trace);
    EXPECT_EQ(scores, expected_score_file(ref));
    // Each iteration's fitness is the K2 score of the labels it counted.
    std::vector<int> idx;
    std::vector<double> fit = score_values(scores, &idx);
    // A score is required for each of the maxIter iterations, so the run must not stop early. The
    // assertion also protects the indexing in the loop that follows.
    ASSERT_EQ(fit.size(), (size_t)p.maxIter);
    for (int i = 0; i < p.maxIter; ++i) {
        EXPECT_EQ(idx[i], i);
        // Iteration i is scored before its own sweep. Fitness 0 therefore belongs to the initial
        // labels and fitness 3 to the labels left by sweep 2, while the labels of the last sweep
        // get no score.
        const std::string& lab = i == 0 ? ref.initial : ref.sweeps[i - 1];
        // The tolerance is relative: a score of -100 may differ by 0.0001.
        EXPECT_NEAR(fit[i], latent_k2_lgamma(cases, lab, p.nc), 1e-6 * std::fabs(fit[i]));
    }
    std::vector<int> expected;
    for (size_t c = 0; c < candidates.size(); ++c)
        if (ref.final[c] == ref.final.back()) expected.push_back(candidates[c]);
    EXPECT_EQ(region, expected);
    EXPECT_FALSE(zt::fileExists("iteration0"));
}

INSTANTIATE_TEST_SUITE_P(IcmAndGibbs, ClusteringBcReference,
                         testing::Values(BcCase{3, 0, 6, 11}, BcCase{3, 1, 12, 5},
                                         BcCase{2, 1, 5, 8}, BcCase{4, 1, 8, 21},
                                         BcCase{2, 0, 4, 3}));

// Only repeatability is tested here: std::srand is called again in each pass, and nothing else may
// influence the output.
TEST(ClusteringBc, TwoRunsFromTheSameSeedAreByteIdentical) {
    zt::ScratchDir dir;
    Samples s;
    make_bma(s, family_columns(10, 16, 4));
    std::string outs[2], scores[2], maps[2];
    std::vector<int> regions[2];
    for (int k = 0; k < 2; ++k) {
        std::srand(77);
        CaptureStdout();
        clustering_bc(regions[k], {1, 2, 3, 5, 7, 8}, 6, s, 3, 0.001, 11, 1, 1);
        outs[k] = GetCapturedStdout();
        scores[k] = zt::readFile("score.txt");
        // Eleven iterations are numbered 0 to 10, so this is the map of the last sweep. Both
        // passes write the same file names, so the files are read before the next pass.
        maps[k] = zt::readFile("iteration10");
    }
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_EQ(scores[0], scores[1]);
    EXPECT_EQ(maps[0], maps[1]);
    EXPECT_EQ(regions[0], regions[1]);
}

// Label-map files every 10 iterations with verbose 1: one character per
// voxel, '9' outside the cases, each followed by a blank, no line break.
TEST(ClusteringBc, LabelMapFilesEveryTenIterations) {
    zt::ScratchDir dir;
    std::vector<std::string> cols = family_columns(9, 10, 2);
    Samples s;
    make_bma(s, cols);
    const std::vector<int> candidates{1, 3, 4, 7};
    const int centroid = 5;

    std::srand(9);
    std::vector<int> region;
    CaptureStdout();
    clustering_bc(region, candidates, centroid, s, 3, 0.001, 25, 1, 1);
    GetCapturedStdout();

    std::srand(9);
    std::vector<std::string> cases;
    for (int c : candidates) cases.push_back(cols[c]);
    cases.push_back(cols[centroid]);
    bmaref::LatentRun ref = bmaref::latent_class_ref(cases, 3, 25, 1);
    for (int i : {0, 10, 20}) {
        // Nine columns make eight voxels, and node k sits at position k - 1. Nodes 1, 3, 4, 5 and
        // 7 are cases, so positions 1, 5 and 7 keep the '9'.
        std::string map(8, '9');
        for (size_t c = 0; c < candidates.size(); ++c) map[candidates[c] - 1] = ref.sweeps[i][c];
        map[centroid - 1] = ref.sweeps[i].back();
        std::string expected;
        for (char ch : map) expected += std::string(1, ch) + " ";
        EXPECT_EQ(zt::readFile("iteration" + std::to_string(i)), expected) << i;
    }
    // Iteration 24 is the last of the 25, and it gets no map of its own just for being last.
    for (int i : {1, 9, 11, 21, 24, 25}) EXPECT_FALSE(zt::fileExists("iteration" + std::to_string(i)));

    // A new scratch directory hides the maps of the first run, which did write an iteration10.
    zt::ScratchDir other;
    CaptureStdout();
    // Ten iterations end at number 9, so only iteration0 is due.
    clustering_bc(region, candidates, centroid, s, 3, 0.001, 10, 0, 1);
    GetCapturedStdout();
    EXPECT_TRUE(zt::fileExists("iteration0"));
    EXPECT_FALSE(zt::fileExists("iteration10"));

    zt::ScratchDir quiet;
    CaptureStdout();
    // The last argument is no threshold: 1 writes maps, while 2 does not.
    clustering_bc(region, candidates, centroid, s, 3, 0.001, 12, 0, 2);
    GetCapturedStdout();
    EXPECT_FALSE(zt::fileExists("iteration0"));
}

// No iteration: the region comes from the initial labels; with nc = 2 they
// are all 0 (one draw of unif(1) per case), so every candidate joins.
TEST(ClusteringBc, NoIterationKeepsInitialLabels) {
    zt::ScratchDir dir;
    Samples s;
    make_bma(s, random_columns(8, 6, 1, 0.4));
    std::srand(5);
    // The stale 99 shows that the region is replaced and not appended to.
    std::vector<int> region{99};
    CaptureStdout();
    clustering_bc(region, {1, 2, 6}, 3, s, 2, 0.001, 0, 0, 1);
    EXPECT_EQ(GetCapturedStdout(),
              "Total iteration number =0\noptimization method =ICM\n+++++\n");
    const int next = std::rand();
    std::srand(5);
    // Three candidates and the centroid make four draws, so the number taken after the run must be
    // the fifth of the stream.
    for (int k = 0; k < 4; ++k) std::rand();
    EXPECT_EQ(next, std::rand()) << "one draw per case";
    EXPECT_EQ(region, (std::vector<int>{1, 2, 6}));
    EXPECT_TRUE(zt::fileExists("score.txt"));
    EXPECT_EQ(zt::readFile("score.txt"), "");
    EXPECT_FALSE(zt::fileExists("iteration0"));
}

// With a single state all cases carry the centroid's label, so the random columns cannot influence
// the region.
TEST(ClusteringBc, OneClusterStateTakesEveryCandidate) {
    zt::ScratchDir dir;
    Samples s;
    make_bma(s, random_columns(9, 12, 3, 0.5));
    std::srand(12);
    std::vector<int> region;
    CaptureStdout();
    clustering_bc(region, {2, 5, 7, 8}, 1, s, 1, 0.001, 4, 1, 0);
    GetCapturedStdout();
    EXPECT_EQ(region, (std::vector<int>{2, 5, 7, 8}));
}

// The centroid alone: every move score is 0, so ICM keeps the lowest state,
// whatever the initial label was.
TEST(ClusteringBc, EmptyCandidatesAndIcmTieTakesLowestState) {
    zt::ScratchDir dir;
    Samples s;
    make_bma(s, random_columns(5, 7, 6, 0.5));
    unsigned seed = 1;
    // Looks for a seed whose first draw gives the centroid the label 1. Starting from 0, the
    // expected 0 could not be told from a label that was never updated. The initial label is drawn
    // from nc - 1 = 2 states here, hence unif_ref(2) with nc = 3.
    for (;; ++seed) {
        std::srand(seed);
        if (bmaref::unif_ref(2) == 1) break;
    }
    // The search has used up the first draw, so the stream is rewound for the run to get it.
    std::srand(seed);
    std::vector<int> region{1};
    CaptureStdout();
    clustering_bc(region, {}, 3, s, 3, 0.001, 1, 0, 1);
    GetCapturedStdout();
    EXPECT_TRUE(region.empty());
    EXPECT_EQ(zt::readFile("iteration0"), "9 9 0 9 ");
}

// ---- threshold test -------------------------------------------------------

TEST(ClusteringBt, IdenticalCandidateJoinsWhenSmoothedProbabilitiesReachT) {
    zt::ScratchDir dir;
    // Ten subjects of each value. Smoothing is (n + 1) / (N + 2), so full agreement in ten
    // subjects gives 11/12 = 0.917, which passes 0.9.
    const std::string half = "11111111110000000000";
    Samples s;
    make_bma(s, {half, half, half});
    std::vector<int> region;
    CaptureStdout();
    clustering_bt(region, {1}, 2, s, 0.9);  // a = c = 11/12, b = d = 1/12
    EXPECT_EQ(GetCapturedStdout(), " 0.0000\n");
    EXPECT_EQ(region, (std::vector<int>{1}));

    Samples small;
    // Agreement is still perfect, but two zeros give only (2 + 1) / (2 + 2) = 0.75. The region
    // still holds node 1 from the first call and must be emptied.
    make_bma(small, {"001", "001", "001"});
    CaptureStdout();
    clustering_bt(region, {1}, 2, small, 0.9);  // a = 3/4 < 0.9
    GetCapturedStdout();
    EXPECT_TRUE(region.empty());
}

TEST(ClusteringBt, DecisionsFollowTheSmoothedRuleInCandidateOrder) {
    zt::ScratchDir dir;
    std::vector<std::string> cols = family_columns(40, 15, 13);
    Samples s;
    make_bma(s, cols);
    const int centroid = 7;
    std::vector<int> candidates;
    // Candidates run downwards, so a region that came back sorted by node would fail the
    // comparison.
    for (int k = 39; k >= 1; --k)
        if (k != centroid) candidates.push_back(k);
    for (double t : {0.5, 0.6, 0.75, 0.9}) {
        std::vector<int> region, expected;
        CaptureStdout();
        clustering_bt(region, candidates, centroid, s, t);
        GetCapturedStdout();
        for (int c : candidates)
            if (bmaref::bt_accept_ref(cols[c], cols[centroid], t)) expected.push_back(c);
        EXPECT_EQ(region, expected) << "t=" << t;
        // Makes sure that at the lowest threshold the comparison is not merely between two empty
        // lists.
        if (t == 0.5) {
            EXPECT_FALSE(expected.empty());
        }
    }
}

TEST(ClusteringBt, ProgressEveryTwoThousandCandidatesAndEmptyList) {
    zt::ScratchDir dir;
    Samples s;
    make_bma(s, random_columns(4003, 3, 17, 0.5));
    std::vector<int> candidates;
    // Nodes 2 to 4002 are 4001 candidates. Progress appears at positions 0, 2000 and 4000 as a
    // fraction of the total: 2000 / 4001 = 0.4999 and 4000 / 4001 = 0.9998.
    for (int k = 2; k <= 4002; ++k) candidates.push_back(k);
    std::vector<int> region;
    CaptureStdout();
    clustering_bt(region, candidates, 1, s, 0.9);
    EXPECT_EQ(GetCapturedStdout(), " 0.0000\n 0.4999\n 0.9998\n");

    region = {5};
    CaptureStdout();
    clustering_bt(region, {}, 1, s, 0.9);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(region.empty());
}

}  // namespace
