#include "rvSearch.h"

#include <iostream>

#include "dbnBN.h"
#include "dbnDag.h"
#include "dbnExtra.h"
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

    RoundModel(Samples& samples, const std::vector<int>& F, int firstCandidate, long studyFv) {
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

        std::cout << "DAG old" << std::endl;
        oldDag.display();
        std::cout << "DAG new" << std::endl;
        newDag.display();
        std::cout << "***************************" << std::endl;

        oldBn.setSize(K + 2, ns);
        oldBn.setDag(oldDag);
        newBn.setSize(K + 2, ns);
        newBn.setDag(newDag);

        oldBn.getSuffStatNode(W, fvNode);
        baseline = oldBn.K2ScoreNode(fvNode, 1);
    }
};

// K2 gain of adding the candidate as a parent of the function variable:
//   gain = K2(fv | F, c) - K2(fv | F)
// with the node score of the K2 metric (prior count 1 per cell)
//   K2(fv | parents) = sum_j [ ln Gamma(r) - ln Gamma(N_j + r) + sum_k ln Gamma(N_jk + 1) ]
// over the parent configurations j and the fv states k. The candidate's
// pattern is written into W's candidate slot and only the function
// variable's counts are taken again.
double candidateGain(RoundModel& m, const char* pattern) {
    m.W.setOneNode(const_cast<char*>(pattern), m.slot);
    m.newBn.getSuffStatNode(m.W, m.fvNode);
    return m.newBn.K2ScoreNode(m.fvNode, 1) - m.baseline;
}

// K2 score of the candidate slot's own node, which has no parents; W's slot
// must hold the candidate's pattern.
double candidateOwnK2(RoundModel& m) {
    m.newBn.getSuffStatNode(m.W, m.slot);
    return m.newBn.K2ScoreNode(m.slot, 1);
}

// Voxels of V whose pattern equals the RV's pattern in every subject.
int countSamePattern(Samples& samples, const std::vector<int>& V, const char* rvPattern, int S) {
    std::vector<char> column(static_cast<size_t>(S));
    int count = 0;
    for (int id : V) {
        samples.getOneNode(column.data(), id - 1);
        if (hamming_dis(rvPattern, column.data(), S) == 0) ++count;
    }
    return count;
}

}  // namespace

RvSearchResult searchRepresentativeVoxel(Samples& samples, const std::vector<int>& F, int r,
                                         const std::vector<int>& V, std::vector<int>& A) {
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
    const int minActivity = static_cast<int>(S * 0.2);
    const int fvNorm = vector_norm(fv.data(), S);
    const int tieBound = static_cast<int>(S * 0.5);

    RvSearchResult best;
    for (int c : V) {
        samples.getOneNode(candidate.data(), c - 1);
        const double gain = candidateGain(m, candidate.data());
        if (!(gain > 0)) continue;
        A.push_back(c);

        if (gain > best.gain) {
            if (!(vector_norm(candidate.data(), S) > minActivity)) continue;
            if (r == 1 && hamming_threshold(fv.data(), candidate.data(), S, fvNorm)) continue;
            const double k2 = candidateOwnK2(m);
            best.id = c;
            std::cout << "Id=" << c << " Diff=" << gain << " K2=" << k2 << std::endl;
            writeStatesLine(std::cout, candidate.data(), S);
            best.gain = gain;
            best.k2 = k2;
        } else if (gain == best.gain) {
            if (!(vector_norm(candidate.data(), S) > minActivity)) continue;
            if (r == 1 && hamming_threshold(fv.data(), candidate.data(), S, tieBound)) continue;
            const double k2 = candidateOwnK2(m);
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
        std::cout << "This representative pattern includes " << countSamePattern(samples, V, rv.data(), S)
                  << " voxels" << std::endl;
    }
    return best;
}
