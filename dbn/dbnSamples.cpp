// The sample matrix: sizing, cell, record and column access, console
// output, and the matrices derived from another one.
#include "dbnSamples.h"
#include "trace.h"

#include <cstdlib>
#include <cstring>

namespace {

// A freshly sized cell array holds state 0 everywhere, so a cell that is
// never written still decodes to a valid state.
char* newCells(long nNodes, long nCases) {
    long n = nNodes * nCases;
    if (n <= 0) return nullptr;
    char* cells = new char[n];
    std::memset(cells, '0', static_cast<size_t>(n));
    return cells;
}

}  // namespace

Samples::Samples() : nNodes(0), nCases(0), xSiz(0), ySiz(0), zSiz(0), data(nullptr) {}

Samples::Samples(long nNodes, long nCases) : Samples() { setSize(nNodes, nCases); }

Samples::~Samples() { delete[] data; }

void Samples::setSize(long nNodes, long nCases) {
    if (nNodes < 0) nNodes = 0;
    if (nCases < 0) nCases = 0;
    this->nNodes = nNodes;
    this->nCases = nCases;
    nodeIds.clear();
    ns.clear();
    nodeOrder.clear();
    for (long i = 0; i < nNodes; ++i) {
        nodeIds.push_back(static_cast<int>(i));
        ns.push_back(2);
        nodeOrder.push_back(static_cast<int>(i));
    }
    xSiz = ySiz = zSiz = 0;
    geometry = ImageGeometry{};
    delete[] data;
    data = nullptr;
    data = newCells(nNodes, nCases);
}

void Samples::getSize(long& nNodes, long& nCases) {
    nNodes = this->nNodes;
    nCases = this->nCases;
}

void Samples::clear() {
    delete[] data;
    data = nullptr;
    nNodes = nCases = 0;
    xSiz = ySiz = zSiz = 0;
    geometry = ImageGeometry{};
    nodeIds.clear();
    ns.clear();
    nodeOrder.clear();
}

void Samples::getOneSamp(char* out, long sample) {
    if (sample < 0 || sample >= nCases) {
        message_printf("Samples::getOneSamp sample index out of bound");
        return;
    }
    if (nNodes > 0) std::memcpy(out, data + sample * nNodes, static_cast<size_t>(nNodes));
}

void Samples::setOneSamp(char* in, long sample) {
    if (sample < 0 || sample >= nCases) {
        message_printf("Samples::setOneSamp sample index out of bound");
        return;
    }
    if (nNodes > 0) std::memcpy(data + sample * nNodes, in, static_cast<size_t>(nNodes));
}

void Samples::getOneNode(char* out, long node) {
    if (node < 0 || node >= nNodes) {
        message_printf("Samples::getOneNode: out of bound");
        return;
    }
    for (long i = 0; i < nCases; ++i) out[i] = data[i * nNodes + node];
}

void Samples::setOneNode(char* in, long node) {
    if (node < 0 || node >= nNodes) {
        message_printf("Samples::setOneNode: out of bound");
        return;
    }
    for (long i = 0; i < nCases; ++i) data[i * nNodes + node] = in[i];
}

// Number of joint configurations of all nodes: prod_j ns[j] (1 without nodes).
void Samples::getConfLength(long& len) {
    len = 1;
    for (int s : ns) len *= s;
}

void Samples::setNs(std::vector<int> ns) {
    if (static_cast<long>(ns.size()) != nNodes) {
        message_printf("Samples::setNs error");
        std::exit(1);
    }
    this->ns = ns;
}

void Samples::getNs(std::vector<int>& out) {
    out.clear();
    out.insert(out.end(), ns.begin(), ns.end());
}

void Samples::setNodeOrder(std::vector<int> order) {
    if (static_cast<long>(order.size()) != nNodes) {
        message_printf("Samples::setNodeOrder error");
        std::exit(1);
    }
    nodeOrder = order;
}

void Samples::getNodeOrder(std::vector<int>& out) {
    out.clear();
    out.insert(out.end(), nodeOrder.begin(), nodeOrder.end());
}

