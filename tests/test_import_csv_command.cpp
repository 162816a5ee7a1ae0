// zelta import-csv: the reader's trace on standard output, ".temp.zelta"
// with the first and last column of every case, and the refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "test_util.h"

namespace {

// Compared character by character in Refusals, so the blanks before some of the line breaks are
// part of the expected text.
const std::string kCorrupted =
    "Corrupted file.\n"
    "Possible solutions:\n"
    "1) file has missing values? \n"
    "Replace the missing value by null if a column is a categorical variable, or replace it by "
    "-999999999 if the column is numeric. \n"
    "2) file has hidden control characters?\n"
    "Load csv file into excel and save it again. Or load csv using emacs and remove these "
    "characters.\n";

// The subcommand goes in front of args, so an option that must precede it, such as -C, needs a
// direct call of runProgram.
zt::RunResult importCsv(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"import-csv"};
    all.insert(all.end(), args.begin(), args.end());
    return zt::runProgram("cli/zelta", all);
}

// The result starts with the number of cases, then has one line per case. Row 3 is "3,7.25,1" and
// gives "3 1"; the constant 7.25 would show up if a middle column leaked in.
TEST(ImportCsvCommand, HeaderlessFileWritesRowNumberAndLastColumn) {
    zt::ScratchDir dir;
    std::string csv, expected = "20\n";
    for (int i = 1; i <= 20; i++) {
        csv += std::to_string(i) + ",7.25," + std::to_string(i % 3 == 0) + "\n";
        expected += std::to_string(i) + " " + std::to_string(i % 3 == 0) + "\n";
    }
    zt::writeFile("default_fv.txt", csv);
    // The exact comparison below fails if the command appends to an existing result instead of
    // replacing it.
    zt::writeFile(".temp.zelta", "stale content that must go away\n");
    auto r = importCsv({"default_fv.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "no header\n20 cases, 3 variables\n");
    EXPECT_EQ(zt::readFile(".temp.zelta"), expected);
}

TEST(ImportCsvCommand, SummaryPrintsViewMappingAndStatisticsInOrder) {
    zt::ScratchDir dir;
    zt::writeFile("clin.csv", "id,group,score\n1,patient,3.5\n2,control, \n3,null,4.5\n");
    auto r = importCsv({"clin.csv", "--header", "--summary"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "with header\n"
              "3 cases, 3 variables\n"
              "Dataset Info\n"
              "node name: number of states\n"
              "id -1\n"
              "group 3\n"
              "score -1\n"
              "order\n"
              "0 1 2 \n"
              "3 cases, 3 nodes\n"
              "Target variable is 2\n"
              "************\nnode 1\nstate 0\nraw value = control, transformed value =0\n"
              "************\nnode 1\nstate 1\nraw value = null, transformed value =-999999999\n"
              "************\nnode 1\nstate 2\nraw value = patient, transformed value =2\n"
              "var=0, mean=2.00000, sd=1.00000, min=1.00000, max=3.00000, median=2.00000, "
              "#missing=0, \n"
              "var=1, mean=1.00000, sd=1.41421, min=0.00000, max=2.00000, median=1.00000, "
              "#missing=1, \n"
              "var=2, mean=4.00000, sd=0.70711, min=3.50000, max=4.50000, median=4.00000, "
              "#missing=1, \n");
    // Scores lose their fraction, 3.5 to 3 and 4.5 to 4. The missing one reads -1000000000, which
    // is -999999999 rounded to the nearest float.
    EXPECT_EQ(zt::readFile(".temp.zelta"), "3\n1 3\n2 -1000000000\n3 4\n");
}

// With one value present the sd divides 0 by n - 1 = 0, and the summary prints the resulting NaN
// instead of failing.
TEST(ImportCsvCommand, SinglePresentValueSummarisesWithNanSd) {
    zt::ScratchDir dir;
    // (a line ending in a comma has one field less; the blank makes the cell)
    zt::writeFile("one.csv", "1, \n2,5\n");
    auto r = importCsv({"one.csv", "--summary"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Volatile keeps the division at run time; a NaN folded by the compiler may carry another sign
    // and print differently.
    volatile float zero = 0.0f;
    char nan[32];
    std::snprintf(nan, sizeof nan, "%7.5f", std::sqrt(zero / zero));
    std::string tail = "var=1, mean=5.00000, sd=" + std::string(nan) +
                       ", min=5.00000, max=5.00000, median=5.00000, #missing=1, \n";
    // Without this check a shorter output would wrap the unsigned subtraction below and make
    // substr throw.
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// -2.9 becomes -2, where rounding down would give -3. 3000000000 does not fit a 32-bit int and is
// expected as -2147483648.
TEST(ImportCsvCommand, ValuesTruncateTowardZeroAndCategoriesGiveStates) {
    zt::ScratchDir dir;
    zt::writeFile("v.csv", "2.9,yes\n-2.9,no\n, \n3000000000,yes\n");
    auto r = importCsv({"v.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "no header\n4 cases, 2 variables\n");
    // states of the last column: no 0, null 1 (missing), yes 2
    EXPECT_EQ(zt::readFile(".temp.zelta"),
              "4\n2 2\n-2 0\n-1000000000 -1000000000\n-2147483648 2\n");

    // With a single column, first and last are the same, so each value appears twice.
    zt::writeFile("single.csv", "4\n8.5\n");
    r = importCsv({"single.csv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(zt::readFile(".temp.zelta"), "2\n4 4\n8 8\n");
}

// Both the input path and the result are relative to the -C directory; nothing may appear in the
// starting one.
TEST(ImportCsvCommand, WorksInTheDirectoryOfMinusC) {
    zt::ScratchDir dir;
    mkdir("study", 0755);
    zt::writeFile("study/fv.csv", "1,0\n2,1\n");
    auto r = zt::runProgram("cli/zelta", {"-C", "study", "import-csv", "fv.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(zt::readFile("study/.temp.zelta"), "2\n1 0\n2 1\n");
    EXPECT_FALSE(zt::fileExists(".temp.zelta"));
}

// Each refusal exits with 1 and leaves no result file, even when the trace has already reported
// the counts.
TEST(ImportCsvCommand, Refusals) {
    struct Case {
        const char* what;
        const char* content;  // nullptr: no input file
        bool header;
        std::string out;
        // An empty string is found in any text, so those cases do not check standard error.
        std::string err;  // expected substring of standard error
    };
    // Lines and columns in the messages count from 1: "oops" is the second field of the second
    // line.
    const Case cases[] = {
        {"missing file", nullptr, false, "", "zelta: cannot open in.csv\n"},
        {"short line", "1,2\n3\n", false, "no header\n2 cases, 2 variables\n" + kCorrupted, ""},
        {"header only", "a,b\n", true,
         "with header\n0 cases, 2 variables\nError: the CSV file has no case\n", ""},
        {"not a number", "1,2\n3,oops\n", false,
         "no header\n2 cases, 2 variables\nError: line 2, column 2: \"oops\" is not a number\n",
         ""},
    };
    for (const Case& c : cases) {
        // Created anew for each case, so neither in.csv nor a result carries over to the next.
        zt::ScratchDir dir;
        if (c.content) zt::writeFile("in.csv", c.content);
        std::vector<std::string> args = {"in.csv"};
        if (c.header) args.push_back("--header");
        auto r = importCsv(args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
        EXPECT_FALSE(zt::fileExists(".temp.zelta")) << c.what;
    }
}

// The counts still reach standard output, so the failure comes after the input was read. A
// directory blocks the write even for root, which permission bits would not.
TEST(ImportCsvCommand, UnwritableResultFile) {
    zt::ScratchDir dir;
    zt::writeFile("in.csv", "1,2\n");
    mkdir(".temp.zelta", 0755);  // a directory cannot be opened for writing
    auto r = importCsv({"in.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "no header\n1 cases, 2 variables\n");
    EXPECT_EQ(r.err, "zelta: cannot write .temp.zelta: Is a directory\n");
}

}  // namespace
