// K2 and BDeu scores, their incremental forms, and the network self-check.
// Scores are checked against a closed-form computation with std::lgamma
// over counts made in the test, and the incremental forms against "score
// after minus score before" on random networks and random moves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dbnBN.h"
#include "dbnSamples.h"
#include "test_util.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using zt::fillMatrix;

std::vector<std::string> randomRecords(const std::vector<int>& ns, int cases) {
    std::vector<std::string> r;
    for (int c = 0; c < cases; ++c) {
        std::string rec;
        for (int s : ns) rec.push_back(static_cast<char>('0' + std::rand() % s));
        r.push_back(rec);
    }
    return r;
}

// Dirichlet log marginal likelihood of one node from the raw records:
//   sum over all q parent configurations of
//   lgamma(r a) - lgamma(N_j + r a) + sum_k [lgamma(N_jk + a) - lgamma(a)]
// with a = 1 (K2) or ess / (r q) (BDeu). Unseen configurations contribute 0.
double closedFormScore(const std::vector<std::string>& records, const std::vector<int>& ns,
                       const std::vector<int>& parents, int child, bool bdeu, double ess) {
    long q = 1;
    for (int p : parents) q *= ns[p];
    const long r = ns[child];
    const double a = bdeu ? ess / static_cast<double>(r * q) : 1.0;
    std::map<std::string, std::vector<double>> cells;  // parent states -> child counts
    for (const auto& rec : records) {
        std::string key;
        for (int p : parents) key.push_back(rec[p]);
        auto& v = cells[key];
        v.resize(r, 0.0);
        v[rec[child] - '0'] += 1;
    }
    double score = 0;
    for (const auto& [key, counts] : cells) {
        double nj = 0, t = 0;
        for (double n : counts) {
            nj += n;
            t += std::lgamma(n + a) - std::lgamma(a);
        }
        score += std::lgamma(r * a) - std::lgamma(nj + r * a) + t;
    }
    return score;
}

struct RandomNetwork {
    std::vector<int> ns;
    std::vector<std::string> records;
    Dag dag;
    Samples s;
    BN bn;
};

// n nodes with 2..4 states, random arcs from lower to higher indices
// (each pair with probability 1/2), counted over `cases` random records.
void makeRandomNetwork(RandomNetwork& net, int n, int cases) {
    net.ns.clear();
    for (int i = 0; i < n; ++i) net.ns.push_back(2 + std::rand() % 3);
    net.records = randomRecords(net.ns, cases);
    net.dag.setSize(n);
    for (int c = 1; c < n; ++c)
        for (int p = 0; p < c; ++p)
            if (std::rand() % 2) net.dag.set(p, c, 1);
    fillMatrix(net.s, net.records, net.ns);
    net.bn.setSize(n, net.ns);
    net.bn.setDag(net.dag);
    net.bn.getSuffStat(net.s);
}

// K2Score(1) and BDeuScore(ess) of the network's graph over other records
struct Rescored {
    double k2, bdeu;
};
Rescored rescore(const RandomNetwork& net, const std::vector<std::string>& records, double ess) {
    Samples s;
    fillMatrix(s, records, net.ns);
    BN bn(static_cast<int>(net.ns.size()), net.ns);
    bn.setDag(net.dag);
    bn.getSuffStat(s);
    return {bn.K2Score(1), bn.BDeuScore(ess)};
}

// The reference network 0 -> 1 with tables [0,2,11,9] and [1,4,10,0,1,9].
struct Reference {
    BN bn;
    Reference() {
        bn.setSize(2, {2, 2});
        Dag d(2);
        d.set(0, 1, 1);
        bn.setDag(d);
        bn.setCPDVector({0, 2, 11, 9}, 0);
        bn.setCPDVector({1, 4, 10, 0, 1, 9}, 1);
    }
};

}  // namespace