void Samples::setNatureNodeOrder() {
    nodeOrder.clear();
    for (long i = 0; i < nNodes; ++i) nodeOrder.push_back(static_cast<int>(i));
}

void Samples::setXYZSiz(std::vector<int> xyz) {
    if (xyz.size() < 3) return;  // a lattice needs all three sizes
    xSiz = xyz[0];
    ySiz = xyz[1];
    zSiz = xyz[2];
}

void Samples::getXYZSiz(std::vector<int>& out) {
    out.clear();
    out.push_back(xSiz);
    out.push_back(ySiz);
    out.push_back(zSiz);
}

// Cells are printed as their character codes (48 for state 0).
void Samples::display() {
    for (long i = 0; i < nCases; ++i) {
        for (long j = 0; j < nNodes; ++j) trace_printf("%d ", data[i * nNodes + j]);
        trace_printf("\n");
    }
}

void Samples::displayOneRecord(long sample) {
    if (sample < 0 || sample >= nCases) {
        message_printf("Samples::displayOneRecord, error - out of bound\n");
        return;
    }
    for (long j = 0; j < nNodes; ++j) trace_printf("%d ", data[sample * nNodes + j]);
    trace_printf("\n");
}

void Samples::view() {
    trace_printf("Dataset Info\n");
    trace_printf("ns\n");
    for (long j = 0; j < nNodes; ++j) trace_printf("%d, %d\n", nodeIds[j], ns[j]);
    trace_printf("node order\n");
    for (int n : nodeOrder) trace_printf("%d ", n);
    trace_printf("\n");
    trace_printf("%ld cases, %ld nodes, (X,Y,Z)=(%d, %d, %d)\n", nCases, nNodes, xSiz, ySiz,
                 zSiz);
}

// Column k of dst is column nodes[k] of src; dst keeps src's geometry (not
// its lattice sizes). A node outside src is reported
// and its column keeps state 0.
void subset_node(Samples& dst, Samples& src, std::vector<int> nodes) {
    long n = static_cast<long>(nodes.size());
    dst.setSize(n, src.nCases);
    dst.geometry = src.geometry;
    for (long k = 0; k < n; ++k) {
        if (nodes[k] < 0 || nodes[k] >= src.nNodes) {
            message_printf("subset_node: node %d out of bound\n", nodes[k]);
            continue;
        }
        dst.ns[k] = src.ns[nodes[k]];
    }
    for (long i = 0; i < src.nCases; ++i) {
        const char* from = src.data + i * src.nNodes;
        char* to = dst.data + i * n;
        for (long k = 0; k < n; ++k) {
            if (nodes[k] >= 0 && nodes[k] < src.nNodes) to[k] = from[nodes[k]];
        }
    }
}

// Record k of dst is record samples[k] of src; a case index outside src is
// reported and that record keeps state 0.
void subset_samp(Samples& dst, Samples& src, std::vector<int> samples) {
    dst.setSize(src.nNodes, static_cast<long>(samples.size()));
    std::vector<int> xyz;
    src.getXYZSiz(xyz);
    dst.setXYZSiz(xyz);
    dst.geometry = src.geometry;
    dst.ns = src.ns;
    std::vector<char> record(static_cast<size_t>(src.nNodes));
    for (size_t k = 0; k < samples.size(); ++k) {
        if (samples[k] < 0 || samples[k] >= src.nCases) {
            src.getOneSamp(record.data(), samples[k]);  // reports the bad index
            continue;
        }
        src.getOneSamp(record.data(), samples[k]);
        dst.setOneSamp(record.data(), static_cast<long>(k));
    }
}

// Record j of dst is column j of src.
void sample_transpose(Samples& dst, Samples& src) {
    dst.setSize(src.nCases, src.nNodes);
    std::vector<char> column(static_cast<size_t>(src.nCases));
    for (long j = 0; j < src.nNodes; ++j) {
        src.getOneNode(column.data(), j);
        dst.setOneSamp(column.data(), j);
    }
}
