// The recommended pipeline, zelta analyse: which regions it keeps, that it
// runs the search of bml with the recommended settings (or with the
// study's zelta.configure) and the permutation test of permute, and what
// its files hold.
#include <gtest/gtest.h>
#include <nifti1_io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "exampleStudy.h"
#include "parentScanGuards.h"
#include "permutation.h"
#include "recommendedSettings.h"
#include "significantRegions.h"
#include "test_util.h"

namespace {

// Checks which rounds count as regions, which settings are recommended, and what the analyse
// command leaves on disk. The first two tests and the guard checks call the library directly; the
// command tests write a study into a scratch directory, run cli/zelta there and read its files
// back. The programs reuse the same file names in the working directory, so a test has to take a
// run's output into memory before it starts the next program. A region's label is its round
// number, which links the label field, the permutation report and the rows of regions.tsv.
RoundSignificance round(int r, int id, double p) {
    RoundSignificance s;
    s.round = r;
    s.id = id;
    s.p = p;
    return s;
}

TEST(SignificantRegions, KeepsTheRoundsAtOrBelowAlphaAndTheirNumbers) {
    // The p-value alone decides here: round 2 lies exactly on 0.05 and stays, round 3 misses it by
    // 0.0001, and round 5 is kept although rounds 3 and 4 fail, so the result may have gaps.
    const std::vector<RoundSignificance> rounds = {round(1, 17, 0.001), round(2, 40, 0.05), round(3, 9, 0.0501),
                                                   round(4, 3, 0.2), round(5, 8, 0.01)};
    EXPECT_EQ(significantRounds(rounds, 0.05), (std::vector<int>{1, 2, 5}));
    EXPECT_EQ(significantRounds(rounds, 0.0), std::vector<int>{});
    EXPECT_EQ(significantRounds(rounds, 1.0), (std::vector<int>{1, 2, 3, 4, 5}));
    // a search without an RV has one entry (id -1) that is no region
    EXPECT_EQ(significantRounds({round(1, -1, 0.0)}, 0.05), std::vector<int>{});

    // Listed labels pass through as they are, while negative, zero and unlisted ones become 0.
    // Label 300 does not fit a byte and is capped at 255; plain truncation would give 44, the
    // number of another region.
    const std::vector<int> labels = {-9, -1, 1, 2, 3, 5, 5, 300, 2, 0};
    std::vector<std::uint8_t> bytes;
    significantLabelBytes(labels, {1, 5, 300}, bytes);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 0, 1, 0, 0, 5, 5, 255, 0, 0}));
    // The vector still holds the previous result, so an empty list must overwrite it with zeros,
    // not merely add nothing.
    significantLabelBytes(labels, {}, bytes);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(labels.size(), 0));
}