TEST(Scores, ReferenceValues) {
    Reference ref;
    EXPECT_NEAR(ref.bn.K2ScoreNode(1, 2), -6.28752, 1e-4);
    EXPECT_DOUBLE_EQ(ref.bn.K2ScoreNode(1, 2), ref.bn.BDeuScoreNode(1, 1.0));
    EXPECT_NEAR(ref.bn.K2ScoreNode(1, 1), -7.18539, 1e-5);
    EXPECT_NEAR(ref.bn.K2ScoreNode(1, 0), -7.18539, 1e-5);  // any mode but 2 is K2
    EXPECT_NEAR(ref.bn.K2ScoreNode(0, 1), -15.07600, 1e-5);
    EXPECT_NEAR(ref.bn.K2Score(1), -22.26139, 1e-5);
    EXPECT_NEAR(ref.bn.K2Score(2), -21.78653, 1e-5);
    // the same network after replacing the case (1, 1) by (0, 1)
    ref.bn.setCPDVector({0, 2, 12, 8}, 0);
    ref.bn.setCPDVector({1, 4, 10, 0, 2, 8}, 1);
    EXPECT_NEAR(ref.bn.K2ScoreNode(1, 2), -8.47687, 1e-5);
    EXPECT_NEAR(ref.bn.K2Score(1), -23.74015, 1e-5);
}

TEST(Scores, ReferenceIncrementalForms) {
    Reference ref;
    const double k2Before = ref.bn.K2Score(1), b1Before = ref.bn.BDeuScore(1), b4Before = ref.bn.BDeuScore(4);
    EXPECT_NEAR(ref.bn.updateK2Score("01", "11"), -1.47876, 1e-5);
    EXPECT_EQ(ref.bn.updateK2Score("11", "11"), 0.0);
    EXPECT_NEAR(ref.bn.updateBDeuScore("01", "11", 1), -1.88707, 1e-5);
    EXPECT_NEAR(ref.bn.updateBDeuScore("01", "11", 4), -1.50408, 1e-5);
    std::vector<double> deltas{5, 5, 5};
    ref.bn.updateK2Score2(deltas, 2, "11", 2);
    ASSERT_EQ(deltas.size(), 2u);
    EXPECT_NEAR(deltas[0], -1.47876, 1e-5);
    EXPECT_EQ(deltas[1], 0.0);
    deltas = {5};
    ref.bn.updateK2Score3(deltas, 2, "11");
    ASSERT_EQ(deltas.size(), 2u);
    EXPECT_NEAR(deltas[0], -1.47876, 1e-5);
    EXPECT_EQ(deltas[1], 0.0);
    // the counts are not touched; the differences equal after minus before
    ref.bn.updateSuffStat("01", "11");
    EXPECT_NEAR(ref.bn.K2Score(1) - k2Before, -1.47876, 1e-5);
    EXPECT_NEAR(ref.bn.BDeuScore(1) - b1Before, -1.88707, 1e-5);
    EXPECT_NEAR(ref.bn.BDeuScore(4) - b4Before, -1.50408, 1e-5);
}

TEST(Scores, NodesWithoutTablesScoreZero) {
    Reference ref;
    ref.bn.setSize(2, {2, 2});
    EXPECT_EQ(ref.bn.K2ScoreNode(0, 1), 0.0);
    EXPECT_EQ(ref.bn.K2ScoreNode(1, 2), 0.0);
    EXPECT_EQ(ref.bn.BDeuScoreNode(1, 3.0), 0.0);
    EXPECT_EQ(ref.bn.K2Score(1), 0.0);
    BN empty;
    EXPECT_EQ(empty.K2Score(1), 0.0);
    EXPECT_EQ(empty.BDeuScore(1.0), 0.0);
}

// Per-node and whole-network scores of random networks agree with the
// closed form; unseen parent configurations contribute nothing.
TEST(Scores, AgreeWithClosedFormOnRandomNetworks) {
    std::srand(2024);
    for (int round = 0; round < 30; ++round) {
        RandomNetwork net;
        makeRandomNetwork(net, 2 + round % 4, 5 + std::rand() % 40);
        const double ess = 0.5 + (std::rand() % 8);
        double k2 = 0, bdeu = 0, bdeu1 = 0;
        for (int i = 0; i < net.bn.nNodes; ++i) {
            std::vector<int> parents;
            net.dag.getParents(parents, i);
            double expK2 = closedFormScore(net.records, net.ns, parents, i, false, 1);
            double expB = closedFormScore(net.records, net.ns, parents, i, true, ess);
            double expB1 = closedFormScore(net.records, net.ns, parents, i, true, 1);
            EXPECT_NEAR(net.bn.K2ScoreNode(i, 1), expK2, 1e-8 * (1 + std::fabs(expK2))) << round << " " << i;
            EXPECT_NEAR(net.bn.BDeuScoreNode(i, ess), expB, 1e-8 * (1 + std::fabs(expB))) << round << " " << i;
            EXPECT_NEAR(net.bn.K2ScoreNode(i, 2), expB1, 1e-8 * (1 + std::fabs(expB1))) << round << " " << i;
            k2 += expK2;
            bdeu += expB;
            bdeu1 += expB1;
        }
        EXPECT_NEAR(net.bn.K2Score(1), k2, 1e-8 * (1 + std::fabs(k2)));
        EXPECT_NEAR(net.bn.BDeuScore(ess), bdeu, 1e-8 * (1 + std::fabs(bdeu)));
        EXPECT_NEAR(net.bn.K2Score(2), bdeu1, 1e-8 * (1 + std::fabs(bdeu1)));
    }
}

