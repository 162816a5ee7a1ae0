// Latent-state sampler of a region (mcmc_clustering) and the table of
// latent states of a BMA label vector (get_roi_data), checked against an
// independent reference driven by the same C library random stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "dbnBMA.h"
#include "dbnSamples.h"
#include "latent_star_reference.h"
#include "test_util.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A matrix of cells[subject][node] states.
void fillMatrix(Samples& s, const std::vector<std::vector<int>>& cells, long nNodes) {
    s.setSize(nNodes, static_cast<long>(cells.size()));
    for (size_t k = 0; k < cells.size(); ++k)
        for (long j = 0; j < nNodes; ++j) s.setPoint(static_cast<char>('0' + cells[k][j]), j, k);
}

// Reference features of the nodes `voxels`: f[subject][position in list].
ref::Features featuresOf(const std::vector<std::vector<int>>& cells, const std::vector<int>& voxels) {
    ref::Features f(cells.size());
    for (size_t k = 0; k < cells.size(); ++k)
        for (int v : voxels) f[k].push_back(cells[k][v]);
    return f;
}

// 12 subjects, 5 nodes: subjects 0..5 mostly active, 6..11 mostly not.
std::vector<std::vector<int>> noisyRegion() {
    return {{1, 1, 1, 0, 1}, {1, 1, 0, 1, 1}, {1, 0, 1, 1, 1}, {1, 1, 1, 1, 0},
            {0, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {0, 0, 0, 1, 0}, {0, 0, 1, 0, 0},
            {1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 0, 0, 1}};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

double numberAfter(const std::string& line, const std::string& prefix) {
    EXPECT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
    return std::stod(line.substr(prefix.size()));
}

std::string defaultFormat(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// Walks the trace of one mcmc_clustering call against the reference run;
// returns the index of the line after "+++++".
size_t expectTrace(const std::vector<std::string>& out, size_t at, const ref::McmcRun& run,
                   const std::vector<int>& initial) {
    auto next = [&]() -> std::string {
        EXPECT_LT(at, out.size());
        return at < out.size() ? out[at++] : std::string();
    };
    EXPECT_EQ(next(), "Init. label");
    EXPECT_EQ(next(), "Old Label &&&");
    EXPECT_EQ(next(), ref::labelLine(initial));
    EXPECT_EQ(next(), "Total iteration number =100");
    EXPECT_EQ(next(), "optimization method =Gibbs sampling");
    for (size_t i = 0; i < run.fitness.size(); ++i) {
        EXPECT_EQ(next(), "Iteration " + std::to_string(i));
        if (i == 0) {
            EXPECT_TRUE(ref::sameTo6(numberAfter(next(), "Starting Fitness ="), run.fitness[0]));
        } else {
            const std::string l = next();
            const size_t comma = l.find(", Old Fitness= ");
            if (comma == std::string::npos) {
                ADD_FAILURE() << "no old fitness in: " << l;
                return at;
            }
            EXPECT_TRUE(ref::sameTo6(numberAfter(l.substr(0, comma), "New Fitness= "), run.fitness[i]));
            EXPECT_TRUE(ref::sameTo6(std::stod(l.substr(comma + 15)), run.fitness[i - 1]));
            const double rate = (run.fitness[i] - run.fitness[i - 1]) / std::fabs(run.fitness[i - 1]);
            EXPECT_TRUE(ref::sameTo6(numberAfter(next(), "Change rate ="), rate)) << i;
            if (static_cast<int>(i) == run.convergedAt) {
                EXPECT_EQ(next(), "Converged");
                break;
            }
        }
        EXPECT_EQ(next(), "cooling temprature= " + defaultFormat(2.0 * std::pow(0.95, i)));
        EXPECT_EQ(next(), "End label =");
        const auto& after = i + 1 < run.labelsBefore.size() ? run.labelsBefore[i + 1] : run.final;
        EXPECT_EQ(next(), ref::labelLine(after)) << "sweep " << i;
    }
    EXPECT_EQ(next(), "New Label");
    EXPECT_EQ(next(), ref::labelLine(run.final));
    EXPECT_EQ(next(), "+++++");
    return at;
}

std::vector<int> referenceInitial(unsigned seed, size_t N) {
    std::srand(seed);
    std::vector<int> l(N);
    for (auto& v : l) v = ref::unif(2);
    return l;
}

TEST(McmcClustering, TraceScoreFileAndLabelsFollowTheReference) {
    zt::ScratchDir dir;
    const auto cells = noisyRegion();
    Samples s;
    fillMatrix(s, cells, 5);
    const std::vector<int> voxels{4, 0, 2, 1};  // any order: it is the model's node order
    const auto f = featuresOf(cells, voxels);

    const unsigned seed = 11;
    const auto initial = referenceInitial(seed, cells.size());
    std::srand(seed);
    const ref::McmcRun run = ref::mcmc(f, cells.size());
    // the data and the seed make the chain go downhill at least once, so the
    // sign of the change rate is exercised
    bool downhill = false;
    for (size_t i = 1; i < run.fitness.size(); ++i) downhill |= run.fitness[i] < run.fitness[i - 1];
    ASSERT_TRUE(downhill);

    std::srand(seed);
    std::vector<int> labels{7, 7};
    CaptureStdout();
    mcmc_clustering(labels, voxels, s);
    const auto out = lines(GetCapturedStdout());

    EXPECT_EQ(labels, run.final);
    EXPECT_EQ(expectTrace(out, 0, run, initial), out.size());

    // one score line per iteration entered, "i fitness"
    const std::string score = zt::readFile("score.txt");
    const auto parsed = ref::scoreLines(score);
    ASSERT_EQ(parsed.size(), run.fitness.size());
    std::string expectedForm;
    for (size_t i = 0; i < parsed.size(); ++i) {
        EXPECT_EQ(parsed[i].first, static_cast<int>(i));
        EXPECT_TRUE(ref::sameTo6(parsed[i].second, run.fitness[i]));
        expectedForm += std::to_string(i) + " " + defaultFormat(parsed[i].second) + "\n";
    }
    EXPECT_EQ(score, expectedForm);
    // the fitness of the last iteration is the K2 score of the labels it counted
    EXPECT_TRUE(ref::sameTo6(parsed.back().second, ref::k2Latent(run.labelsBefore.back(), 2, f)));
}

TEST(McmcClustering, SameStreamGivesByteIdenticalRuns) {
    zt::ScratchDir dir;
    Samples s;
    fillMatrix(s, noisyRegion(), 5);
    std::string out[2], score[2];
    std::vector<int> labels[2];
    for (int r = 0; r < 2; ++r) {
        std::srand(5);
        CaptureStdout();
        mcmc_clustering(labels[r], {0, 1, 2, 3, 4}, s);
        out[r] = GetCapturedStdout();
        score[r] = zt::readFile("score.txt");
    }
    EXPECT_EQ(out[0], out[1]);
    EXPECT_EQ(score[0], score[1]);
    EXPECT_EQ(labels[0], labels[1]);
    EXPECT_EQ(labels[0].size(), 12u);
}

// One subject: both latent states score alike, so the fitness never moves
// and convergence is found at the first iteration that may test it.
TEST(McmcClustering, ConvergenceEndsTheLoopBeforeItsSweep) {
    zt::ScratchDir dir;
    Samples s;
    fillMatrix(s, {{1, 0, 1}}, 3);
    const auto f = featuresOf({{1, 0, 1}}, {0, 2});
    const auto initial = referenceInitial(2, 1);
    std::srand(2);
    const ref::McmcRun run = ref::mcmc(f, 1);
    ASSERT_EQ(run.convergedAt, 11);

    std::srand(2);
    std::vector<int> labels;
    CaptureStdout();
    mcmc_clustering(labels, {0, 2}, s);
    const std::string text = GetCapturedStdout();
    const auto out = lines(text);
    EXPECT_EQ(expectTrace(out, 0, run, initial), out.size());

    EXPECT_EQ(ref::scoreLines(zt::readFile("score.txt")).size(), 12u);
    // the labels returned are those printed after the sweep of iteration 10
    const size_t conv = text.find("Converged\n");
    ASSERT_NE(conv, std::string::npos);
    EXPECT_EQ(text.find("cooling temprature= ", conv), std::string::npos);
    const size_t lastEnd = text.rfind("End label =\n", conv);
    ASSERT_NE(lastEnd, std::string::npos);
    const std::string printed = text.substr(lastEnd + 12, 2);
    EXPECT_EQ(printed, ref::labelLine(labels));
    EXPECT_EQ(labels, run.final);
}

// 560 identical voxels: moving a subject out of its group changes the score
// by far more than ln(DBL_MAX) times the temperature, so the weights must
// be capped or the probabilities become inf / inf.
TEST(McmcClustering, OverflowingWeightsAreCapped) {
    zt::ScratchDir dir;
    const long V = 560;
    std::vector<std::vector<int>> cells(8, std::vector<int>(V, 0));
    for (int k = 0; k < 4; ++k) cells[k].assign(V, 1);
    Samples s;
    fillMatrix(s, cells, V);
    std::vector<int> voxels(V);
    for (long v = 0; v < V; ++v) voxels[v] = static_cast<int>(v);
    ref::Features f(cells.begin(), cells.end());

    std::srand(9);
    const ref::McmcRun run = ref::mcmc(f, cells.size());
    std::srand(9);
    std::vector<int> labels;
    CaptureStdout();
    mcmc_clustering(labels, voxels, s);
    GetCapturedStdout();
    EXPECT_EQ(labels, run.final);
    ASSERT_EQ(labels.size(), 8u);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(labels[k] == labels[0], k < 4) << k;
}

TEST(McmcClustering, EmptyVoxelListStillLabelsEverySubject) {
    zt::ScratchDir dir;
    Samples s;
    fillMatrix(s, noisyRegion(), 5);
    std::srand(4);
    const ref::McmcRun run = ref::mcmc(ref::Features(12), 12);
    std::srand(4);
    std::vector<int> labels;
    CaptureStdout();
    mcmc_clustering(labels, {}, s);
    GetCapturedStdout();
    EXPECT_EQ(labels, run.final);
    EXPECT_EQ(labels.size(), 12u);
}

TEST(McmcClustering, NoSubjectsGiveNoLabelsAndNoIterations) {
    zt::ScratchDir dir;
    zt::writeFile("score.txt", "old\n");
    Samples s(3, 0);
    std::vector<int> labels{1, 0};
    std::srand(1);
    const int before = std::rand();
    std::srand(1);
    CaptureStdout();
    mcmc_clustering(labels, {0, 1}, s);
    EXPECT_EQ(GetCapturedStdout(),
              "Init. label\nOld Label &&&\n\nTotal iteration number =100\n"
              "optimization method =Gibbs sampling\nNew Label\n\n+++++\n");
    EXPECT_TRUE(labels.empty());
    EXPECT_EQ(zt::readFile("score.txt"), "");
    EXPECT_EQ(std::rand(), before);  // no draw
}

// BMA layout: node 0 the fv, position j of the label vector is node j + 1.
TEST(GetRoiData, OneLinePerRegionFromTheVoxelNodesOfItsLabels) {
    zt::ScratchDir dir;
    const std::vector<std::vector<int>> cells{{1, 1, 0, 1}, {1, 1, 1, 1}, {0, 0, 1, 0},
                                              {0, 0, 0, 0}, {1, 1, 0, 0}, {0, 0, 1, 1}};
    Samples s;
    fillMatrix(s, cells, 4);

    std::srand(21);
    std::string expected;
    for (const auto& nodes : std::vector<std::vector<int>>{{1, 3}, {2}, {}}) {
        const ref::McmcRun run = ref::mcmc(featuresOf(cells, nodes), cells.size());
        expected += ref::labelLine(run.final) + "\n";
    }

    std::srand(21);
    CaptureStdout();
    get_roi_data({1, 2, 1}, 3, s);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(zt::readFile("roi_data.txt"), expected);
    EXPECT_EQ(out.rfind("ROI 0\n2 voxels in this region\nInit. label\n", 0), 0u);
    EXPECT_NE(out.find("+++++\nROI 1\n1 voxels in this region\nInit. label\n"), std::string::npos);
    EXPECT_NE(out.find("+++++\nROI 2\n0 voxels in this region\nInit. label\n"), std::string::npos);
}

}  // namespace
