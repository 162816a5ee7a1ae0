// The network: sizes, names, graph and one CPD vector per node,
// [node, T, table...] with the parent configuration fastest and the child
// state slowest (position - 2 is the family configuration index, parents
// ascending then the child). The tables hold counts or probabilities.
#include "dbnBN.h"

#include <algorithm>
#include <cstdio>

#include "dbnFamily.h"
#include "dbnSamples.h"
#include "trace.h"

namespace {

std::vector<std::string> nodeNames(int n) {
    std::vector<std::string> names;
    char buf[32];
    for (int i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "node%d", i);
        names.push_back(buf);
    }
    return names;
}

void printCPDLines(const std::vector<std::vector<double>>& cpds) {
    for (const auto& cpd : cpds) {
        for (double x : cpd) trace_printf("%7.4f ", x);
        trace_printf("\n");
    }
}

// add one case's table position, ignoring a position outside the table
void addCount(std::vector<double>& cpd, long position, double by) {
    if (position >= 0 && static_cast<size_t>(position) + 2 < cpd.size()) cpd[position + 2] += by;
}

}  // namespace

BN::BN() : nNodes(0), dag(0) {}

BN::BN(int n, std::vector<int> sizes) : nNodes(0), dag(n) {
    if (n == static_cast<int>(sizes.size())) {
        nNodes = n;
        ns = std::move(sizes);
        names = nodeNames(n);
    } else {
        trace_printf("BN Init Error::nNodes!=ns.size()\n");
    }
}

BN::~BN() = default;

void BN::setSize(int n, std::vector<int> sizes) {
    if (n == static_cast<int>(sizes.size())) {
        nNodes = n;
        ns = std::move(sizes);
        names = nodeNames(n);
    } else {
        message_printf("BN::setSize BN Init Error::nNodes!=ns.size()");
    }
    dag.setSize(n);
    cpds.clear();
}

void BN::getSize(int& n, std::vector<int>& out) {
    n = nNodes;
    out.clear();
    for (int i = 0; i < nNodes && i < static_cast<int>(ns.size()); ++i) out.push_back(ns[i]);
}

void BN::setDag(Dag d) {
    if (nNodes != d.size) {
        message_printf("BN::setDag error: numNodes!=dag.size");
        return;
    }
    copy_dag(dag, d);
    resetCPD();
}

void BN::getDag(Dag& out) { copy_dag(out, dag); }

void BN::resetCPD() {
    std::vector<int> sizes;
    getCPDVectorSize(sizes);
    cpds.clear();
    for (int i = 0; i < nNodes; ++i) {
        std::vector<double> cpd(2 + static_cast<size_t>(sizes[i]), 0.0);
        cpd[0] = i;
        cpd[1] = sizes[i];
        cpds.push_back(std::move(cpd));
    }
}

// T_i = ns[i] * prod over the parents p of i of ns[p]
void BN::getCPDVectorSize(std::vector<int>& out) {
    out.clear();
    std::vector<int> parents;
    for (int i = 0; i < nNodes; ++i) {
        dag.getParents(parents, i);
        int t = ns[i];
        for (int p : parents) t *= ns[p];
        out.push_back(t);
    }
}

namespace {

// The table of node i is normally cpds[i] (tables are created in node order
// with their node field set, and replaced only under the same field).
bool tableAtItsIndex(const std::vector<std::vector<double>>& cpds, int node) {
    return node >= 0 && static_cast<size_t>(node) < cpds.size() && !cpds[node].empty() &&
           static_cast<int>(cpds[node][0]) == node;
}

}  // namespace

void BN::getCPDVector(std::vector<double>& out, int node) {
    out.clear();
    if (tableAtItsIndex(cpds, node)) {
        out = cpds[node];
        return;
    }
    for (const auto& cpd : cpds)
        if (!cpd.empty() && static_cast<int>(cpd[0]) == node) out.insert(out.end(), cpd.begin(), cpd.end());
}

// A vector without its two header entries is never stored: it would leave a
// table that no lookup can find.
void BN::setCPDVector(std::vector<double> v, int node) {
    if (v.size() < 2) return;
    if (tableAtItsIndex(cpds, node) && static_cast<int>(v[0]) == node) {
        cpds[node] = std::move(v);
        return;
    }
    for (auto& cpd : cpds)
        if (!cpd.empty() && static_cast<int>(cpd[0]) == node) cpd = v;
}

void BN::getSuffStatNode(Samples& s, int node) {
    std::vector<int> family = dbn_family::members(*this, node);
    std::vector<double> dist;
    s.getDistribution(dist, family);
    std::vector<double> cpd;
    cpd.reserve(dist.size() + 2);
    cpd.push_back(node);
    cpd.push_back(static_cast<double>(dist.size()));
    cpd.insert(cpd.end(), dist.begin(), dist.end());
    setCPDVector(cpd, node);
}

void BN::getSuffStat(Samples& s) {
    for (int i = 0; i < nNodes; ++i) getSuffStatNode(s, i);
}

