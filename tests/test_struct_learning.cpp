// Greedy K2 structure search: transcript, tie-breaks, the learned graph,
// and a cross-check against a search written here with closed-form scores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "dbnBN.h"
#include "dbnSamples.h"
#include "test_util.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using zt::fillMatrix;

// Writes out each record as often as its count says, group after group: {"00", 10}, {"11", 10}
// gives 20 records, the first ten of them "00".
std::vector<std::string> repeated(const std::vector<std::pair<std::string, int>>& groups) {
    std::vector<std::string> r;
    for (const auto& [rec, times] : groups)
        for (int k = 0; k < times; ++k) r.push_back(rec);
    return r;
}

// K2 score of one family from the records: sum over seen configurations of
// lgamma(r) - lgamma(N_j + r) + sum_k lgamma(N_jk + 1)
double closedK2(const std::vector<std::string>& records, const std::vector<int>& ns, const std::vector<int>& parents,
                int child) {
    // Maps the parents' states to the counts of the child's states. Configurations that no record
    // shows have no entry, which changes nothing: with all counts 0 their term is lgamma(r) -
    // lgamma(r) = 0.
    std::map<std::string, std::vector<double>> cells;
    for (const auto& rec : records) {
        std::string key;
        // One character per parent. Without parents the key stays empty and all records fall into
        // a single cell, which gives the empty score.
        for (int p : parents) key.push_back(rec[p]);
        auto& v = cells[key];
        // Sets up the zero counts on the first visit; later calls find the size unchanged and keep
        // the counts.
        v.resize(ns[child], 0.0);
        v[rec[child] - '0'] += 1;
    }
    double score = 0;
    for (const auto& [key, counts] : cells) {
        double nj = 0, t = 0;
        for (double n : counts) {
            nj += n;
            t += std::lgamma(n + 1);
        }
        // Example: 10 and 10 records of a two-state child without parents give 0 - ln 21! + 2 ln
        // 10! = -15.1713.
        score += std::lgamma(ns[child]) - std::lgamma(nj + ns[child]) + t;
    }
    return score;
}

std::string fmt74(double x) {
    char buf[64];
    // At least seven characters with four decimals. -4.7958 fills the width exactly and -15.1713
    // simply runs over it.
    std::snprintf(buf, sizeof buf, "%7.4f", x);
    return buf;
}

std::string header(int cases, const std::vector<int>& ns) {
    std::string h = "BN Structure Learning\nsamples " + std::to_string(cases) +
                    "\nnumber of nodes = " + std::to_string(ns.size()) + "\nnode order\n";
    for (size_t i = 0; i < ns.size(); ++i) h += std::to_string(i) + " ";
    h += "\nnode value\n";
    for (int s : ns) h += std::to_string(s) + " ";
    return h + "\nInit. DAG\n";
}

// The search of the learner, written independently: parents for node a
// among 0..a-1, one at a time, best strict improvement, earliest on ties.
std::string referenceSearch(const std::vector<std::string>& records, const std::vector<int>& ns,
                            std::vector<std::vector<int>>& parentsOut) {
    const int n = static_cast<int>(ns.size());
    std::string trace = header(static_cast<int>(records.size()), ns);
    parentsOut.assign(n, {});
    // Node 0 has no earlier node to choose from, so it gets no round in the transcript and an
    // empty parent list.
    for (int a = 1; a < n; ++a) {
        std::vector<int> parents;
        double old = closedK2(records, ns, parents, a);
        // The round number is the 0-based node, while the nodes themselves are printed counting
        // from 1, here and in the Add lines.
        trace += "\nround " + std::to_string(a) + ", node=" + std::to_string(a + 1) + " empty score " + fmt74(old) + "\n";
        // Kept across the passes of the loop below. After an arc is added best equals old, so a
        // pass without a better candidate, or without any candidate left, ends the search.
        double best = -9e20;
        int bestParent = -1;
        while (true) {
            for (int b = 0; b < a; ++b) {
                bool present = false;
                for (int p : parents) present = present || p == b;
                if (present) continue;
                std::vector<int> trial = parents;
                trial.push_back(b);
                // Sorted parents give the same keys, and so the same order of summation, whichever
                // parent was added last.
                std::sort(trial.begin(), trial.end());
                double x = closedK2(records, ns, trial, a);
                // The strict comparison lets the first of several equal candidates stand.
                if (x > best) {
                    best = x;
                    bestParent = b;
                }
            }
            if (!(best > old)) break;
            trace += "Add " + std::to_string(bestParent + 1) + " --> " + std::to_string(a + 1) + " , pr_b=" + fmt74(best) + "\n";
            parents.push_back(bestParent);
            std::sort(parents.begin(), parents.end());
            old = best;
        }
        parentsOut[a] = parents;
    }
    return trace;
}

