// The network model: sizing, table layout, sufficient statistics,
// normalisation, parameter learning, printing and copying.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dbnBN.h"
#include "dbnSamples.h"
#include "test_util.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

using zt::fillMatrix;

// The reference family: 20 cases of (x0, x1), case 0 = (1, 1); (0,0) x10,
// (0,1) x1, (1,1) x9.
std::vector<std::string> referenceRecords() {
    // Character k of a record is the state of node k. Node 0 is thus 0 in eleven cases and 1 in
    // nine, the totals behind the expected tables below.
    std::vector<std::string> r;
    for (int k = 0; k < 9; ++k) r.push_back("11");
    r.push_back("01");
    for (int k = 0; k < 10; ++k) r.push_back("00");
    return r;
}

Dag arc01() {
    Dag d(2);
    d.set(0, 1, 1);
    return d;
}

std::vector<double> cpdOf(BN& bn, int node) {
    // The leftover -5 shows whether getCPDVector replaces the vector's content; for a node without
    // a table the result must come back empty.
    std::vector<double> v{-5};
    bn.getCPDVector(v, node);
    return v;
}

// expected includes the two header values, node number and entry count. With the default tolerance
// of 0 the entries must match exactly, which suits whole-number counts.
void expectTable(BN& bn, int node, const std::vector<double>& expected, double tol = 0) {
    std::vector<double> v = cpdOf(bn, node);
    ASSERT_EQ(v.size(), expected.size()) << "node " << node;
    for (size_t k = 0; k < v.size(); ++k) EXPECT_NEAR(v[k], expected[k], tol) << "node " << node << " entry " << k;
}

// Network 0 -> 1 over the reference family, counted.
struct ReferenceNetwork {
    Samples s;
    BN bn;
    ReferenceNetwork() {
        fillMatrix(s, referenceRecords(), {2, 2});
        // The order matters: setSize discards graph and tables, setDag lays out zeroed tables for
        // the new arcs, and getSuffStat fills them. The samples stay in s so that tests can learn
        // from them again.
        bn.setSize(2, {2, 2});
        bn.setDag(arc01());
        bn.getSuffStat(s);
    }
};

// Family counts computed directly from the records: the index runs over the
// parents in ascending order (first fastest), then the child.
std::vector<double> familyCounts(const std::vector<std::string>& records, const std::vector<int>& ns,
                                 const std::vector<int>& parents, int child) {
    // The child comes last in the family and so gets the largest weight.
    std::vector<int> family = parents;
    family.push_back(child);
    long total = 1;
    for (int f : family) total *= ns[f];
    std::vector<double> counts(total, 0.0);
    for (const auto& rec : records) {
        // A mixed-radix index. With sizes {3, 2, 4, 2}, parents 0 and 2 and child 3, the states 1,
        // 2 and 1 give 1 + 2 * 3 + 1 * 12 = 19 out of 24 entries.
        long index = 0, w = 1;
        for (int f : family) {
            index += (rec[f] - '0') * w;
            w *= ns[f];
        }
        counts[index] += 1;
    }
    return counts;
}

// Draws from std::rand, so a caller that wants repeatable records must seed it first. States are
// single digits, which limits node sizes to ten.
std::vector<std::string> randomRecords(const std::vector<int>& ns, int cases) {
    std::vector<std::string> r;
    for (int c = 0; c < cases; ++c) {
        std::string rec;
        for (int s : ns) rec.push_back(static_cast<char>('0' + std::rand() % s));
        r.push_back(rec);
    }
    return r;
}

}  // namespace