TEST(SignificantRegions, RecommendedSettingsScreenAtATenthOfTheSubjects) {
    // The threshold is a tenth of the subjects rounded up: 10 gives 1, 11 gives 1.1 and so 2, 199
    // gives 19.9 and so 20. It does not fall below 1, even for a single subject.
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

// Loads the image with its voxel data and copies the data out before the image is freed. It uses
// EXPECT because ASSERT needs a void function, so a failed read returns an empty vector and the
// caller goes on; check the size before indexing.
std::vector<unsigned char> readBytes(const std::string& path) {
    nifti_image* im = nifti_image_read(path.c_str(), 1);
    EXPECT_NE(im, nullptr) << path;
    if (!im) return {};
    // Datatype 2 is NIfTI's unsigned 8-bit type. The cast and the copy of nvox bytes below depend
    // on it.
    EXPECT_EQ(im->datatype, 2) << path;
    const unsigned char* d = static_cast<const unsigned char*>(im->data);
    std::vector<unsigned char> v(d, d + im->nvox);
    nifti_image_free(im);
    return v;
}

// Splits on tabs with getline, which keeps empty cells in the middle of a line but drops one at
// its end: a line of "a", a tab and nothing more gives one cell. The checks for 18 columns
// therefore need a filled last column.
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

// A failed ASSERT returns from this helper only; the calling test is marked as failed but
// continues. The tests below rely on the default options giving 60 subjects and a search with two
// reported rounds.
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
    // These must be read now, because the bml and permute runs below write the same files again.
    const std::string field = zt::readFile("label_field_zelta.nii"), log = zt::readFile("log.zelta"),
                      perm = zt::readFile("permutation.zelta"), significant = zt::readFile("significant_label_field_zelta.nii"),
                      regions = zt::readFile("regions.tsv");
    // bml gets no settings on its command line, so the caller must have put zelta.configure in
    // place; otherwise bml would use its own defaults and not those of analyse.
    const zt::RunResult bml = zt::runProgram("cli/zelta", {"bml"});
    ASSERT_EQ(bml.status, 0) << bml.err;
    EXPECT_EQ(zt::readFile("label_field_zelta.nii"), field);
    EXPECT_EQ(zt::readFile("log.zelta"), log);
    // The count 99 and the seed 5 are fixed here, so analyseArgs has to carry the same two values
    // for the reports to agree.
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
    // analyse must not leave its recommended settings behind as a file, since a later bml in the
    // same directory would then pick them up.
    EXPECT_FALSE(zt::fileExists("zelta.configure"));
    // the same search as bml with those settings written out
    zt::writeFile("zelta.configure",
                  "mask_type 1\nmask_th 6\nbeta 0.1\nT_gem 5\nT_lbp 5\nmax_roi 5\nmodel_order -1\nsurf_flag 0\nver 0\n");
    // Only analyse has run so far, so this is its label field; the bml run below replaces the
    // file.
    const std::string field = zt::readFile("label_field_zelta.nii");
    const zt::RunResult bml = zt::runProgram("cli/zelta", {"bml"});
    ASSERT_EQ(bml.status, 0) << bml.err;
    EXPECT_EQ(zt::readFile("label_field_zelta.nii"), field);
}

TEST(AnalyseCommand, WithSettingsFileIsBmlThenPermute) {
    zt::ScratchDir dir;
    writeExample();
    // Mask method, threshold, beta and round limit all differ from the recommended values. The
    // file stops after six pairs, so the remaining settings keep their defaults.
    zt::writeFile("zelta.configure", "mask_type 0\nmask_th 3\nbeta 0.5\nT_gem 5\nT_lbp 5\nmax_roi 4\n");
    expectSameAsBmlAndPermute({"analyse", "--n", "99", "--seed", "5"});
}

