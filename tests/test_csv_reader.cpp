// Dataset::readCSV: headers, column typing, categorical state numbering,
// missing values, line ends, and the refusals of damaged files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "dbnDataset.h"
#include "test_util.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using Names = std::vector<std::string>;
using Ints = std::vector<int>;

// Compared character for character, including the spaces before some line ends.
const std::string kCorrupted =
    "Corrupted file.\n"
    "Possible solutions:\n"
    "1) file has missing values? \n"
    "Replace the missing value by null if a column is a categorical variable, or replace it by "
    "-999999999 if the column is numeric. \n"
    "2) file has hidden control characters?\n"
    "Load csv file into excel and save it again. Or load csv using emacs and remove these "
    "characters.\n";

// Each test gets its own directory and Dataset. Within a test, load may be called repeatedly,
// since each read replaces what the one before it left.
class CsvReader : public testing::Test {
protected:
    zt::ScratchDir dir;
    Dataset d;

    // Loads `content` from a file and returns what the reader printed.
    std::string load(const std::string& content, int header) {
        // Only inputs that the reader accepts can go through here: a refusal ends the process, so
        // the refusals further down run in a child process instead.
        zt::writeFile("in.csv", content);
        CaptureStdout();
        d.readCSV("in.csv", header);
        return GetCapturedStdout();
    }
    // The values lie in one flat array, case after case: with 3 variables, case 1 of variable 2 is
    // at 1 * 3 + 2 = 5. The index uses the current nNodes, so it stays right after a reload with
    // another width.
    float at(long c, long v) const { return d.data[c * d.nNodes + v]; }
    std::vector<float> column(long v) const {
        std::vector<float> out;
        for (long c = 0; c < d.nCases; c++) out.push_back(at(c, v));
        return out;
    }
};

TEST_F(CsvReader, HeaderlessNumericTable) {
    std::string text;
    // The lines run from "1,10.5,1" to "20,200.5,0". Halves and small whole numbers are exact in
    // single precision, so the values can be compared with plain equality.
    for (int i = 1; i <= 20; i++)
        text += std::to_string(i) + "," + std::to_string(i * 10) + ".5," + std::to_string(i % 2) + "\n";
    EXPECT_EQ(load(text, 0), "no header\n20 cases, 3 variables\n");
    EXPECT_EQ(d.nNodes, 3);
    EXPECT_EQ(d.nCases, 20);
    EXPECT_EQ(d.nodeNames, (Names{"n0", "n1", "n2"}));
    // A size of -1 marks a numeric column; a categorical column holds its number of states here.
    // The target defaults to the last column, 3 - 1 = 2.
    EXPECT_EQ(d.ns, (Ints{-1, -1, -1}));
    EXPECT_EQ(d.targetVar, 2);
    EXPECT_TRUE(d.stateMaps.empty());
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(at(i, 0), (float)(i + 1));
        EXPECT_EQ(at(i, 1), (float)((i + 1) * 10) + 0.5f);
        EXPECT_EQ(at(i, 2), (float)((i + 1) % 2));
    }
}

TEST_F(CsvReader, HeaderNamesCategoricalAndMissingNumeric) {
    EXPECT_EQ(load("id,group,score\n1,patient,3.5\n2,control, \n", 1),
              "with header\n2 cases, 3 variables\n");
    EXPECT_EQ(d.nodeNames, (Names{"id", "group", "score"}));
    // The two distinct texts of the group column give it size 2. States are numbered by sorted
    // text and not by first appearance, so "control" is 0 although "patient" is read first.
    EXPECT_EQ(d.ns, (Ints{-1, 2, -1}));
    ASSERT_EQ(d.stateMaps.size(), 2u);
    EXPECT_EQ(d.stateMaps[0].node, 1);
    EXPECT_EQ(d.stateMaps[0].state, 0);
    EXPECT_EQ(d.stateMaps[0].rawValue, "control");
    EXPECT_EQ(d.stateMaps[0].transformedValue, 0);
    EXPECT_EQ(d.stateMaps[1].node, 1);
    EXPECT_EQ(d.stateMaps[1].state, 1);
    EXPECT_EQ(d.stateMaps[1].rawValue, "patient");
    EXPECT_EQ(d.stateMaps[1].transformedValue, 1);
    EXPECT_EQ(column(1), (std::vector<float>{1, 0}));
    // The blank score becomes the missing value -999999999. Floats of this size are 64 apart, so
    // it is stored as -1e9, which is what has to be compared.
    EXPECT_EQ(column(2), (std::vector<float>{3.5f, -1e9f}));
}