TEST(BNModel, SizingConstructorNamesNodesAndHasNoTables) {
    BN bn(2, {2, 3});
    EXPECT_EQ(bn.nNodes, 2);
    EXPECT_EQ(bn.names, (std::vector<std::string>{"node0", "node1"}));
    EXPECT_EQ(bn.dag.getSize(), 2);
    EXPECT_TRUE(bn.dag.links.empty());
    EXPECT_TRUE(bn.cpds.empty());
    // Setting the graph is what creates the tables. Node 1 has three states and a parent with two,
    // so it gets 2 * 3 = 6 entries, all zero.
    bn.setDag(arc01());
    expectTable(bn, 0, {0, 2, 0, 0});
    expectTable(bn, 1, {1, 6, 0, 0, 0, 0, 0, 0});
    // The vector goes in with a stale entry, which the call has to replace rather than append to.
    std::vector<int> sizes{9};
    bn.getCPDVectorSize(sizes);
    EXPECT_EQ(sizes, (std::vector<int>{2, 6}));
    int n = -1;
    bn.getSize(n, sizes);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(sizes, (std::vector<int>{2, 3}));
}

TEST(BNModel, DefaultNetworkIsEmpty) {
    BN bn;
    EXPECT_EQ(bn.nNodes, 0);
    EXPECT_TRUE(bn.ns.empty());
    EXPECT_TRUE(bn.names.empty());
    EXPECT_EQ(bn.dag.getSize(), 0);
    EXPECT_TRUE(bn.cpds.empty());
}

TEST(BNModel, SizeMismatchesAreReported) {
    CaptureStdout();
    BN bn(3, {2, 2});
    EXPECT_EQ(GetCapturedStdout(), "BN Init Error::nNodes!=ns.size()\n");
    EXPECT_EQ(bn.nNodes, 0);
    EXPECT_TRUE(bn.ns.empty());
    EXPECT_TRUE(bn.names.empty());
    // The graph takes the requested size even though the nodes were rejected, leaving the network
    // with no nodes and a graph of three.
    EXPECT_EQ(bn.dag.getSize(), 3);
    CaptureStderr();
    // A graph of three nodes is refused although the present graph has that size too, because the
    // comparison is with nNodes, which is still 0.
    bn.setDag(Dag(3));
    EXPECT_EQ(GetCapturedStderr(), "BN::setDag error: numNodes!=dag.size");
    EXPECT_TRUE(bn.cpds.empty());
    EXPECT_EQ(bn.dag.getSize(), 3);
}

TEST(BNModel, SetSizeMismatchKeepsNodesButDropsGraphAndTables) {
    ReferenceNetwork ref;
    CaptureStderr();
    ref.bn.setSize(3, {2, 2});
    EXPECT_EQ(GetCapturedStderr(), "BN::setSize BN Init Error::nNodes!=ns.size()");
    EXPECT_EQ(ref.bn.nNodes, 2);
    EXPECT_EQ(ref.bn.ns, (std::vector<int>{2, 2}));
    EXPECT_EQ(ref.bn.names, (std::vector<std::string>{"node0", "node1"}));
    // After the failed call the node data describe two nodes and the graph three. A later setSize
    // with matching arguments is needed to bring them back in step.
    EXPECT_EQ(ref.bn.dag.getSize(), 3);
    EXPECT_TRUE(ref.bn.dag.links.empty());
    EXPECT_TRUE(ref.bn.cpds.empty());
    // a good setSize replaces everything
    ref.bn.setSize(3, {3, 2, 4});
    EXPECT_EQ(ref.bn.names, (std::vector<std::string>{"node0", "node1", "node2"}));
    EXPECT_EQ(ref.bn.ns, (std::vector<int>{3, 2, 4}));
}

TEST(BNModel, SetDagWithWrongSizeChangesNothing) {
    ReferenceNetwork ref;
    CaptureStderr();
    ref.bn.setDag(Dag(5));
    EXPECT_EQ(GetCapturedStderr(), "BN::setDag error: numNodes!=dag.size");
    // The refused graph must leave both the counts and the old arc as they were.
    expectTable(ref.bn, 1, {1, 4, 10, 0, 1, 9});
    EXPECT_EQ(ref.bn.dag.links, (std::vector<int>{0, 1}));
}

