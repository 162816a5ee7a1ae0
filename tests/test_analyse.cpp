// The recommended pipeline, zelta analyse: which regions it keeps, that it
// runs the search of bml with the recommended settings (or with the
// study's zelta.configure) and the permutation test of permute, and what
// its files hold.
#include <gtest/gtest.h>
#include <nifti1_io.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "exampleStudy.h"
#include "permutation.h"
#include "recommendedSettings.h"
#include "significantRegions.h"
#include "test_util.h"

namespace {

RoundSignificance round(int r, int id, double p) {
    RoundSignificance s;
    s.round = r;
    s.id = id;
    s.p = p;
    return s;
}

TEST(SignificantRegions, KeepsTheRoundsAtOrBelowAlphaAndTheirNumbers) {
    const std::vector<RoundSignificance> rounds = {round(1, 17, 0.001), round(2, 40, 0.05), round(3, 9, 0.0501),
                                                   round(4, 3, 0.2), round(5, 8, 0.01)};
    EXPECT_EQ(significantRounds(rounds, 0.05), (std::vector<int>{1, 2, 5}));
    EXPECT_EQ(significantRounds(rounds, 0.0), std::vector<int>{});
    EXPECT_EQ(significantRounds(rounds, 1.0), (std::vector<int>{1, 2, 3, 4, 5}));
    // a search without an RV has one entry (id -1) that is no region
    EXPECT_EQ(significantRounds({round(1, -1, 0.0)}, 0.05), std::vector<int>{});

    const std::vector<int> labels = {-9, -1, 1, 2, 3, 5, 5, 300, 2, 0};
    std::vector<std::uint8_t> bytes;
    significantLabelBytes(labels, {1, 5, 300}, bytes);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 0, 1, 0, 0, 5, 5, 255, 0, 0}));
    significantLabelBytes(labels, {}, bytes);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(labels.size(), 0));
}

TEST(SignificantRegions, RecommendedSettingsScreenAtATenthOfTheSubjects) {
    for (const auto& [subjects, th] : std::vector<std::pair<long, double>>{{1, 1}, {9, 1}, {10, 1}, {11, 2},
                                                                            {60, 6}, {199, 20}, {400, 40}}) {
        const AnalysisSettings s = recommendedAnalysisSettings(subjects);
        EXPECT_EQ(s.mask_type, 1);
        EXPECT_EQ(s.mask_th, th) << subjects;
        EXPECT_EQ(s.beta, 0.1);
        EXPECT_EQ(s.max_roi, 5);
        EXPECT_EQ(s.T_gem, 5);
        EXPECT_EQ(s.T_lbp, 5);
        EXPECT_EQ(s.model_order, -1);
        EXPECT_EQ(s.surf_flag, 0);
    }
}

std::vector<unsigned char> readBytes(const std::string& path) {
    nifti_image* im = nifti_image_read(path.c_str(), 1);
    EXPECT_NE(im, nullptr) << path;
    if (!im) return {};
    EXPECT_EQ(im->datatype, 2) << path;
    const unsigned char* d = static_cast<const unsigned char*>(im->data);
    std::vector<unsigned char> v(d, d + im->nvox);
    nifti_image_free(im);
    return v;
}

std::vector<std::vector<std::string>> tsvRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream cellsIn(line);
        std::string cell;
        while (std::getline(cellsIn, cell, '\t')) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

void writeExample() {
    zelta_example::ExampleOptions options;
    zelta_example::ExampleSummary summary;
    ASSERT_EQ(zelta_example::writeExampleStudy(".", options, summary), "");
}

// analyse = bml (with the same settings) + permute (same n and seed): the
// label field, the log and the permutation report agree byte for byte.
void expectSameAsBmlAndPermute(const std::vector<std::string>& analyseArgs) {
    const zt::RunResult a = zt::runProgram("cli/zelta", analyseArgs);
    ASSERT_EQ(a.status, 0) << a.err;
    const std::string field = zt::readFile("label_field_zelta.nii"), log = zt::readFile("log.zelta"),
                      perm = zt::readFile("permutation.zelta"), significant = zt::readFile("significant_label_field_zelta.nii"),
                      regions = zt::readFile("regions.tsv");
    const zt::RunResult bml = zt::runProgram("cli/zelta", {"bml"});
    ASSERT_EQ(bml.status, 0) << bml.err;
    EXPECT_EQ(zt::readFile("label_field_zelta.nii"), field);
    EXPECT_EQ(zt::readFile("log.zelta"), log);
    const zt::RunResult permute = zt::runProgram("cli/zelta", {"permute", "--n", "99", "--seed", "5"});
    ASSERT_EQ(permute.status, 0) << permute.err;
    EXPECT_EQ(zt::readFile("permutation.zelta"), perm);
    // the trace on standard output is bml's, then the table of the rounds
    EXPECT_NE(a.out.find(bml.out), std::string::npos);
    EXPECT_NE(a.out.find("round        id          gain             p       n  significant"), std::string::npos);
}