// Runs the learner with standard output captured. The return value is its transcript, and the
// graph is left in bn.
std::string learn(BN& bn, Samples& s) {
    CaptureStdout();
    struct_learning(bn, s);
    return GetCapturedStdout();
}

}  // namespace

TEST(StructLearning, OneNodeIsNotExamined) {
    Samples s;
    fillMatrix(s, {"1", "0", "1"}, {2});
    BN bn;
    EXPECT_EQ(learn(bn, s), header(3, {2}));
    EXPECT_EQ(bn.nNodes, 1);
    EXPECT_TRUE(bn.dag.links.empty());
    std::vector<double> cpd;
    bn.getCPDVector(cpd, 0);
    // The vector reads as the node, the number of table entries and then the entries, here two
    // zeros.
    EXPECT_EQ(cpd, (std::vector<double>{0, 2, 0, 0}));
}

TEST(StructLearning, CopiedNodeGetsItsParent) {
    Samples s;
    fillMatrix(s, repeated({{"00", 10}, {"11", 10}}), {2, 2});
    BN bn;
    // With node 0 as parent each of the two configurations scores ln 10! - ln 11! = -2.3979,
    // together -4.7958. That beats the empty score -15.1713, so the arc is added.
    EXPECT_EQ(learn(bn, s), header(20, {2, 2}) +
                                "\nround 1, node=2 empty score -15.1713\n"
                                "Add 1 --> 2 , pr_b=-4.7958\n");
    EXPECT_EQ(bn.dag.links, (std::vector<int>{0, 1}));
    EXPECT_EQ(bn.ns, (std::vector<int>{2, 2}));
    // only the sizes and the graph carry information: the tables are zero
    std::vector<double> cpd;
    bn.getCPDVector(cpd, 1);
    EXPECT_EQ(cpd, (std::vector<double>{1, 4, 0, 0, 0, 0}));
}

TEST(StructLearning, IndependentNodesStayApart) {
    Samples s;
    fillMatrix(s, repeated({{"00", 5}, {"01", 5}, {"10", 5}, {"11", 5}}), {2, 2});
    BN bn;
    // The parent would split the records into two groups of 5 and 5, scoring 2 * (2 ln 5! - ln
    // 11!) = -15.8546. That is below the empty score, so no Add line appears.
    EXPECT_EQ(learn(bn, s), header(20, {2, 2}) + "\nround 1, node=2 empty score -15.1713\n");
    EXPECT_TRUE(bn.dag.links.empty());
    // the last examined node kept its counts
    std::vector<double> cpd;
    bn.getCPDVector(cpd, 1);
    EXPECT_EQ(cpd, (std::vector<double>{1, 2, 10, 10}));
}

// node 2 = (x0 + x1) with three states: both parents are taken, the more
// informative first; node 1 is independent of node 0.
TEST(StructLearning, TwoParentsAreAddedOneAtATime) {
    std::vector<std::string> records;
    for (int k = 0; k < 12; ++k) {
        int x0 = k % 2, x1 = (k / 2) % 2;
        if (k >= 8) x1 = x0;  // makes node 1 the weaker parent
        records.push_back(std::string{char('0' + x0), char('0' + x1), char('0' + x0 + x1)});
    }
    std::vector<int> ns{2, 2, 3};
    Samples s;
    fillMatrix(s, records, ns);
    std::vector<std::vector<int>> parents;
    std::string want = referenceSearch(records, ns, parents);
    BN bn;
    EXPECT_EQ(learn(bn, s), want);
    EXPECT_EQ(parents[2], (std::vector<int>{0, 1}));
    std::vector<int> got;
    bn.dag.getParents(got, 2);
    EXPECT_EQ(got, (std::vector<int>{0, 1}));
    bn.dag.getParents(got, 0);
    EXPECT_TRUE(got.empty());
    EXPECT_NE(want.find("Add 1 --> 3"), std::string::npos);
    // Compares the positions of the two lines in the text, which gives the order in which the arcs
    // were added.
    EXPECT_LT(want.find("Add 1 --> 3"), want.find("Add 2 --> 3"));
}