// updateK2Score and updateBDeuScore equal the rescored difference for
// random replacements of one counted case; the counts stay as they were.
TEST(Scores, ReplacementDeltasEqualScoreDifferences) {
    std::srand(77);
    for (int round = 0; round < 60; ++round) {
        RandomNetwork net;
        makeRandomNetwork(net, 2 + round % 5, 3 + std::rand() % 30);
        const double ess = 0.25 + (std::rand() % 12) / 2.0;
        const Rescored before = rescore(net, net.records, ess);
        const int c = std::rand() % static_cast<int>(net.records.size());
        std::string fresh = randomRecords(net.ns, 1)[0];
        if (round % 7 == 0) fresh = net.records[c];
        if (round % 5 == 1) fresh[0] = static_cast<char>('0' + (fresh[0] - '0' + 1) % net.ns[0]);
        const auto tables = net.bn.cpds;
        const double dK2 = net.bn.updateK2Score(fresh.c_str(), net.records[c].c_str());
        const double dB = net.bn.updateBDeuScore(fresh.c_str(), net.records[c].c_str(), ess);
        EXPECT_EQ(net.bn.cpds, tables);
        auto moved = net.records;
        moved[c] = fresh;
        const Rescored after = rescore(net, moved, ess);
        EXPECT_NEAR(dK2, after.k2 - before.k2, 1e-9) << "round " << round;
        EXPECT_NEAR(dB, after.bdeu - before.bdeu, 1e-9) << "round " << round;
        // applying the move to the counts gives the same difference
        net.bn.updateSuffStat(fresh.c_str(), net.records[c].c_str());
        EXPECT_NEAR(net.bn.K2Score(1), after.k2, 1e-9);
    }
}

// updateK2Score2: entry v is the rescored difference of setting node 0 of
// the case to v; 0 for its present state.
TEST(Scores, NodeZeroDeltasEqualScoreDifferences) {
    std::srand(99);
    for (int round = 0; round < 40; ++round) {
        RandomNetwork net;
        makeRandomNetwork(net, 2 + round % 5, 2 + std::rand() % 30);
        const double before = rescore(net, net.records, 1).k2;
        const int c = std::rand() % static_cast<int>(net.records.size());
        const int K = net.ns[0];
        std::vector<double> deltas;
        const int len = static_cast<int>(net.ns.size());
        net.bn.updateK2Score2(deltas, K, net.records[c].c_str(), len);
        ASSERT_EQ(deltas.size(), static_cast<size_t>(K));
        for (int v = 0; v < K; ++v) {
            auto moved = net.records;
            moved[c][0] = static_cast<char>('0' + v);
            EXPECT_NEAR(deltas[v], rescore(net, moved, 1).k2 - before, 1e-9) << "round " << round << " v " << v;
        }
        EXPECT_EQ(deltas[net.records[c][0] - '0'], 0.0);
    }
}