TEST(AnalyseCommand, WithoutSettingsFileRunsTheRecommendedSearch) {
    zt::ScratchDir dir;
    writeExample();
    const zt::RunResult a = zt::runProgram("cli/zelta", {"analyse", "--n", "99", "--seed", "5"});
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_NE(a.out.find("Recommended settings of zelta analyse: candidates lesioned in at least 6 of 60 subjects"),
              std::string::npos) << a.out;
    EXPECT_NE(a.out.find("Remove voxels whose norm(V)<6"), std::string::npos);
    EXPECT_NE(a.out.find("Beta= 0.1"), std::string::npos);
    EXPECT_FALSE(zt::fileExists("zelta.configure"));
    // the same search as bml with those settings written out
    zt::writeFile("zelta.configure",
                  "mask_type 1\nmask_th 6\nbeta 0.1\nT_gem 5\nT_lbp 5\nmax_roi 5\nmodel_order -1\nsurf_flag 0\nver 0\n");
    const std::string field = zt::readFile("label_field_zelta.nii");
    const zt::RunResult bml = zt::runProgram("cli/zelta", {"bml"});
    ASSERT_EQ(bml.status, 0) << bml.err;
    EXPECT_EQ(zt::readFile("label_field_zelta.nii"), field);
}

TEST(AnalyseCommand, WithSettingsFileIsBmlThenPermute) {
    zt::ScratchDir dir;
    writeExample();
    zt::writeFile("zelta.configure", "mask_type 0\nmask_th 3\nbeta 0.5\nT_gem 5\nT_lbp 5\nmax_roi 4\n");
    expectSameAsBmlAndPermute({"analyse", "--n", "99", "--seed", "5"});
}

// The significant field keeps exactly the regions of rounds with p <= alpha;
// regions.tsv lists every round with its size and the report's p.
TEST(AnalyseCommand, SignificantFieldAndRegionTableFollowAlpha) {
    zt::ScratchDir dir;
    writeExample();
    for (const std::string alpha : {"0.05", "0"}) {
        const zt::RunResult a = zt::runProgram("cli/zelta", {"analyse", "--n", "99", "--seed", "5", "--alpha", alpha});
        ASSERT_EQ(a.status, 0) << a.err;
        const std::vector<unsigned char> all = readBytes("label_field_zelta.nii");
        const std::vector<unsigned char> kept = readBytes("significant_label_field_zelta.nii");
        ASSERT_EQ(all.size(), kept.size());
        std::vector<double> p;
        std::istringstream perm(zt::readFile("permutation.zelta"));
        std::string w;
        for (int r, id; perm >> w >> r >> w >> id;) {
            double gain, pv;
            long n;
            perm >> w >> gain >> w >> pv >> w >> n;
            p.push_back(pv);
        }
        ASSERT_EQ(p.size(), 2u) << zt::readFile("permutation.zelta");
        const double a_ = std::stod(alpha);
        for (size_t v = 0; v < all.size(); ++v) {
            const int r = all[v];
            const bool keep = r >= 1 && p[static_cast<size_t>(r - 1)] <= a_;
            ASSERT_EQ(kept[v], keep ? all[v] : 0) << "voxel " << v << " alpha " << alpha;
        }
        const auto rows = tsvRows(zt::readFile("regions.tsv"));
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0], (std::vector<std::string>{"region", "rv_id", "voxels", "volume_mm3", "cog_x_mm", "cog_y_mm",
                                                     "cog_z_mm", "gain", "p", "significant"}));
        for (size_t r = 1; r < rows.size(); ++r) {
            ASSERT_EQ(rows[r].size(), 10u);
            EXPECT_EQ(rows[r][0], std::to_string(r));
            EXPECT_EQ(std::stol(rows[r][2]), std::count(all.begin(), all.end(), static_cast<unsigned char>(r)));
            EXPECT_NEAR(std::stod(rows[r][8]), p[r - 1], 1e-6 * p[r - 1]);
            EXPECT_EQ(rows[r][9], p[r - 1] <= a_ ? "1" : "0");
        }
    }
}

TEST(AnalyseCommand, RefusesAnAlphaOutsideZeroToOne) {
    zt::ScratchDir dir;
    writeExample();
    const zt::RunResult a = zt::runProgram("cli/zelta", {"analyse", "--alpha", "1.5"});
    EXPECT_NE(a.status, 0);
    EXPECT_FALSE(zt::fileExists("significant_label_field_zelta.nii"));
}

}  // namespace
