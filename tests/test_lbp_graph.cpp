// Belief propagation on a flat message graph built once: bit for bit the
// beliefs of the plain per-node message update (written out below, one
// vector per message, every incoming message fetched from its sender), for
// every layout the graph takes (messages pushed to their receivers or read
// at their senders, nodes side by side or alone), every K, any thread
// count, and message arrays reused across runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dbnThreads.h"
#include "lbpInference.h"
#include "neighborhood.h"

namespace {

using Nbhd = std::vector<std::vector<int>>;

struct Field {
    int R = 0;
    std::vector<int> C;
    Nbhd nbhd;
    std::vector<int> xyz;
};

// The update straight from its definition: node m sends to its k-th
// neighbour r_m(x) * sum_s T[x + s*K] * prod_{j != k} in_j(s) (product from
// 1.0 in list order, sums from 0.0 in state order), normalised; in_j is the
// message that the node of m's j-th neighbour voxel sent from the last
// position at which it lists m, all ones when there is none.
std::vector<double> reference_beliefs(const Field& f, const std::vector<double>& E,
                                      const std::vector<double>& T, int K, int T_lbp)
{
    const int N = static_cast<int>(f.C.size()) + 1;
    const long nVoxels = static_cast<long>(f.xyz[0]) * f.xyz[1] * f.xyz[2];
    auto voxel = [&](int m) { return (m < N - 1 ? f.C[m] : f.R) - 1; };
    std::vector<int> nodeOf(static_cast<size_t>(nVoxels), -1);
    for (int m = 0; m < N; m++)
        if (voxel(m) >= 0 && voxel(m) < nVoxels) nodeOf[voxel(m)] = m;
    const std::vector<double> ones(K, 1.0);
    std::vector<std::vector<std::vector<double>>> stored(N);
    for (int m = 0; m < N; m++) stored[m].assign(f.nbhd[m].size() / 2, ones);
    auto incoming = [&](int m, int k) {
        const int v = f.nbhd[m][2 * k + 1];
        const int q = v >= 0 && v < nVoxels ? nodeOf[v] : -1;
        if (q < 0) return ones;
        int from = -1;
        for (size_t j = 0; j < f.nbhd[q].size() / 2; j++)
            if (f.nbhd[q][2 * j + 1] == voxel(m)) from = static_cast<int>(j);
        return from < 0 ? ones : stored[q][from];
    };
    for (int t = 0; t < T_lbp; t++) {
        auto fresh = stored;
        for (int m = 0; m < N; m++) {
            const int d = static_cast<int>(f.nbhd[m].size() / 2);
            std::vector<std::vector<double>> in;
            for (int k = 0; k < d; k++) in.push_back(incoming(m, k));
            for (int k = 0; k < d; k++) {
                std::vector<double> p = ones, msg(K);
                for (int j = 0; j < d; j++)
                    if (j != k)
                        for (int s = 0; s < K; s++) p[s] = p[s] * in[j][s];
                for (int x = 0; x < K; x++) {
                    double h = 0.0;
                    for (int s = 0; s < K; s++) h += T[x + s * K] * p[s];
                    msg[x] = E[m * K + x] * h;
                }
                double sum = 0.0;
                for (double v : msg) sum += v;
                for (int x = 0; x < K; x++) fresh[m][k][x] = msg[x] / sum;
            }
        }
        stored = fresh;
    }
    std::vector<double> out;
    for (int m = 0; m < N; m++) {
        std::vector<double> p = ones, b(K);
        for (size_t k = 0; k < f.nbhd[m].size() / 2; k++) {
            const std::vector<double> in = incoming(m, static_cast<int>(k));
            for (int s = 0; s < K; s++) p[s] = p[s] * in[s];
        }
        double sum = 0.0;
        for (int x = 0; x < K; x++) {
            b[x] = E[m * K + x] * p[x];
            sum += b[x];
        }
        for (int x = 0; x < K; x++) out.push_back(b[x] / sum);
    }
    return out;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// A random two thirds of a lattice as candidates, the RV inside.
Field lattice_field(std::vector<int> xyz, unsigned seed, int R = 0)
{
    Field f;
    f.xyz = xyz;
    const int nVoxels = xyz[0] * xyz[1] * xyz[2];
    std::mt19937 gen(seed);
    f.R = R > 0 ? R : nVoxels / 2 + xyz[0] / 2;
    for (int id = 1; id <= nVoxels; id++)
        if (id != f.R && gen() % 3 != 0) f.C.push_back(id);
    create_nbhd_system_kclustering(f.nbhd, f.R, f.C, f.xyz);
    return f;
}

// Every pair of neighbours listed twice on one side and once on the other:
// one message feeds two slots, so the graph reads messages at their senders.
Field with_repeats(Field f)
{
    for (size_t m = 0; m < f.nbhd.size(); m += 3) {
        const std::vector<int> list = f.nbhd[m];
        f.nbhd[m].insert(f.nbhd[m].end(), list.begin(), list.end());
    }
    return f;
}

// A candidate voxel listed twice among the nodes (the later node owns it).
Field with_duplicate_voxel(Field f)
{
    f.C.insert(f.C.begin() + static_cast<long>(f.C.size() / 2), f.C[f.C.size() / 3]);
    create_nbhd_system_kclustering(f.nbhd, f.R, f.C, f.xyz);
    return f;
}

// Every fifth node drops its first neighbour: slots that nobody answers and
// messages that nobody reads.
Field one_sided(Field f)
{
    for (size_t m = 0; m < f.nbhd.size(); m += 5)
        if (f.nbhd[m].size() >= 2) f.nbhd[m].erase(f.nbhd[m].begin(), f.nbhd[m].begin() + 2);
    return f;
}

void random_potentials(int N, int K, unsigned seed, std::vector<double>& E, std::vector<double>& T)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.05, 1.0);
    E.assign(static_cast<size_t>(N) * K, 0.0);
    for (double& e : E) e = u(gen);
    T.assign(static_cast<size_t>(K) * K, 0.0);
    for (double& t : T) t = u(gen);  // not symmetric: a transposed reading shows
}

