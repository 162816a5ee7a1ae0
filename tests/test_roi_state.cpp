// ROI state inference: the ROI file reader and writer, and `zelta
// roi-state` on a tiny study (voting and the latent model), including the
// refusals of a bad ROI file.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "checkedFile.h"
#include "dbnThreads.h"
#include "latent_star_reference.h"
#include "roiFile.h"
#include "test_util.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Lattice 3x2x1, six subjects.
const std::vector<zt::Subject> kSubjects{
    {{1, 1, 0, 0, 0, 0}, 1}, {{1, 0, 1, 0, 1, 0}, 1}, {{0, 0, 1, 1, 0, 0}, 0},
    {{0, 1, 0, 0, 0, 1}, 0}, {{0, 0, 0, 1, 1, 1}, 1}, {{1, 1, 1, 1, 1, 1}, 0}};
// region 1: voxels 0 and 1; region 2: voxel 2
const char* const kRoi = "2 6\n1 1 2 -1 -9 0\n";

// The loader prints these lines before the ROI file is looked at, so they open the output of
// accepted and refused runs alike.
std::string loaderTrace() {
    std::string s;
    for (size_t k = 0; k < kSubjects.size(); ++k)
        s += "subject " + std::to_string(k) + ", file=s" + std::to_string(k) +
             ".nii, fv=" + std::to_string(kSubjects[k].fv) + "\n";
    return s;
}

// The exports of a table of rows[r][subject].
std::string arffOf(const std::vector<std::vector<int>>& rows) {
    // This is the header alone; callers append csvOf(rows), because the arff data lines are the
    // same as the csv's.
    std::string s = "@relation roi_res.arff\n";
    for (size_t r = 0; r < rows.size(); ++r) s += "@attribute " + std::to_string(r) + " {0,1}\n";
    return s + "@data\n";
}
std::string csvOf(const std::vector<std::vector<int>>& rows) {
    std::string s;
    // The table is turned here: rows holds one vector per region with the fv last, the export one
    // line per subject. rows must not be empty, since the first row gives the subject count.
    for (size_t i = 0; i < rows[0].size(); ++i) {
        for (size_t r = 0; r < rows.size(); ++r) (s += r ? "," : "") += std::to_string(rows[r][i]);
        s += "\n";
    }
    return s;
}
std::string tableOf(const std::vector<std::vector<int>>& rows) {
    // Unlike the csv, this file keeps one line per region. The count in front includes the fv row,
    // so two regions and six subjects give "3 6".
    std::string s = std::to_string(rows.size()) + " " + std::to_string(rows[0].size()) + "\n";
    for (const auto& row : rows) {
        for (int v : row) s += std::to_string(v) + " ";
        s += "\n";
    }
    return s;
}

// "roi_states.tsv" of a table (ids 0..S-1, as writeStudy numbers them).
std::string tidyOf(const std::vector<std::vector<int>>& rows) {
    std::string s = "subject";
    // The last row is the fv and gets its own heading, so the region headings stop one short of
    // it.
    for (size_t r = 0; r + 1 < rows.size(); ++r) s += "\tregion" + std::to_string(r + 1);
    s += "\tfv\n";
    for (size_t i = 0; i < rows[0].size(); ++i) {
        s += std::to_string(i);
        for (const auto& row : rows) s += "\t" + std::to_string(row[i]);
        s += "\n";
    }
    return s;
}

// "roi_state_key.tsv": per region, the mean share of lesioned voxels of the
// subjects in each state; the state with the larger mean is "lesioned".
std::string keyOf(const std::vector<std::vector<int>>& rows, const std::vector<std::vector<int>>& regions);

std::vector<int> fvRow() {
    std::vector<int> fv;
    for (const auto& s : kSubjects) fv.push_back(s.fv);
    return fv;
}

