// Network files: the XDSL form (XML, for graphical network tools) and the
// BNT text form, which readFile reads back.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "checkedFile.h"
#include "dbnBN.h"
#include "dbnFamily.h"
#include "trace.h"

namespace {

// Every node must have a table of the size its family implies before the
// XDSL writer can lay out its probabilities.
bool tablesComplete(BN& bn, int& missing) {
    std::vector<int> sizes;
    bn.getCPDVectorSize(sizes);
    for (int i = 0; i < bn.nNodes; ++i) {
        long k = dbn_family::tableOf(bn, i);
        if (k < 0 || bn.cpds[k].size() != static_cast<size_t>(sizes[i]) + 2) {
            missing = i;
            return false;
        }
    }
    return true;
}

}  // namespace

// Probabilities are listed configuration by configuration (c = 0..q-1),
// child states 0..r-1 within one: entry 2 + c + k*q, as single precision.
void BN::toFileXDSL(const char* path) {
    int missing = -1;
    if (!tablesComplete(*this, missing)) {
        message_printf("BN::toFileXDSL: node %d has no table of its family's size; %s not written\n",
                       missing, path);
        return;
    }
    zelta_out::CheckedFile file(path);
    FILE* f = file.stream();
    std::fprintf(f, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n");
    std::fprintf(f, "<smile version=\"1.0\" id=\"Network1\" numsamples=\"1000\">\n");
    std::fprintf(f, "<nodes>\n");
    std::vector<int> parents;
    for (int i = 0; i < nNodes; ++i) {
        std::fprintf(f, "<cpt id=\"%s\">\n", names[i].c_str());
        for (int s = 0; s < ns[i]; ++s) std::fprintf(f, "<state id=\"%d\" />\n", s);
        dag.getParents(parents, i);
        if (!parents.empty()) {
            std::fprintf(f, "<parents>");
            for (size_t k = parents.size() - 1; k > 0; --k) std::fprintf(f, "%s ", names[parents[k]].c_str());
            std::fprintf(f, "%s</parents>\n", names[parents[0]].c_str());
        }
        const std::vector<double>& cpd = cpds[dbn_family::tableOf(*this, i)];
        const long r = ns[i];
        const long q = static_cast<long>(cpd.size() - 2) / r;
        std::fprintf(f, "<probabilities>");
        for (long c = 0; c < q; ++c) {
            for (long k = 0; k < r; ++k) {
                float p = static_cast<float>(cpd[2 + c + k * q]);
                bool last = c == q - 1 && k == r - 1;
                std::fprintf(f, last ? "%0.4f" : "%0.4f ", p);
            }
        }
        std::fprintf(f, "</probabilities>\n");
        std::fprintf(f, "</cpt>\n");
    }
    std::fprintf(f, "</nodes>\n");
    std::fprintf(f, "<extensions>\n");
    std::fprintf(f, "<genie version=\"1.0\" name=\"Network1\" faultnameformat=\"nodestate\">\n");
    for (int i = 0; i < nNodes; ++i) {
        std::fprintf(f, "<node id=\"%s\">\n", names[i].c_str());
        std::fprintf(f, "<name>%s</name>\n", names[i].c_str());
        std::fprintf(f, "<interior color=\"e5f6f7\" />\n");
        std::fprintf(f, "<outline color=\"000080\" />\n");
        std::fprintf(f, "<font color=\"000000\" name=\"Arial\" size=\"8\" />\n");
        std::fprintf(f, "<position>116 153 164 183</position>\n");
        std::fprintf(f, "</node>\n");
    }
    std::fprintf(f, "</genie>\n");
    std::fprintf(f, "</extensions>\n");
    std::fprintf(f, "</smile>");
    file.close();
}

// n / sizes / per node: parent count and parents ascending / per node: the
// CPD vector from position 1 (T, then the table); numbers in the stream's
// default format, each followed by a blank except n.
void BN::toFileBNT(const char* path) {
    std::ostringstream out;
    out << nNodes << "\n";
    for (int i = 0; i < nNodes; ++i) out << ns[i] << " ";
    out << "\n";
    std::vector<int> parents;
    for (int i = 0; i < nNodes; ++i) {
        dag.getParents(parents, i);
        out << parents.size() << " ";
        for (int p : parents) out << p << " ";
        out << "\n";
    }
    std::vector<double> cpd;
    for (int i = 0; i < nNodes; ++i) {
        getCPDVector(cpd, i);
        for (size_t k = 1; k < cpd.size(); ++k) out << cpd[k] << " ";
        out << "\n";
    }
    zelta_out::write_text_file(path, out.str());
}

namespace {

// The words of a BNT file, read one at a time; every number must be a whole
// word of the expected kind.
class BntWords {
public:
    explicit BntWords(std::istream& in) : in_(in) {}

    bool integer(long& value) {
        std::string w;
        if (!(in_ >> w)) return false;
        char* end = nullptr;
        errno = 0;
        value = std::strtol(w.c_str(), &end, 10);
        return errno == 0 && end != w.c_str() && *end == '\0';
    }

    // false with an empty word at the end of the file
    bool real(double& value, std::string& word) {
        word.clear();
        if (!(in_ >> word)) return false;
        char* end = nullptr;
        value = std::strtod(word.c_str(), &end);
        return end != word.c_str() && *end == '\0';
    }

private:
    std::istream& in_;
};

// the table size as toFileBNT writes it (a double in the default format)
double writtenTableSize(long t) {
    std::ostringstream o;
    o << static_cast<double>(t);
    return std::strtod(o.str().c_str(), nullptr);
}

}  // namespace

// Reads what toFileBNT writes. On a missing, truncated or malformed file a
// message goes to standard error, the network is left empty and the result
// is false. Sizes, parent lists and table sizes are validated before any
// table is created, and no more numbers are read than those tables hold.
bool BN::readFile(const char* path) {
    auto fail = [&](const std::string& why) {
        message_printf("BN::readFile: %s: %s\n", path, why.c_str());
        setSize(0, {});
        return false;
    };
    std::ifstream in(path);
    if (!in) return fail("cannot open the file");
    BntWords words(in);

    long n = 0;
    if (!words.integer(n)) return fail("the node count is missing or not a whole number");
    if (n < 0 || n > INT_MAX) return fail("the node count " + std::to_string(n) + " is out of range");

    // sizes are read one by one, so a huge count in a short file fails on
    // the first missing number rather than on an allocation
    std::vector<int> sizes;
    for (long i = 0; i < n; ++i) {
        long s = 0;
        if (!words.integer(s)) return fail("the size of node " + std::to_string(i) + " is missing or not a whole number");
        if (s < 1 || s > INT_MAX) return fail("node " + std::to_string(i) + " has " + std::to_string(s) + " states");
        sizes.push_back(static_cast<int>(s));
    }

    Dag g(static_cast<int>(n));
    for (long i = 0; i < n; ++i) {
        long k = 0;
        if (!words.integer(k)) return fail("the parent count of node " + std::to_string(i) + " is missing or not a whole number");
        if (k < 0 || k > n) return fail("node " + std::to_string(i) + " has " + std::to_string(k) + " parents");
        for (long m = 0; m < k; ++m) {
            long p = 0;
            if (!words.integer(p)) return fail("a parent of node " + std::to_string(i) + " is missing or not a whole number");
            if (p < 0 || p >= n) return fail("node " + std::to_string(i) + " has the parent " + std::to_string(p) + ", outside 0.." + std::to_string(n - 1));
            g.set(static_cast<int>(p), static_cast<int>(i), 1);
        }
    }

    // table sizes from the structure, checked for overflow before sizing
    std::vector<long> tableSizes;
    std::vector<int> parents;
    for (long i = 0; i < n; ++i) {
        g.getParents(parents, static_cast<int>(i));
        long t = sizes[i];
        for (int p : parents) {
            if (t > INT_MAX / sizes[p]) return fail("the table of node " + std::to_string(i) + " is too large");
            t *= sizes[p];
        }
        tableSizes.push_back(t);
    }

    // read every table before creating any, so a short file allocates only
    // what it holds
    std::vector<std::vector<double>> tables;
    for (long i = 0; i < n; ++i) {
        double t = 0;
        std::string word;
        if (!words.real(t, word)) return fail("the table size of node " + std::to_string(i) + " is missing or not a number");
        if (t != writtenTableSize(tableSizes[i]))
            return fail("node " + std::to_string(i) + " has the table size " + word + ", its family needs " + std::to_string(tableSizes[i]));
        std::vector<double> cpd{static_cast<double>(i), static_cast<double>(tableSizes[i])};
        for (long e = 0; e < tableSizes[i]; ++e) {
            double v = 0;
            if (!words.real(v, word)) {
                if (!word.empty()) return fail("the table of node " + std::to_string(i) + " holds \"" + word + "\", not a number");
                return fail("the table of node " + std::to_string(i) + " holds fewer than " + std::to_string(tableSizes[i]) + " numbers");
            }
            cpd.push_back(v);
        }
        tables.push_back(std::move(cpd));
    }

    setSize(static_cast<int>(n), sizes);
    setDag(g);
    for (long i = 0; i < n; ++i) setCPDVector(tables[i], static_cast<int>(i));
    return true;
}
