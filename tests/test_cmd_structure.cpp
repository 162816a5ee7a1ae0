// zelta structure: reads the region-state table, learns and trains a
// network, writes structure.zelta and structure.xdsl; refuses bad tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbnBN.h"
#include "dbnSamples.h"
#include "test_util.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// rows of states, one per node (regions, then the fv), one column per subject
std::string table(const std::vector<std::vector<int>>& rows) {
    // The header takes the subject count from the first row, and an empty table gets 0. Each state
    // is followed by a space, so a row ends in a space before its line end; the four rows of
    // sampleRows give "4 16" and then lines of 16 states.
    std::string t = std::to_string(rows.size()) + " " + std::to_string(rows.empty() ? 0 : rows[0].size()) + "\n";
    for (const auto& r : rows) {
        for (int v : r) t += std::to_string(v) + " ";
        t += "\n";
    }
    return t;
}

// The same flow in-process: matrix, search, training, files written under
// the given names; returns the search's transcript.
std::string expectedRun(const std::vector<std::vector<int>>& rows, const std::vector<int>& ns,
                        const std::string& bnt, const std::string& xdsl) {
    Samples s(static_cast<long>(rows.size()), static_cast<long>(rows[0].size()));
    // setPoint receives the digit character and not the number, so the conversion holds only for
    // states 0 to 9; a state of 10 would become ':'.
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c) s.setPoint(static_cast<char>('0' + rows[r][c]), r, c);
    s.setNs(ns);
    BN bn;
    // Only the search runs under capture. Comparing this text with the program's whole standard
    // output therefore also checks that its training and writing steps print nothing there.
    CaptureStdout();
    struct_learning(bn, s);
    std::string out = GetCapturedStdout();
    bn.getSuffStat(s);
    bn.paramLearning(s);
    bn.toFileBNT(bnt.c_str());
    bn.toFileXDSL(xdsl.c_str());
    return out;
}

// region 1 copies the fv, region 2 has three states, region 3 is all zero
std::vector<std::vector<int>> sampleRows() {
    std::vector<std::vector<int>> rows(4);
    // With 16 subjects the fv alternates 0, 1 and the second row cycles 0, 1, 2, so subject 5 gets
    // the column 1, 2, 0, 1. The first and last rows are equal, which gives the search one certain
    // dependence to find.
    for (int c = 0; c < 16; ++c) {
        int fv = c % 2;
        rows[0].push_back(fv);
        rows[1].push_back(c % 3);
        rows[2].push_back(0);
        rows[3].push_back(fv);
    }
    return rows;
}

}  // namespace

