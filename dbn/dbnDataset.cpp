// The clinical dataset: sizing, column and row access, metadata, console
// output and the import result file.
#include "checkedFile.h"
#include "dbnDataset.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "dbnExtra.h"
#include "trace.h"

// Holds a row-major float matrix, which the object allocates and frees, beside per-column
// metadata. setSize() has to come first, as it allocates the cells and resets the metadata that
// the setters then overwrite. The column and row accessors copy between the matrix and caller
// buffers, which must hold nCases or nNodes floats. A bad index there is reported and nothing is
// copied, whereas a name or state list of the wrong length ends the program.
Dataset::Dataset() : nNodes(0), nCases(0), data(nullptr), targetVar(0) {}

// The members start at zero and null because setSize() deletes the old matrix before allocating,
// and deleting null does nothing.
Dataset::Dataset(long nNodes, long nCases) : nNodes(0), nCases(0), data(nullptr), targetVar(0) {
    setSize(nNodes, nCases);
}

Dataset::~Dataset() { delete[] data; }

// Sizing discards everything: names "n%d", numeric state counts (-1), the
// natural order, the last column as target, no state maps, values 0.
void Dataset::setSize(long nNodes, long nCases) {
    this->nNodes = nNodes;
    this->nCases = nCases;
    nodeNames.clear();
    ns.clear();
    nodeOrder.clear();
    for (long j = 0; j < nNodes; j++) {
        char name[32];
        std::snprintf(name, sizeof name, "n%d", (int)j);
        nodeNames.push_back(name);
        ns.push_back(-1);
        nodeOrder.push_back((int)j);
    }
    // With no columns this is -1, which names no variable.
    targetVar = nNodes - 1;
    stateMaps.clear();
    // Pointers taken earlier from data are invalid from here on.
    delete[] data;
    // A zero or negative dimension gives an empty array instead of a negative length. The trailing
    // () in the allocation is what zeroes the cells.
    long cells = (nNodes > 0 && nCases > 0) ? nNodes * nCases : 0;
    data = new float[cells]();
}

void Dataset::getSize(long& nNodes, long& nCases) {
    nNodes = this->nNodes;
    nCases = this->nCases;
}

void Dataset::setTargetVar(long var) { targetVar = var; }

void Dataset::getTargetVar(long& var) { var = targetVar; }

void Dataset::getOneNode(float* out, long var) {
    if (var < 0 || var >= nNodes) {
        messages() << "Samples::getOneNode: out of bound";
        return;
    }
    // Steps by a whole row per case: with nNodes = 3, variable 1 of case 2 is data[2 * 3 + 1] =
    // data[7].
    for (long i = 0; i < nCases; i++) out[i] = data[i * nNodes + var];
}

void Dataset::setOneNode(float* in, long var) {
    if (var < 0 || var >= nNodes) {
        messages() << "Samples::setOneNode: out of bound";
        return;
    }
    for (long i = 0; i < nCases; i++) data[i * nNodes + var] = in[i];
}

void Dataset::getOneSamp(float* out, long sample) {
    if (sample < 0 || sample >= nCases) {
        messages() << "out of bound";
        return;
    }
    for (long j = 0; j < nNodes; j++) out[j] = data[sample * nNodes + j];
}

void Dataset::setOneSamp(float* in, long sample) {
    if (sample < 0 || sample >= nCases) {
        message_printf("sample index out of bound: sample index=%d", (int)sample);
        return;
    }
    for (long j = 0; j < nNodes; j++) data[sample * nNodes + j] = in[j];
}

void Dataset::setNodeName(std::vector<std::string> names) {
    // view() indexes the names by column, so a shorter list would be read past its end. readCSV()
    // therefore calls setSize() before passing on the header.
    if ((long)names.size() != nNodes) {
        messages() << "Dataset::setNodeName error";
        std::exit(1);
    }
    nodeNames = names;
}

void Dataset::setNs(std::vector<int> ns) {
    if ((long)ns.size() != nNodes) {
        messages() << "Dataset::setNs error";
        std::exit(1);
    }
    // The parameter hides the member of the same name, hence this->.
    this->ns = ns;
}

void Dataset::getNs(std::vector<int>& out) {
    out.clear();
    for (int s : ns) out.push_back(s);
}

void Dataset::display() {
    for (long i = 0; i < nCases; i++) {
        for (long j = 0; j < nNodes; j++) trace() << data[i * nNodes + j] << " ";
        trace() << "\n";
    }
}

void Dataset::view() {
    trace_printf("Dataset Info\n");
    trace_printf("node name: number of states\n");
    for (long j = 0; j < nNodes; j++) trace_printf("%s %d\n", nodeNames[j].c_str(), ns[j]);
    trace_printf("order\n");
    for (int o : nodeOrder) trace_printf("%d ", o);
    trace_printf("\n");
    trace_printf("%d cases, %d nodes\n", (int)nCases, (int)nNodes);
    trace_printf("Target variable is %d\n", (int)targetVar);
}

void Dataset::viewStateMapping() {
    for (const stateMap& m : stateMaps) {
        trace_printf("************\n");
        trace_printf("node %d\n", m.node);
        trace_printf("state %d\n", m.state);
        trace_printf("raw value = %s, transformed value =%d\n", m.rawValue.c_str(),
                     m.transformedValue);
    }
}

void Dataset::summaryStatistics() {
    if (nCases < 1) return;  // a summary needs at least one value
    std::vector<float> column(nCases);
    for (long j = 0; j < nNodes; j++) {
        // The column is copied out because its values lie nNodes floats apart in the matrix, while
        // the summary takes a contiguous array.
        getOneNode(column.data(), j);
        float mean, sd, min, max, median;
        int missing;
        variable_summary(column.data(), (int)nCases, mean, sd, min, max, median, missing);
        trace_printf("var=%d, mean=%7.5f, sd=%7.5f, min=%7.5f, max=%7.5f, median=%7.5f, "
                     "#missing=%d, \n",
                     (int)j, mean, sd, min, max, median, missing);
    }
}

int float_to_int_truncated(float v) {
    // Written as a negated range test so that NaN, which fails both comparisons, also takes this
    // branch; casting such values would be undefined. The lower bound rounds to -2147483648 as a
    // float, so that value lands here too and still gets its own result. Inside the range 3.9
    // gives 3 and -3.9 gives -3.
    if (!(v > -2147483649.0f && v < 2147483648.0f)) return -2147483647 - 1;
    return (int)v;
}

bool write_first_last_columns(Dataset& d, const char* fileName) {
    long nNodes, nCases;
    d.getSize(nNodes, nCases);
    // Both vectors start at zero, so a dataset with cases but no columns writes "0 0" for each
    // case. With a single column, both numbers on a line are the same.
    std::vector<float> first(nCases > 0 ? nCases : 0), last(first.size());
    if (nNodes > 0) {
        d.getOneNode(first.data(), 0);
        d.getOneNode(last.data(), nNodes - 1);
    }
    zelta_out::CheckedFile file(fileName);
    FILE* f = file.stream();
    std::fprintf(f, "%d\n", (int)first.size());
    for (std::size_t i = 0; i < first.size(); i++)
        std::fprintf(f, "%d %d\n", float_to_int_truncated(first[i]),
                     float_to_int_truncated(last[i]));
    file.close();
    return true;
}
