// Fixed-K segmentation: similarity map, evidence and compatibility, the GVRC
// and the GEM loop with its console trace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "dbnSamples.h"
#include "dbnThreads.h"
#include "kclustering.h"
#include "lbpGraph.h"
#include "neighborhood.h"
#include "trace.h"

namespace {

// A study matrix with one column of state digits per node.
void fill_columns(Samples& samples, const std::vector<std::string>& columns)
{
    samples.setSize(static_cast<long>(columns.size()), static_cast<long>(columns[0].size()));
    for (size_t node = 0; node < columns.size(); node++)
        for (size_t j = 0; j < columns[node].size(); j++)
            samples.setPoint(columns[node][j], static_cast<long>(node), static_cast<long>(j));
}

std::string str(double v)
{
    std::ostringstream o;
    o << v;
    return o.str();
}

TEST(SimilarityMap, FractionOfAgreeingSubjectsAndSquaredStateDifferences)
{
    Samples samples;
    fill_columns(samples, {
                              "11110000111100001111",  // RV, node 0
                              "11110000111100000000",  // equal in 16 of 20
                              "11110000111100000111",  // equal in 19 of 20
                              "01110000111100001110",  // equal in 18 of 20
                              "11110000111100001000",  // equal in 17 of 20
                              "11110000011100000000",  // equal in 15 of 20
                          });
    std::vector<double> s = {3};
    compute_smap_kclustering(s, 1, {6, 2, 3}, samples);
    EXPECT_EQ(s, (std::vector<double>{0.75, 1.0 - 4.0 / 20, 1.0 - 1.0 / 20, 1.0}));

    // three states: differences of 2 count 4
    Samples three;
    fill_columns(three, {"0000", "2100", "0000"});
    compute_smap_kclustering(s, 3, {2, 1}, three);
    EXPECT_EQ(s, (std::vector<double>{-0.25, 1.0, 1.0}));
}

TEST(EvidenceAndCompatibility, LayoutAndValues)
{
    std::vector<double> E = {9}, T = {9};
    create_evidence_kclustering(E, {0.0, 1.0, 0.25}, {0.0, 0.5});
    EXPECT_EQ(E, (std::vector<double>{1.0, std::exp(-0.25), std::exp(-1.0), std::exp(-0.25),
                                      std::exp(-0.0625), std::exp(-0.0625)}));
    create_transition_matrix_kclsutering(T, {0.0, 0.5, -1.0}, 2.0);
    EXPECT_EQ(T, (std::vector<double>{1.0, std::exp(-0.5), std::exp(-2.0), std::exp(-0.5), 1.0,
                                      std::exp(-4.5), std::exp(-2.0), std::exp(-4.5), 1.0}));
}

// Independent GVRC: between-cluster sum of squares from the cluster sizes
// and means, BSS = sum_k n_k (mu_k - xbar)^2, which equals TSS - WSS when
// mu holds the cluster means.
double gvrc_by_cluster_sums(const std::vector<double>& x, const std::vector<int>& labels, int K,
                            int q)
{
    std::vector<double> sum(K, 0.0);
    std::vector<int> size(K, 0);
    double total = 0.0;
    for (size_t i = 0; i < x.size(); i++) {
        sum[labels[i]] += x[i];
        size[labels[i]]++;
        total += x[i];
    }
    double xbar = total / x.size();
    double bss = 0.0, wss = 0.0;
    for (int k = 0; k < K; k++)
        if (size[k] > 0) bss += size[k] * (sum[k] / size[k] - xbar) * (sum[k] / size[k] - xbar);
    for (size_t i = 0; i < x.size(); i++) {
        double d = x[i] - sum[labels[i]] / size[labels[i]];
        wss += d * d;
    }
    return q * bss / wss;
}

TEST(Gvrc, MatchesClusterSumsWithTruncatedFactor)
{
    // n = 10: factor (10 - K) / (K - 1) truncated: 8, 3, 2, 1, 0, 0, 0
    const std::vector<double> x = {0.9, 0.1, 0.75, 0.3, 0.05, 0.6, 0.45, 1.0, 0.2, 0.85};
    const int factor[] = {8, 3, 2, 1, 0, 0, 0};
    for (int K = 2; K <= 8; K++) {
        std::vector<int> labels;
        for (size_t i = 0; i < x.size(); i++) labels.push_back(static_cast<int>(i) % K);
        std::vector<double> mu(K, 0.0);
        for (int k = 0; k < K; k++) {
            double s = 0.0;
            int n = 0;
            for (size_t i = 0; i < x.size(); i++)
                if (labels[i] == k) s += x[i], n++;
            mu[k] = s / n;
        }
        double g = gvrc_kclustering(x, labels, mu);
        double expected = gvrc_by_cluster_sums(x, labels, K, factor[K - 2]);
        if (factor[K - 2] == 0)
            EXPECT_EQ(g, 0.0) << "K=" << K;
        else
            EXPECT_NEAR(g, expected, 1e-12 * std::fabs(expected)) << "K=" << K;
    }
}

TEST(Gvrc, PerfectFitsAreNotTrapped)
{
    // WSS = 0 with TSS > 0: infinite; both 0: not a number
    EXPECT_TRUE(std::isinf(gvrc_kclustering({0.0, 0.0, 1.0, 1.0}, {0, 0, 1, 1}, {0.0, 1.0})));
    EXPECT_TRUE(std::isnan(gvrc_kclustering({0.5, 0.5, 0.5}, {0, 0, 0}, {0.5, -1.0})));
}

struct Captured {
    std::string out;
    std::vector<int> labels;
    std::vector<double> probs;
    double gvrc;
};

Captured segment(const std::vector<int>& C, int R, const std::vector<double>& s,
                 const std::vector<int>& xyz, double beta, int T_gem, int T_lbp, int K)
{
    std::vector<std::vector<int>> nbhd;
    create_nbhd_system_kclustering(nbhd, R, C, xyz);
    Captured c;
    testing::internal::CaptureStdout();
    kclustering_lbp_fixed_cluster_number(c.labels, c.probs, c.gvrc, C, R, s, nbhd, xyz, beta,
                                         T_gem, T_lbp, K);
    c.out = testing::internal::GetCapturedStdout();
    return c;
}

TEST(FixedKSegmentation, EqualValuesTieIntoClusterZero)
{
    // every belief ties, so every node takes cluster 0; the empty cluster's
    // mean -1 enters the next iteration, and the GVRC is not a number, which
    // never ends the loop
    Captured c = segment({1, 2}, 3, {0.5, 0.5, 0.5}, {3, 1, 1}, 1.0, 3, 1, 2);
    ASSERT_TRUE(std::isnan(c.gvrc));
    std::string nan = str(c.gvrc);
    char summary[80];
    std::snprintf(summary, sizeof summary, "Summary: number of cluster=2, gvrc=%f\n", c.gvrc);
    std::string iteration =
        "Iteration 0 Free Memory\n"
        "cluster=0, mean=0.500000, size=3\n"
        "cluster=1, mean=-1.000000, size=0\n"
        "GVRC= " + nan + "\n";
    EXPECT_EQ(c.out, "0.5 0.5\n0.5 0.5 \n"
                     "_______________\nGEM Iteration= 0\n" + iteration +
                     "_______________\nGEM Iteration= 1\n" + iteration +
                     "_______________\nGEM Iteration= 2\n" + iteration +
                     "***********\n" + summary + "***********\n");
    EXPECT_EQ(c.labels, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(c.probs, (std::vector<double>{0.5, 0.5, 0.5}));
}

TEST(FixedKSegmentation, InitialMeansAndOneIterationWhenTGemIsAtMostOne)
{
    for (int T_gem : {1, 0, -3}) {
        Captured c = segment({1, 2}, 3, {0.2, 0.4, 1.0}, {3, 1, 1}, 1.0, T_gem, 2, 2);
        EXPECT_EQ(c.out.rfind("0.2 1\n0.2 1 \n_______________\nGEM Iteration= 0\n", 0), 0u)
            << c.out;
        EXPECT_EQ(c.out.find("GEM Iteration= 1"), std::string::npos) << "T_gem=" << T_gem;
        EXPECT_EQ(c.labels.size(), 3u);
        EXPECT_EQ(c.probs, (std::vector<double>{0.2, 0.4, 1.0}));
    }
}

TEST(FixedKSegmentation, InitialMeansSpreadEvenly)
{
    Captured c = segment({1, 2, 3}, 4, {0.0, 0.3, 0.9, 1.0}, {4, 1, 1}, 1.0, 1, 1, 4);
    std::string expected = "0 1\n" + str(0.0) + " " + str((1 * 1.0) / 3) + " " +
                           str((2 * 1.0) / 3) + " 1 \n";
    EXPECT_EQ(c.out.substr(0, expected.size()), expected);
}

TEST(FixedKSegmentation, StopsAtTheFirstIterationThatDoesNotRaiseTheGvrc)
{
    // a chain of six: two clear groups; the second iteration repeats the
    // first labelling, its GVRC does not rise, and the loop ends there
    Captured c = segment({1, 2, 3, 4, 5}, 6, {0.0, 0.0, 0.25, 1.0, 0.75, 1.0}, {6, 1, 1}, 1.0, 5,
                         2, 2);
    EXPECT_EQ(c.labels, (std::vector<int>{0, 0, 0, 1, 1, 1}));
    EXPECT_NE(c.out.find("GEM Iteration= 1\n"), std::string::npos);
    EXPECT_EQ(c.out.find("GEM Iteration= 2\n"), std::string::npos);
    // GVRC with means 1/12 and 11/12, factor (6 - 2) / 1 = 4
    double x[] = {0.0, 0.0, 0.25, 1.0, 0.75, 1.0};
    double mu[] = {0.25 / 3, 2.75 / 3};
    int l[] = {0, 0, 0, 1, 1, 1};
    double sum = 0.0, tss = 0.0, wss = 0.0;
    for (double v : x) sum += v;
    for (int i = 0; i < 6; i++) tss += (x[i] - sum / 6) * (x[i] - sum / 6);
    for (int i = 0; i < 6; i++) wss += (x[i] - mu[l[i]]) * (x[i] - mu[l[i]]);
    EXPECT_EQ(c.gvrc, 4 * (tss - wss) / wss);
}

// Thousands of nodes, so that the GEM steps share the work among threads:
// the trace and the result of one thread on any number, and the GVRC that of
// the returned labelling, its means and sums taken here in node order.
TEST(FixedKSegmentation, ManyNodesOnThreadsGiveTheOneThreadRunAndItsGvrc)
{
    const std::vector<int> xyz = {30, 26, 24};
    const int nVoxels = xyz[0] * xyz[1] * xyz[2];
    const int R = nVoxels / 2;
    std::vector<int> C;
    std::vector<double> s;
    for (int id = 1; id <= nVoxels; id++) {
        if (id == R || id % 11 == 0) continue;
        const int v = id - 1, x = v % xyz[0], y = v / xyz[0] % xyz[1], z = v / (xyz[0] * xyz[1]);
        C.push_back(id);
        s.push_back(0.5 + 0.3 * std::sin(x / 4.0) * std::cos(y / 5.0) + 0.1 * std::sin(z * 1.7 + x));
    }
    s.push_back(1.0);
    ASSERT_GT(s.size(), 2u * 8192u);
    for (int K : {2, 3, 5}) {
        set_thread_count(1);
        const Captured one = segment(C, R, s, xyz, 1.0, 4, 2, K);
        set_thread_count(4);
        const Captured four = segment(C, R, s, xyz, 1.0, 4, 2, K);
        set_thread_count(0);
        EXPECT_EQ(four.out, one.out) << "K=" << K;
        EXPECT_EQ(four.labels, one.labels) << "K=" << K;
        EXPECT_EQ(std::memcmp(&four.gvrc, &one.gvrc, sizeof(double)), 0) << "K=" << K;
        ASSERT_EQ(one.labels.size(), s.size());
        std::vector<double> sum(K, 0.0), mu(K, -1.0);
        std::vector<int> size(K, 0);
        for (size_t i = 0; i < s.size(); i++) {
            sum[one.labels[i]] += s[i];
            size[one.labels[i]]++;
        }
        for (int k = 0; k < K; k++)
            if (size[k] > 0) mu[k] = sum[k] / size[k];
        double total = 0.0, tss = 0.0, wss = 0.0;
        for (double v : s) total += v;
        const double xbar = total / static_cast<int>(s.size());
        for (double v : s) tss += (v - xbar) * (v - xbar);
        for (size_t i = 0; i < s.size(); i++)
            wss += (s[i] - mu[one.labels[i]]) * (s[i] - mu[one.labels[i]]);
        const int q = (static_cast<int>(s.size()) - K) / (K - 1);
        EXPECT_EQ(one.gvrc, q * (tss - wss) / wss) << "K=" << K;
        EXPECT_NE(one.out.find("GEM Iteration= 1\n"), std::string::npos) << "K=" << K;
    }
}

// A neighbourhood system with a list count other than the node count is
// refused, also when the graph built from it has one list too many and so
// covers every node: nothing segmented, the GVRC not a number, one message.
TEST(FixedKSegmentation, SystemOfAnotherListCountIsRefused)
{
    const std::vector<int> C = {1, 2}, xyz = {3, 1, 1};
    const std::vector<double> s = {0.2, 0.4, 1.0};
    const std::string refusal = "kclustering_lbp_fixed_cluster_number: needs two or more clusters "
                                "and one value and one neighbour list per node\n";
    for (int extra : {-1, 1}) {
        SCOPED_TRACE(extra);
        std::vector<std::vector<int>> nbhd;
        create_nbhd_system_kclustering(nbhd, 3, C, xyz);
        ASSERT_EQ(nbhd.size(), 3u);
        if (extra < 0) nbhd.pop_back();
        else nbhd.push_back({});
        const LbpGraph graph = build_lbp_graph(3, C, nbhd, xyz);
        for (bool onGraph : {false, true}) {
            std::ostringstream said;
            std::vector<int> labels = {7};
            std::vector<double> probs = {7.0};
            double gvrc = 7.0;
            {
                MessageRedirect to(said);
                testing::internal::CaptureStdout();
                if (onGraph) {
                    LbpMessages messages;
                    kclustering_lbp_fixed_cluster_number(labels, probs, gvrc, C, 3, s, graph, messages,
                                                         1.0, 2, 2, 2);
                } else {
                    kclustering_lbp_fixed_cluster_number(labels, probs, gvrc, C, 3, s, nbhd, xyz, 1.0,
                                                         2, 2, 2);
                }
                EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            }
            EXPECT_EQ(said.str(), refusal) << onGraph;
            EXPECT_TRUE(labels.empty());
            EXPECT_TRUE(probs.empty());
            EXPECT_TRUE(std::isnan(gvrc));
        }
    }
}

}  // namespace