TEST_F(CsvReader, NullAndEmptyCategoricalCellsAreMissingWithTheirOwnRank) {
    // The three texts differ only in how the missing cell is written: the word null, nothing, or
    // blanks. All must load alike.
    for (const char* text : {"b,1\nnull,2\na,3\n", "b,1\n,2\na,3\n", "b,1\n  ,2\na,3\n"}) {
        load(text, 0);
        // The missing entry counts as a state, so a, b and null make 3. Its rank 2 is used only in
        // the map: the cell itself holds the missing value, while b and a hold 1 and 0.
        EXPECT_EQ(d.ns, (Ints{3, -1})) << text;
        ASSERT_EQ(d.stateMaps.size(), 3u);
        EXPECT_EQ(d.stateMaps[0].rawValue, "a");
        EXPECT_EQ(d.stateMaps[1].rawValue, "b");
        EXPECT_EQ(d.stateMaps[2].rawValue, "null");
        EXPECT_EQ(d.stateMaps[2].state, 2);
        EXPECT_EQ(d.stateMaps[2].transformedValue, -999999999);
        EXPECT_EQ(column(0), (std::vector<float>{1, -1e9f, 0})) << text;
    }
}

TEST_F(CsvReader, StateMapsGroupedByColumnInByteOrder) {
    // the minus sign makes the first column categorical; "B" sorts before "a"
    load("-5,x,a\n10,7,B\n3,x,a\n", 0);
    // As text, "-5" sorts before "10" and "10" before "3", since the bytes of '-', '1' and '3'
    // ascend. The cells of the first column therefore become 0, 1, 2 in file order, whatever their
    // numeric order.
    EXPECT_EQ(d.ns, (Ints{3, 2, 2}));
    std::vector<std::string> seen;
    for (const stateMap& m : d.stateMaps)
        seen.push_back(std::to_string(m.node) + ":" + std::to_string(m.state) + ":" + m.rawValue);
    // Each entry reads node:state:raw value. The list runs through the columns in order and
    // through the sorted states within each.
    EXPECT_EQ(seen, (Names{"0:0:-5", "0:1:10", "0:2:3", "1:0:7", "1:1:x", "2:0:B", "2:1:a"}));
    EXPECT_EQ(column(0), (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(column(1), (std::vector<float>{1, 0, 1}));
    CaptureStdout();
    d.viewStateMapping();
    std::string mapping = GetCapturedStdout();
    // The first block is 65 characters long, so a cut at 70 also checks that the next block
    // follows at once with its row of stars.
    EXPECT_EQ(mapping.substr(0, 70),
              "************\nnode 0\nstate 0\nraw value = -5, transformed value =0\n*****");
}

TEST_F(CsvReader, ColumnTypedByItsFirstCase) {
    // empty first case: numeric; explicit -999999999 is the missing value;
    // a text starting with a number reads as that number
    load(",1\n-999999999,2\n3.5kg,3\n-2.9,4\n", 0);
    // Only the first case decides the type. The minus signs in later cases leave the column
    // numeric, whereas a first case of "-5" makes a column categorical.
    EXPECT_EQ(d.ns, (Ints{-1, -1}));
    EXPECT_EQ(column(0), (std::vector<float>{-1e9f, -1e9f, 3.5f, -2.9f}));
    // a plain decimal first case with one point, a point elsewhere
    load("5.,x\n.25,y\n", 0);
    EXPECT_EQ(column(0), (std::vector<float>{5.0f, 0.25f}));
    // an exponent makes the column categorical
    load("1e5\n2\n", 0);
    // Both cells are now texts, "1e5" and "2", hence two states.
    EXPECT_EQ(d.ns, (Ints{2}));
}

TEST_F(CsvReader, FieldSplittingEmptyFieldsAndTrailingComma) {
    EXPECT_EQ(load("a,,b\n", 0), "no header\n1 cases, 3 variables\n");
    EXPECT_EQ(d.ns, (Ints{1, -1, 1}));  // the empty middle text is numeric and missing
    EXPECT_EQ(at(0, 1), -1e9f);
    // Nothing follows the last comma, so no third field is made; the empty text between two commas
    // above does count as one.
    EXPECT_EQ(load("a,b,\n", 0), "no header\n1 cases, 2 variables\n");
    // quotes are not special: a quoted comma still separates
    EXPECT_EQ(load("\"a,b\",c\n", 0), "no header\n1 cases, 3 variables\n");
    // Each of the three columns has a single case and so one state. The quotation marks stay in
    // the raw values.
    ASSERT_EQ(d.stateMaps.size(), 3u);
    EXPECT_EQ(d.stateMaps[0].rawValue, "\"a");
    EXPECT_EQ(d.stateMaps[1].rawValue, "b\"");
}

TEST_F(CsvReader, CarriageReturnLineEnds) {
    // CR LF: the carriage return is trimmed away with the other white space
    EXPECT_EQ(load(" id , group\r\n1,a\r\n2,b\r\n", 1), "with header\n2 cases, 2 variables\n");
    EXPECT_EQ(d.nodeNames, (Names{"id", "group"}));
    EXPECT_EQ(column(0), (std::vector<float>{1, 2}));
    // Had the carriage return been kept, the raw value would be "b\r".
    EXPECT_EQ(d.stateMaps[1].rawValue, "b");
    // a trailing comma before CR LF leaves a field (the CR) that trims to empty
    load("1,2,\r\n", 0);
    // The same trailing comma made no field before a bare line feed; here the carriage return
    // after it is a character, so there is a third field.
    EXPECT_EQ(d.nNodes, 3);
    EXPECT_EQ(at(0, 2), -1e9f);
    // CR alone does not end a line: the file is one case
    EXPECT_EQ(load("1,2\r3,4\r", 0), "no header\n1 cases, 3 variables\n");
    // The fields are "1", "2\r3" and "4\r". The last trims to 4 and is numeric, but trimming does
    // not reach the carriage return inside the middle one, which makes that column categorical
    // with one state.
    EXPECT_EQ(d.ns, (Ints{-1, 1, -1}));
    EXPECT_EQ(d.stateMaps[0].rawValue, "2\r3");
}

TEST_F(CsvReader, ReplacesTheWholeContent) {
    // The old content is set so that leftovers would show: a map entry for node 4, which a
    // two-column table does not have, and a target of 0 where the default is 1.
    d.setSize(5, 5);
    d.stateMaps.push_back({4, 0, "old", 0});
    d.setTargetVar(0);
    load("1,x\n", 0);
    EXPECT_EQ(d.nNodes, 2);
    EXPECT_EQ(d.nCases, 1);
    EXPECT_EQ(d.targetVar, 1);
    ASSERT_EQ(d.stateMaps.size(), 1u);
    EXPECT_EQ(d.stateMaps[0].rawValue, "x");
}

// Damaged inputs: every one must end the program with its message and status.
TEST(CsvReaderRefusals, DamagedInputs) {
    // The expected output is the whole of standard output. It includes the counts printed before a
    // refusal, so it also fixes how far the reader gets before it stops.
    struct Case {
        const char* what;
        const char* content;  // nullptr: no file at all
        int header;
        std::string out;
    };
    const Case cases[] = {
        {"no file", nullptr, 0, ""},
        {"second line one field short", "1,2,3\n4,5\n", 0,
         "no header\n2 cases, 3 variables\n" + kCorrupted},
        {"file ends in an empty line", "1,2\n3,4\n\n", 0,
         "no header\n3 cases, 2 variables\n" + kCorrupted},
        {"blank line inside", "h1,h2\n1,2\n\n3,4\n", 1,
         "with header\n3 cases, 2 variables\n" + kCorrupted},
        {"line ending in a comma", "1,2,3\n4,5,\n", 0,
         "no header\n2 cases, 3 variables\n" + kCorrupted},
        {"long and short lines that balance", "1,2\n3,4,5\n6\n", 0,
         "no header\n3 cases, 2 variables\n" + kCorrupted},
        {"header longer than the cases", "a,b,c\n1,2\n", 1,
         "with header\n1 cases, 3 variables\n" + kCorrupted},
        {"blank lines only", "\n\n", 0, "no header\n2 cases, 0 variables\n" + kCorrupted},
        {"header only", "id,score\n", 1,
         "with header\n0 cases, 2 variables\nError: the CSV file has no case\n"},
        {"empty file", "", 0, "no header\n0 cases, 0 variables\nError: the CSV file has no case\n"},
        {"empty file read with header", "", 1,
         "with header\n0 cases, 0 variables\nError: the CSV file has no case\n"},
        {"letters in a numeric column", "1,2\nabc,3\n", 0,
         "no header\n2 cases, 2 variables\nError: line 2, column 1: \"abc\" is not a number\n"},
        {"trimmed text, line counted with the header", "a,b\n1,2\n4, x \n", 1,
         "with header\n2 cases, 2 variables\nError: line 3, column 2: \"x\" is not a number\n"},
        {"first failure by column, then case", "1,2\n3,x\ny,4\n", 0,
         "no header\n3 cases, 2 variables\nError: line 3, column 1: \"y\" is not a number\n"},
        {"lone full stop passes the type test but is no number", ".\n", 0,
         "no header\n1 cases, 1 variables\nError: line 1, column 1: \".\" is not a number\n"},
        {"sign without digits", "1\n+\n", 0,
         "no header\n2 cases, 1 variables\nError: line 2, column 1: \"+\" is not a number\n"},
        {"number beyond single precision", "1\n1e50\n", 0,
         "no header\n2 cases, 1 variables\nError: line 2, column 1: \"1e50\" is not a number\n"},
    };
    for (const Case& c : cases) {
        // A new directory for each case keeps one case's in.csv from being read by another.
        zt::ScratchDir dir;
        if (c.content) zt::writeFile("in.csv", c.content);
        int header = c.header;
        // readCSV ends the process on these inputs, which would stop the whole test program if it
        // were called directly.
        auto r = zt_child::runInChild([header] {
            Dataset d;
            d.readCSV("in.csv", header);
        });
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        // The reader reports its refusals on standard output, so standard error stays empty.
        EXPECT_EQ(r.err, "") << c.what;
    }
}

}  // namespace