// Recomputes the key from the subjects' voxels and the states in rows. Only the first
// regions.size() rows are used, so rows may carry the fv row at its end. Each region must have a
// voxel, as its size is a divisor.
std::string keyOf(const std::vector<std::vector<int>>& rows, const std::vector<std::vector<int>>& regions) {
    std::string s = "region\tvoxels\tlesioned_state\tsubjects_state0\tsubjects_state1"
                    "\tmean_lesion_fraction_state0\tmean_lesion_fraction_state1\n";
    for (size_t r = 0; r < regions.size(); ++r) {
        double sum[2] = {0, 0};
        int n[2] = {0, 0};
        for (size_t i = 0; i < kSubjects.size(); ++i) {
            int lesioned = 0;
            for (int v : regions[r]) lesioned += kSubjects[i].voxels[v] != 0;
            // Shares are summed under the subject's state. Subject 1 has voxels 1 and 0 in region
            // 1 and adds 0.5 to the sum of its state there.
            sum[rows[r][i]] += double(lesioned) / regions[r].size();
            ++n[rows[r][i]];
        }
        auto mean = [&](int k) {
            // A state that no subject took has no mean; NA also avoids dividing by zero.
            if (!n[k]) return std::string("NA");
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.6f", sum[k] / n[k]);
            return std::string(buf);
        };
        std::string lesioned = "NA";
        // With one state empty or both means equal, neither state can be called the lesioned one,
        // and the column stays NA.
        if (n[0] && n[1] && sum[0] / n[0] != sum[1] / n[1]) lesioned = sum[1] / n[1] > sum[0] / n[0] ? "1" : "0";
        s += "region" + std::to_string(r + 1) + "\t" + std::to_string(regions[r].size()) + "\t" + lesioned +
             "\t" + std::to_string(n[0]) + "\t" + std::to_string(n[1]) + "\t" + mean(0) + "\t" + mean(1) + "\n";
    }
    return s;
}