// Equal candidates: the earliest in the order wins.
TEST(StructLearning, TiesGoToTheEarliestCandidate) {
    // nodes 0 and 1 are identical columns; node 2 copies them
    Samples s;
    // Nodes 0 and 1 score the same as parents of node 2, so node 0 is taken first. Adding node 1
    // afterwards splits no group any further, the score stays equal, and without a strict gain the
    // search stops. That is why "Add 2 --> 3" must be absent.
    fillMatrix(s, repeated({{"000", 6}, {"111", 6}}), {2, 2, 2});
    BN bn;
    std::string out = learn(bn, s);
    EXPECT_NE(out.find("round 2, node=3 empty score"), std::string::npos);
    EXPECT_NE(out.find("Add 1 --> 3"), std::string::npos);
    EXPECT_EQ(out.find("Add 2 --> 3"), std::string::npos);
    std::vector<int> got;
    bn.dag.getParents(got, 2);
    EXPECT_EQ(got, std::vector<int>{0});
}

TEST(StructLearning, PermutedOrderIsReset) {
    Samples s;
    fillMatrix(s, repeated({{"00", 10}, {"11", 10}}), {2, 2});
    // The learner is expected to put the order back in s itself, not just in its output, so the
    // matrix is asked for its order after the run.
    s.setNodeOrder({1, 0});
    BN bn;
    std::string out = learn(bn, s);
    std::vector<int> order;
    s.getNodeOrder(order);
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    EXPECT_EQ(out.substr(0, header(20, {2, 2}).size()), header(20, {2, 2}));
    EXPECT_EQ(bn.dag.links, (std::vector<int>{0, 1}));
}

// Random matrices of several node sizes: transcript and graph agree with
// the independent search.
TEST(StructLearning, AgreesWithIndependentSearchOnRandomData) {
    // A fixed seed repeats the same matrices on every run with the same C library.
    std::srand(8);
    for (int round = 0; round < 12; ++round) {
        // Gives 2 to 5 nodes, each size three times in the 12 rounds.
        const int n = 2 + round % 4;
        std::vector<int> ns;
        for (int i = 0; i < n; ++i) ns.push_back(2 + std::rand() % 2);
        std::vector<std::string> records;
        const int cases = 15 + std::rand() % 25;
        for (int c = 0; c < cases; ++c) {
            std::string rec;
            // The test i > 0 comes first because rec is still empty at node 0. The remainder by
            // ns[i] keeps a copied state valid: state 2 of a three-state node 0 becomes 0 in a
            // two-state node.
            for (int i = 0; i < n; ++i) {
                // later nodes lean on node 0 to make arcs worth adding
                int v = (i > 0 && std::rand() % 3) ? (rec[0] - '0') % ns[i] : std::rand() % ns[i];
                rec.push_back(static_cast<char>('0' + v));
            }
            records.push_back(rec);
        }
        Samples s;
        fillMatrix(s, records, ns);
        std::vector<std::vector<int>> parents;
        std::string want = referenceSearch(records, ns, parents);
        BN bn;
        // The transcripts compare the scores to four decimals and the order of the arcs; the loop
        // below compares the stored graph.
        EXPECT_EQ(learn(bn, s), want) << "round " << round;
        for (int i = 0; i < n; ++i) {
            std::vector<int> got;
            bn.dag.getParents(got, i);
            EXPECT_EQ(got, parents[i]) << "round " << round << " node " << i;
        }
    }
}
