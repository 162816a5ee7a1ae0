// Region extraction around a representative voxel: the choice of the number
// of clusters, the console trace, the region and its log line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "clusterNumberSelection.h"
#include "dbnSamples.h"
#include "mrfClustering.h"
#include "test_util.h"

namespace {

// Checks two layers: the choice of K, driven by scripted scores, and whole segmentations of a
// six-voxel study small enough to work out by hand. In the first layer a fake runner records each
// K it is asked for, so both the kept run and the order of runs can be compared. In the second,
// standard output is captured because the trace is part of what is tested, and a scratch directory
// holds the neighbourhood file and the log, which are opened by relative name. Expected numbers
// are formatted through the same stream rules as the trace, so exact text can be compared.
std::string str(double v)
{
    std::ostringstream o;
    o << v;
    return o.str();
}

// Moves on by one character after each hit, so overlapping occurrences count separately: "aa" is
// found twice in "aaa".
int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

// ---- choice of K with scripted GVRC values ---------------------------------

struct Script {
    explicit Script(std::map<int, double> values = {}) : gvrc(std::move(values)) {}
    std::map<int, double> gvrc;
    std::vector<int> ran;
    // The lambda holds a pointer to this Script, so the Script must outlive the runner. The record
    // in ran grows over all runs made through it.
    SegmentationRunner runner()
    {
        return [this](int K, SegmentationRun& run) {
            ran.push_back(K);
            // A K without a scripted value scores 0; testing count first keeps the lookup from
            // adding that K to the map.
            run.gvrc = gvrc.count(K) ? gvrc[K] : 0.0;
            // The single label equals K and so marks which run a result came from. run.K is not
            // set here, so the K the tests read is not the runner's doing.
            run.labels = {K};
        };
    }
};

// Every ordered comparison with NaN is false, so a test for "no better" and a test for "better"
// both fail on it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The score rises from 5 to 7 and falls to 6, so K = 4 is run and then discarded. The label {3}
// shows that the earlier run's labels are returned, not those of the last run.
TEST(ForwardSelection, KeepsTheLastKBeforeTheGvrcFalls)
{
    Script script{{{2, 5}, {3, 7}, {4, 6}}};
    testing::internal::CaptureStdout();
    SegmentationRun kept = select_cluster_number_forward(script.runner());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Init. GVRC= 5\nGVRC new= 7 GVRC old= 5\nGVRC new= 6 GVRC old= 7\n");
    EXPECT_EQ(kept.K, 3);
    EXPECT_EQ(kept.labels, (std::vector<int>{3}));
    EXPECT_EQ(script.ran, (std::vector<int>{2, 3, 4}));
}

// The score at 9 (13.5) beats the one at 8 (12), yet 8 is kept: the search ends at K = 9 without
// taking its result, even when the values never fall.
TEST(ForwardSelection, RisingValuesStopAtNineAndKeepEight)
{
    Script script;
    for (int K = 2; K <= 9; K++) script.gvrc[K] = K * 1.5;
    testing::internal::CaptureStdout();
    SegmentationRun kept = select_cluster_number_forward(script.runner());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(kept.K, 8);
    EXPECT_EQ(script.ran, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_NE(out.find("GVRC new= 13.5 GVRC old= 12\n"), std::string::npos);
}

TEST(ForwardSelection, EqualValueStopsAndNotANumberNeverStops)
{
    // A score must rise strictly to go on: 4 after 4 ends the search, and the smaller K stays.
    Script equal{{{2, 4}, {3, 4}}};
    testing::internal::CaptureStdout();
    EXPECT_EQ(select_cluster_number_forward(equal.runner()).K, 2);
    testing::internal::GetCapturedStdout();

    // NaN at K = 3 is kept, then 3 is kept after the NaN, then 2 falls
    Script nan{{{2, 5}, {3, kNaN}, {4, 3}, {5, 2}}};
    testing::internal::CaptureStdout();
    EXPECT_EQ(select_cluster_number_forward(nan.runner()).K, 4);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(nan.ran, (std::vector<int>{2, 3, 4, 5}));
    EXPECT_NE(out.find("GVRC new= 3 GVRC old= " + str(kNaN) + "\n"), std::string::npos);
}

// The winner is run a second time after the sweep, which is why 3 closes the list of runs.
TEST(BestGvrcSelection, TriesTwoToEightThenRerunsTheBest)
{
    Script script{{{2, 1}, {3, 4}, {4, 4}, {5, 2}, {6, -1}, {7, kNaN}, {8, 3.5}}};
    testing::internal::CaptureStdout();
    SegmentationRun kept = select_cluster_number_best(script.runner());
    // Each line shows the best value before the current score is taken in: K = 3 scores 4 against
    // 1, and only the line for K = 4 shows 4 as the best. NaN never replaces it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "GVRC= 1; GVRC*=0\nGVRC= 4; GVRC*=1\nGVRC= 4; GVRC*=4\nGVRC= 2; GVRC*=4\n"
              "GVRC= -1; GVRC*=4\nGVRC= " + str(kNaN) + "; GVRC*=4\nGVRC= 3.5; GVRC*=4\n");
    EXPECT_EQ(kept.K, 3);  // ties keep the smaller K
    EXPECT_EQ(script.ran, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 3}));

    // No score here is above the starting best of 0: -1 is below, NaN compares false, and 0 and
    // the unscripted values only equal it. K = 2 is then the fallback, and it is still rerun.
    Script none{{{2, -1}, {3, kNaN}, {4, 0}}};
    testing::internal::CaptureStdout();
    EXPECT_EQ(select_cluster_number_best(none.runner()).K, 2);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(none.ran.back(), 2);
}