TEST(CmdStructure, LearnsTrainsAndWritesBothFiles) {
    zt::ScratchDir dir;
    auto rows = sampleRows();
    zt::writeFile("roi_output_data.txt", table(rows));
    // node sizes: 1 + largest state, at least 2
    std::string trace = expectedRun(rows, {2, 3, 2, 2}, "want.zelta", "want.xdsl");
    // No --table is given, so the command must find roi_output_data.txt by itself. It must also
    // work out the sizes passed by hand above: the row of zeros would give 1 + 0 and is raised to
    // 2.
    zt::RunResult r = zt::runProgram("cli/zelta", {"structure"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, trace);
    // Messages appear on standard error even when the run succeeds, which keeps standard output
    // equal to the transcript.
    EXPECT_NE(r.err.find("zelta: "), std::string::npos);
    EXPECT_EQ(zt::readFile("structure.zelta"), zt::readFile("want.zelta"));
    EXPECT_EQ(zt::readFile("structure.xdsl"), zt::readFile("want.xdsl"));
    // the sizes line and the fv's parent: region 1 (node 0)
    std::string bnt = zt::readFile("structure.zelta");
    // The first line end is at index 1, so searching from index 2 finds the end of the second line
    // and the cut keeps exactly two lines.
    EXPECT_EQ(bnt.substr(0, bnt.find('\n', 2) + 1), "4\n2 3 2 2 \n");
    BN back;
    ASSERT_TRUE(back.readFile("structure.zelta"));
    // Nodes count from 0 in the graph but from 1 in the transcript, so the arc 0 to 3 is the one
    // printed as "Add 1 --> 4".
    EXPECT_EQ(back.dag.get(0, 3), 1);
    EXPECT_NE(trace.find("Add 1 --> 4"), std::string::npos);
}

TEST(CmdStructure, TableOptionNamesTheInput) {
    zt::ScratchDir dir;
    auto rows = sampleRows();
    zt::writeFile("mine.txt", table(rows));
    // The test writes no roi_output_data.txt, so success shows that the named file was read.
    zt::RunResult r = zt::runProgram("cli/zelta", {"structure", "--table", "mine.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(zt::fileExists("structure.zelta"));
    EXPECT_TRUE(zt::fileExists("structure.xdsl"));
}

TEST(CmdStructure, BadTablesEndWithStatusOneAndWriteNothing) {
    zt::ScratchDir dir;
    struct Case {
        const char* what;
        std::string content;
        std::string message;
    };
    // The messages are searched for as parts of the error text and count rows from 1. In "one
    // count" the numbers of the next line must not complete the header, and "short row" declares 3
    // subjects but gives row 1 only two states.
    std::vector<Case> cases = {
        {"empty", "", "does not start with the row and subject counts"},
        {"one count", "2\n0 1\n1 0\n", "does not start with the row and subject counts"},
        {"word in header", "2 x\n", "does not start with the row and subject counts"},
        {"no subjects", "2 0\n\n\n", "declares 2 rows of 0 subjects"},
        {"rows missing", "3 2\n0 1 \n1 0 \n", "holds 2 rows, expected 3"},
        {"short row", "2 3\n0 1 \n1 0 1 \n", "row 1 of the region-state table roi_output_data.txt does not hold 3 whole numbers"},
        {"word in row", "2 2\n0 a \n1 0 \n", "row 1 of the region-state table roi_output_data.txt does not hold 2 whole numbers"},
        {"state too large", "2 2\n0 10 \n1 0 \n", "holds the state 10"},
        {"negative state", "2 2\n0 1 \n-1 0 \n", "row 2 of the region-state table roi_output_data.txt holds the state -1"},
        {"extra row", "2 2\n0 1 \n1 0 \n1 1 \n", "holds more than 2 rows"},
    };
    for (const auto& c : cases) {
        zt::writeFile("roi_output_data.txt", c.content);
        zt::RunResult r = zt::runProgram("cli/zelta", {"structure"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_NE(r.err.find("zelta: "), std::string::npos) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        // The directory is shared by all the cases, so an output file written by one case would
        // also fail those after it; the first label reported is the one to look at.
        EXPECT_FALSE(zt::fileExists("structure.zelta")) << c.what;
        EXPECT_FALSE(zt::fileExists("structure.xdsl")) << c.what;
    }
    zt::RunResult r = zt::runProgram("cli/zelta", {"structure", "--table", "absent.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zelta: cannot open the region-state table absent.txt\n");
    EXPECT_FALSE(zt::fileExists("structure.zelta"));
}

TEST(CmdStructure, TrailingBlankLinesAreAccepted) {
    zt::ScratchDir dir;
    zt::writeFile("roi_output_data.txt", "2 4\n0 1 1 0 \n0 1 1 0 \n\n\n");
    zt::RunResult r = zt::runProgram("cli/zelta", {"structure"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The 13 characters cover the node count, the sizes line, the "0 " line and the start of the
    // line after it. Blank lines after the last row do not count as extra rows, unlike a further
    // line with states.
    EXPECT_EQ(zt::readFile("structure.zelta").substr(0, 13), "2\n2 2 \n0 \n1 0");
}