TEST(BNModel, ReferenceCountsAndTheirPrintout) {
    ReferenceNetwork ref;
    expectTable(ref.bn, 0, {0, 2, 11, 9});
    // The parent state runs fastest, so the entries stand for (0,0), (1,0), (0,1) and (1,1), with
    // 10, 0, 1 and 9 cases.
    expectTable(ref.bn, 1, {1, 4, 10, 0, 1, 9});
    CaptureStdout();
    ref.bn.displayParam();
    EXPECT_EQ(GetCapturedStdout(),
              "2 nodes\n"
              " 0.0000  2.0000 11.0000  9.0000 \n"
              " 1.0000  4.0000 10.0000  0.0000  1.0000  9.0000 \n");
    CaptureStdout();
    ref.bn.display();
    EXPECT_EQ(GetCapturedStdout(),
              "2 nodes\n"
              "NS= \n"
              "2 2 \n"
              "Structure= \n"
              "0 --> 1\n"
              "Parameters= \n"
              " 0.0000  2.0000 11.0000  9.0000 \n"
              " 1.0000  4.0000 10.0000  0.0000  1.0000  9.0000 \n");
}

TEST(BNModel, ParamLearningAddsOneAndNormalises) {
    ReferenceNetwork ref;
    // The constructor has already counted these samples once. The expected values match a single
    // count, so learning must start from zero and not add to what is there.
    ref.bn.paramLearning(ref.s);
    // Node 0 gives (11 + 1) / (20 + 2) and (9 + 1) / (20 + 2).
    expectTable(ref.bn, 0, {0, 2, 12.0 / 22, 10.0 / 22}, 1e-15);
    // Each parent state is normalised by itself: state 0 has 11 cases, so 10 becomes 11/13 and 1
    // becomes 2/13; state 1 has 9, so 0 becomes 1/11 and 9 becomes 10/11.
    expectTable(ref.bn, 1, {1, 4, 11.0 / 13, 1.0 / 11, 2.0 / 13, 10.0 / 11}, 1e-15);
    CaptureStdout();
    ref.bn.displayParam();
    EXPECT_EQ(GetCapturedStdout(),
              "2 nodes\n"
              " 0.0000  2.0000  0.5455  0.4545 \n"
              " 1.0000  4.0000  0.8462  0.0909  0.1538  0.9091 \n");
}

TEST(BNModel, ResetCPDZeroesEntriesAndKeepsHeaders) {
    ReferenceNetwork ref;
    ref.bn.resetCPD();
    expectTable(ref.bn, 0, {0, 2, 0, 0});
    expectTable(ref.bn, 1, {1, 4, 0, 0, 0, 0});
}

TEST(BNModel, NormalizeLeavesUnseenConfigurationsZero) {
    BN bn(2, {2, 2});
    bn.setDag(arc01());
    // Entries of one configuration lie two apart: parent state 0 holds 0 and 3, parent state 1
    // holds 0 and 1, so both normalise to 0 and 1.
    bn.setCPDVector({1, 4, 0, 0, 3, 1}, 1);
    bn.normalizeCPDNode(1);
    expectTable(bn, 1, {1, 4, 0, 0, 1, 1});
    // A configuration whose sum is zero must keep its zeros instead of being divided by that sum.
    bn.setCPDVector({1, 4, 0, 0, 0, 0}, 1);
    bn.normalizeCPDNode(1);
    expectTable(bn, 1, {1, 4, 0, 0, 0, 0});
    // three child states, two configurations: sums 6 and 4
    BN b3(2, {2, 3});
    b3.setDag(arc01());
    // Parent state 0 owns 1, 2 and 3, and parent state 1 owns 2, 0 and 2, which is where the sums
    // 6 and 4 come from.
    b3.setCPDVector({1, 6, 1, 2, 2, 0, 3, 2}, 1);
    b3.normalizeCPD();
    expectTable(b3, 1, {1, 6, 1.0 / 6, 0.5, 2.0 / 6, 0, 3.0 / 6, 0.5}, 1e-15);
}