// The significant field keeps exactly the regions of rounds with p <= alpha;
// regions.tsv lists every round with its size and the report's p.
TEST(AnalyseCommand, SignificantFieldAndRegionTableFollowAlpha) {
    zt::ScratchDir dir;
    writeExample();
    // At alpha 0 only a p of exactly 0 could pass. The second turn overwrites the first turn's
    // files, and the loop reads them afresh each time.
    for (const std::string alpha : {"0.05", "0"}) {
        const zt::RunResult a = zt::runProgram("cli/zelta", {"analyse", "--n", "99", "--seed", "5", "--alpha", alpha});
        ASSERT_EQ(a.status, 0) << a.err;
        const std::vector<unsigned char> all = readBytes("label_field_zelta.nii");
        const std::vector<unsigned char> kept = readBytes("significant_label_field_zelta.nii");
        ASSERT_EQ(all.size(), kept.size());
        std::vector<double> p;
        std::istringstream perm(zt::readFile("permutation.zelta"));
        std::string w;
        // A record is five label and value pairs, and w swallows the labels. The loop header reads
        // the round and id and ends the loop when no further record starts; the body reads the
        // rest, so p[r - 1] belongs to round r.
        for (int r, id; perm >> w >> r >> w >> id;) {
            double gain, pv;
            long n;
            perm >> w >> gain >> w >> pv >> w >> n;
            p.push_back(pv);
        }
        // Both the lookup by label below and the row count of 3 depend on exactly two rounds.
        ASSERT_EQ(p.size(), 2u) << zt::readFile("permutation.zelta");
        const double a_ = std::stod(alpha);
        for (size_t v = 0; v < all.size(); ++v) {
            const int r = all[v];
            // Label 0 is outside the regions and has no p-value; testing r >= 1 first keeps the
            // index from going below zero.
            const bool keep = r >= 1 && p[static_cast<size_t>(r - 1)] <= a_;
            // A kept voxel holds its original round number; regions are not renumbered when an
            // earlier one is dropped.
            ASSERT_EQ(kept[v], keep ? all[v] : 0) << "voxel " << v << " alpha " << alpha;
        }
        const auto rows = tsvRows(zt::readFile("regions.tsv"));
        ASSERT_EQ(rows.size(), 3u);
        ASSERT_EQ(rows[0].size(), 18u);
        EXPECT_EQ(rows[0][1], "voxels");
        EXPECT_EQ(rows[0][9], "rv_id");
        EXPECT_EQ(rows[0][16], "p");
        EXPECT_EQ(rows[0][17], "significant");
        for (size_t r = 1; r < rows.size(); ++r) {
            ASSERT_EQ(rows[r].size(), 18u);
            EXPECT_EQ(rows[r][0], std::to_string(r));
            // The size is counted in the full label field, so a region that is not significant
            // still has its true voxel count.
            EXPECT_EQ(std::stol(rows[r][1]), std::count(all.begin(), all.end(), static_cast<unsigned char>(r)));
            // The two files may print p with different precision, hence a tolerance of a
            // thousandth of p.
            EXPECT_NEAR(std::stod(rows[r][16]), p[r - 1], 1e-3 * p[r - 1]);
            EXPECT_EQ(rows[r][17], p[r - 1] <= a_ ? "1" : "0");
        }
        // the table zelta report makes of the same run, with the column of alpha added
        const zt::RunResult report =
            zt::runProgram("cli/zelta", {"report", "--image", "label_field_zelta.nii", "--output", "report.tsv"});
        ASSERT_EQ(report.status, 0) << report.err;
        const auto reported = tsvRows(zt::readFile("report.tsv"));
        ASSERT_EQ(reported.size(), rows.size());
        for (size_t r = 0; r < rows.size(); ++r)
            EXPECT_EQ(reported[r], std::vector<std::string>(rows[r].begin(), rows[r].end() - 1)) << r;
    }
}

// 40 subjects on a 4 x 4 lattice: voxels 0, 1, 4 and 5 lesioned in
// subjects 0-5 (15 %), all with the deficit (subjects 0-9), and noise
// voxels lesioned in 5-7 subjects each with no relation to it.
void writeRareTargetStudy() {
    zt::ColumnStudy st{4, 4, 1, {}, std::string(40, '0')};
    for (int k = 0; k < 10; ++k) st.fv[static_cast<size_t>(k)] = '1';
    // Noise voxels get 5, 6 or 7 lesions from 5 + v % 3, placed in subjects 10 to 39, the ones
    // without the deficit. Voxel 2 gets 7, starting with subjects 24, 35 and 16. Steps of 11
    // modulo 30 do not repeat within 30 steps, so the counts are exact.
    for (int v = 0; v < 16; ++v) {
        std::string col(40, '0');
        if (v == 0 || v == 1 || v == 4 || v == 5) {
            for (int k = 0; k < 6; ++k) col[static_cast<size_t>(k)] = '1';
        } else {
            for (int k = 0; k < 5 + v % 3; ++k) col[static_cast<size_t>((7 * v + 11 * k) % 30 + 10)] = '1';
        }
        st.voxels.push_back(col);
    }
    zt::writeStudy(st);
}

