// The fast candidate scan of the ROI searches against the straightforward
// computation kept here: gather the candidate's column, write it into the
// working matrix, count with getDistribution and score with K2ScoreNode.
// Every count, gain, chosen id, set A, trace line and error message must be
// the same, for any number of threads, for two-state data, for cells outside
// the node sizes and for k-state data. Also: the ln Gamma table, the table
// of two-state terms, the bit columns and the network's table lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bma_reference.h"
#include "caseGroups.h"
#include "dbnBMA.h"
#include "dbnBN.h"
#include "dbnBitColumns.h"
#include "dbnDag.h"
#include "dbnExtra.h"
#include "dbnGammaTable.h"
#include "dbnParentScan.h"
#include "dbnSamples.h"
#include "dbnThreads.h"
#include "rvSearch.h"
#include "statesLine.h"
#include "test_util.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Sets the thread count for one scope, then back to every core.
struct Threads {
    explicit Threads(int n) { set_thread_count(n); }
    ~Threads() { set_thread_count(0); }
};

// ---- random studies --------------------------------------------------------

struct StudyShape {
    const char* name;
    int X, Y, Z, S;
    unsigned seed;
    int states;        // node size of every node (2, or 3 for k-state data)
    double oddRate;    // share of voxel cells replaced by an odd state
    char odd;          // that state ('2' is outside two-state nodes, '/' is -1)
    double keep;       // share of the voxels that are candidates
};