TEST(BNModel, UpdateSuffStatMovesOneCase) {
    ReferenceNetwork ref;
    // The first record is added and the second removed. Node 0 goes from 11 and 9 to 12 and 8, and
    // in node 1 one case moves from (1,1) to (0,1).
    ref.bn.updateSuffStat("01", "11");
    expectTable(ref.bn, 0, {0, 2, 12, 8});
    expectTable(ref.bn, 1, {1, 4, 10, 0, 2, 8});
    ref.bn.updateSuffStat("11", "01");
    expectTable(ref.bn, 0, {0, 2, 11, 9});
    expectTable(ref.bn, 1, {1, 4, 10, 0, 1, 9});
    // In the form that takes a number, 1 adds the record and 0 removes it; other values such as 2
    // and -1 must change nothing.
    ref.bn.updateSuffStat("11", 2);
    ref.bn.updateSuffStat("11", -1);
    expectTable(ref.bn, 1, {1, 4, 10, 0, 1, 9});
    ref.bn.updateSuffStat("10", 1);
    expectTable(ref.bn, 0, {0, 2, 11, 10});
    expectTable(ref.bn, 1, {1, 4, 10, 1, 1, 9});
    ref.bn.updateSuffStat("10", 0);
    expectTable(ref.bn, 0, {0, 2, 11, 9});
    expectTable(ref.bn, 1, {1, 4, 10, 0, 1, 9});
}

TEST(BNModel, CPDVectorOfAnUnknownNode) {
    ReferenceNetwork ref;
    // A table for a node outside the network is ignored: nothing is stored and reading it back
    // gives an empty vector.
    ref.bn.setCPDVector({7, 2, 1, 1}, 7);
    EXPECT_EQ(cpdOf(ref.bn, 7), std::vector<double>{});
    EXPECT_EQ(ref.bn.cpds.size(), 2u);
    // Node 0 exists here, but no graph has been set, so there is no table to write to and the
    // values are dropped.
    BN sized(2, {2, 2});
    sized.setCPDVector({0, 2, 5, 5}, 0);
    EXPECT_EQ(cpdOf(sized, 0), std::vector<double>{});
}

TEST(BNModel, CopyBnGivesAnIdenticalNetwork) {
    ReferenceNetwork ref;
    ref.bn.paramLearning(ref.s);
    // The target starts with another size, graph and set of tables, so anything the copy fails to
    // replace shows up in the comparison.
    BN copy(3, {4, 4, 4});
    Dag other(3);
    other.set(2, 0, 1);
    copy.setDag(other);
    // The target is the first argument and the source the second.
    copy_bn(copy, ref.bn);
    CaptureStdout();
    ref.bn.display();
    std::string a = GetCapturedStdout();
    CaptureStdout();
    copy.display();
    EXPECT_EQ(GetCapturedStdout(), a);
    EXPECT_EQ(copy.names, (std::vector<std::string>{"node0", "node1"}));
    EXPECT_EQ(copy.cpds, ref.bn.cpds);
}

TEST(BNModel, CopyOfANetworkWithoutTablesHasNone) {
    BN src(2, {2, 3});
    BN dst;
    copy_bn(dst, src);
    EXPECT_EQ(dst.nNodes, 2);
    EXPECT_TRUE(dst.cpds.empty());
}

TEST(BNModel, ParamLearningNodeChangesOnlyThatNode) {
    ReferenceNetwork ref;
    // Zeroing first makes a change to node 0 visible. It also shows that learning one node counts
    // the samples afresh, since node 1 ends with its full values.
    ref.bn.resetCPD();
    ref.bn.paramLearningNode(ref.s, 1);
    expectTable(ref.bn, 0, {0, 2, 0, 0});
    expectTable(ref.bn, 1, {1, 4, 11.0 / 13, 1.0 / 11, 2.0 / 13, 10.0 / 11}, 1e-15);
}