TEST(RoiStateCommand, VotingWritesTheTableAndBothExports) {
    zt::ScratchDir dir;
    zt::writeStudy(3, 2, 1, kSubjects);
    zt::writeFile("regions.txt", kRoi);
    const auto r = zt::runProgram("cli/zelta", {"roi-state", "--method", "voting", "--roi", "regions.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, loaderTrace() +
                         "2 regions, total 6 voxels\n"
                         "ROI 0, 2 voxels in this region\n"
                         "ROI 1, 1 voxels in this region\n");
    // half or more of the region's voxels in state 1 gives state 1
    const std::vector<std::vector<int>> rows{{1, 1, 0, 1, 0, 1}, {0, 1, 1, 0, 0, 1}, fvRow()};
    // Region 1 is voxels 0 and 1: subject 1 has 1 and 0, subject 3 has 0 and 1, and both ties give
    // 1. Voxels 3 to 5, labelled -1, -9 and 0, belong to no region.
    EXPECT_EQ(zt::readFile("roi_output_data.txt"), "3 6\n1 1 0 1 0 1 \n0 1 1 0 0 1 \n1 1 0 0 1 0 \n");
    EXPECT_EQ(zt::readFile("roi_res.arff"), arffOf(rows) + csvOf(rows));
    // The literal text also checks csvOf itself, which the latent test relies on without literals.
    EXPECT_EQ(zt::readFile("roi_res.csv"), "1,0,1\n1,1,1\n0,1,0\n1,0,0\n0,0,1\n1,1,0\n");
    EXPECT_EQ(zt::readFile("roi_res.csv"), csvOf(rows));
    // the tidy table, and its key worked out by hand: region 1 (voxels 0, 1)
    // has lesion shares 1, .5, .5, 1 in its state-1 subjects and 0, 0 in its
    // state-0 ones; region 2 (voxel 2) 1, 1, 1 and 0, 0, 0
    EXPECT_EQ(zt::readFile("roi_states.tsv"),
              "subject\tregion1\tregion2\tfv\n0\t1\t0\t1\n1\t1\t1\t1\n2\t0\t1\t0\n"
              "3\t1\t0\t0\n4\t0\t0\t1\n5\t1\t1\t0\n");
    // The mean for state 1 of region 1 is (1 + .5 + .5 + 1) / 4 = 0.75, which is above 0, so state
    // 1 is the lesioned one.
    EXPECT_EQ(zt::readFile("roi_state_key.tsv"),
              "region\tvoxels\tlesioned_state\tsubjects_state0\tsubjects_state1"
              "\tmean_lesion_fraction_state0\tmean_lesion_fraction_state1\n"
              "region1\t2\t1\t2\t4\t0.000000\t0.750000\n"
              "region2\t1\t1\t3\t3\t0.000000\t1.000000\n");
    // The list of files goes to standard error, which keeps standard output to the trace compared
    // above.
    EXPECT_EQ(r.err, "zelta: wrote roi_output_data.txt, roi_res.arff, roi_res.csv, roi_states.tsv and "
                     "roi_state_key.tsv (which state means lesioned)\n");
}

// The latent model by default, on "roi.zelta"; the program's random stream
// is the C library's default one, that of srand(1).
TEST(RoiStateCommand, LatentModelFollowsTheReferenceSampler) {
    zt::ScratchDir dir;
    zt::writeStudy(3, 2, 1, kSubjects);
    zt::writeFile("roi.zelta", kRoi);

    // Seeds this process like a program that never calls srand. The stream is seeded once for both
    // regions: the second region goes on where the first stopped, so seeding inside the loop or
    // swapping the regions would change the expected states.
    std::srand(1);
    std::vector<std::vector<int>> rows;
    for (const std::vector<int>& voxels : {std::vector<int>{0, 1}, std::vector<int>{2}}) {
        ref::Features f;
        for (const auto& s : kSubjects) {
            f.emplace_back();
            // One feature vector per subject, holding only the voxels of the region at hand.
            for (int v : voxels) f.back().push_back(s.voxels[v]);
        }
        rows.push_back(ref::mcmc(f, kSubjects.size()).final);
    }
    rows.push_back(fvRow());

    const auto r = zt::runProgram("cli/zelta", {"roi-state"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the start of the trace and the passage to the second region are compared, not the
    // sampler's lines between them.
    const std::string head = loaderTrace() + "2 regions, total 6 voxels\nROI 0, 2 voxels in this region\nInit. label\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_NE(r.out.find("+++++\nROI 1, 1 voxels in this region\nInit. label\n"), std::string::npos);
    EXPECT_EQ(zt::readFile("roi_output_data.txt"), tableOf(rows));
    EXPECT_EQ(zt::readFile("roi_res.arff"), arffOf(rows) + csvOf(rows));
    EXPECT_EQ(zt::readFile("roi_res.csv"), csvOf(rows));
    EXPECT_EQ(zt::readFile("roi_states.tsv"), tidyOf(rows));
    // The key is computed from the sampled states, since the sampler may give the lesioned
    // subjects either number.
    EXPECT_EQ(zt::readFile("roi_state_key.tsv"), keyOf(rows, {{0, 1}, {2}}));

    // a second run on the same inputs gives the same bytes
    const std::string table = zt::readFile("roi_output_data.txt");
    // Naming the method spells out the default, so this run must match the first one in its output
    // as well.
    const auto again = zt::runProgram("cli/zelta", {"roi-state", "--method", "latent"});
    EXPECT_EQ(again.out, r.out);
    EXPECT_EQ(zt::readFile("roi_output_data.txt"), table);
}

// One bad ROI file and what the run prints for it. countsLine is empty when the two counts
// themselves cannot be used; otherwise they are printed first and the refusal follows.
struct Refusal {
    const char* content;  // nullptr: no file
    const char* countsLine;
    const char* message;
};

TEST(RoiStateCommand, BadRoiFilesAreRefusedAndNothingIsWritten) {
    // The checks run in the order of the cases: opening, the two counts, the voxel count against
    // the study's 6, then the labels. A word among the labels ends the reading, so "1 1 2 x 0 0"
    // counts as fewer than 6.
    const std::vector<Refusal> cases{
        {nullptr, "", "Error: cannot open the ROI file bad.zelta"},
        {"", "", "Error: the ROI file bad.zelta does not start with the region and voxel counts"},
        {"2", "", "Error: the ROI file bad.zelta does not start with the region and voxel counts"},
        {"two 6 1 1 2 -1 -9 0", "",
         "Error: the ROI file bad.zelta does not start with the region and voxel counts"},
        {"-1 6 1 1 2 -1 -9 0", "",
         "Error: the ROI file bad.zelta does not start with the region and voxel counts"},
        {"2 -6", "", "Error: the ROI file bad.zelta does not start with the region and voxel counts"},
        {"2 5 1 1 2 -1 -9", "2 regions, total 5 voxels\n",
         "Error: the ROI file bad.zelta has 5 voxels, the study 6"},
        {"2 7 1 1 2 -1 -9 0 0", "2 regions, total 7 voxels\n",
         "Error: the ROI file bad.zelta has 7 voxels, the study 6"},
        {"2 6 1 1 2", "2 regions, total 6 voxels\n",
         "Error: the ROI file bad.zelta holds fewer than 6 labels"},
        {"2 6 1 1 2 x 0 0", "2 regions, total 6 voxels\n",
         "Error: the ROI file bad.zelta holds fewer than 6 labels"},
    };
    for (const auto& c : cases) {
        // A new directory for each case, so a file left by one cannot hide or cause a failure in
        // the next.
        zt::ScratchDir dir;
        zt::writeStudy(3, 2, 1, kSubjects);
        if (c.content) zt::writeFile("bad.zelta", c.content);
        const auto r = zt::runProgram("cli/zelta", {"roi-state", "--roi", "bad.zelta"});
        const std::string what = c.content ? c.content : "<no file>";
        EXPECT_EQ(r.status, 1) << what;
        // The message is expected on standard output, straight after the loader's lines, and the
        // comparison is exact: nothing else may be printed.
        EXPECT_EQ(r.out, loaderTrace() + c.countsLine + c.message + "\n") << what;
        for (const char* name : {"roi_output_data.txt", "roi_res.arff", "roi_res.csv", "score.txt",
                                 "roi_states.tsv", "roi_state_key.tsv"})
            EXPECT_FALSE(zt::fileExists(name)) << what << ": " << name;
    }
}

TEST(RoiStateCommand, UnknownMethodIsAUsageError) {
    zt::ScratchDir dir;
    zt::writeStudy(3, 2, 1, kSubjects);
    zt::writeFile("roi.zelta", kRoi);
    const auto r = zt::runProgram("cli/zelta", {"roi-state", "--method", "vote"});
    EXPECT_NE(r.status, 0);
    // The missing counts line shows that the method is refused before the ROI file is read,
    // although a good one is there.
    EXPECT_EQ(r.out.find("regions"), std::string::npos);
    EXPECT_FALSE(zt::fileExists("roi_output_data.txt"));
}

TEST(RoiFile, ReadsCountsAndLabels) {
    zt::ScratchDir dir;
    zt::writeFile("r.zelta", "2 5 1 1 2 -1 -9\n");
    RoiFile roi;
    // A successful read must clear the message, so that text from an earlier failure does not stay
    // with a good result.
    std::string message = "stale";
    CaptureStdout();
    EXPECT_TRUE(readRoiFile("r.zelta", 5, roi, message));
    EXPECT_EQ(GetCapturedStdout(), "2 regions, total 5 voxels\n");
    EXPECT_EQ(message, "");
    EXPECT_EQ(roi.nRoi, 2);
    // Labels that name no region, such as -1 and -9, are kept as they stand; the reader neither
    // drops nor renumbers them.
    EXPECT_EQ(roi.labels, (std::vector<int>{1, 1, 2, -1, -9}));
}

TEST(RoiFile, WriterOutputIsReadBack) {
    zt::ScratchDir dir;
    const std::vector<int> labels{-9, -1, 1, 1, 2, -9};
    ASSERT_TRUE(writeRoiFile("w.zelta", 2, labels));
    EXPECT_EQ(zt::readFile("w.zelta"), "2 6\n-9 -1 1 1 2 -9 \n");
    RoiFile roi;
    std::string message;
    CaptureStdout();
    // The second argument is the voxel count the caller expects, here the number of labels
    // written.
    EXPECT_TRUE(readRoiFile("w.zelta", 6, roi, message));
    GetCapturedStdout();
    EXPECT_EQ(roi.nRoi, 2);
    EXPECT_EQ(roi.labels, labels);
    // A file that cannot be created is reported by an exception, not by a false return.
    EXPECT_THROW(writeRoiFile("no-such-dir/w.zelta", 2, labels), zelta_out::WriteFailure);
}

// The labels line of a field long enough to be formatted in several
// pieces, with numbers of every length and sign, on 1, 2 and 7 threads:
// the text of a stream, each label followed by one blank.
TEST(RoiFile, LabelsLineOfALargeFieldOnAnyThreadCount) {
    // The extremes are put in by hand because the loop below makes at most nine digits: INT_MIN
    // takes eleven characters with its sign.
    std::vector<int> labels{INT_MIN, INT_MAX, -1000000000, 999999999, -10, 10, -9, 0};
    // A fixed seed gives the same labels on every run, so a failure can be repeated.
    std::mt19937 gen(5);
    while (labels.size() < 300000) {
        const int digits = static_cast<int>(gen() % 10);
        int v = static_cast<int>(gen() % 1000000000U);
        // Cuts the number to at most `digits` digits: with digits = 6 it divides three times and
        // 123456789 becomes 123456. With digits = 0 the result is 0, since v is below 1000000000.
        for (int d = digits; d < 9; ++d) v /= 10;
        labels.push_back(gen() % 2 ? -v : v);
    }
    std::ostringstream expected;
    for (int v : labels) expected << v << ' ';
    expected << '\n';
    // The thread count outlives this test, so it is put back below; a failed EXPECT does not leave
    // the function and cannot skip that.
    const int before = thread_count();
    for (int threads : {1, 2, 7}) {
        set_thread_count(threads);
        EXPECT_EQ(labelsLine(labels), expected.str()) << threads << " threads";
    }
    set_thread_count(before);
    // No labels still make a line, the newline alone.
    EXPECT_EQ(labelsLine({}), "\n");
}

}  // namespace
