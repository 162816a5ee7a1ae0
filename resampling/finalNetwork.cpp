#include "finalNetwork.h"

#include <fstream>

#include "dbnBN.h"
#include "dbnDag.h"
#include "dbnSamples.h"
#include "statesLine.h"

void write_final_network(Samples& study, const std::vector<int>& rvs, long nodeCount) {
    std::vector<int> nodes;
    for (int id : rvs) nodes.push_back(id - 1);
    nodes.push_back(static_cast<int>(nodeCount - 1));
    Samples W;
    subset_node(W, study, nodes);
    int K = static_cast<int>(rvs.size());
    Dag dag(K + 1);
    for (int k = 0; k < K; ++k) dag.set(k, K, 1);
    std::vector<int> ns;
    W.getNs(ns);
    BN bn;
    bn.setSize(K + 1, ns);
    bn.setDag(dag);
    bn.getSuffStat(W);
    bn.paramLearning(W);
    bn.toFileBNT("bn.el.zelta");
    bn.toFileXDSL("bn.el.xdsl");

    std::ofstream log("log.el.zelta", std::ios::trunc);
    log << "Variable_list\n";
    std::vector<char> column(static_cast<size_t>(W.nCases));
    for (int k = 0; k <= K; ++k) {
        if (k < K) log << nodes[k] << '\n';
        else log << "fv\n";
        W.getOneNode(column.data(), k);
        writeStatesLine(log, column.data(), W.nCases);
    }
    log << "R-SET\n" << K << ' ';
    for (int k = 0; k < K; ++k) log << nodes[k] << ' ';
    log << '\n';
}