// The fv follows three hidden patterns (their maximum, with some noise);
// the voxel columns are noisy copies of the hidden patterns (positive gains
// in several rounds), noisy opposites of the fv, sparse random columns,
// exact copies of an earlier voxel (ties and pattern counts above 1) and
// all-zero columns.
void makeStudy(Samples& s, const StudyShape& p, std::vector<int>& V) {
    std::mt19937 gen(p.seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const long nVox = static_cast<long>(p.X) * p.Y * p.Z;
    s.setSize(nVox + 1, p.S);
    s.setXYZSiz({p.X, p.Y, p.Z});
    if (p.states != 2) s.setNs(std::vector<int>(static_cast<size_t>(nVox + 1), p.states));
    const int top = p.states - 1;
    auto state = [&](double pActive) {
        return u(gen) < pActive ? static_cast<char>('0' + 1 + static_cast<int>(u(gen) * top) % top) : '0';
    };
    std::vector<std::string> hidden(3, std::string(static_cast<size_t>(p.S), '0'));
    for (auto& h : hidden)
        for (auto& c : h) c = state(0.3);
    std::string fv(static_cast<size_t>(p.S), '0');
    for (int i = 0; i < p.S; ++i) {
        fv[i] = std::max({hidden[0][i], hidden[1][i], hidden[2][i]});
        if (u(gen) < 0.08) fv[i] = state(0.5);
    }
    std::vector<std::string> cols;
    for (long v = 0; v < nVox; ++v) {
        std::string c(static_cast<size_t>(p.S), '0');
        const double kind = u(gen);
        const double noise = 0.02 + 0.2 * u(gen);
        const std::string& h = hidden[static_cast<size_t>(u(gen) * 3) % 3];
        for (int i = 0; i < p.S; ++i) {
            if (kind < 0.4)
                c[i] = u(gen) < noise ? state(0.5) : h[i];
            else if (kind < 0.45)
                c[i] = u(gen) < noise ? fv[i] : static_cast<char>('0' + (top - (fv[i] - '0')));
            else if (kind < 0.75)
                c[i] = state(0.25);
        }
        if (kind >= 0.75 && kind < 0.9 && !cols.empty()) c = cols[static_cast<size_t>(u(gen) * cols.size())];
        for (auto& x : c)
            if (u(gen) < p.oddRate) x = p.odd;
        cols.push_back(c);
    }
    for (long v = 0; v <= nVox; ++v) {
        const std::string& c = v < nVox ? cols[static_cast<size_t>(v)] : fv;
        for (long i = 0; i < p.S; ++i) s.setPoint(c[static_cast<size_t>(i)], v, i);
    }
    V.clear();
    for (long v = 0; v < nVox; ++v)
        if (u(gen) < p.keep) V.push_back(static_cast<int>(v + 1));
}

// ---- the straightforward round ---------------------------------------------

// One round of the representative voxel search computed the plain way:
// every candidate's column gathered from the matrix, written into W's slot,
// the fv's counts taken with getDistribution and scored with K2ScoreNode.
RvSearchResult referenceSearch(Samples& samples, const std::vector<int>& F, int r, const std::vector<int>& V,
                               std::vector<int>& A) {
    A.clear();
    std::vector<int> xyz;
    samples.getXYZSiz(xyz);
    const long studyFv = static_cast<long>(xyz[0]) * xyz[1] * xyz[2];
    const int S = static_cast<int>(samples.nCases);
    const int K = static_cast<int>(F.size());
    const int slot = K, fvNode = K + 1;
    std::vector<int> nodes;
    for (int id : F) nodes.push_back(id - 1);
    nodes.push_back(V.front() - 1);
    nodes.push_back(static_cast<int>(studyFv));
    Samples W;
    subset_node(W, samples, nodes);
    std::vector<int> ns;
    W.getNs(ns);
    Dag oldDag(K + 2);
    for (int k = 0; k < K; ++k) oldDag.set(k, fvNode, 1);
    Dag newDag;
    copy_dag(newDag, oldDag);
    newDag.set(slot, fvNode, 1);
    std::cout << "DAG old" << std::endl;
    oldDag.display();
    std::cout << "DAG new" << std::endl;
    newDag.display();
    std::cout << "***************************" << std::endl;
    BN oldBn, newBn;
    oldBn.setSize(K + 2, ns);
    oldBn.setDag(oldDag);
    newBn.setSize(K + 2, ns);
    newBn.setDag(newDag);
    oldBn.getSuffStatNode(W, fvNode);
    const double L = oldBn.K2ScoreNode(fvNode, 1);
    std::cout << "K2 Score (before add new RV) = " << L << std::endl;

    std::vector<char> fv(static_cast<size_t>(S)), cand(static_cast<size_t>(S));
    samples.getOneNode(fv.data(), studyFv);
    std::cout << "Searching the representative voxel" << std::endl;
    const int minActivity = static_cast<int>(S * 0.2);
    const int fvNorm = vector_norm(fv.data(), S);
    RvSearchResult best;
    for (int c : V) {
        samples.getOneNode(cand.data(), c - 1);
        W.setOneNode(cand.data(), slot);
        newBn.getSuffStatNode(W, fvNode);
        const double gain = newBn.K2ScoreNode(fvNode, 1) - L;
        if (!(gain > 0)) continue;
        A.push_back(c);
        if (gain > best.gain) {
            if (!(vector_norm(cand.data(), S) > minActivity)) continue;
            if (r == 1 && hamming_threshold(fv.data(), cand.data(), S, fvNorm)) continue;
            newBn.getSuffStatNode(W, slot);
            const double k2 = newBn.K2ScoreNode(slot, 1);
            best.id = c;
            std::cout << "Id=" << c << " Diff=" << gain << " K2=" << k2 << std::endl;
            writeStatesLine(std::cout, cand.data(), S);
            best.gain = gain;
            best.k2 = k2;
        } else if (gain == best.gain) {
            if (!(vector_norm(cand.data(), S) > minActivity)) continue;
            if (r == 1 && hamming_threshold(fv.data(), cand.data(), S, static_cast<int>(S * 0.5))) continue;
            newBn.getSuffStatNode(W, slot);
            const double k2 = newBn.K2ScoreNode(slot, 1);
            if (k2 > best.k2) {
                best.id = c;
                std::cout << "Id=" << c << " Diff=" << best.gain << " K2=" << k2 << std::endl;
                best.k2 = k2;
            }
        }
    }
    std::cout << std::endl;
    std::cout << "RV Id= " << best.id << ", K2 Diff= " << best.gain << ", K2= " << best.k2 << std::endl;
    if (best.id != -1) {
        std::vector<char> rv(static_cast<size_t>(S));
        samples.getOneNode(rv.data(), best.id - 1);
        int count = 0;
        for (int c : V) {
            samples.getOneNode(cand.data(), c - 1);
            if (hamming_dis(rv.data(), cand.data(), S) == 0) ++count;
        }
        std::cout << "This representative pattern includes " << count << " voxels" << std::endl;
    }
    return best;
}

struct Round {
    RvSearchResult result;
    std::vector<int> A;
    std::string out, err;
};

template <typename Search>
Round captureRound(Search search) {
    Round round;
    round.A = {-5};  // emptied by the search
    CaptureStdout();
    CaptureStderr();
    round.result = search(round.A);
    round.out = GetCapturedStdout();
    round.err = GetCapturedStderr();
    return round;
}

void expectSameRound(const Round& got, const Round& want, const std::string& where) {
    EXPECT_EQ(got.result.id, want.result.id) << where;
    EXPECT_EQ(got.result.gain, want.result.gain) << where;
    EXPECT_EQ(got.result.k2, want.result.k2) << where;
    EXPECT_EQ(got.A, want.A) << where;
    EXPECT_EQ(got.out, want.out) << where;
    EXPECT_EQ(got.err, want.err) << where;
}

const StudyShape kStudies[] = {
    // two-state; subject counts around the 64-bit word; sparse and dense V
    {"binary S=37", 17, 16, 12, 37, 1, 2, 0.0, '0', 0.8},
    {"binary S=64", 12, 11, 9, 64, 2, 2, 0.0, '0', 1.0},
    {"binary S=65", 12, 11, 9, 65, 3, 2, 0.0, '0', 0.5},
    {"binary S=130", 24, 24, 16, 130, 4, 2, 0.0, '0', 0.9},
    {"binary S=9", 9, 7, 5, 9, 5, 2, 0.0, '0', 1.0},
    // cells outside the two states: counted as the matrix counts them, and
    // the count's message printed where the plain scan prints it
    {"odd '2' cells", 11, 10, 9, 41, 6, 2, 0.002, '2', 0.9},
    {"odd '/' cells", 11, 10, 9, 30, 7, 2, 0.003, '/', 0.9},
    // k-state data: every node of size 3
    {"three states", 12, 10, 9, 45, 8, 3, 0.0, '0', 0.9},
};

// Up to three rounds of each study: the round's RV joins F and leaves V,
// as in the ROI search. Each round with 1, 2, 3 and 8 threads, with the
// columns packed by the round or once for all rounds.
TEST(FastScan, RoundsEqualTheStraightforwardScan) {
    for (const StudyShape& p : kStudies) {
        Samples s;
        std::vector<int> V;
        makeStudy(s, p, V);
        ASSERT_FALSE(V.empty()) << p.name;
        BitColumns packed;
        {
            Threads t(3);
            packCandidateColumns(packed, s, V);
        }
        std::vector<int> F;
        for (int r = 1; r <= 3; ++r) {
            const Round want = captureRound([&](std::vector<int>& A) { return referenceSearch(s, F, r, V, A); });
            for (int threads : {1, 2, 3, 8}) {
                Threads t(threads);
                const std::string where = std::string(p.name) + ", round " + std::to_string(r) + ", " +
                                          std::to_string(threads) + " threads";
                expectSameRound(captureRound([&](std::vector<int>& A) { return searchRepresentativeVoxel(s, F, r, V, A); }),
                                want, where);
                expectSameRound(
                    captureRound([&](std::vector<int>& A) { return searchRepresentativeVoxel(s, F, r, V, A, packed); }),
                    want, where + ", packed once");
            }
            if (want.result.id == -1) break;
            F.push_back(want.result.id);
            std::vector<int> rest;
            for (int c : V)
                if (c != want.result.id) rest.push_back(c);
            V = rest;
        }
    }
}

// The scan's records one by one against the plain computation: the fv's
// family table, the score, the gain, and for the positive candidates the
// activity, the distance to the fv and the candidate's own score.
TEST(FastScan, EveryCountAndGainEqualsTheNetworksOwn) {
    for (const StudyShape& p : kStudies) {
        Samples s;
        std::vector<int> V;
        makeStudy(s, p, V);
        if (V.size() > 1500) continue;  // the larger studies run whole rounds above
        const long studyFv = s.nNodes - 1;
        const int S = static_cast<int>(s.nCases);
        // RVs: two noisy copies of the fv picked by their plain gains
        std::vector<std::vector<int>> rvSets{{}, {V[V.size() / 3]}, {V[V.size() / 3], V[V.size() / 2]}};
        for (const std::vector<int>& F : rvSets) {
            const int K = static_cast<int>(F.size());
            std::vector<int> wNodes, rvNodes, nodes;
            for (int id : F) rvNodes.push_back(id - 1);
            wNodes = rvNodes;
            wNodes.push_back(V.front() - 1);
            wNodes.push_back(static_cast<int>(studyFv));
            for (int c : V) nodes.push_back(c - 1);
            Samples W;
            subset_node(W, s, wNodes);
            std::vector<int> ns, family;
            W.getNs(ns);
            for (int k = 0; k <= K + 1; ++k) family.push_back(k);  // RVs, slot, fv
            Dag oldDag(K + 2), newDag(K + 2);
            for (int k = 0; k < K; ++k) {
                oldDag.set(k, K + 1, 1);
                newDag.set(k, K + 1, 1);
            }
            newDag.set(K, K + 1, 1);
            BN oldBn(K + 2, ns), newBn(K + 2, ns);
            oldBn.setDag(oldDag);
            newBn.setDag(newDag);
            CaptureStderr();  // odd cells make the counts report skipped cases
            oldBn.getSuffStatNode(W, K + 1);
            const double L = oldBn.K2ScoreNode(K + 1, 1);

            Threads t(2);
            ParentScan scan(s, rvNodes, static_cast<int>(studyFv), nodes, ns);
            std::vector<ParentScanRecord> records;
            scan.run(L, records);
            size_t next = 0;
            std::vector<char> column(static_cast<size_t>(S)), fv(static_cast<size_t>(S));
            s.getOneNode(fv.data(), studyFv);
            for (size_t pos = 0; pos < nodes.size(); ++pos) {
                const std::string where = std::string(p.name) + ", K=" + std::to_string(K) + ", voxel " +
                                          std::to_string(nodes[pos] + 1);
                s.getOneNode(column.data(), nodes[pos]);
                W.setOneNode(column.data(), K);
                std::vector<double> dist;
                W.getDistribution(dist, family);
                std::vector<long> counts;
                scan.familyCounts(static_cast<long>(pos), counts);
                ASSERT_EQ(counts.size(), dist.size()) << where;
                for (size_t k = 0; k < dist.size(); ++k) ASSERT_EQ(static_cast<double>(counts[k]), dist[k]) << where;

                newBn.getSuffStatNode(W, K + 1);
                const double score = newBn.K2ScoreNode(K + 1, 1);
                const double gain = score - L;
                long skipped = 0;
                for (double d : dist) skipped += static_cast<long>(d);
                skipped = S - skipped;
                if (!(gain > 0) && skipped == 0) continue;
                ASSERT_LT(next, records.size()) << where;
                const ParentScanRecord& rec = records[next++];
                ASSERT_EQ(rec.position, static_cast<long>(pos)) << where;
                EXPECT_EQ(rec.score, score) << where;
                EXPECT_EQ(rec.gain, gain) << where;
                EXPECT_EQ(rec.positive, gain > 0) << where;
                EXPECT_EQ(rec.fvCountSkipped, skipped > 0) << where;
                if (!(gain > 0)) continue;
                EXPECT_EQ(rec.norm, vector_norm(column.data(), S)) << where;
                int distance = 0;
                for (int i = 0; i < S; ++i) distance += std::abs(fv[i] - column[i]);
                EXPECT_EQ(rec.fvDistance, distance) << where;
                newBn.getSuffStatNode(W, K);
                EXPECT_EQ(rec.ownK2, newBn.K2ScoreNode(K, 1)) << where;
            }
            EXPECT_EQ(next, records.size()) << p.name;
            GetCapturedStderr();
        }
    }
}

// Round 1 scores every candidate against the fv alone; two identical
// candidates far apart, in different threads' pieces, tie exactly, and the
// earlier one stays the RV; both count in the pattern count.
TEST(FastScan, TiesAcrossThreadPiecesKeepTheEarlierCandidate) {
    const int X = 50, Y = 50, Z = 4, S = 24;
    Samples s;
    s.setSize(X * Y * Z + 1, S);
    s.setXYZSiz({X, Y, Z});
    const std::string fv = "111111111111000000000000";
    const std::string good = "111111111110000000000001";
    const std::string weak = "101010101010010101010101";
    const long nVox = static_cast<long>(X) * Y * Z;
    const long first = 700, second = nVox - 300;
    for (long v = 0; v <= nVox; ++v) {
        const std::string& c = v == nVox ? fv : (v == first || v == second) ? good : weak;
        for (int i = 0; i < S; ++i) s.setPoint(c[i], v, i);
    }
    std::vector<int> V;
    for (long v = 0; v < nVox; ++v) V.push_back(static_cast<int>(v + 1));
    std::vector<int> F;
    const Round want = captureRound([&](std::vector<int>& A) { return referenceSearch(s, F, 1, V, A); });
    ASSERT_EQ(want.result.id, first + 1);
    EXPECT_NE(want.out.find("This representative pattern includes 2 voxels"), std::string::npos);
    for (int threads : {1, 3, 8}) {
        Threads t(threads);
        expectSameRound(captureRound([&](std::vector<int>& A) { return searchRepresentativeVoxel(s, F, 1, V, A); }),
                        want, std::to_string(threads) + " threads");
    }
}

// Round 1 over pieces of the candidate list: a candidate with the largest
// gain that the activity guard turns away (8 lesions of 40 subjects, all
// with fv 1) comes just before one with a smaller gain that qualifies, and
// the pattern repeats in later pieces (equal gains, the first one stays).
// A piece that measured its later records against the refused gain would
// lose the RV. With a handful of candidates the scan computes every term
// instead of taking it from its tables; the choice is the same.
TEST(FastScan, AGainTheGuardsRefuseDoesNotHideALaterCandidate) {
    const int S = 40;
    const long nVox = 12000;
    std::string fv(S, '0');
    for (int i = 0; i < 20; ++i) fv[static_cast<size_t>(i)] = '1';
    // ones among the fv's zeros (cases 20..39) and ones (cases 0..19)
    auto column = [&](int onesAtZero, int onesAtOne) {
        std::string c(S, '0');
        for (int i = 0; i < onesAtOne; ++i) c[static_cast<size_t>(i)] = '1';
        for (int i = 0; i < onesAtZero; ++i) c[static_cast<size_t>(20 + i)] = '1';
        return c;
    };
    const std::string weak = column(5, 5), refused = column(0, 8), chosen = column(3, 11), lower = column(4, 11);
    Samples s;
    s.setSize(nVox + 1, S);
    s.setXYZSiz({static_cast<int>(nVox), 1, 1});
    const long blocks[] = {100, 3000, 7000, 11000};
    for (long v = 0; v <= nVox; ++v) {
        const std::string* c = &weak;
        for (long b : blocks) {
            if (v == b) c = &refused;
            if (v == b + 1) c = &chosen;
            if (v == b + 2) c = &lower;
        }
        if (v == nVox) c = &fv;
        for (int i = 0; i < S; ++i) s.setPoint((*c)[static_cast<size_t>(i)], v, i);
    }
    std::vector<int> V;
    for (long v = 0; v < nVox; ++v) V.push_back(static_cast<int>(v + 1));
    std::vector<int> few{101, 102, 103, 3001, 3002};
    const std::vector<int> F;
    for (const std::vector<int>* list : {&V, &few}) {
        const Round want = captureRound([&](std::vector<int>& A) { return referenceSearch(s, F, 1, *list, A); });
        ASSERT_EQ(want.result.id, 102);
        for (int threads : {1, 2, 3, 8}) {
            Threads t(threads);
            expectSameRound(captureRound([&](std::vector<int>& A) { return searchRepresentativeVoxel(s, F, 1, *list, A); }),
                            want, std::to_string(list->size()) + " candidates, " + std::to_string(threads) + " threads");
        }
    }
}

// The BMA driver's scan with progress lines every 4000 candidates, against
// the independent re-computation of the whole run, for several thread
// counts (the pieces' borders fall between the progress lines).
TEST(FastScan, BmaTraceIsTheSameForAnyThreadCount) {
    zt::ScratchDir dir;
    std::mt19937 gen(11);
    std::bernoulli_distribution half(0.5), flip(0.15), sparse(0.3), kind(0.3);
    const int S = 20, nVox = 9000;
    std::string fv(S, '0');
    for (auto& x : fv) x = half(gen) ? '1' : '0';
    std::vector<std::string> cols{fv};
    for (int v = 0; v < nVox; ++v) {
        std::string c(S, '0');
        const bool follows = kind(gen);
        for (int i = 0; i < S; ++i) c[i] = follows ? (flip(gen) ? (fv[i] == '0' ? '1' : '0') : fv[i]) : (sparse(gen) ? '1' : '0');
        cols.push_back(c);
    }
    Samples s;
    s.setSize(static_cast<long>(cols.size()), S);
    for (size_t k = 0; k < cols.size(); ++k)
        for (long i = 0; i < S; ++i) s.setPoint(cols[k][i], static_cast<long>(k), i);
    s.setXYZSiz({nVox, 1, 1});

    const bmaref::DriverRun ref = bmaref::bma_ref(cols, 0, 0, 3, 10, 0, 0.9, 3);
    for (int threads : {1, 2, 3, 8}) {
        Threads t(threads);
        std::vector<int> labels;
        CaptureStdout();
        bma(s, labels, "bt", 0);
        const std::string out = GetCapturedStdout();
        // the trace after the method, verbose, missing-settings, echo and
        // two masking lines
        size_t pos = 0;
        for (int line = 0; line < 6; ++line) pos = out.find('\n', pos) + 1;
        EXPECT_EQ(out.substr(pos), ref.trace) << threads << " threads";
        EXPECT_EQ(labels, ref.labels) << threads << " threads";
    }
}

// ---- the parts ----------------------------------------------------------------

TEST(GammaTable, HoldsGammalnItselfAndScoresLikeTheNetwork) {
    GammaTable g(400);
    for (long m = 1; m <= 400; ++m) ASSERT_EQ(g.lnGamma(m), gammaln(static_cast<double>(m))) << m;
    // outside the table the value is computed
    EXPECT_EQ(g.lnGamma(1000), gammaln(1000.0));
    EXPECT_NEAR(g.lnGamma(5), std::log(24.0), 1e-9);

    // Random count tables of a node with parents: the score from the table
    // equals K2ScoreNode bit for bit, and the closed formula with lgamma.
    std::mt19937 gen(3);
    for (int trial = 0; trial < 50; ++trial) {
        const int r = 2 + trial % 3, parents = trial % 3;
        std::vector<int> ns{r};
        for (int k = 0; k < parents; ++k) ns.insert(ns.begin(), 2 + (trial + k) % 2);
        const int node = parents;
        Dag dag(parents + 1);
        for (int k = 0; k < parents; ++k) dag.set(k, node, 1);
        BN bn(parents + 1, ns);
        bn.setDag(dag);
        long T = 1;
        for (int n : ns) T *= n;
        std::vector<long> counts(static_cast<size_t>(T));
        std::vector<double> cpd{static_cast<double>(node), static_cast<double>(T)};
        for (auto& c : counts) {
            c = static_cast<long>(gen() % 40) * (gen() % 4 == 0 ? 0 : 1);
            cpd.push_back(static_cast<double>(c));
        }
        bn.setCPDVector(cpd, node);
        const long q = T / r;
        EXPECT_EQ(k2_score_of_counts(g, counts.data(), r, q), bn.K2ScoreNode(node, 1)) << trial;
        double closed = 0;
        for (long j = 0; j < q; ++j) {
            long nj = 0;
            for (long k = 0; k < r; ++k) {
                nj += counts[static_cast<size_t>(j + k * q)];
                closed += std::lgamma(counts[static_cast<size_t>(j + k * q)] + 1.0);
            }
            closed += std::lgamma(static_cast<double>(r)) - std::lgamma(static_cast<double>(nj + r));
        }
        EXPECT_NEAR(k2_score_of_counts(g, counts.data(), r, q), closed, 1e-8 * (1 + std::fabs(closed))) << trial;
    }
}

// The two-state term table: its cells against the closed formula
//   lnG(2) - lnG(n0 + n1 + 2) + lnG(n0 + 1) + lnG(n1 + 1)
// and, bit for bit, the node score of the counts (n0, n1) without parents,
// for a table longer one way than the other, filled on one and on several
// threads; tabled up to (S + 1)^2 entries for 2047 subjects, computed
// beyond (and without a table).
TEST(TwoStateTermTable, CellsAreTheTermsOfTheirCountsWithinTheLimit) {
    GammaTable g(5000);
    auto closed = [](long n0, long n1) {
        return std::lgamma(2.0) - std::lgamma(static_cast<double>(n0 + n1 + 2)) +
               std::lgamma(static_cast<double>(n0 + 1)) + std::lgamma(static_cast<double>(n1 + 1));
    };
    auto expectTerm = [&](double value, long n0, long n1) {
        const long counts[2] = {n0, n1};
        EXPECT_EQ(value, k2_score_of_counts(g, counts, 2, 1)) << n0 << "," << n1;
        EXPECT_NEAR(value, closed(n0, n1), 1e-9 * (1 + std::fabs(closed(n0, n1)))) << n0 << "," << n1;
    };
    const long most0 = 90, most1 = 7;
    for (int threads : {1, 4}) {
        Threads t(threads);
        const TwoStateTermTable table(g, most0, most1);
        ASSERT_TRUE(table.tabled());
        for (long n0 = 0; n0 <= most0; ++n0)
            for (long n1 = 0; n1 <= most1; ++n1) {
                expectTerm(table.at(n0, n1), n0, n1);
                ASSERT_EQ(table.term(g, n0, n1), table.at(n0, n1));
            }
    }
    EXPECT_EQ(TwoStateTermTable(g, 0, 0).at(0, 0), 0.0);  // no counts: exactly +0

    const TwoStateTermTable square(g, 2047, 2047);
    ASSERT_TRUE(square.tabled());
    const long cells[][2] = {{0, 2047}, {2047, 0}, {2047, 2047}, {1000, 3}, {5, 1999}};
    for (const auto& c : cells) expectTerm(square.at(c[0], c[1]), c[0], c[1]);

    const TwoStateTermTable none;
    const TwoStateTermTable tooLarge(g, 2048, 2048), tooLong(g, kMostTwoStateTerms, 0);
    for (const TwoStateTermTable* table : {&none, &tooLarge, &tooLong}) {
        EXPECT_FALSE(table->tabled());
        for (const auto& c : cells) expectTerm(table->term(g, c[0], c[1]), c[0], c[1]);
        expectTerm(table->term(g, 2048, 2048), 2048, 2048);
    }
}

// Bits against the cells for subject counts around the word size, nodes in
// any order, the matrix's last nodes (a group cut by the row's end), and
// columns with cells other than '0' and '1'.
// The case groups of a family: by key 2j + f ascending, each group's mask
// holding exactly its cases (across word boundaries), the configurations
// with their (j, 0) and (j, 1) groups, and a group the study has but this
// block does not (an empty mask, the study's size). Expected sets are
// gathered case by case here.
TEST(CaseGroups, MasksSizesAndConfigurationsOfTheKeys) {
    std::mt19937_64 gen(7);
    for (long S : {1L, 63L, 64L, 65L, 200L}) {
        std::vector<long> key(static_cast<size_t>(S));
        // configurations 0, 1 and 3 (j = 2 absent); j = 3 with fv 1 only
        for (long i = 0; i < S; ++i) {
            const long j = std::vector<long>{0, 1, 3}[static_cast<size_t>(gen() % 3)];
            key[static_cast<size_t>(i)] = 2 * j + (j == 3 ? 1 : static_cast<long>(gen() % 2));
        }
        std::vector<long> distinct = key;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        // the study's keys: these, and one more that no case here holds
        std::vector<GroupKey> keys;
        for (long k : distinct) keys.push_back({k, std::count(key.begin(), key.end(), k) + 2});
        keys.push_back({2 * 4 + 0, 5});
        const CaseGroups groups = caseGroups(key, keys);
        ASSERT_EQ(groups.groups.size(), keys.size());

        const std::vector<GroupKey> own = groupKeys(key);
        ASSERT_EQ(own.size(), distinct.size());
        for (size_t g = 0; g < own.size(); ++g) {
            EXPECT_EQ(own[g].key, distinct[g]);
            EXPECT_EQ(own[g].size, std::count(key.begin(), key.end(), distinct[g]));
        }

        const long words = (S + 63) / 64;
        std::vector<std::uint64_t> column(static_cast<size_t>(words));
        for (auto& w : column) w = gen();
        std::vector<long> js;
        for (size_t g = 0; g < keys.size(); ++g) {
            const CaseGroup& group = groups.groups[g];
            EXPECT_EQ(group.j, keys[g].key / 2);
            EXPECT_EQ(group.f, keys[g].key % 2);
            EXPECT_EQ(group.size, keys[g].size);
            std::vector<long> cases, masked;
            long ones = 0;
            for (long i = 0; i < S; ++i)
                if (key[static_cast<size_t>(i)] == keys[g].key) {
                    cases.push_back(i);
                    ones += (column[static_cast<size_t>(i / 64)] >> (i % 64)) & 1;
                }
            for (long x = group.firstWord; x < group.endWord; ++x) {
                const auto& [word, mask] = groups.maskWords[static_cast<size_t>(x)];
                EXPECT_NE(mask, 0u);
                for (int b = 0; b < 64; ++b)
                    if ((mask >> b) & 1) masked.push_back(word * 64 + b);
            }
            EXPECT_EQ(masked, cases) << "group " << g << " of " << S << " cases";
            EXPECT_EQ(groups.onesIn(static_cast<long>(g), column.data()), ones);
            if (js.empty() || js.back() != group.j) js.push_back(group.j);
        }
        ASSERT_EQ(groups.configurations.size(), js.size());
        for (size_t q = 0; q < js.size(); ++q) {
            for (int f = 0; f < 2; ++f) {
                const long g = f == 0 ? groups.configurations[q].g0 : groups.configurations[q].g1;
                const auto at = std::find_if(keys.begin(), keys.end(), [&](const GroupKey& k) { return k.key == 2 * js[q] + f; });
                if (at == keys.end()) {
                    EXPECT_EQ(g, -1);
                    // an absent group counts nothing, whatever the candidate
                    EXPECT_EQ(groups.count(static_cast<long>(q), 1, f, [](long) { return 99L; }), 0);
                    EXPECT_EQ(groups.count(static_cast<long>(q), 0, f, [](long) { return 99L; }), 0);
                } else {
                    EXPECT_EQ(g, at - keys.begin());
                    EXPECT_EQ(groups.count(static_cast<long>(q), 1, f, [](long) { return 1L; }), 1);
                    EXPECT_EQ(groups.count(static_cast<long>(q), 0, f, [](long) { return 1L; }), at->size - 1);
                }
            }
        }
    }
}

TEST(BitColumns, BitsAndTwoStateFlagsFollowTheCells) {
    for (int S : {1, 7, 63, 64, 65, 129}) {
        for (int threads : {1, 4}) {
            Threads t(threads);
            const long nNodes = 5003;
            Samples s(nNodes, S);
            std::mt19937 gen(static_cast<unsigned>(S));
            for (long i = 0; i < S; ++i)
                for (long v = 0; v < nNodes; ++v) s.setPoint(gen() % 3 == 0 ? '1' : '0', v, i);
            s.setPoint('2', 17, S - 1);
            s.setPoint('a', nNodes - 1, 0);
            std::vector<int> nodes{nNodes - 1, 17, 3, 4, 5, nNodes - 2, -1, static_cast<int>(nNodes), 3};
            for (int v = 100; v < 4000; v += 3) nodes.push_back(v);
            BitColumns bits;
            bits.build(s, nodes);
            EXPECT_EQ(bits.words(), (S + 63) / 64);
            EXPECT_EQ(bits.indexOf(-1), -1);
            EXPECT_EQ(bits.indexOf(nNodes), -1);
            EXPECT_EQ(bits.indexOf(6), -1);
            EXPECT_EQ(bits.indexOf(3), 2);  // the repeated node keeps its first column
            for (int node : nodes) {
                if (node < 0 || node >= nNodes) continue;
                const long k = bits.indexOf(node);
                ASSERT_GE(k, 0) << node;
                EXPECT_EQ(bits.twoState(k), node != 17 && node != nNodes - 1) << node;
                if (!bits.twoState(k)) continue;
                const std::uint64_t* col = bits.column(k);
                for (long w = 0; w < bits.words(); ++w)
                    for (int b = 0; b < 64; ++b) {
                        const long i = w * 64 + b;
                        char cell = '0';
                        if (i < S) s.getPoint(cell, node, i);
                        ASSERT_EQ((col[w] >> b) & 1ULL, cell == '1' ? 1ULL : 0ULL) << "S=" << S << " node " << node << " case " << i;
                    }
            }
        }
    }
}

// A table is found at its own index first; tables stored out of that order
// are still found by their node field.
TEST(BnTables, LookupAtTheNodesIndexAndByTheNodeField) {
    Dag dag(3);
    dag.set(0, 2, 1);
    BN bn(3, {2, 2, 2});
    bn.setDag(dag);
    std::vector<double> t2{2, 4, 5, 6, 7, 8};
    bn.setCPDVector(t2, 2);
    std::vector<double> out;
    bn.getCPDVector(out, 2);
    EXPECT_EQ(out, t2);
    bn.getCPDVector(out, 7);
    EXPECT_TRUE(out.empty());
    bn.getCPDVector(out, -1);
    EXPECT_TRUE(out.empty());

    std::swap(bn.cpds[0], bn.cpds[2]);  // table of node 2 now first
    bn.getCPDVector(out, 2);
    EXPECT_EQ(out, t2);
    bn.getCPDVector(out, 0);
    EXPECT_EQ(out, (std::vector<double>{0, 2, 0, 0}));
    std::vector<double> t0{0, 2, 3, 9};
    bn.setCPDVector(t0, 0);
    EXPECT_EQ(bn.cpds[2], t0);
    EXPECT_EQ(bn.cpds[0], t2);
    BN one(1, {2});
    one.setDag(Dag(1));
    one.setCPDVector(t0, 0);
    EXPECT_EQ(bn.K2ScoreNode(0, 1), one.K2ScoreNode(0, 1));
}

}  // namespace
