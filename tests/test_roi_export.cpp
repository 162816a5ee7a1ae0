// Region states per subject ("roi_output_data.txt") and the text exports.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "checkedFile.h"
#include "dbnSamples.h"
#include "test_util.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// A study over a lattice of records[i].size()-1 x 1 x 1: record i holds the
// subject's voxel states followed by its fv.
void study(Samples& s, const std::vector<std::string>& records) {
    // The first record sets the node count for the whole matrix, so the records of one study must
    // have equal length. "11000" gives m = 5: four voxels at nodes 0 to 3 and the fv at node 4,
    // just past the lattice of 4 x 1 x 1.
    long m = static_cast<long>(records.at(0).size());
    s.setSize(m, static_cast<long>(records.size()));
    s.setXYZSiz({static_cast<int>(m - 1), 1, 1});
    for (size_t i = 0; i < records.size(); ++i)
        s.setOneSamp(const_cast<char*>(records[i].data()), static_cast<long>(i));
}

}  // namespace

// voting() gives one minus the sum of the region's states over its voxel count. Subject 1 has 1,
// 0, 0, 0, so 1 - 1/4 = 0.75. The states 2, 2, 0, 0 of subject 3 sum to 4 and give 0 although two
// voxels are 0, so the share holds as named only for states 0 and 1.
TEST(RoiExport, VotingIsTheShareOfStateZero) {
    Samples s;
    study(s, {"11000", "10000", "11100", "22000"});
    std::vector<int> region = {0, 1, 2, 3};
    EXPECT_DOUBLE_EQ(s.voting(0, region), 0.5);
    EXPECT_DOUBLE_EQ(s.voting(1, region), 0.75);
    EXPECT_DOUBLE_EQ(s.voting(2, region), 0.25);
    EXPECT_DOUBLE_EQ(s.voting(3, region), 0.0);   // state sum equals the voxel count
    EXPECT_DOUBLE_EQ(s.voting(0, {}), 1.0);        // no voxels: no voxel in state 1
    // A voxel listed twice counts twice: states 1, 1, 0 give 1 - 2/3.
    EXPECT_DOUBLE_EQ(s.voting(2, {2, 2, 3}), 1.0 / 3.0);
}

// Regions 1 and 2 of the labels 0 1 1 2 0; half or more of a region's
// voxels in state 1 gives state 1; a region without voxels gives 0.
TEST(RoiExport, CreateRoiWritesVotesAndTheFvRow) {
    zt::ScratchDir dir;
    Samples s;
    study(s, {"011011", "010100", "000010", "111101"});
    CaptureStdout();
    // The arguments are a label per voxel, the number of regions and the method, 2 being the vote.
    // Region 1 holds voxels 1 and 2; subject 1 has 1 and 0 there, a tie, and gets state 1. Region
    // 3 is asked for but no label names it, hence its row of zeros.
    s.create_roi({0, 1, 1, 2, 0}, 3, 2);
    EXPECT_EQ(GetCapturedStdout(),
              "ROI 0, 2 voxels in this region\nROI 1, 1 voxels in this region\n"
              "ROI 2, 0 voxels in this region\n");
    EXPECT_EQ(zt::readFile("roi_output_data.txt"),
              "4 4\n"
              "1 1 0 1 \n"
              "0 1 0 1 \n"
              "0 0 0 0 \n"
              "1 0 0 1 \n");
    // Method 0 votes as well, and negative labels put a voxel in no region. Region 1 is voxels 2
    // to 4: subject 0 has 1, 0, 1 and gets state 1, subject 1 has 0, 1, 0 and gets state 0. The
    // shorter table replaces the earlier one completely.
    s.create_roi({-9, -1, 1, 1, 1}, 1, 0);
    EXPECT_EQ(zt::readFile("roi_output_data.txt"), "2 4\n1 0 0 1 \n1 0 0 1 \n");

    // a label past the voxels would name the fv node: ignored, with a message
    CaptureStdout();
    CaptureStderr();
    // The sixth label would take node 5, the fv, into region 1, and its row would then read 1 0 0
    // 1 like the fv row. Zeros show that the region stayed empty.
    s.create_roi({0, 0, 0, 0, 0, 1}, 1, 2);
    EXPECT_EQ(GetCapturedStderr(),
              "Samples::create_roi: 6 labels for 5 voxels; the labels beyond the voxels are "
              "ignored\n");
    EXPECT_EQ(GetCapturedStdout(), "ROI 0, 0 voxels in this region\n");
    EXPECT_EQ(zt::readFile("roi_output_data.txt"), "2 4\n0 0 0 0 \n1 0 0 1 \n");
}

