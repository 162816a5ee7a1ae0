/*
 * Copies the columns of the chosen voxels and of the fv into a small data set and fits a
 * star-shaped network on it.
 */
#include "rvNetwork.h"

#include "dbnBN.h"
#include "dbnDag.h"
#include "dbnSamples.h"
#include "subjectShare.h"

void trainRvNetwork(Samples& samples, const std::vector<int>& rvs, long fvNode, BN& bn) {
    const int K = static_cast<int>(rvs.size());
    std::vector<int> nodes;
    // Voxel id 1 is node 0; fvNode is already a node index.
    for (int id : rvs) nodes.push_back(id - 1);
    nodes.push_back(static_cast<int>(fvNode));
    Samples W;
    subset_node(W, samples, nodes);
    std::vector<int> ns;
    W.getNs(ns);
    Dag dag(K + 1);
    for (int k = 0; k < K; ++k) dag.set(k, K, 1);
    bn.setSize(K + 1, ns);
    bn.setDag(dag);
    bn.getSuffStat(W);
    sum_counts_over_subjects(bn);
    bn.paramLearning(W);
}
