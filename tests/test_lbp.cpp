// Loopy belief propagation: the message store, the vector helpers, and the
// beliefs of lbp_inference checked against sums over all state assignments.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "LbpMessage.h"
#include "lbpInference.h"

namespace {

using Nbhd = std::vector<std::vector<int>>;

TEST(LbpVectorHelpers, ElementWiseProductAndColumnMajorMatrix)
{
    std::vector<double> out = {9, 9, 9};
    vector_dot_vector({1, 2}, {3, 4}, out);
    EXPECT_EQ(out, (std::vector<double>{3, 8}));

    matrix_prod_vector({1, 2, 3, 4}, {1, 1}, out);
    EXPECT_EQ(out, (std::vector<double>{4, 6}));
    // three rows, two columns, column by column: rows (1,4) (2,5) (3,6)
    matrix_prod_vector({1, 2, 3, 4, 5, 6}, {10, 1}, out);
    EXPECT_EQ(out, (std::vector<double>{14, 25, 36}));
}

TEST(LbpMessageStore, StartsUniformAndDisplaysStateRows)
{
    LbpMessage m;
    m.setSize(2, 3);
    int k = -1, d = -1;
    m.getSize(k, d);
    EXPECT_EQ(k, 2);
    EXPECT_EQ(d, 3);
    std::vector<double> out;
    m.prod(out);
    EXPECT_EQ(out, (std::vector<double>{1, 1}));
    testing::internal::CaptureStdout();
    m.display();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1 1 1 \n1 1 1 \n");
}

TEST(LbpMessageStore, ProductsRowsAndNormalisation)
{
    LbpMessage m(2, 3);
    m.setMessage({2, 3}, 0);
    m.setMessage({5, 7}, 1);
    m.setMessage({1, 4}, 2);
    std::vector<double> out = {42};
    m.prod_without_i(out, 1);
    EXPECT_EQ(out, (std::vector<double>{2, 12}));
    m.prod(out);
    EXPECT_EQ(out, (std::vector<double>{10, 84}));
    m.getRow(out, 1);
    EXPECT_EQ(out, (std::vector<double>{3, 7, 4}));
    m.normalize();
    m.getMessage(out, 2);
    EXPECT_EQ(out, (std::vector<double>{0.2, 0.8}));
    testing::internal::CaptureStdout();
    m.display();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "0.4 0.416667 0.2 \n0.6 0.583333 0.8 \n");

    LbpMessage lone(3, 0);
    lone.prod_without_i(out, 0);
    EXPECT_EQ(out, (std::vector<double>{1, 1, 1}));
}

// A small graph over nodes 0..N-1; node m is voxel voxelOf[m] (0-based) of a
// one-row lattice. Returns the neighbour lists in node order.
Nbhd lists_of(const std::vector<std::pair<int, int>>& edges, const std::vector<int>& voxelOf)
{
    Nbhd nbhd(voxelOf.size());
    for (auto [a, b] : edges) {
        nbhd[a].insert(nbhd[a].end(), {0, voxelOf[b]});
        nbhd[b].insert(nbhd[b].end(), {0, voxelOf[a]});
    }
    return nbhd;
}

std::vector<std::vector<int>> adjacency_of(const std::vector<std::pair<int, int>>& edges, int N)
{
    std::vector<std::vector<int>> adj(N);
    for (auto [a, b] : edges) {
        adj[a].push_back(b);
        adj[b].push_back(a);
    }
    return adj;
}

// Exact belief that `depth` synchronous iterations give at `root`, by
// enumerating every state assignment of the computation tree: the root, its
// neighbours, their neighbours other than the one they were reached from,
// and so on down to `depth` levels. With the update of this system a tree
// node v below its parent p contributes the factor E_v(x_p) * T[x_p + x_v*K]
// (the sender's evidence is taken at the receiver's state), the root
// contributes E_root(x_root). On a tree-shaped graph with depth at least the
// root's eccentricity the computation tree is the graph itself, and the
// result is the fixed point.
std::vector<double> enumerated_belief(int root, const std::vector<std::vector<int>>& adj,
                                      const std::vector<double>& E, const std::vector<double>& T,
                                      int K, int depth)
{
    struct TreeNode { int node, parent, level; };
    std::vector<TreeNode> tree = {{root, -1, 0}};
    for (size_t v = 0; v < tree.size(); v++) {
        if (tree[v].level == depth) continue;
        int from = tree[v].parent < 0 ? -1 : tree[tree[v].parent].node;
        for (int q : adj[tree[v].node])
            if (q != from) tree.push_back({q, static_cast<int>(v), tree[v].level + 1});
    }
    std::vector<double> belief(K, 0.0);
    std::vector<int> x(tree.size(), 0);
    while (true) {
        double w = E[root * K + x[0]];
        for (size_t v = 1; v < tree.size(); v++) {
            int xp = x[tree[v].parent];
            w *= E[tree[v].node * K + xp] * T[xp + x[v] * K];
        }
        belief[x[0]] += w;
        size_t i = 0;
        while (i < x.size() && ++x[i] == K) x[i++] = 0;
        if (i == x.size()) break;
    }
    double sum = 0.0;
    for (double b : belief) sum += b;
    for (double& b : belief) b /= sum;
    return belief;
}

struct Graph {
    std::string name;
    std::vector<std::pair<int, int>> edges;
    int N, K, T_lbp;
};

void PrintTo(const Graph& g, std::ostream* os) { *os << g.name; }

class LbpAgainstEnumeration : public testing::TestWithParam<Graph> {};