// The table of 3 regions and 20 subjects: "4 20" and four rows of 20.
TEST(RoiExport, TableShapeForManySubjects) {
    zt::ScratchDir dir;
    std::vector<std::string> records;
    for (int k = 0; k < 20; ++k) {
        std::string r;
        // The states alternate along the voxels, so every region of two neighbours has one voxel
        // in state 1, the tie case.
        for (int v = 0; v < 6; ++v) r += static_cast<char>('0' + (v * 3 + k) % 2);
        r += k < 10 ? '1' : '0';
        records.push_back(r);
    }
    Samples s;
    study(s, records);
    CaptureStdout();
    s.create_roi({1, 1, 2, 2, 3, 3}, 3, 2);
    GetCapturedStdout();
    std::istringstream in(zt::readFile("roi_output_data.txt"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "4 20");
    int rows = 0;
    while (std::getline(in, line)) {
        ++rows;
        // Twenty one-digit states, each followed by a blank, the last one included.
        EXPECT_EQ(line.size(), 40u) << line;
    }
    EXPECT_EQ(rows, 4);
}

// Method 1 samples the states instead of voting. Which of the two numbers stands for the lesioned
// subjects is not fixed by the model, so the test asks only for a 0 or 1 per subject and compares
// exactly just the fv row, which is copied from the study.
TEST(RoiExport, CreateRoiWithTheLatentModelWritesOneStatePerSubject) {
    zt::ScratchDir dir;
    Samples s;
    study(s, {"1101", "1101", "1111", "0000", "0010", "0000"});
    CaptureStdout();
    s.create_roi({1, 1, 1}, 1, 1);
    std::string trace = GetCapturedStdout();
    // rfind from position 0 is a prefix test; the sampler's own trace follows this line.
    EXPECT_EQ(trace.rfind("ROI 0, 3 voxels in this region\n", 0), 0u) << trace;
    std::istringstream in(zt::readFile("roi_output_data.txt"));
    int rows = 0, cases = 0;
    in >> rows >> cases;
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(cases, 6);
    for (int i = 0; i < 6; ++i) {
        int state = -1;
        in >> state;
        EXPECT_TRUE(state == 0 || state == 1) << i;
    }
    // Reading past the end of the stream leaves the -1 in place, so a short fv row cannot pass as
    // zeros.
    std::vector<int> fv(6, -1);
    for (int& f : fv) in >> f;
    EXPECT_EQ(fv, (std::vector<int>{1, 1, 1, 0, 0, 0}));
}

TEST(RoiExport, CreateRoiWithoutAnFvNode) {
    zt::ScratchDir dir;
    // A table from an earlier run must not survive the failed call, or it could be taken for the
    // result of this one.
    zt::writeFile("roi_output_data.txt", "stale");
    Samples s(3, 2);  // a 3-voxel lattice puts the fv at node 3, past the matrix
    s.setXYZSiz({3, 1, 1});
    CaptureStderr();
    CaptureStdout();
    s.create_roi({1, 1, 1}, 1, 2);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "Samples::getOneNode: out of bound");
    EXPECT_FALSE(zt::fileExists("roi_output_data.txt"));
}

TEST(RoiExport, WriteFormats) {
    zt::ScratchDir dir;
    Samples s(2, 2);
    // The number of states of each node; the arff header lists them as 0 to n - 1, so 3 becomes
    // {0,1,2}.
    s.setNs({2, 3});
    // The arguments are state, node and case: these two calls fill the first output line, 1,2.
    s.setPoint('1', 0, 0);
    s.setPoint('2', 1, 0);
    s.setPoint('0', 0, 1);
    s.setPoint('1', 1, 1);
    // The second argument picks the format, whatever the file's extension: 1 is arff, 0 a header
    // of node names and then the rows, and other values such as 2 and 7 the bare rows.
    s.write("t.arff", 1);
    EXPECT_EQ(zt::readFile("t.arff"),
              "@relation t.arff\n@attribute 0 {0,1}\n@attribute 1 {0,1,2}\n@data\n1,2\n0,1\n");
    s.write("t.csv", 2);
    EXPECT_EQ(zt::readFile("t.csv"), "1,2\n0,1\n");
    s.write("t.txt", 0);
    EXPECT_EQ(zt::readFile("t.txt"), "n0,n1\n1,2\n0,1\n");

    // No point is set here: a new matrix reads as state 0 everywhere.
    Samples three(3, 1);
    three.setNs({1, 2, 2});
    three.write("h.csv", 0);
    EXPECT_EQ(zt::readFile("h.csv"), "n0,n1,n2\n0,0,0\n");
    three.write("h.arff", 1);
    EXPECT_EQ(zt::readFile("h.arff"),
              "@relation h.arff\n@attribute 0 {0}\n@attribute 1 {0,1}\n@attribute 2 {0,1}\n"
              "@data\n0,0,0\n");

    zt::writeFile("old.csv", "previous content that is longer\n");
    three.write("old.csv", 7);
    EXPECT_EQ(zt::readFile("old.csv"), "0,0,0\n");

    EXPECT_THROW(three.write("no/such/dir/x.csv", 0), zelta_out::WriteFailure);
}