// Latent star: node 0 is the only parent of every other node. Node 0 is
// counted at x0, node i > 0 at x0 + ns[0] * x_i.
void BN::getSuffStat_latent(Samples& s) {
    if (nNodes == 0) return;
    long nodesInCase = 0, nCases = 0;
    s.getSize(nodesInCase, nCases);
    std::vector<char> rec(static_cast<size_t>(std::max<long>(nodesInCase, nNodes)), '0');
    const int k0 = ns[0];
    std::vector<std::vector<double>> tables(nNodes);
    for (int i = 0; i < nNodes; ++i) {
        long t = i == 0 ? k0 : static_cast<long>(ns[i]) * k0;
        tables[i].assign(2 + static_cast<size_t>(t), 0.0);
        tables[i][0] = i;
        tables[i][1] = static_cast<double>(t);
    }
    for (long c = 0; c < nCases; ++c) {
        s.getOneSamp(rec.data(), c);
        long x0 = rec[0] - '0';
        addCount(tables[0], x0, 1.0);
        for (int i = 1; i < nNodes; ++i) addCount(tables[i], x0 + static_cast<long>(k0) * (rec[i] - '0'), 1.0);
    }
    for (int i = 0; i < nNodes; ++i) setCPDVector(tables[i], i);
}

void BN::updateSuffStat(const char* newCase, const char* oldCase) {
    for (int i = 0; i < nNodes; ++i) {
        std::vector<int> family = dbn_family::members(*this, i);
        std::vector<long> w = dbn_family::weights(ns, family);
        long a = dbn_family::position(newCase, family, w);
        long b = dbn_family::position(oldCase, family, w);
        if (a == b) continue;
        std::vector<double> cpd;
        getCPDVector(cpd, i);
        addCount(cpd, b, -1.0);
        addCount(cpd, a, 1.0);
        setCPDVector(cpd, i);
    }
}

void BN::updateSuffStat(const char* c, int mode) {
    if (mode != 0 && mode != 1) return;
    const double by = mode == 1 ? 1.0 : -1.0;
    for (int i = 0; i < nNodes; ++i) {
        std::vector<int> family = dbn_family::members(*this, i);
        std::vector<long> w = dbn_family::weights(ns, family);
        std::vector<double> cpd;
        getCPDVector(cpd, i);
        addCount(cpd, dbn_family::position(c, family, w), by);
        setCPDVector(cpd, i);
    }
}

// P(x = k | configuration j) = N_jk / N_j with N_j = sum_k N_jk (k = 0..r-1,
// entries 2 + j + k*q); a configuration with N_j = 0 stays all zero.
void BN::normalizeCPDNode(int node) {
    if (node < 0 || node >= nNodes || ns[node] <= 0) return;
    const long r = ns[node];
    for (auto& cpd : cpds) {
        if (cpd.empty() || static_cast<int>(cpd[0]) != node) continue;
        const long q = static_cast<long>(cpd.size() - 2) / r;
        for (long j = 0; j < q; ++j) {
            double sum = 0;
            for (long k = 0; k < r; ++k) sum += cpd[2 + j + k * q];
            if (sum == 0) continue;
            for (long k = 0; k < r; ++k) cpd[2 + j + k * q] /= sum;
        }
    }
}

void BN::normalizeCPD() {
    for (int i = 0; i < nNodes; ++i) normalizeCPDNode(i);
}

// P(x_i = k | j) = (N_jk + 1) / (N_j + r_i): one prior count per cell, then
// normalised. The tables must already hold the counts.
void BN::paramLearning(Samples& /*s*/) {
    for (auto& cpd : cpds)
        for (size_t p = 2; p < cpd.size(); ++p) cpd[p] += 1.0;
    normalizeCPD();
}

void BN::paramLearningNode(Samples& s, int node) {
    getSuffStatNode(s, node);
    for (auto& cpd : cpds) {
        if (cpd.empty() || static_cast<int>(cpd[0]) != node) continue;
        for (size_t p = 2; p < cpd.size(); ++p) cpd[p] += 1.0;
    }
    normalizeCPDNode(node);
}

void BN::display() {
    trace_printf("%d nodes\n", nNodes);
    trace_printf("NS= \n");
    for (int i = 0; i < nNodes && i < static_cast<int>(ns.size()); ++i) trace_printf("%d ", ns[i]);
    trace_printf("\n");
    trace_printf("Structure= \n");
    dag.display();
    trace_printf("Parameters= \n");
    printCPDLines(cpds);
}

void BN::displayParam() {
    trace_printf("%d nodes\n", nNodes);
    printCPDLines(cpds);
}

void copy_bn(BN& dst, BN& src) {
    int n = 0;
    std::vector<int> sizes;
    src.getSize(n, sizes);
    dst.setSize(n, sizes);
    Dag g;
    src.getDag(g);
    dst.setDag(g);
    std::vector<double> cpd;
    for (int i = 0; i < n; ++i) {
        src.getCPDVector(cpd, i);
        if (cpd.empty()) {
            // the source has no table for this node: neither has the copy
            long k = dbn_family::tableOf(dst, i);
            if (k >= 0) dst.cpds.erase(dst.cpds.begin() + k);
            continue;
        }
        dst.setCPDVector(cpd, i);
    }
}
