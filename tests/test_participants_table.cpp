// Participants tables (RFC 4180 records, column lookup, numbers in cells)
// and `zelta init`, which turns such a table into a study file list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "participantsTable.h"
#include "test_util.h"

namespace {

using Records = std::vector<std::vector<std::string>>;

struct ParseCase {
    const char* name;
    std::string text;
    char delimiter;
    Records records;
    // For each record, the line it starts on, counted from 1. This differs from the record's index
    // once a field holds a line break or a blank line is skipped.
    std::vector<long> lines;
};

TEST(ParticipantsTable, SplitsRecordsAsSpreadsheetsWriteThem) {
    const std::vector<ParseCase> cases{
        {"plain LF", "a,b\n1,2\n", ',', {{"a", "b"}, {"1", "2"}}, {1, 2}},
        {"CRLF and no final line end", "a,b\r\n1,2", ',', {{"a", "b"}, {"1", "2"}}, {1, 2}},
        {"quoted delimiter, doubled quote, empty cells", "a,b,c\n\"x, y\",\"say \"\"hi\"\"\",\n", ',',
         {{"a", "b", "c"}, {"x, y", "say \"hi\"", ""}}, {1, 2}},
        {"line break inside quotes", "a\tb\n\"two\nlines\"\t3\nz\t4\n", '\t',
         {{"a", "b"}, {"two\nlines", "3"}, {"z", "4"}}, {1, 2, 4}},
        {"byte order mark and blank lines", "\xEF\xBB\xBF" "id\n\n7\n\n", ',', {{"id"}, {"7"}}, {1, 3}},
        {"quoted empty field is a record", "h\n\"\"\n", ',', {{"h"}, {""}}, {1, 2}},
        {"a quote inside an unquoted field is text", "h\n5\"x\n", ',', {{"h"}, {"5\"x"}}, {1, 2}},
    };
    for (const auto& c : cases) {
        Records records;
        std::vector<long> lines;
        std::string error;
        ASSERT_TRUE(parse_delimited(c.text, c.delimiter, records, lines, error)) << c.name << ": " << error;
        EXPECT_EQ(records, c.records) << c.name;
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

TEST(ParticipantsTable, RefusesBrokenQuotingAndRaggedRowsNamingTheLine) {
    Records records;
    std::vector<long> lines;
    std::string error;
    // The message names the line where the quote was opened, not the end of the text where the
    // parser noticed.
    EXPECT_FALSE(parse_delimited("a\n\"open\n", ',', records, lines, error));
    EXPECT_EQ(error, "a quoted field opened on line 2 is not closed");
    EXPECT_FALSE(parse_delimited("a,b\n\"x\"y,2\n", ',', records, lines, error));
    EXPECT_EQ(error, "line 2 holds text after a closing quote");

    zt::ScratchDir dir;
    ParticipantsTable t;
    // A delimiter of 0 leaves the choice to the file's extension: tab for .tsv here, while .txt
    // settles nothing and is refused with a pointer to --delimiter.
    zt::writeFile("p.tsv", "id\tscore\n1\t2\n3\n");
    EXPECT_FALSE(read_participants_table("p.tsv", 0, t, error));
    EXPECT_EQ(error, "the table p.tsv: line 3 has 1 fields, the header 2 (delimiter: tab)");
    zt::writeFile("p.txt", "id\tscore\n");
    EXPECT_FALSE(read_participants_table("p.txt", 0, t, error));
    EXPECT_NE(error.find("--delimiter"), std::string::npos) << error;
    // Only the exact repeat of 'score' is a duplicate; 'ID2' beside 'id' is a different name.
    zt::writeFile("dup.csv", "id,score,ID2,score\n");
    EXPECT_FALSE(read_participants_table("dup.csv", 0, t, error));
    EXPECT_EQ(error, "the table dup.csv names the column 'score' twice");
    EXPECT_FALSE(read_participants_table("absent.csv", 0, t, error));
    EXPECT_EQ(error, "cannot open the table absent.csv");
    // a semicolon file read with the delimiter given
    zt::writeFile("p.txt", "id;score\n1;2,5\n");
    ASSERT_TRUE(read_participants_table("p.txt", delimiter_from_text("semicolon"), t, error)) << error;
    // With the semicolon as delimiter the comma is plain text, so "2,5" stays one cell. Whether it
    // is a number is only decided when the cell is read as one.
    EXPECT_EQ(t.rows, (Records{{"1", "2,5"}}));
}

TEST(ParticipantsTable, FindsColumnsAndReadsNumbersWithClearErrors) {
    zt::ScratchDir dir;
    // The table keeps its cells and names as written, blanks included, which is why the messages
    // below quote ' Score '. Blanks are ignored only when a column is looked up or a number is
    // read.
    zt::writeFile("p.csv", "participant_id, Score ,age\nsub-1, 3.25 ,NA\nsub-2,\"3,5\",0x10\nsub-3,1e-2,inf\n");
    ParticipantsTable t;
    std::string error;
    ASSERT_TRUE(read_participants_table("p.csv", 0, t, error)) << error;
    EXPECT_EQ(column_index(t, "participant_id"), 0);
    EXPECT_EQ(column_index(t, "score"), 1);  // blanks and case aside
    // Unlike column_index, find_column explains a miss and lists the names that the table does
    // have.
    int index = 0;
    EXPECT_FALSE(find_column(t, "UPDRS", index, error));
    EXPECT_EQ(error, "the table p.csv has no column 'UPDRS'; its columns: 'participant_id', ' Score ', 'age'");

    double v = 0;
    EXPECT_TRUE(number_in_cell(t, 0, 1, v, error));
    // Exact comparison works: 3.25 has an exact binary form, and 1e-2 below must give the same
    // double as the literal 0.01.
    EXPECT_EQ(v, 3.25);
    EXPECT_TRUE(number_in_cell(t, 2, 1, v, error));
    EXPECT_EQ(v, 0.01);
    EXPECT_FALSE(number_in_cell(t, 0, 2, v, error));
    EXPECT_EQ(error, "p.csv, row 1 (line 2), column 'age': no value");
    EXPECT_FALSE(number_in_cell(t, 1, 1, v, error));
    EXPECT_EQ(error, "p.csv, row 2 (line 3), column ' Score ': '3,5' is not a number (the decimal mark must be a point)");
    // strtod alone would take 0x10 as 16 and would accept inf, so both need a refusal of their
    // own.
    EXPECT_FALSE(number_in_cell(t, 1, 2, v, error));  // hexadecimal
    EXPECT_FALSE(number_in_cell(t, 2, 2, v, error));  // infinite
    EXPECT_EQ(error, "p.csv, row 3 (line 4), column 'age': 'inf' is not a number");

    for (const char* m : {"", "  ", "NA", "N/A", "n/a", "NaN"}) EXPECT_TRUE(is_missing_value(m)) << m;
    for (const char* m : {"0", "NAN?", "none"}) EXPECT_FALSE(is_missing_value(m)) << m;
}

// ---- zelta init ----------------------------------------------------------------

// Six subjects' images in images/, and a table written by Python's csv
// module (as pandas and spreadsheets quote): quoted fields, an empty image
// cell, a score with decimals, a note holding a line break.
void writeImagesAndTable() {
    std::vector<zt::Subject> subjects;
    // Voxel 0 is 1 in the odd images s1, s3 and s5, voxel 1 is 1 in all, voxel 2 in none. The
    // voxelwise check below depends on this pattern.
    for (int k = 0; k < 6; ++k) subjects.push_back({{static_cast<unsigned char>(k % 2), 1, 0}, 0});
    zt::writeStudy(3, 1, 1, subjects);  // s0.nii ... s5.nii and a list we do not use
    // The images go beside the table, because a cell such as images/s0.nii is resolved from the
    // table's directory, data/, and not from the working directory.
    std::system("mkdir -p data/images && mv s*.nii data/images/ && rm zelta.prj.filelist");
    const std::string script = R"PY(
import csv
rows = [
    ["sub-01", "images/s0.nii", "12.5", "first, of all"],
    ["sub-02", "images/s1.nii", "3.25", 'said "no"'],
    ["sub-03", "", "7", ""],
    ["sub-04", "images/s3.nii", "20.0", "two\nlines"],
    ["sub-05", "images/s4.nii", "9.75", ""],
    ["sub-06", "images/s5.nii", "11", ""],
]
with open("data/participants.csv", "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["participant_id", "lesion map", "UPDRS score", "note"])
    w.writerows(rows)
)PY";
    zt::writeFile("make_table.py", script);
    // A failing ASSERT leaves only this helper; the calling test runs on without a table.
    ASSERT_EQ(std::system("/usr/bin/python3 make_table.py"), 0);
}

// Neither a coding nor --skip-missing is included, so each test appends the choice it is about.
const std::vector<std::string> kInitArgs{"init", "study", "--table", "data/participants.csv",
                                         "--image", "lesion map", "--score", "UPDRS score",
                                         "--id", "participant_id"};

// args is a copy, so the shared kInitArgs stays unchanged between tests.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(InitCommand, RefusesRowsWithoutImageUnlessTold) {
    zt::ScratchDir dir;
    writeImagesAndTable();
    auto r = zt::runProgram("cli/zelta", with(kInitArgs, {"--median-split"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // sub-03 has an id and a score, so the empty image cell is the only reason for the refusal.
    // The list must not exist afterwards, even though five rows were complete.
    EXPECT_EQ(r.err,
              "zelta: init: data/participants.csv, row 3 (line 4) (id sub-03): no image\n"
              "zelta: init: 1 of 6 rows lack an id, an image or a score; nothing written (fix them, "
              "or give --skip-missing to leave them out)\n");
    EXPECT_FALSE(zt::fileExists("study/zelta.prj.filelist"));
}

TEST(InitCommand, MedianSplitRoundTripsThroughTheLoader) {
    zt::ScratchDir dir;
    writeImagesAndTable();
    auto r = zt::runProgram("cli/zelta", with(kInitArgs, {"--median-split", "--skip-missing"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // scores used: 12.5 3.25 20.0 9.75 11 -> sorted 3.25 9.75 11 12.5 20, median 11
    EXPECT_NE(r.err.find("left out data/participants.csv, row 3 (line 4) (id sub-03): no image"),
              std::string::npos) << r.err;
    // The comparison is strict: sub-06 has exactly the median, 11, and gets 0. The left-out row's
    // score of 7 must not enter the median; with it the median would be 10.375 and sub-06 would
    // get 1.
    EXPECT_NE(r.err.find("fv: 1 where score > 11 (the median), else 0 (median-split): 2 with fv 1, "
                         "3 with fv 0"), std::string::npos) << r.err;
    // sub-0N ids are subjects N, as zelta voxelwise --scores reads them
    EXPECT_EQ(zt::readFile("study/zelta.prj.filelist"),
              "subjects 5\nnodes 4\nlattice 3 1 1\nid file fv\n"
              "1 ../data/images/s0.nii 1\n2 ../data/images/s1.nii 0\n4 ../data/images/s3.nii 1\n"
              "5 ../data/images/s4.nii 0\n6 ../data/images/s5.nii 0\n");
    // Holds the ids and scores as the table spells them ("sub-01", "20.0") beside the numeric id
    // used in the list.
    EXPECT_EQ(zt::readFile("study/participants_fv.tsv"),
              "id\timage\tscore\tfv\tlist_id\n"
              "sub-01\t../data/images/s0.nii\t12.5\t1\t1\n"
              "sub-02\t../data/images/s1.nii\t3.25\t0\t2\n"
              "sub-04\t../data/images/s3.nii\t20.0\t1\t4\n"
              "sub-05\t../data/images/s4.nii\t9.75\t0\t5\n"
              "sub-06\t../data/images/s5.nii\t11\t0\t6\n");
    const std::string json = zt::readFile("study/participants_fv.json");
    EXPECT_NE(json.find("\"Coding\": \"median-split\", \"Threshold\": 11, \"Counts\": {\"0\": 3, \"1\": 2}"),
              std::string::npos) << json;

    // -C makes study/ the working directory, from which the ../data paths of the list resolve.
    auto study = zt::runProgram("cli/zelta", {"-C", "study", "study"});
    EXPECT_EQ(study.status, 0) << study.err;
    EXPECT_NE(study.out.find("subject 6, file=../data/images/s5.nii, fv=0\n"), std::string::npos);

    // The same table as the voxelwise scores gives every subject its own
    // row's score. Voxel 0 is lesioned in s1, s3, s5: Welch's t of
    // {3.25, 20.0, 11} against {12.5, 9.75} is 0.0579701 (a list numbered
    // 1..5 would give sub-04's row's 7 to s3 and t = -2.28362).
    auto vw = zt::runProgram("cli/zelta", {"-C", "study", "voxelwise", "--scores", "../data/participants.csv",
                                           "--id-column", "participant_id", "--score-column", "UPDRS score",
                                           "--n", "10"});
    ASSERT_EQ(vw.status, 0) << vw.err;
    // The table still has the row of sub-03, which belongs to no subject of the list. That must
    // not count as a subject without a score.
    EXPECT_NE(vw.out.find("subjects\t5\nsubjects_without_score\t0\n"), std::string::npos) << vw.out;
    // Voxels 1 and 2 are the same in all images, so voxel 0 is the only one that splits the
    // subjects into two groups, and the maximum is its statistic.
    EXPECT_NE(vw.out.find("max_statistic\t0.0579701\n"), std::string::npos) << vw.out;

    // an existing list stays unless --force
    r = zt::runProgram("cli/zelta", with(kInitArgs, {"--threshold", "10", "--skip-missing"}));
    // --skip-missing is given again so that the row without an image cannot be the reason; what is
    // left is the list written by the first init of this test.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("study/zelta.prj.filelist exists; give --force to replace it"), std::string::npos);
}

TEST(InitCommand, ThresholdNumericIdsAndTabs) {
    zt::ScratchDir dir;
    writeImagesAndTable();
    // the same subjects as TSV with numeric ids, an absolute image path and
    // a score written as a whole number
    const std::string abs = dir.path() + "/data/images/s1.nii";
    // The score 2.5 equals the threshold used below and must be coded 0, while 10 is coded 1.
    zt::writeFile("data/p.tsv", "subject\tscore\timage\n17\t2.5\timages/s0.nii\n4\t10\t" + abs + "\n");
    auto r = zt::runProgram("cli/zelta", {"init", "data/study", "--table", "data/p.tsv", "--image", "image",
                                          "--score", "score", "--id", "subject", "--threshold", "2.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("fv: 1 where score > 2.5, else 0 (threshold): 1 with fv 1, 1 with fv 0"),
              std::string::npos) << r.err;
    // The ids 17 and 4 are kept, in the order of the table. The absolute path comes out relative
    // to data/study, just like the path that was relative to the table.
    EXPECT_EQ(zt::readFile("data/study/zelta.prj.filelist"),
              "subjects 2\nnodes 4\nlattice 3 1 1\nid file fv\n17 ../images/s0.nii 0\n4 ../images/s1.nii 1\n");

    // the refusals name the file, the row and the column
    zt::writeFile("data/bad.tsv", "subject\tscore\timage\n1\tmild\timages/s0.nii\n");
    // Without --id the command still gets as far as the scores, and the message names the row by
    // number alone.
    r = zt::runProgram("cli/zelta", {"init", "s2", "--table", "data/bad.tsv", "--image", "image", "--score",
                                     "score", "--median-split"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zelta: init: data/bad.tsv, row 1 (line 2), column 'score': 'mild' is not a number\n");
    // without a coding, the scores must be states already
    r = zt::runProgram("cli/zelta", {"init", "s3", "--table", "data/p.tsv", "--image", "image", "--score",
                                     "score"});
    EXPECT_EQ(r.status, 1);
    // 2.5 and 10 are not states, and init asks for a coding instead of truncating them.
    EXPECT_NE(r.err.find("give --threshold T or --median-split"), std::string::npos) << r.err;
    // --threshold and --median-split exclude each other: a usage error
    r = zt::runProgram("cli/zelta", {"init", "s4", "--table", "data/p.tsv", "--image", "image", "--score",
                                     "score", "--threshold", "1", "--median-split"});
    // Status 2 marks a wrong command line and comes with the usage text; the refusals of the data
    // above end with 1.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Usage: zelta init [OPTIONS] DIR"), std::string::npos) << r.err;
}

}  // namespace
