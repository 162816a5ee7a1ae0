// zelta structure: learn a network over the regions and the function
// variable from the region-state table, train it, and write it in the BNT
// and XDSL forms.
#include <climits>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "dbnBN.h"
#include "dbnSamples.h"

namespace {

// The region-state table: "K+1 N", then K+1 rows (the regions, then the fv)
// of N states each, one row per line.
struct StateTable {
    int rows = 0;
    int cases = 0;
    std::vector<std::vector<int>> values;
};

// parses the whole line as integers; false on any other word
bool lineIntegers(const std::string& line, std::vector<long>& out) {
    out.clear();
    std::istringstream in(line);
    std::string w;
    while (in >> w) {
        size_t used = 0;
        long v = 0;
        try {
            v = std::stol(w, &used);
        } catch (...) {
            return false;
        }
        if (used != w.size()) return false;
        out.push_back(v);
    }
    return true;
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

// Reads the table; on a fault, sets why and returns false.
bool readStateTable(const std::string& path, StateTable& t, std::string& why) {
    std::ifstream in(path);
    if (!in) {
        why = "cannot open the region-state table " + path;
        return false;
    }
    std::string line;
    std::vector<long> nums;
    if (!std::getline(in, line) || !lineIntegers(line, nums) || nums.size() != 2) {
        why = "the region-state table " + path + " does not start with the row and subject counts";
        return false;
    }
    if (nums[0] < 1 || nums[0] > INT_MAX || nums[1] < 1 || nums[1] > INT_MAX) {
        why = "the region-state table " + path + " declares " + std::to_string(nums[0]) + " rows of " +
              std::to_string(nums[1]) + " subjects";
        return false;
    }
    t.rows = static_cast<int>(nums[0]);
    t.cases = static_cast<int>(nums[1]);
    for (int r = 0; r < t.rows; ++r) {
        if (!std::getline(in, line)) {
            why = "the region-state table " + path + " holds " + std::to_string(r) + " rows, expected " +
                  std::to_string(t.rows);
            return false;
        }
        if (!lineIntegers(line, nums) || static_cast<long>(nums.size()) != t.cases) {
            why = "row " + std::to_string(r + 1) + " of the region-state table " + path + " does not hold " +
                  std::to_string(t.cases) + " whole numbers";
            return false;
        }
        for (long v : nums) {
            if (v < 0 || v > 9) {
                why = "row " + std::to_string(r + 1) + " of the region-state table " + path + " holds the state " +
                      std::to_string(v) + " (states are 0 to 9)";
                return false;
            }
        }
        t.values.emplace_back(nums.begin(), nums.end());
    }
    while (std::getline(in, line)) {
        if (!blank(line)) {
            why = "the region-state table " + path + " holds more than " + std::to_string(t.rows) + " rows";
            return false;
        }
    }
    return true;
}

// Regions and fv as nodes, subjects as cases; a node has 1 + its largest
// state seen, and at least two states.
void buildMatrix(const StateTable& t, Samples& s) {
    s.setSize(t.rows, t.cases);
    std::vector<int> sizes;
    for (int r = 0; r < t.rows; ++r) {
        int top = 1;
        for (int c = 0; c < t.cases; ++c) {
            s.setPoint(static_cast<char>('0' + t.values[r][c]), r, c);
            if (t.values[r][c] > top) top = t.values[r][c];
        }
        sizes.push_back(top + 1);
    }
    s.setNs(sizes);
}

zelta_cli::Registration reg(
    "structure", "learn a network over the regions and the fv of a region-state table",
    [](CLI::App& sub) -> zelta_cli::Runner {
        auto table = std::make_shared<std::string>("roi_output_data.txt");
        sub.add_option("--table", *table, "region-state table (default roi_output_data.txt)");
        return [table]() {
            StateTable t;
            std::string why;
            if (!readStateTable(*table, t, why)) {
                zelta_cli::note(why);
                return 1;
            }
            Samples s;
            buildMatrix(t, s);
            BN bn;
            struct_learning(bn, s);
            bn.getSuffStat(s);
            bn.paramLearning(s);
            std::remove("structure.zelta");
            std::remove("structure.xdsl");
            bn.toFileBNT("structure.zelta");
            bn.toFileXDSL("structure.xdsl");
            if (!std::ifstream("structure.zelta") || !std::ifstream("structure.xdsl")) {
                zelta_cli::note("cannot write structure.zelta and structure.xdsl here");
                return 1;
            }
            zelta_cli::note("learned a network of " + std::to_string(t.rows) + " nodes over " +
                            std::to_string(t.cases) + " subjects from " + *table +
                            "; wrote structure.zelta and structure.xdsl");
            return 0;
        };
    });

}  // namespace
