/*
 * Sets up a round's working matrix with its old and new networks, and scores columns by writing
 * them into the matrix's slot. The methods share W: recountFv and ownK2 each replace the slot's
 * column and count again before using the result. scoreBaseline counts under the old graph, where
 * the slot is no parent of the fv.
 */
#include "parentScanRound.h"

#include "dbnParentScan.h"
#include "subjectShare.h"

ParentScanRound::ParentScanRound(Samples& study, const std::vector<int>& rvNodes, int firstCandidate,
                                 int studyFv) {
    const int K = static_cast<int>(rvNodes.size());
    slot = K;
    fvNode = K + 1;
    std::vector<int> nodes = rvNodes;
    // The order of these pushes fixes the node numbers used by the graphs: with two RVs the slot
    // is 2 and the fv 3.
    nodes.push_back(firstCandidate);
    nodes.push_back(studyFv);
    subset_node(W, study, nodes);
    W.getNs(ns);

    oldDag.setSize(K + 2);
    for (int k = 0; k < K; ++k) oldDag.set(k, fvNode, 1);
    copy_dag(newDag, oldDag);
    newDag.set(slot, fvNode, 1);

    oldBn.setSize(K + 2, ns);
    oldBn.setDag(oldDag);
    newBn.setSize(K + 2, ns);
    newBn.setDag(newDag);
}

double ParentScanRound::scoreBaseline() {
    oldBn.getSuffStatNode(W, fvNode);
    sum_counts_over_subjects(oldBn, fvNode);
    baseline = oldBn.K2ScoreNode(fvNode, 1);
    return baseline;
}

void ParentScanRound::recountFv(const char* column) {
    W.setOneNode(const_cast<char*>(column), slot);
    newBn.getSuffStatNode(W, fvNode);
}

double ParentScanRound::ownK2(const char* column) {
    W.setOneNode(const_cast<char*>(column), slot);
    newBn.getSuffStatNode(W, slot);
    return newBn.K2ScoreNode(slot, 1);
}

double candidateOwnK2(ParentScanRound& round, const ParentScanRecord& rec, Samples& study, int node,
                      std::vector<char>& column) {
    // On this path column stays unfilled, so a caller that needs the cells must fetch them itself.
    if (!rec.ownCountSkipped) return rec.ownK2;
    study.getOneNode(column.data(), node);
    return round.ownK2(column.data());
}