TEST(AnalyseCommand, LowerRvLesionFractionLetsARareTargetHoldAnRv) {
    // (int)(S * fraction) lesioned subjects must be exceeded
    EXPECT_EQ(RvGuards(1, 40, 10).minActivity, 8);
    EXPECT_EQ(RvGuards(1, 40, 10, 0.1).minActivity, 4);
    // The default fraction of 0.2 gives 39.8 here, which is cut to 39 and not rounded to 40.
    EXPECT_EQ(RvGuards(1, 199, 10).minActivity, 39);
    // The target's 6 lesioned subjects do not exceed the default 8 but do exceed the lowered 4.
    // The command runs below must show the same switch.
    EXPECT_FALSE(RvGuards(1, 40, 10).admitsBest(6, 4));
    EXPECT_TRUE(RvGuards(1, 40, 10, 0.1).admitsBest(6, 4));

    zt::ScratchDir dir;
    writeRareTargetStudy();
    // The recommended screen for 40 subjects is 4 lesions, which voxels with 5 to 7 lesions pass.
    // What leaves this run without a region is the RV rule, not the masking.
    const zt::RunResult plain = zt::runProgram("cli/zelta", {"analyse", "--n", "99"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(zt::readFile("log.zelta").find("RId= -1"), std::string::npos);
    EXPECT_EQ(tsvRows(zt::readFile("regions.tsv")).size(), 1u);  // the header only
    // naming the default is the default run
    const std::string perm = zt::readFile("permutation.zelta");
    const zt::RunResult named = zt::runProgram("cli/zelta", {"analyse", "--n", "99", "--min-rv-lesion-fraction", "0.2"});
    EXPECT_EQ(named.out, plain.out);
    EXPECT_EQ(zt::readFile("permutation.zelta"), perm);

    const zt::RunResult lower = zt::runProgram("cli/zelta", {"analyse", "--n", "99", "--min-rv-lesion-fraction", "0.1"});
    ASSERT_EQ(lower.status, 0) << lower.err;
    const std::vector<unsigned char> all = readBytes("label_field_zelta.nii");
    ASSERT_EQ(all.size(), 16u);
    // the permutation test scans with the same rule: its round-1 gain is the search's
    std::istringstream log(zt::readFile("log.zelta"));
    std::string line;
    double searchGain = 0;
    int rv = -1;
    // Lines are taken until one names a real voxel, so the gain kept is that of the first round
    // with an RV and later rounds do not replace it.
    while (std::getline(log, line))
        if (line.rfind("RId= ", 0) == 0 && rv == -1) std::sscanf(line.c_str(), "RId= %d, K2 Diff= %lf", &rv, &searchGain);
    // Ids count from 1, so target voxels 0, 1, 4 and 5 appear as 1, 2, 5 and 6.
    EXPECT_TRUE(rv == 1 || rv == 2 || rv == 5 || rv == 6) << rv;
    ASSERT_GE(rv, 1);
    EXPECT_EQ(all[static_cast<size_t>(rv - 1)], 1);
    std::istringstream p(zt::readFile("permutation.zelta"));
    std::string w;
    int round = 0, id = 0;
    double gain = 0, pv = 1;
    // Reads the first record only, which is round 1 and so comparable with the gain taken from the
    // log.
    p >> w >> round >> w >> id >> w >> gain >> w >> pv;
    EXPECT_EQ(id, rv);
    EXPECT_NEAR(gain, searchGain, 1e-4 * searchGain);
    EXPECT_LE(pv, 0.05);
    const auto rows = tsvRows(zt::readFile("regions.tsv"));
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1].back(), "1");
}

TEST(AnalyseCommand, RefusesAnAlphaOutsideZeroToOne) {
    zt::ScratchDir dir;
    writeExample();
    // 1.5 is a well-formed number, so it takes the range check, not the parsing, to refuse it.
    const zt::RunResult a = zt::runProgram("cli/zelta", {"analyse", "--alpha", "1.5"});
    EXPECT_NE(a.status, 0);
    EXPECT_FALSE(zt::fileExists("significant_label_field_zelta.nii"));
}

}  // namespace
