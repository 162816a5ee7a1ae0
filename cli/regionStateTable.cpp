/*
 * Reads a text table of small whole numbers strictly, line by line. The counts line is checked
 * first, since the row loop and the width test of each row rely on it. Every line goes through the
 * same integer parser into one reused buffer, and the first fault ends the read with a message in
 * why. A failed read may leave t partly filled.
 */
#include "regionStateTable.h"

#include <climits>
#include <fstream>
#include <sstream>

namespace {

// parses the whole line as integers; false on any other word
bool lineIntegers(const std::string& line, std::vector<long>& out) {
    out.clear();
    std::istringstream in(line);
    std::string w;
    while (in >> w) {
        size_t used = 0;
        long v = 0;
        try {
            // stol throws on a word without a leading number and on one too large for long; both
            // count as a bad line.
            v = std::stol(w, &used);
        } catch (...) {
            return false;
        }
        // stol stops at the first foreign character, so "12x" yields 12 with used 2 of 3 and is
        // refused here.
        if (used != w.size()) return false;
        out.push_back(v);
    }
    return true;
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

}  // namespace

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
    // Checked while still long, so the casts to int below cannot change the value.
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
        // Rows are appended, so values agrees with rows only if t came in empty.
        t.values.emplace_back(nums.begin(), nums.end());
    }
    // Blank lines are accepted only here, after the last row; among the rows one parses to zero
    // numbers and fails the width test.
    while (std::getline(in, line)) {
        if (!blank(line)) {
            why = "the region-state table " + path + " holds more than " + std::to_string(t.rows) + " rows";
            return false;
        }
    }
    return true;
}