// updateK2Score3 on latent-star tables equals updateK2Score2 and the
// rescored differences.
TEST(Scores, LatentStarDeltasEqualScoreDifferences) {
    std::srand(4242);
    for (int round = 0; round < 40; ++round) {
        RandomNetwork net;
        const int n = 2 + round % 6;
        net.ns.clear();
        for (int i = 0; i < n; ++i) net.ns.push_back(2 + std::rand() % 3);
        net.records = randomRecords(net.ns, 2 + std::rand() % 30);
        net.dag.setSize(n);
        for (int i = 1; i < n; ++i) net.dag.set(0, i, 1);
        fillMatrix(net.s, net.records, net.ns);
        net.bn.setSize(n, net.ns);
        net.bn.setDag(net.dag);
        net.bn.getSuffStat_latent(net.s);
        const double before = rescore(net, net.records, 1).k2;
        const int c = std::rand() % static_cast<int>(net.records.size());
        const int K = net.ns[0];
        std::vector<double> d3, d2;
        net.bn.updateK2Score3(d3, K, net.records[c].c_str());
        net.bn.updateK2Score2(d2, K, net.records[c].c_str(), n);
        ASSERT_EQ(d3.size(), static_cast<size_t>(K));
        for (int v = 0; v < K; ++v) {
            auto moved = net.records;
            moved[c][0] = static_cast<char>('0' + v);
            EXPECT_NEAR(d3[v], rescore(net, moved, 1).k2 - before, 1e-9) << "round " << round << " v " << v;
            EXPECT_NEAR(d3[v], d2[v], 1e-12);
        }
    }
}

// ---- the self-check on a study --------------------------------------------

namespace {

// 20 subjects on an 8x4x1 lattice: voxel 18 and the fv give (1,1) for
// subjects 0..8, (0,1) for 9 and (0,0) for 10..19; the other voxels are 0
// except a few, to show that only voxel 18 is read.
std::vector<zt::Subject> referenceSubjects(bool broken) {
    std::vector<zt::Subject> subjects;
    for (int k = 0; k < 20; ++k) {
        zt::Subject s;
        s.voxels.assign(32, 0);
        s.voxels[17] = static_cast<unsigned char>(k % 2);
        s.voxels[19] = 1;
        s.voxels[18] = k < 9 ? 1 : 0;
        s.fv = k < 10 ? 1 : 0;
        if (broken && k == 15) s.voxels[18] = 1;
        subjects.push_back(s);
    }
    return subjects;
}

}  // namespace

TEST(Scores, SelfCheckTranscriptOnTheReferenceStudy) {
    zt::ScratchDir dir;
    auto subjects = referenceSubjects(false);
    zt::writeStudy(8, 4, 1, subjects);
    std::ostringstream want;
    want << "**********************\nBN class test\n0 --> 1\ndata set is\n";
    for (size_t k = 0; k < subjects.size(); ++k)
        want << "subject " << k << ", file=s" << k << ".nii, fv=" << subjects[k].fv << "\n";
    for (const auto& s : subjects) want << 48 + s.voxels[18] << " " << 48 + s.fv << " \n";
    want << "2 nodes\n"
            " 0.0000  2.0000  0.0000  0.0000 \n"
            " 1.0000  4.0000 10.0000  0.0000  1.0000  9.0000 \n"
            "-6.28752\ncorrect.\n"
            "-8.47687\ncorrect.\n"
            "Check parameter learning\n"
            "2 nodes\n"
            " 0.0000  2.0000  0.0000  0.0000 \n"
            " 1.0000  4.0000  0.0000  0.0000  0.0000  0.0000 \n"
            "***: all CPTs should be zeros.\n"
            "2 nodes\n"
            " 0.0000  2.0000 11.0000  9.0000 \n"
            " 1.0000  4.0000 10.0000  0.0000  1.0000  9.0000 \n"
            "***: output should be\n"
            "***: 0 2 11 9\n"
            "***: 1 4 10 0 1 9\n"
            "2 nodes\n"
            " 0.0000  2.0000  0.5455  0.4545 \n"
            " 1.0000  4.0000  0.8462  0.0909  0.1538  0.9091 \n"
            "***: output should be\n"
            "***: 0 2 0.5455 0.4545\n"
            "***: 1 4 0.8462 0.0909 0.1538 0.9091\n"
            "Check updateing K2 score\n"
            "replace case [1 1] by new case [0 1]\n"
            "k2 score difference is -1.47876\n"
            "correct.\n";
    BN bn;
    CaptureStdout();
    bn.test();
    EXPECT_EQ(GetCapturedStdout(), want.str());
}

TEST(ScoresDeathTest, SelfCheckEndsWithMinusOneOnOtherCounts) {
    zt::ScratchDir dir;
    zt::writeStudy(8, 4, 1, referenceSubjects(true));
    EXPECT_EXIT(
        {
            BN bn;
            bn.test();
        },
        testing::ExitedWithCode(255), "BN::test\\(\\): BDeu score of node 1: expected -6.28752");
}