struct Case {
    std::string name;
    Field field;
    bool push;  // the layout the graph must take
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LbpGraphLayouts : public testing::TestWithParam<Case> {};

TEST_P(LbpGraphLayouts, BeliefsEqualThePlainUpdateForEveryKAndThreadCount)
{
    const Case& c = GetParam();
    const LbpGraph graph = build_lbp_graph(c.field.R, c.field.C, c.field.nbhd, c.field.xyz);
    ASSERT_TRUE(graph.valid);
    EXPECT_EQ(graph.push, c.push);
    const int N = static_cast<int>(c.field.C.size()) + 1;
    // one set of message arrays for every run, in an order that makes
    // them shrink and grow
    LbpMessages messages;
    for (int K : {3, 2, 5, 10, 4}) {
        std::vector<double> E, T;
        random_potentials(N, K, 7u * K, E, T);
        const std::vector<double> expected = reference_beliefs(c.field, E, T, K, 4);
        for (int threads : {1, 3}) {
            set_thread_count(threads);
            std::vector<double> out;
            testing::internal::CaptureStdout();
            lbp_inference(out, graph, E, T, 4, messages);
            EXPECT_EQ(testing::internal::GetCapturedStdout(),
                      "Iteration 0 Iteration 1 Iteration 2 Iteration 3 Free Memory\n");
            EXPECT_TRUE(same_bits(out, expected)) << "K = " << K << ", " << threads << " threads";
        }
        set_thread_count(0);
    }
}

// The rounds of a search keep one set of message arrays for the graphs of
// all their segmentations: large, then smaller, in either layout.
TEST(LbpGraphLayouts, MessagesKeptFromGraphToGraph)
{
    const std::vector<Field> fields = {lattice_field({30, 20, 20}, 6), lattice_field({7, 3, 2}, 7),
                                       with_repeats(lattice_field({12, 11, 6}, 8)),
                                       one_sided(lattice_field({14, 9, 7}, 9)), lattice_field({9, 8, 5}, 10)};
    LbpMessages messages;
    int K = 2;
    for (const Field& field : fields) {
        const LbpGraph graph = build_lbp_graph(field.R, field.C, field.nbhd, field.xyz);
        const int N = static_cast<int>(field.C.size()) + 1;
        std::vector<double> E, T;
        random_potentials(N, K, 11u * K, E, T);
        std::vector<double> out;
        testing::internal::CaptureStdout();
        lbp_inference(out, graph, E, T, 3, messages);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(same_bits(out, reference_beliefs(field, E, T, K, 3))) << "K = " << K;
        K = K == 2 ? 5 : K - 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, LbpGraphLayouts,
    testing::Values(Case{"lattice", lattice_field({30, 20, 20}, 1), true},
                    Case{"thinLattice", lattice_field({7, 3, 2}, 2), true},
                    Case{"repeatedNeighbours", with_repeats(lattice_field({12, 11, 6}, 3)), false},
                    Case{"duplicateVoxel", with_duplicate_voxel(lattice_field({12, 11, 6}, 4)),
                         false},
                    Case{"oneSided", one_sided(lattice_field({14, 9, 7}, 5)), true}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Every seventh node loses its list: nodes without neighbours, and slots of
// their neighbours that nobody answers.
Field with_lone_nodes(Field f)
{
    for (size_t m = 3; m < f.nbhd.size(); m += 7) f.nbhd[m].clear();
    return f;
}

// The state of each node's largest belief, the lowest among equal largest.
std::vector<int> largest_of(const std::vector<double>& beliefs, int K)
{
    std::vector<int> states;
    for (size_t m = 0; m * K < beliefs.size(); m++) {
        int best = 0;
        for (int x = 1; x < K; x++)
            if (beliefs[m * K + x] > beliefs[m * K + best]) best = x;
        states.push_back(best);
    }
    return states;
}

// Fields large enough that several workers share every sweep (the sweeps
// and the beliefs of a run follow each other within one parallel region),
// and a small one; K from 2 to 10 (with and without lanes), a run without
// sweeps, one sweep, and several; the largest states beside the beliefs.
class LbpGraphPhases : public testing::TestWithParam<Case> {};

TEST_P(LbpGraphPhases, SweepsAndBeliefsOnSharedWorkersEqualThePlainUpdate)
{
    const Case& c = GetParam();
    const LbpGraph graph = build_lbp_graph(c.field.R, c.field.C, c.field.nbhd, c.field.xyz);
    ASSERT_TRUE(graph.valid);
    EXPECT_EQ(graph.push, c.push);
    const int N = static_cast<int>(c.field.C.size()) + 1;
    LbpMessages messages;
    struct Run { int K, T_lbp; };
    const std::vector<Run> runs = {{3, 0}, {3, 1}, {2, 3}, {4, 2}, {9, 3}, {10, 3}};
    for (const Run& run : runs) {
        std::vector<double> E, T;
        random_potentials(N, run.K, 11u * run.K + run.T_lbp, E, T);
        const std::vector<double> expected = reference_beliefs(c.field, E, T, run.K, run.T_lbp);
        std::string iterations;
        for (int t = 0; t < run.T_lbp; t++) iterations += "Iteration " + std::to_string(t) + " ";
        for (int threads : {1, 4}) {
            set_thread_count(threads);
            std::vector<double> out;
            std::vector<int> largest = {7};
            testing::internal::CaptureStdout();
            lbp_inference(out, graph, E, T, run.T_lbp, messages, &largest);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), iterations + "Free Memory\n");
            EXPECT_TRUE(same_bits(out, expected))
                << "K = " << run.K << ", T_lbp = " << run.T_lbp << ", " << threads << " threads";
            EXPECT_EQ(largest, largest_of(expected, run.K))
                << "K = " << run.K << ", T_lbp = " << run.T_lbp << ", " << threads << " threads";
        }
        set_thread_count(0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, LbpGraphPhases,
    testing::Values(Case{"wideLattice", lattice_field({30, 22, 20}, 8), true},
                    Case{"wideRepeats", with_repeats(lattice_field({20, 16, 12}, 9)), false},
                    Case{"loneNodes", with_lone_nodes(lattice_field({32, 20, 16}, 10)), true},
                    Case{"threeNodes", lattice_field({3, 1, 1}, 11), true},
                    Case{"broadSlices", lattice_field({60, 50, 8}, 12), true},
                    Case{"farRv", lattice_field({60, 50, 8}, 17, 60 * 50 * 8 - 30), true}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Nodes without neighbours keep their evidence as belief; equal largest
// beliefs give the lowest state.
TEST(LbpGraph, LargestStateOfTiedBeliefsIsTheLowest)
{
    Field f;
    f.xyz = {4, 1, 1};
    f.R = 4;
    f.C = {1, 2, 3};
    f.nbhd = {{}, {}, {}, {}};
    const LbpGraph graph = build_lbp_graph(f.R, f.C, f.nbhd, f.xyz);
    const std::vector<double> E = {0.5, 0.5, 0.5, 0.2, 0.7, 0.7, 0.1, 0.1, 0.8, 0.3, 0.3, 0.3};
    const std::vector<double> T = {1, 0.5, 0.5, 0.5, 1, 0.5, 0.5, 0.5, 1};
    LbpMessages messages;
    std::vector<double> out;
    std::vector<int> largest;
    testing::internal::CaptureStdout();
    lbp_inference(out, graph, E, T, 3, messages, &largest);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(largest, (std::vector<int>{0, 1, 2, 0}));
}

TEST(LbpGraph, UpdatesEveryNodeOnceAndGroupsNodesOfEqualDegree)
{
    const Field f = lattice_field({20, 17, 10}, 6);
    const LbpGraph g = build_lbp_graph(f.R, f.C, f.nbhd, f.xyz);
    const int N = static_cast<int>(f.C.size()) + 1;
    ASSERT_EQ(g.lanes.size(), static_cast<size_t>(N));
    std::vector<int> seen(N, 0);
    for (int m : g.lanes) seen[m]++;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), N);
    EXPECT_GT(g.laneGroups, 0);
    for (long i = 0; i < g.laneGroups; i++) {
        const int* group = g.lanes.data() + i * LbpGraph::kLanes;
        for (int l = 1; l < LbpGraph::kLanes; l++)
            EXPECT_EQ(f.nbhd[group[l]].size(), f.nbhd[group[0]].size()) << "group " << i;
    }
    long slots = 0;
    for (const auto& list : f.nbhd) slots += static_cast<long>(list.size() / 2);
    EXPECT_EQ(g.slots, slots);
}

// The blocks the sweeps run in: each block's lane groups and lone nodes are
// nodes of that block, every node is in one of them, and each block is
// linked to exactly the other blocks whose nodes it hears from or that hear
// from it (worked out here from the slots). The RV's node comes last but
// its neighbours lie wherever its voxel is: in the middle of the lattice,
// and at its far end.
TEST(LbpGraph, BlocksHoldTheirOwnNodesAndAreLinkedToTheBlocksTheyHear)
{
    const std::vector<Field> fields = {lattice_field({60, 50, 8}, 13),
                                       lattice_field({60, 50, 8}, 16, 60 * 50 * 8 - 30),
                                       with_repeats(lattice_field({40, 30, 6}, 14)),
                                       with_duplicate_voxel(lattice_field({40, 30, 6}, 18)),
                                       one_sided(lattice_field({40, 30, 6}, 19)),
                                       with_lone_nodes(lattice_field({40, 30, 6}, 20)),
                                       lattice_field({5, 4, 3}, 15)};
    for (const Field& f : fields) {
        const LbpGraph g = build_lbp_graph(f.R, f.C, f.nbhd, f.xyz);
        const long N = g.nodes, B = LbpGraph::kBlockNodes, L = LbpGraph::kLanes;
        const long blocks = (N + B - 1) / B;
        ASSERT_EQ(g.blockGroups.size(), static_cast<size_t>(blocks) + 1);
        ASSERT_EQ(g.blockRest.size(), static_cast<size_t>(blocks) + 1);
        EXPECT_EQ(g.blockGroups.front(), 0);
        EXPECT_EQ(g.blockGroups.back(), g.laneGroups);
        EXPECT_EQ(g.blockRest.front(), 0);
        EXPECT_EQ(g.blockRest.back(), N - L * g.laneGroups);
        std::vector<int> seen(static_cast<size_t>(N), 0);
        for (long b = 0; b < blocks; b++) {
            std::vector<int> nodes(g.lanes.begin() + L * g.blockGroups[b], g.lanes.begin() + L * g.blockGroups[b + 1]);
            nodes.insert(nodes.end(), g.lanes.begin() + L * g.laneGroups + g.blockRest[b],
                         g.lanes.begin() + L * g.laneGroups + g.blockRest[b + 1]);
            for (int m : nodes) {
                EXPECT_EQ(m / B, b) << "node " << m;
                seen[static_cast<size_t>(m)]++;
            }
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), N);
        std::vector<std::vector<bool>> hears(static_cast<size_t>(blocks), std::vector<bool>(static_cast<size_t>(blocks)));
        for (long m = 0; m < N; m++)
            for (long k = g.offset[m]; k < g.offset[m + 1]; k++) {
                const long from = g.source[static_cast<size_t>(k)];
                if (from == g.slots) continue;
                const long q = std::upper_bound(g.offset.begin(), g.offset.end(), from) - g.offset.begin() - 1;
                hears[static_cast<size_t>(m / B)][static_cast<size_t>(q / B)] = true;
                hears[static_cast<size_t>(q / B)][static_cast<size_t>(m / B)] = true;
            }
        ASSERT_EQ(g.blockLinkStart.size(), static_cast<size_t>(blocks) + 1);
        for (long b = 0; b < blocks; b++) {
            std::vector<int> expected;
            for (long a = 0; a < blocks; a++)
                if (a != b && hears[static_cast<size_t>(b)][static_cast<size_t>(a)]) expected.push_back(static_cast<int>(a));
            EXPECT_EQ(std::vector<int>(g.blockLinks.begin() + g.blockLinkStart[b], g.blockLinks.begin() + g.blockLinkStart[b + 1]),
                      expected)
                << "block " << b;
        }
    }
}

TEST(LbpGraph, TooFewListsAreRefused)
{
    const Field f = lattice_field({6, 5, 3}, 7);
    Nbhd shorter(f.nbhd.begin(), f.nbhd.end() - 1);
    const LbpGraph g = build_lbp_graph(f.R, f.C, shorter, f.xyz);
    EXPECT_FALSE(g.valid);
    std::vector<double> out = {1.0}, E(f.nbhd.size() * 2, 0.5), T = {1, 0.5, 0.5, 1};
    LbpMessages messages;
    testing::internal::CaptureStderr();
    lbp_inference(out, g, E, T, 2, messages);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("lbp_inference:"), std::string::npos);
    EXPECT_TRUE(out.empty());
}

}  // namespace
