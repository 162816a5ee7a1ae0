// A command whose input is refused before its analysis starts ends with
// status 1 and a message, and leaves the result files of an earlier run as
// they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace {

const std::string kPrevious = "result of an earlier run\n";

// Four subjects on a 4 x 4 x 1 lattice, with a few lesions.
void writeSmallStudy() {
    std::vector<zt::Subject> subjects;
    for (int k = 0; k < 4; ++k) {
        std::vector<unsigned char> v(16, 0);
        v[static_cast<size_t>(k)] = 1;
        v[5] = static_cast<unsigned char>(k % 2);
        subjects.push_back({v, k % 2});
    }
    zt::writeStudy(4, 4, 1, subjects);
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Jackknife resample 0 leaves subject 0 out: a damaged image of subject 0
// was met only at resample 1, after resample 0 had rewritten "log.zelta".
TEST(RefusedInputKeepsResults, EnsembleChecksEveryImageBeforeTheFirstResample) {
    for (const char* threads : {"1", "4"}) {
        zt::ScratchDir dir;
        writeSmallStudy();
        zt::writeFile("s0.nii", zt::readFile("s0.nii").substr(0, 100));
        zt::writeFile("log.zelta", kPrevious);
        zt::RunResult r = zt::runProgram("cli/zelta", {"--threads", threads, "ensemble"});
        EXPECT_EQ(r.status, 1) << threads;
        EXPECT_TRUE(endsWith(r.err, "** failed to read image from 's0.nii'\n")) << threads << r.err;
        EXPECT_TRUE(endsWith(r.out, "subject 0, file=s0.nii, fv=0\n")) << threads << r.out;
        EXPECT_EQ(zt::readFile("log.zelta"), kPrevious) << threads;
        EXPECT_FALSE(zt::fileExists("label0.zelta")) << threads;
    }
}

// The neighbourhood file is read only once a region is segmented; a
// missing or damaged one is now refused before the log is started.
TEST(RefusedInputKeepsResults, BmlChecksTheNeighbourhoodFileBeforeTheLog) {
    struct Case {
        const char* what;
        const char* file;  // nullptr: none
        std::string out, err;
    };
    const Case cases[] = {
        {"missing", nullptr, "File nhbd_system.zelta not exist\n", ""},
        {"short", "2 2 5\n", "",
         "Neighborhood file nbhd_system.zelta ends before the record of voxel 2 is complete\n"},
        {"id outside the lattice", "1 17\n", "",
         "Neighborhood file nbhd_system.zelta names voxel 17 in the record of voxel 1; voxel ids "
         "run from 1 to 16\n"},
    };
    for (const Case& c : cases) {
        zt::ScratchDir dir;
        writeSmallStudy();
        zt::writeFile("zelta.configure",
                      "mask_type -1\nmask_th 0.2\nbeta 1\nT_gem 5\nT_lbp 5\nmax_roi 1\n"
                      "model_order 2\nsurf_flag 1\nver 0\n");
        if (c.file) zt::writeFile("nbhd_system.zelta", c.file);
        zt::writeFile("log.zelta", kPrevious);
        zt::RunResult r = zt::runProgram("cli/zelta", {"--threads", "1", "bml"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_TRUE(endsWith(r.out, "Don't use mask\n" + c.out)) << c.what << ": " << r.out;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(zt::readFile("log.zelta"), kPrevious) << c.what;
    }
}

TEST(RefusedInputKeepsResults, BmlRefusesASettingThatIsNotANumber) {
    zt::ScratchDir dir;
    writeSmallStudy();
    zt::writeFile("zelta.configure", "mask_type 0\nmask_th 3\nbeta abc\nT_gem 5\n");
    zt::writeFile("log.zelta", kPrevious);
    zt::RunResult r = zt::runProgram("cli/zelta", {"bml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: zelta.configure: the value of beta, 'abc', is not a number\n");
    EXPECT_EQ(zt::readFile("log.zelta"), kPrevious);
    EXPECT_FALSE(zt::fileExists("label_field_zelta.nii"));
}

TEST(RefusedInputKeepsResults, ImportCsvNamesTheRefusedFile) {
    zt::ScratchDir dir;
    zt::writeFile("in.csv", "1,2\n3\n");
    zt::writeFile(".temp.zelta", kPrevious);
    zt::RunResult r = zt::runProgram("cli/zelta", {"import-csv", "in.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zelta: in.csv was refused; .temp.zelta was not written\n");
    EXPECT_EQ(zt::readFile(".temp.zelta"), kPrevious);
}

}  // namespace
