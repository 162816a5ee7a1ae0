// Result images lie where the study's images lie: a study in 2 mm MNI space
// stored RAS and the same study stored LAS (written with nibabel) give
// results with their inputs' matrices and the same values at every world
// point. Studies mixing spaces or holding other states than 0 and 1 are
// refused before any result is written; --binarize reads 0/255 masks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

const std::string kScript = std::string(ZELTA_SOURCE_DIR) + "/tests/support/study_space.py";

// Runs the helper script; its output goes to `out`.
int python(const std::string& args, const std::string& out = "python.txt") {
    const std::string command = "/usr/bin/python3 " + kScript + " " + args + " > " + out + " 2>&1";
    return std::system(command.c_str());
}

// zelta with the arguments, in directory `dir`.
zt::RunResult zelta(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", dir});
    return zt::runProgram("cli/zelta", args);
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

template <typename T>
T fieldAt(const std::string& bytes, size_t offset) {
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// The example study, 40 subjects on 16 x 12 x 3 voxels, in directory "plain".
void writePlainStudy() {
    zt::RunResult r = zt::runProgram("cli/zelta",
                                     {"example", "plain", "--size", "16x12x3", "--subjects", "40"});
    ASSERT_EQ(r.status, 0) << r.err;
}

const char* const kResults[] = {
    "label_field_zelta.nii", "label_field_zelta.hdr", "prob_map_zelta.nii",
    "prob_map_zelta.hdr",    "gain_map_zelta.nii",    "fwe_map_zelta.nii",
    "label_field_bma.nii",   "label_field_zeltael.nii", "label_field_zeltael.hdr",
    "prob_map_zeltael.nii",  "prob_map_zeltael.hdr",
};

TEST(ResultGeometry, RasAndLasStudiesGiveResultsOnTheirInputsAndAgreeInTheWorld) {
    zt::ScratchDir dir;
    writePlainStudy();
    ASSERT_EQ(python("make plain ras ras"), 0) << zt::readFile("python.txt");
    ASSERT_EQ(python("make plain las las"), 0) << zt::readFile("python.txt");
    // the LAS run's resamples in child processes, the RAS run's in this one
    for (const auto& [study, threads] : {std::pair{"ras", "1"}, std::pair{"las", "3"}}) {
        SCOPED_TRACE(study);
        zt::RunResult bml = zelta(study, {"--threads", threads, "bml"});
        ASSERT_EQ(bml.status, 0) << bml.err;
        EXPECT_NE(bml.err.find("found 2 regions"), std::string::npos) << bml.err;
        for (std::vector<std::string> args :
             {std::vector<std::string>{"permute", "--n", "40"}, {"bma"},
              {"ensemble", "--method", "bootstrap", "--size", "4"}}) {
            args.insert(args.begin(), {"--threads", threads});
            zt::RunResult r = zelta(study, args);
            ASSERT_EQ(r.status, 0) << args[2] << ": " << r.err;
        }
    }
    std::string names;
    for (const char* name : kResults) names += std::string(" ") + name;
    EXPECT_EQ(python("check ras las" + names), 0) << zt::readFile("python.txt");

    // a study without orientation keeps writing codes 0, with its voxel
    // sizes and units (those of nifticlib's images: 1 mm, no units)
    zt::RunResult plain = zelta("plain", {"bml"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string input = zt::readFile("plain/sub001.nii");
    for (const char* name : {"plain/label_field_zelta.nii", "plain/gain_map_zelta.nii"}) {
        const std::string out = zt::readFile(name);
        ASSERT_GE(out.size(), 352u) << name;
        EXPECT_EQ(fieldAt<int16_t>(out, 252), 0) << name;  // qform_code
        EXPECT_EQ(fieldAt<int16_t>(out, 254), 0) << name;  // sform_code
        EXPECT_EQ(out[123], input[123]) << name;           // xyzt_units
        for (size_t at : {80, 84, 88}) EXPECT_EQ(fieldAt<float>(out, at), 1.0f) << name;
        EXPECT_EQ(fieldAt<float>(out, 76), 0.0f) << name;  // no qfac without a qform
    }
}

TEST(ResultGeometry, MixedSpacesAndOtherStatesAreRefusedBeforeAnyResult) {
    zt::ScratchDir dir;
    writePlainStudy();
    ASSERT_EQ(python("make plain mixed ras mixed"), 0) << zt::readFile("python.txt");
    ASSERT_EQ(python("make plain mask ras mask255"), 0) << zt::readFile("python.txt");
    const std::string previous = "result of an earlier run\n";
    for (const char* d : {"mixed", "mask"}) {
        zt::writeFile(std::string(d) + "/label_field_zelta.nii", previous);
        zt::writeFile(std::string(d) + "/log.zelta", previous);
    }

    // s1 is stored LAS: both matrices are shown
    zt::RunResult mixed = zelta("mixed", {"bml"});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_TRUE(endsWith(mixed.out, "subject 2, file=s1.nii, fv=0\n")) << mixed.out;
    EXPECT_EQ(mixed.err,
              "Error: the image s1.nii (the record at position 1, id 2, of the file list "
              "zelta.prj.filelist) places its voxels in the world otherwise than the first image s0.nii: their voxel-to-world "
              "matrices differ by 30 mm, at most 0.01 mm is allowed\n"
              "s0.nii:\n"
              "      2.0000     0.0000     0.0000   -90.0000\n"
              "      0.0000     2.0000     0.0000  -126.0000\n"
              "      0.0000     0.0000     2.0000   -72.0000\n"
              "s1.nii:\n"
              "     -2.0000     0.0000     0.0000   -60.0000\n"
              "      0.0000     2.0000     0.0000  -126.0000\n"
              "      0.0000     0.0000     2.0000   -72.0000\n");

    // 0/255 masks: refused as they are, read with --binarize
    zt::RunResult mask = zelta("mask", {"--threads", "2", "ensemble"});
    EXPECT_EQ(mask.status, 1);
    EXPECT_NE(mask.err.find("Error: the image s0.nii (the record at position 0, id 1, of the "
                            "file list zelta.prj.filelist) holds "),
              std::string::npos)
        << mask.err;
    EXPECT_NE(mask.err.find(" in state 255. Voxels must hold 0 or 1 (zelta --binarize T reads "
                            "every stored value above T as 1 and the rest as 0)\n"),
              std::string::npos)
        << mask.err;
    for (const char* d : {"mixed", "mask"}) {
        EXPECT_EQ(zt::readFile(std::string(d) + "/label_field_zelta.nii"), previous) << d;
        EXPECT_EQ(zt::readFile(std::string(d) + "/log.zelta"), previous) << d;
    }

    ASSERT_EQ(python("make plain ras ras"), 0) << zt::readFile("python.txt");
    zt::RunResult binarized = zelta("mask", {"--binarize", "127", "bml"});
    ASSERT_EQ(binarized.status, 0) << binarized.err;
    zt::RunResult ras = zelta("ras", {"bml"});
    ASSERT_EQ(ras.status, 0) << ras.err;
    EXPECT_EQ(binarized.out, ras.out);
    for (const char* name : {"label_field_zelta.nii", "prob_map_zelta.nii", "gain_map_zelta.nii"})
        EXPECT_EQ(zt::readFile(std::string("mask/") + name), zt::readFile(std::string("ras/") + name))
            << name;
}

}  // namespace