TEST_P(LbpAgainstEnumeration, BeliefsMatchEveryNode)
{
    const Graph& g = GetParam();
    // candidates in a scrambled voxel order, the RV (last node) at voxel 0:
    // the node numbering must follow C, not the voxel order
    std::vector<int> voxelOf;
    for (int m = 0; m < g.N - 1; m++) voxelOf.push_back((m * 5 + 3) % (g.N + 4) + 1);
    voxelOf.push_back(0);
    std::vector<int> C;
    for (int m = 0; m < g.N - 1; m++) C.push_back(voxelOf[m] + 1);
    int R = 1;
    Nbhd nbhd = lists_of(g.edges, voxelOf);
    std::vector<int> xyz = {g.N + 5, 1, 1};

    std::vector<double> E;
    for (int m = 0; m < g.N; m++)
        for (int k = 0; k < g.K; k++) E.push_back(0.1 + std::fmod(0.37 * (m + 1) * (k + 2), 1.0));
    // deliberately not symmetric, so a transposed reading shows
    std::vector<double> T;
    for (int i = 0; i < g.K * g.K; i++) T.push_back(0.2 + 0.15 * ((i * 7) % 5));

    std::vector<double> beliefs;
    testing::internal::CaptureStdout();
    lbp_inference(beliefs, R, C, E, T, nbhd, xyz, g.T_lbp);
    std::string trace = testing::internal::GetCapturedStdout();
    std::string expected;
    for (int t = 0; t < g.T_lbp; t++) expected += "Iteration " + std::to_string(t) + " ";
    EXPECT_EQ(trace, expected + "Free Memory\n");

    ASSERT_EQ(beliefs.size(), static_cast<size_t>(g.N * g.K));
    auto adj = adjacency_of(g.edges, g.N);
    for (int m = 0; m < g.N; m++) {
        std::vector<double> exact = enumerated_belief(m, adj, E, T, g.K, g.T_lbp);
        for (int k = 0; k < g.K; k++)
            EXPECT_NEAR(beliefs[m * g.K + k], exact[k], 1e-12) << "node " << m << " state " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, LbpAgainstEnumeration,
    testing::Values(
        // trees: converged once T_lbp reaches the diameter, so two depths agree
        Graph{"chain", {{0, 1}, {1, 2}, {2, 3}}, 4, 3, 3},
        Graph{"chainLonger", {{0, 1}, {1, 2}, {2, 3}}, 4, 3, 7},
        Graph{"branching", {{0, 1}, {1, 2}, {1, 4}, {4, 3}}, 5, 2, 4},
        // loops: exact for the computation tree of T_lbp levels
        Graph{"triangle", {{0, 1}, {1, 2}, {2, 0}}, 3, 2, 3},
        Graph{"square", {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, 4, 3, 4},
        Graph{"squareWithIsolated", {{0, 1}, {1, 3}, {3, 4}, {4, 0}}, 5, 2, 2}),
    [](const testing::TestParamInfo<Graph>& info) { return info.param.name; });

TEST(LbpInference, NoIterationsGiveNormalisedEvidence)
{
    Nbhd nbhd = {{0, 1}, {0, 0}};
    std::vector<double> E = {1, 3, 2, 2}, out = {7};
    testing::internal::CaptureStdout();
    lbp_inference(out, 2, {1}, E, {1, 0.5, 0.5, 1}, nbhd, {2, 1, 1}, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Free Memory\n");
    EXPECT_EQ(out, (std::vector<double>{0.25, 0.75, 0.5, 0.5}));
}

TEST(LbpInference, NodeWithoutNeighboursKeepsItsEvidence)
{
    // nodes 0 and 2 joined, node 1 alone
    Nbhd nbhd = {{0, 2}, {}, {0, 0}};
    std::vector<double> E = {1, 2, 3, 1, 4, 4}, out;
    testing::internal::CaptureStdout();
    lbp_inference(out, 3, {1, 2}, E, {1, 0.3, 0.3, 1}, nbhd, {3, 1, 1}, 4);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[2], 0.75);
    EXPECT_EQ(out[3], 0.25);
}

TEST(LbpInference, TwoNodesOneIteration)
{
    // the first node sends (e0*(1+a), e1*(a+1)), so the second node's belief
    // is proportional to (f0*e0, f1*e1)
    const double a = 0.3, e0 = 0.2, e1 = 0.7, f0 = 0.6, f1 = 0.5;
    Nbhd nbhd = {{0, 1}, {0, 0}};
    std::vector<double> E = {e0, e1, f0, f1}, out;
    testing::internal::CaptureStdout();
    lbp_inference(out, 2, {1}, E, {1, a, a, 1}, nbhd, {2, 1, 1}, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Iteration 0 Free Memory\n");
    ASSERT_EQ(out.size(), 4u);
    double z = f0 * e0 + f1 * e1;
    EXPECT_NEAR(out[2], f0 * e0 / z, 1e-15);
    EXPECT_NEAR(out[3], f1 * e1 / z, 1e-15);
    double y = e0 * f0 + e1 * f1;
    EXPECT_NEAR(out[0], e0 * f0 / y, 1e-15);
    EXPECT_NEAR(out[1], e1 * f1 / y, 1e-15);
}

TEST(LbpInference, NeighbourThatDoesNotListTheSenderSendsUniform)
{
    // node 0 lists node 1, node 1 lists nobody: node 0 receives a uniform
    // message and keeps its evidence; nothing is read out of bounds
    Nbhd nbhd = {{0, 1}, {}};
    std::vector<double> E = {1, 3, 1, 1}, out;
    testing::internal::CaptureStdout();
    lbp_inference(out, 2, {1}, E, {1, 0.5, 0.5, 1}, nbhd, {2, 1, 1}, 3);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, (std::vector<double>{0.25, 0.75, 0.5, 0.5}));
}

}  // namespace
