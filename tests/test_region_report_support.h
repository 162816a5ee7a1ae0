// Shared by the region report tests: the nibabel helper
// tests/support/region_report_reference.py and the parsing of its output
// and of regions.tsv.
#ifndef ZELTA_TEST_REGION_REPORT_SUPPORT_H
#define ZELTA_TEST_REGION_REPORT_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace rrt {

inline std::string helper() { return std::string(ZELTA_SOURCE_DIR) + "/tests/support/region_report_reference.py"; }

// Runs the helper with the arguments (each quoted) and `input` on its
// standard input; returns its standard output, failing the test on a
// non-zero status.
inline std::string python(const std::vector<std::string>& args, const std::string& input = "") {
    zt::writeFile("py.in", input);
    std::string cmd = "/usr/bin/python3 '" + helper() + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " < py.in > py.out 2> py.err";
    const int st = std::system(cmd.c_str());
    EXPECT_EQ(st, 0) << cmd << "\n" << zt::readFile("py.err");
    return zt::readFile("py.out");
}

// Writes a NIfTI-1 image through nibabel (sform and qform = the affine).
inline void writeImage(const std::string& path, const std::string& dtype, int X, int Y, int Z,
                       const std::string& affine, const std::vector<double>& values,
                       const std::string& slope = "", const std::string& inter = "") {
    std::ostringstream in;
    in.precision(17);
    // Voxels not given are 0.
    for (size_t n = 0; n < static_cast<size_t>(X) * Y * Z; ++n) in << (n < values.size() ? values[n] : 0.0) << '\n';
    std::vector<std::string> args{"image", path, dtype, std::to_string(X), std::to_string(Y),
                                  std::to_string(Z), affine};
    if (!slope.empty()) {
        args.push_back(slope);
        args.push_back(inter);
    }
    python(args, in.str());
}

inline std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, sep)) out.push_back(cell);
    return out;
}

inline std::vector<std::vector<std::string>> rows(const std::string& text, char sep) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(split(line, sep));
    return out;
}

// regions.tsv as header -> column and one map per region.
struct Tsv {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> lines;
    std::string at(size_t row, const std::string& column) const {
        for (size_t c = 0; c < header.size(); ++c)
            if (header[c] == column) return lines.at(row).at(c);
        ADD_FAILURE() << "no column " << column;
        return {};
    }
    bool has(const std::string& column) const {
        for (const std::string& h : header)
            if (h == column) return true;
        return false;
    }
    double num(size_t row, const std::string& column) const { return std::stod(at(row, column)); }
};

inline Tsv readTsv(const std::string& path) {
    Tsv t;
    std::vector<std::vector<std::string>> r = rows(zt::readFile(path), '\t');
    if (r.empty()) return t;
    t.header = r.front();
    t.lines.assign(r.begin() + 1, r.end());
    for (const auto& l : t.lines) EXPECT_EQ(l.size(), t.header.size()) << path;
    return t;
}

}  // namespace rrt

#endif
