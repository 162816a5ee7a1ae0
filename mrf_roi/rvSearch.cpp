#include "rvSearch.h"

#include <iostream>

#include "dbnBN.h"
#include "dbnBitColumns.h"
#include "dbnDag.h"
#include "dbnExtra.h"
#include "dbnParentScan.h"
#include "dbnSamples.h"
#include "statesLine.h"

namespace {

// The working matrix of one round and the two networks scored on it.
// W's nodes: 0..K-1 the earlier RVs, K the candidate slot, K+1 the function
// variable. The old graph has the arcs k -> K+1 for every k < K; the new
// graph adds the arc K -> K+1.
struct RoundModel {
    Samples W;
    BN oldBn;
    BN newBn;
    int slot = 0;      // node K of W
    int fvNode = 0;    // node K+1 of W
    double baseline = 0.0;  // L: K2 score of the function variable in the old network

    // trace: print both graphs, as the round's trace begins.
    RoundModel(Samples& samples, const std::vector<int>& F, int firstCandidate, long studyFv,
               bool trace = true) {
        const int K = static_cast<int>(F.size());
        slot = K;
        fvNode = K + 1;
        std::vector<int> nodes;
        for (int id : F) nodes.push_back(id - 1);
        nodes.push_back(firstCandidate - 1);
        nodes.push_back(static_cast<int>(studyFv));
        subset_node(W, samples, nodes);
        std::vector<int> ns;
        W.getNs(ns);

        Dag oldDag(K + 2);
        for (int k = 0; k < K; ++k) oldDag.set(k, fvNode, 1);
        Dag newDag;
        copy_dag(newDag, oldDag);
        newDag.set(slot, fvNode, 1);

        if (trace) {
            std::cout << "DAG old" << std::endl;
            oldDag.display();
            std::cout << "DAG new" << std::endl;
            newDag.display();
            std::cout << "***************************" << std::endl;
        }

        oldBn.setSize(K + 2, ns);
        oldBn.setDag(oldDag);
        newBn.setSize(K + 2, ns);
        newBn.setDag(newDag);

        oldBn.getSuffStatNode(W, fvNode);
        baseline = oldBn.K2ScoreNode(fvNode, 1);
    }
};

// K2 gain of adding the candidate as a parent of the function variable,
// taken by the network from W with the candidate's pattern in the slot:
//   gain = K2(fv | F, c) - K2(fv | F)
// The scan computes the same gain from its own counts; this form is used
// where the network's count must report cases whose states lie outside
// the node sizes.
double candidateGain(RoundModel& m, const char* pattern) {
    m.W.setOneNode(const_cast<char*>(pattern), m.slot);
    m.newBn.getSuffStatNode(m.W, m.fvNode);
    return m.newBn.K2ScoreNode(m.fvNode, 1) - m.baseline;
}

// K2 score of the candidate's own node (no parents): the scan's value, or
// the network's, taken from W's slot, when its count must report skipped
// cases.
double candidateOwnK2(RoundModel& m, const ParentScanRecord& rec, Samples& samples, int c,
                      std::vector<char>& candidate) {
    if (!rec.ownCountSkipped) return rec.ownK2;
    samples.getOneNode(candidate.data(), c - 1);
    m.W.setOneNode(candidate.data(), m.slot);
    m.newBn.getSuffStatNode(m.W, m.slot);
    return m.newBn.K2ScoreNode(m.slot, 1);
}

RvSearchResult searchRound(Samples& samples, const std::vector<int>& F, int r, const std::vector<int>& V,
                           std::vector<int>& A, const BitColumns* columns) {
    A.clear();
    std::vector<int> xyz;
    samples.getXYZSiz(xyz);
    const long studyFv = static_cast<long>(xyz[0]) * xyz[1] * xyz[2];
    const int S = static_cast<int>(samples.nCases);

    RoundModel m(samples, F, V.front(), studyFv);
    std::cout << "K2 Score (before add new RV) = " << m.baseline << std::endl;

    std::vector<char> fv(static_cast<size_t>(S));
    std::vector<char> candidate(static_cast<size_t>(S));
    samples.getOneNode(fv.data(), studyFv);
    std::cout << "Searching the representative voxel" << std::endl;

    // A candidate may become the RV only when it is active in more than a
    // fifth of the subjects; in round 1 it must also stay close to the fv.
    const RvGuards guards(r, S, vector_norm(fv.data(), S));

    // The gains of all candidates are computed in parallel and come back in
    // V order; the candidates with a positive gain are replayed here one by
    // one, so the guards, the tie-break and the trace see exactly the
    // sequential scan. (Merging per-chunk lists of local bests would not do:
    // in round 1 a tie is guarded by a different fv bound than a new best,
    // so a candidate that wins a tie against an earlier chunk's best may
    // fail as a local new best.)
    std::vector<int> rvNodes, nodes, ns;
    for (int id : F) rvNodes.push_back(id - 1);
    nodes.reserve(V.size());
    for (int c : V) nodes.push_back(c - 1);
    m.W.getNs(ns);
    ParentScan scan(samples, rvNodes, static_cast<int>(studyFv), nodes, ns, columns);
    std::vector<ParentScanRecord> records;
    scan.run(m.baseline, records);

    RvSearchResult best;
    long bestPosition = -1;
    for (const ParentScanRecord& rec : records) {
        const int c = V[static_cast<size_t>(rec.position)];
        if (rec.fvCountSkipped) {
            samples.getOneNode(candidate.data(), c - 1);
            candidateGain(m, candidate.data());
        }
        if (!rec.positive) continue;
        A.push_back(c);

        if (rec.gain > best.gain) {
            if (!guards.admitsBest(rec.norm, rec.fvDistance)) continue;
            const double k2 = candidateOwnK2(m, rec, samples, c, candidate);
            best.id = c;
            bestPosition = rec.position;
            std::cout << "Id=" << c << " Diff=" << rec.gain << " K2=" << k2 << std::endl;
            samples.getOneNode(candidate.data(), c - 1);
            writeStatesLine(std::cout, candidate.data(), S);
            best.gain = rec.gain;
            best.k2 = k2;
        } else if (rec.gain == best.gain) {
            if (!guards.admitsTie(rec.norm, rec.fvDistance)) continue;
            const double k2 = candidateOwnK2(m, rec, samples, c, candidate);
            if (k2 > best.k2) {
                best.id = c;
                bestPosition = rec.position;
                std::cout << "Id=" << c << " Diff=" << best.gain << " K2=" << k2 << std::endl;
                best.k2 = k2;
            }
        }
    }

    std::cout << std::endl;
    std::cout << "RV Id= " << best.id << ", K2 Diff= " << best.gain << ", K2= " << best.k2 << std::endl;

    if (best.id != -1)
        std::cout << "This representative pattern includes " << scan.countSameColumn(bestPosition) << " voxels"
                  << std::endl;
    return best;
}

}  // namespace

RvSearchResult searchRepresentativeVoxel(Samples& samples, const std::vector<int>& F, int r,
                                         const std::vector<int>& V, std::vector<int>& A) {
    return searchRound(samples, F, r, V, A, nullptr);
}

RvSearchResult searchRepresentativeVoxel(Samples& samples, const std::vector<int>& F, int r,
                                         const std::vector<int>& V, std::vector<int>& A,
                                         const BitColumns& columns) {
    return searchRound(samples, F, r, V, A, &columns);
}

RoundBaseline roundBaseline(Samples& samples, const std::vector<int>& F, int firstCandidate) {
    std::vector<int> xyz;
    samples.getXYZSiz(xyz);
    const long studyFv = static_cast<long>(xyz[0]) * xyz[1] * xyz[2];
    RoundModel m(samples, F, firstCandidate, studyFv, false);
    RoundBaseline b;
    b.score = m.baseline;
    m.W.getNs(b.ns);
    return b;
}

void packCandidateColumns(BitColumns& columns, Samples& samples, const std::vector<int>& V) {
    std::vector<int> nodes;
    nodes.reserve(V.size());
    for (int id : V) nodes.push_back(id - 1);
    columns.build(samples, nodes);
}