// Tables of random networks against counts made in the test: parents
// ascending and fastest, child slowest, whatever order the arcs were added.
TEST(BNModel, SuffStatLayoutOnRandomNetworks) {
    // The fixed seed makes the records and graphs repeat from run to run with the same C library.
    std::srand(11);
    const std::vector<int> ns{3, 2, 4, 2};
    for (int round = 0; round < 20; ++round) {
        auto records = randomRecords(ns, 30 + round);
        Samples s;
        fillMatrix(s, records, ns);
        Dag d(4);
        // arcs into node 3 (and 2) from random earlier nodes, in random order
        for (int k = 0; k < 5; ++k) {
            int child = 2 + std::rand() % 2;
            // The parent has a lower number than the child, so no cycle can arise. The same arc
            // may be drawn twice, and nodes 0 and 1 stay without parents.
            int parent = std::rand() % child;
            d.set(parent, child, 1);
        }
        BN bn(4, ns);
        bn.setDag(d);
        bn.getSuffStat(s);
        for (int node = 0; node < 4; ++node) {
            std::vector<int> parents;
            d.getParents(parents, node);
            std::vector<double> counts = familyCounts(records, ns, parents, node);
            // Builds the same form that cpdOf returns, the header followed by the counts, so the
            // vectors can be compared directly; the counts are whole numbers and need no
            // tolerance.
            std::vector<double> expected{static_cast<double>(node), static_cast<double>(counts.size())};
            expected.insert(expected.end(), counts.begin(), counts.end());
            EXPECT_EQ(cpdOf(bn, node), expected) << "round " << round << " node " << node;
        }
    }
}

// Replacing random cases with updateSuffStat agrees with a recount.
TEST(BNModel, UpdateSuffStatAgreesWithRecount) {
    std::srand(5);
    const std::vector<int> ns{2, 3, 2, 3};
    for (int round = 0; round < 20; ++round) {
        auto records = randomRecords(ns, 25);
        Samples s;
        fillMatrix(s, records, ns);
        Dag d(4);
        for (int k = 0; k < 4; ++k) {
            // Children are nodes 1 to 3 and each parent is lower, which keeps the graph free of
            // cycles.
            int child = 1 + std::rand() % 3;
            d.set(std::rand() % child, child, 1);
        }
        BN bn(4, ns);
        bn.setDag(d);
        bn.getSuffStat(s);
        int c = std::rand() % 25;
        std::string fresh = randomRecords(ns, 1)[0];
        // This must come before the record is overwritten, since the old pattern is needed to take
        // its case out of the counts.
        bn.updateSuffStat(fresh.c_str(), records[c].c_str());
        records[c] = fresh;
        Samples moved;
        fillMatrix(moved, records, ns);
        BN recount(4, ns);
        recount.setDag(d);
        recount.getSuffStat(moved);
        EXPECT_EQ(bn.cpds, recount.cpds) << "round " << round;
        // Removing the new case and adding it again must bring back the same tables, which ties
        // the numeric form of the call to the two-record form.
        bn.updateSuffStat(fresh.c_str(), 0);
        bn.updateSuffStat(fresh.c_str(), 1);
        EXPECT_EQ(bn.cpds, recount.cpds);
    }
}

// The latent-star counts equal the general counts of the star graph.
TEST(BNModel, LatentStarCountsEqualGraphCounts) {
    std::srand(3);
    const std::vector<int> ns{3, 2, 4, 2, 3};
    auto records = randomRecords(ns, 40);
    Samples s;
    fillMatrix(s, records, ns);
    Dag star(5);
    // Node 0 is the single parent of every other node.
    for (int i = 1; i < 5; ++i) star.set(0, i, 1);
    BN general(5, ns), latent(5, ns);
    // Both networks get the same graph first, because that lays out the tables the two counting
    // methods fill; equal cpds then mean equal layout as well as equal counts.
    general.setDag(star);
    latent.setDag(star);
    general.getSuffStat(s);
    latent.getSuffStat_latent(s);
    EXPECT_EQ(latent.cpds, general.cpds);
}