// ---- segmentation of a study ----------------------------------------------

// 6 x 1 x 1 lattice, four subjects, RV voxel id 6 (all 1s). Similarities of
// the candidates 1..5: 0, 0, 0.25, 1, 0.75.
void small_study(Samples& samples)
{
    // One string per node, one character per subject. A similarity is the share of subjects in
    // which a node agrees with the RV's "1111": "0001" agrees in one of four, hence 0.25. The
    // seventh string is the extra node beyond the six voxels.
    const char* columns[] = {"0000", "0000", "0001", "1111", "1110", "1111", "0101"};
    samples.setSize(7, 4);
    for (long node = 0; node < 7; node++)
        for (long j = 0; j < 4; j++) samples.setPoint(columns[node][j], node, j);
    samples.setXYZSiz({6, 1, 1});
}

// Voxel ids count from 1 while nodes count from 0, so id 5 is node 4. The RV is passed separately
// and is not among the candidates.
const std::vector<int> kA = {1, 2, 3, 4, 5};

// What one call produced: J holds voxel ids, P the similarity of each in the same order, and out
// the captured trace.
struct Region {
    std::vector<int> J;
    std::vector<double> P;
    std::string out;
};

// Callers need a ScratchDir of their own first, because the call writes log.zelta to the current
// directory. As the tests use it, a positive model_order fixes K, -1 selects forward and -2 takes
// the best score.
Region cluster(Samples& samples, int model_order, int surf_flag, int T_gem = 5)
{
    Region r;
    testing::internal::CaptureStdout();
    clustering_lbp_new(r.J, r.P, kA, 6, samples, 1.0, T_gem, 2, model_order, surf_flag, 0);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// GVRC of the two-cluster labelling (0, 0, 0, 1, 1, 1) of the similarities,
// factor (6 - 2) / (2 - 1) = 4, sums in node order.
double two_cluster_gvrc()
{
    double x[] = {0.0, 0.0, 0.25, 1.0, 0.75, 1.0};
    // The means are 0.25 / 3 = 0.083333 and 2.75 / 3 = 0.916667, the figures the trace prints for
    // the two clusters.
    double mu[] = {(0.0 + 0.0 + 0.25) / 3, (1.0 + 0.75 + 1.0) / 3};
    double sum = 0.0, tss = 0.0, wss = 0.0;
    for (double v : x) sum += v;
    for (int i = 0; i < 6; i++) tss += (x[i] - sum / 6) * (x[i] - sum / 6);
    // i / 3 picks the cluster: nodes 0 to 2 use the first mean, nodes 3 to 5 the second.
    for (int i = 0; i < 6; i++) wss += (x[i] - mu[i / 3]) * (x[i] - mu[i / 3]);
    // With tss = 1.125 and wss = 0.083333 the value is 4 * 12.5 = 50, up to rounding.
    return 4 * (tss - wss) / wss;
}

// The whole trace is compared, so a change to any printed line shows up here. It holds two GEM
// rounds although T_gem is 5, and the second repeats the figures of the first.
TEST(ClusteringLbpNew, FixedTwoClustersExactTraceRegionAndLog)
{
    zt::ScratchDir dir;
    // The log already has a line, so the comparison at the end also shows that new text is
    // appended and the old text kept.
    zt::writeFile("log.zelta", "ZELTA Log\n");
    Samples samples;
    small_study(samples);
    Region r = cluster(samples, 2, 0);

    double g = two_cluster_gvrc();
    char summary[80];
    // The summary line uses %f with six decimals while the GVRC line uses stream formatting, so
    // the same value appears in two forms.
    std::snprintf(summary, sizeof summary, "Summary: number of cluster=2, gvrc=%f\n", g);
    std::string iteration =
        "Iteration 0 Iteration 1 Free Memory\n"
        "cluster=0, mean=0.083333, size=3\n"
        "cluster=1, mean=0.916667, size=3\n"
        "GVRC= " + str(g) + "\n";
    EXPECT_EQ(r.out, "Create Neighborhood System\nend****\n"
                     "0 1\n0 1 \n"
                     "_______________\nGEM Iteration= 0\n" + iteration +
                     "_______________\nGEM Iteration= 1\n" + iteration +
                     "***********\n" + summary + "***********\n");
    // The region is the cluster that contains the RV: members come in candidate order, and the RV
    // itself closes the list with similarity 1.
    EXPECT_EQ(r.J, (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(r.P, (std::vector<double>{1.0, 0.75, 1.0}));

    // mean and population standard deviation of the members' similarities
    double mean = (1.0 + 0.75 + 1.0) / 3;
    // The sum of squares is divided by 3, the number of members, not by 2. That gives
    // sqrt(0.041667 / 3), about 0.117851.
    double sd = std::sqrt(((1.0 - mean) * (1.0 - mean) + (0.75 - mean) * (0.75 - mean) +
                           (1.0 - mean) * (1.0 - mean)) / 3);
    EXPECT_EQ(zt::readFile("log.zelta"),
              "ZELTA Log\nR=6 cluster mean= " + str(mean) + " std= " + str(sd) + "\n");
}

// The split into three is not pinned down; only what must hold for any split is checked, namely a
// single run and the RV as the last member.
TEST(ClusteringLbpNew, ModelOrderThreeRunsOnceWithoutSelectionLines)
{
    zt::ScratchDir dir;
    Samples samples;
    small_study(samples);
    Region r = cluster(samples, 3, 0);
    EXPECT_EQ(count(r.out, "Summary: number of cluster=3,"), 1);
    EXPECT_EQ(count(r.out, "Summary:"), 1);
    EXPECT_EQ(count(r.out, "GVRC new="), 0);
    EXPECT_EQ(count(r.out, "Init. GVRC="), 0);
    EXPECT_EQ(r.J.back(), 6);
    EXPECT_EQ(r.P.back(), 1.0);
}

// The tries K = 2 to 8 print a GVRC* line each, and the rerun adds an eighth summary without one.
// K = 7 and 8 exceed the six nodes, so runs with empty clusters have to complete as well.
TEST(ClusteringLbpNew, BestGvrcTriesSevenValuesThenReruns)
{
    zt::ScratchDir dir;
    Samples samples;
    small_study(samples);
    Region r = cluster(samples, -2, 0);
    EXPECT_EQ(count(r.out, "; GVRC*="), 7);
    EXPECT_NE(r.out.find("; GVRC*=0\n"), std::string::npos);
    EXPECT_EQ(count(r.out, "Summary:"), 8);
    EXPECT_EQ(count(r.out, "Init. GVRC="), 0);
}

TEST(ClusteringLbpNew, ForwardSelectionPrintsOneLinePerRun)
{
    zt::ScratchDir dir;
    Samples samples;
    small_study(samples);
    Region r = cluster(samples, -1, 0);
    // the K = 2 run is the fixed-K run above, its GVRC printed right after it
    double g = two_cluster_gvrc();
    char summary[80];
    std::snprintf(summary, sizeof summary, "Summary: number of cluster=2, gvrc=%f\n", g);
    EXPECT_NE(r.out.find(std::string(summary) + "***********\nInit. GVRC= " + str(g) + "\n"),
              std::string::npos)
        << r.out;
    // The first run prints "Init. GVRC=" and each later one "GVRC new=", so there is one summary
    // more than there are "GVRC new=" lines.
    EXPECT_EQ(count(r.out, "Summary:"), count(r.out, "GVRC new=") + 1);
    EXPECT_EQ(r.J.back(), 6);
}

// The two candidates share similarity 0 and fall into the other cluster. With a single member the
// mean is 1 and the deviation 0, and the log file is created when it does not exist yet.
TEST(ClusteringLbpNew, RegionMayBeTheRvAlone)
{
    zt::ScratchDir dir;
    Samples samples;
    small_study(samples);
    Region r;
    testing::internal::CaptureStdout();
    // candidates 1 and 2 (similarity 0) only, no lattice edge to the RV
    clustering_lbp_new(r.J, r.P, {1, 2}, 6, samples, 1.0, 5, 2, 2, 0, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.J, (std::vector<int>{6}));
    EXPECT_EQ(r.P, (std::vector<double>{1.0}));
    EXPECT_EQ(zt::readFile("log.zelta"), "R=6 cluster mean= 1 std= 0\n");
}

TEST(ClusteringLbpNew, FileNeighbourhoodOfTheChainGivesTheSameRegion)
{
    zt::ScratchDir dir;
    // Each record is a neighbour count followed by that many ids, one record per voxel in id
    // order. On a 6 x 1 x 1 lattice the neighbours are just the previous and next voxel, which is
    // what these records say.
    zt::writeFile("nbhd_system.zelta", "1 2\n2 1 3\n2 2 4\n2 3 5\n2 4 6\n1 5\n");
    Samples samples;
    small_study(samples);
    Region r = cluster(samples, 2, 7);
    // Searching backwards from position 0 can only match at the start, so a result of 0 means that
    // the trace begins with this text.
    EXPECT_EQ(r.out.rfind("Create Neighborhood System\n"
                          "Total 6 voxels, 6 are used for clustering\nend****\n", 0), 0u);
    EXPECT_EQ(r.J, (std::vector<int>{4, 5, 6}));
}

TEST(ClusteringLbpNewDeathTest, AnyNonZeroSurfFlagReadsTheFile)
{
    zt::ScratchDir dir;
    Samples samples;
    small_study(samples);
    std::vector<int> J;
    std::vector<double> P;
    // The death test matches what the child writes to standard error, so the child points standard
    // output there before the call. The parent's streams are unaffected.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            clustering_lbp_new(J, P, kA, 6, samples, 1.0, 5, 2, 2, 2, 0);
        },
        testing::ExitedWithCode(1),
        "^Create Neighborhood System\nTotal 6 voxels, 6 are used for clustering\n"
        "File nhbd_system.zelta not exist\n$");
}

TEST(ClusteringLbpNewDeathTest, AsymmetricFileIsRefusedBeforeBeliefPropagation)
{
    zt::ScratchDir dir;
    // Voxel 3 lists voxel 2, whose own record names voxel 1 only. The pattern below ends right
    // after the refusal, so any segmentation output would fail the match.
    zt::writeFile("nbhd_system.zelta", "1 2\n1 1\n1 2\n0\n0\n0\n");
    Samples samples;
    small_study(samples);
    std::vector<int> J;
    std::vector<double> P;
    EXPECT_EXIT(
        {
            dup2(2, 1);
            clustering_lbp_new(J, P, kA, 6, samples, 1.0, 5, 2, 2, 1, 0);
        },
        testing::ExitedWithCode(1),
        "^Create Neighborhood System\nTotal 6 voxels, 6 are used for clustering\n"
        "Neighborhood file nbhd_system\\.zelta is not symmetric: voxel 3 lists voxel 2, "
        "but voxel 2 does not list voxel 3\n$");
}

// ---- lbp_seg and cr_test ----------------------------------------------------

TEST(LbpSeg, LabelsEveryNodeAndUsesTheLatticeUnlessSurfFlagIsOne)
{
    zt::ScratchDir dir;  // no neighbourhood file here
    // Both vectors start with stale content, to show that results replace it and are not appended.
    std::vector<int> labels = {9};
    std::vector<double> probs = {9};
    const std::vector<double> s = {0.0, 0.0, 0.25, 1.0, 0.75, 1.0};
    testing::internal::CaptureStdout();
    // A surf_flag of 2 makes clustering_lbp_new read the neighbourhood file. Here it must not, as
    // the missing file would end the process.
    lbp_seg(labels, probs, {1, 2, 3, 4, 5, 6}, s, {6, 1, 1}, 1.0, 5, 2, 2, 2, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Create Neighborhood System\nEnd of creating neighborhood system\n0 1\n", 0),
              0u);
    EXPECT_EQ(labels, (std::vector<int>{0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(probs, s);
    EXPECT_FALSE(zt::fileExists("log.zelta"));

    // -2 is forward selection here
    testing::internal::CaptureStdout();
    lbp_seg(labels, probs, {1, 2, 3, 4, 5, 6}, s, {6, 1, 1}, 1.0, 5, 2, -2, 0, 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "Init. GVRC="), 1);
    EXPECT_EQ(count(out, "GVRC*="), 0);
    EXPECT_EQ(labels.size(), 6u);
}

// Two ids come with one value. The call reports on standard error and returns with both vectors
// cleared, so a caller can't take old content for a result.
TEST(LbpSeg, MismatchedValuesLeaveTheResultsEmpty)
{
    std::vector<int> labels = {1};
    std::vector<double> probs = {1};
    testing::internal::CaptureStderr();
    lbp_seg(labels, probs, {1, 2}, {0.5}, {2, 1, 1}, 1.0, 5, 2, 2, 0, 0);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(labels.empty());
    EXPECT_TRUE(probs.empty());
}

TEST(CrTest, RunsOnAStudyOfMoreThan168Voxels)
{
    Samples samples;
    samples.setSize(170, 3);  // 13 x 13 x 1 voxels and the fv
    // As 7 leaves remainder 1 when divided by 3, the test amounts to (node + j) % 3 == 0: each
    // node has exactly one '1' among its three subjects, in a place that shifts from node to node.
    for (long node = 0; node < 170; node++)
        for (long j = 0; j < 3; j++) samples.setPoint((node * 7 + j) % 3 == 0 ? '1' : '0', node, j);
    samples.setXYZSiz({13, 13, 1});
    testing::internal::CaptureStdout();
    cr_test(samples);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("170 3\nCreate Neighborhood System\n", 0), 0u);
    EXPECT_EQ(count(out, "Summary: number of cluster=2,"), 1);

    // With only ten nodes the call prints the size line, reports on standard error and returns
    // before any neighbourhood is built.
    Samples small;
    small.setSize(10, 3);
    small.setXYZSiz({9, 1, 1});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    cr_test(small);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "10 3\n");
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
