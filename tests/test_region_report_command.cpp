// zelta report end to end: on the example study after bml and after
// permute, against nibabel's arithmetic; the AAL atlas of mricron-data
// looked up from an MNI 2 mm label field (another grid and orientation);
// damaged and missing inputs refused with status 1 and a message naming
// the file.
#include <gtest/gtest.h>
#include <nifti1_io.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_region_report_support.h"
#include "test_util.h"

namespace {

// Runs the built command line program on small studies and compares the tables it writes with
// values worked out separately. Each test first makes a ScratchDir, then uses relative file names,
// so a later command finds what earlier ones left there. Tables are read through rrt::Tsv, by
// column name rather than position. Expected values come from the Python helper, from NIfTI bytes
// and log lines read here directly, or from images small enough to work out by hand.
const std::string kAal = "/usr/share/mricron/templates/aal.nii.gz";
const std::string kAalNames = "/usr/share/mricron/templates/aal.nii.txt";

zt::RunResult zelta(const std::vector<std::string>& args) { return zt::runProgram("cli/zelta", args); }

// Region rows of regions.tsv against the helper's: voxels, volume and centres
// to the printed precision.
void expectGeometryColumns(const rrt::Tsv& tsv, const std::vector<std::vector<std::string>>& ref) {
    // The loop indexes both tables by the same row, so their sizes must agree first. A failed
    // ASSERT here returns from this function only; the calling test goes on.
    ASSERT_EQ(tsv.lines.size(), ref.size());
    for (size_t r = 0; r < ref.size(); ++r) {
        SCOPED_TRACE("region " + ref[r][0]);
        EXPECT_EQ(tsv.at(r, "region"), ref[r][0]);
        EXPECT_EQ(tsv.at(r, "voxels"), ref[r][1]);
        // The tolerance is half a unit of the one printed decimal, and 1e-9 absorbs floating-point
        // error at an exact half.
        EXPECT_NEAR(tsv.num(r, "volume_mm3"), std::stod(ref[r][2]), 0.05 + 1e-9);
        const char* cols[] = {"cog_i", "cog_j", "cog_k", "cog_x_mm", "cog_y_mm", "cog_z_mm"};
        // Reference cells 3 to 5 are the voxel centres, compared to two decimals; cells 6 to 8 are
        // the millimetre centres, compared to one.
        for (int c = 0; c < 6; ++c)
            EXPECT_NEAR(tsv.num(r, cols[c]), std::stod(ref[r][static_cast<size_t>(3 + c)]), c < 3 ? 0.005 + 1e-9 : 0.05 + 1e-9)
                << cols[c];
    }
}

std::vector<float> readFloats(const std::string& path) {
    nifti_image* im = nifti_image_read(path.c_str(), 1);
    EXPECT_NE(im, nullptr) << path;
    if (!im) return {};
    EXPECT_EQ(im->datatype, DT_FLOAT32);
    const float* d = static_cast<const float*>(im->data);
    // The values are copied out because nifti_image_free releases the buffer that d points into.
    std::vector<float> v(d, d + im->nvox);
    nifti_image_free(im);
    return v;
}

// The RIds of the rounds in log.zelta, read directly.
std::vector<int> logRvs(const std::string& path) {
    std::istringstream in(zt::readFile(path));
    std::string line;
    std::vector<int> ids;
    // Set by an "N=" line and cleared by the first "RId= " line after it, so each round gives one
    // id and later "RId= " lines are passed over until the next "N=". Ids therefore stand in round
    // order.
    bool round = false;
    // Reading stops at a line that is exactly "RV", so nothing from there on is taken for a round.
    while (std::getline(in, line) && line != "RV") {
        if (line.rfind("N=", 0) == 0) round = true;
        else if (round && line.rfind("RId= ", 0) == 0) {
            ids.push_back(std::stoi(line.substr(5)));
            round = false;
        }
    }
    return ids;
}

TEST(ReportCommand, ExampleStudyAfterBmlAndAfterPermute) {
    zt::ScratchDir dir;
    ASSERT_EQ(zelta({"example", "."}).status, 0);
    // This run must come before the report: the label field, probability map and log read below
    // are in place only after it.
    ASSERT_EQ(zelta({"bml"}).status, 0);

    zt::RunResult r = zelta({"report"});
    ASSERT_EQ(r.status, 0) << r.err;
    rrt::Tsv tsv = rrt::readTsv("regions.tsv");
    const auto ref = rrt::rows(rrt::python({"expect", "label_field_zelta.nii"}), '\t');
    ASSERT_FALSE(ref.empty());
    expectGeometryColumns(tsv, ref);
    EXPECT_FALSE(tsv.has("p"));  // no permutation.zelta yet

    // The RVs are the log's, each inside its own region.
    const std::vector<int> rvs = logRvs("log.zelta");
    const std::vector<float> prob = readFloats("prob_map_zelta.nii");
    // In a single-file NIfTI-1 image without extensions the voxels start at byte 352: a 348-byte
    // header and 4 extension flag bytes. What remains is indexed as one byte per voxel.
    const std::string labels = zt::readFile("label_field_zelta.nii").substr(352);
    for (size_t row = 0; row < tsv.lines.size(); ++row) {
        const int region = std::stoi(tsv.at(row, "region"));
        const int id = std::stoi(tsv.at(row, "rv_id"));
        // Region n belongs to round n, so its id is at index n - 1; at() throws if the log has
        // fewer rounds.
        EXPECT_EQ(id, rvs.at(static_cast<size_t>(region) - 1));
        // Ids count voxels from 1, hence the - 1. The cast keeps labels above 127 from turning
        // negative where char is signed.
        EXPECT_EQ(static_cast<unsigned char>(labels.at(static_cast<size_t>(id) - 1)), region);
        // The first axis runs fastest on a grid with 20 voxels along i and 24 along j. Id 1 is
        // voxel (0, 0, 0), id 21 is (0, 1, 0) and id 481 is (0, 0, 1).
        EXPECT_EQ(std::stoi(tsv.at(row, "rv_i")) + 20 * (std::stoi(tsv.at(row, "rv_j")) + 24 * std::stoi(tsv.at(row, "rv_k"))),
                  id - 1);
        double sum = 0;
        long n = 0;
        for (size_t v = 0; v < prob.size(); ++v)
            if (static_cast<unsigned char>(labels[v]) == region) {
                sum += prob[v];
                ++n;
            }
        // The mean is taken over all voxels carrying the label and compared to half a unit of the
        // fourth decimal.
        EXPECT_NEAR(tsv.num(row, "mean_prob"), sum / n, 0.00005 + 1e-12);
    }
    // The same table on standard output, aligned: the header, then one line per region.
    const auto printed = rrt::rows(r.out, '\n');
    // Splitting on a newline leaves each non-blank line as a single cell, so printed[0][0] is the
    // whole header line.
    ASSERT_EQ(printed.size(), tsv.lines.size() + 1);
    std::istringstream head(printed[0][0]);
    std::string word;
    std::vector<std::string> words;
    while (head >> word) words.push_back(word);
    // Extraction by whitespace drops the alignment padding, leaving the bare column names in
    // order.
    EXPECT_EQ(words, tsv.header);

    ASSERT_EQ(zelta({"permute", "--n", "40", "--threads", "2"}).status, 0);
    r = zelta({"report", "--output", "after.tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    tsv = rrt::readTsv("after.tsv");
    ASSERT_TRUE(tsv.has("p"));
    // The split is on every single space, so two spaces in a row would give an empty cell and
    // shift the indexes 1, 3 and 7 used below.
    const auto perm = rrt::rows(zt::readFile("permutation.zelta"), ' ');
    ASSERT_EQ(perm.size(), tsv.lines.size());
    for (size_t row = 0; row < perm.size(); ++row) {
        EXPECT_EQ(tsv.at(row, "region"), perm[row][1]);
        EXPECT_EQ(tsv.at(row, "rv_id"), perm[row][3]);
        // The tolerance is relative, so small p-values are held as tightly as large ones: for
        // 0.025 it is 0.0000025.
        EXPECT_NEAR(tsv.num(row, "p"), std::stod(perm[row][7]), 1e-4 * std::stod(perm[row][7]));
    }

    // The round-1 significance map as connected components.
    r = zelta({"report", "--image", "fwe_map_zelta.nii", "--components", "--output", "fwe.tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    tsv = rrt::readTsv("fwe.tsv");
    ASSERT_FALSE(tsv.lines.empty());
    // Components must come largest first; equal sizes may follow each other. Starting at row 1
    // gives each row a predecessor.
    for (size_t row = 1; row < tsv.lines.size(); ++row)
        EXPECT_GE(tsv.num(row - 1, "voxels"), tsv.num(row, "voxels"));
    // log.zelta is still in the directory, yet a table of components must not take representative
    // voxels from it.
    EXPECT_FALSE(tsv.has("rv_id"));
}

// After `zelta ensemble` log.zelta is the last resample's: its sample length
// (59 in the 60-subject example) is not the study's, so the representative
// voxels and p-values are left out with a note; without the study list the
// length is not checked.
TEST(ReportCommand, ALogOfAnotherSampleLengthIsNotUsed) {
    zt::ScratchDir dir;
    ASSERT_EQ(zelta({"example", "."}).status, 0);
    ASSERT_EQ(zelta({"bml"}).status, 0);
    std::string log = zt::readFile("log.zelta");
    // An rfind at position 0 tests for a prefix. It has to hold before the replace below, which
    // overwrites by length and not by content.
    ASSERT_EQ(log.rfind("ZELTA Log\nsample_length 60\n", 0), 0u) << log.substr(0, 40);
    log.replace(0, std::string("ZELTA Log\nsample_length 60\n").size(), "ZELTA Log\nsample_length 59\n");
    zt::writeFile("log.zelta", log);

    zt::RunResult r = zelta({"report"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The note goes to standard error while the status stays 0: an unsuitable log costs columns,
    // not the report.
    EXPECT_NE(r.err.find("zelta: log.zelta is not the log of this label field (it is the log of a search on 59 "
                         "subjects, the study has 60); the representative voxels are left out\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(rrt::readTsv("regions.tsv").has("rv_id"));

    // With the list moved away the subject count of 60 cannot be compared with the log's 59.
    std::filesystem::rename("zelta.prj.filelist", "list.saved");
    r = zelta({"report"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The previous run left a regions.tsv without rv_id, so finding the column shows that this run
    // rewrote the table.
    EXPECT_TRUE(rrt::readTsv("regions.tsv").has("rv_id"));
}

TEST(ReportCommand, AalLabelsAreOnTheSideOfTheRegion) {
    zt::ScratchDir dir;
    ASSERT_TRUE(zt::fileExists(kAal)) << "mricron-data is not installed (scripts/deps.sh)";
    // The atlas's own grid differs from the study's: 181 x 217 x 181, 1 mm, RAS.
    // An MNI 2 mm label field (LAS: world x = 90 - 2 i): region 1 a ball in the
    // left superior temporal gyrus around (-56, -20, 6) mm, region 2 one in
    // the right around (58, -22, 6) mm.
    const int X = 91, Y = 109, Z = 91;
    // The first three rows of the affine: x = 90 - 2i, y = 2j - 126, z = 2k - 72. The index i
    // grows towards the left.
    const std::string mni = "-2 0 0 90  0 2 0 -126  0 0 2 -72";
    std::vector<double> v(static_cast<size_t>(X) * Y * Z, 0.0);
    struct Ball {
        double x, y, z;
        int label;
    };
    for (const Ball& b : {Ball{-56, -20, 6, 1}, Ball{58, -22, 6, 2}}) {
        // Inverts the affine to get the centre in voxels: (-56, -20, 6) mm gives (73, 53, 39) and
        // (58, -22, 6) mm gives (16, 52, 39).
        const double ci = (90 - b.x) / 2, cj = (b.y + 126) / 2, ck = (b.z + 72) / 2;
        // Voxels within 2 voxels (4 mm) of the centre are labelled, 33 per ball. The balls are far
        // apart, so neither overwrites the other.
        for (int k = 0; k < Z; ++k)
            for (int j = 0; j < Y; ++j)
                for (int i = 0; i < X; ++i)
                    if ((i - ci) * (i - ci) + (j - cj) * (j - cj) + (k - ck) * (k - ck) <= 4.0)
                        v[static_cast<size_t>(i + X * (j + Y * k))] = b.label;
    }
    rrt::writeImage("planted.nii.gz", "uint8", X, Y, Z, mni, v);

    // The labels file is found beside the atlas (aal.nii.txt).
    const zt::RunResult r = zelta({"report", "--image", "planted.nii.gz", "--atlas", kAal});
    ASSERT_EQ(r.status, 0) << r.err;
    const rrt::Tsv tsv = rrt::readTsv("regions.tsv");
    const auto ref = rrt::rows(rrt::python({"expect", "planted.nii.gz", kAal}), '\t');
    expectGeometryColumns(tsv, ref);

    std::map<int, std::string> names;
    {
        std::ifstream in(kAalNames);
        int index;
        std::string name, rest;
        // Only the first two fields of a line are kept; getline discards the rest so the next read
        // starts at an index.
        while (in >> index >> name) {
            names[index] = name;
            std::getline(in, rest);
        }
    }
    for (size_t row = 0; row < 2; ++row) {
        SCOPED_TRACE("region " + ref[row][0]);
        // The helper's shares, largest first: label:percent:centre x of the label.
        std::vector<std::vector<std::string>> shares;
        // Cells 0 to 8 hold the region, voxel count, volume and six centres; the atlas shares
        // start at cell 9.
        for (size_t c = 9; c < ref[row].size(); ++c) shares.push_back(rrt::split(ref[row][c], ':'));
        std::vector<std::vector<std::string>> labelled;
        double unlabelled = 0;
        for (const auto& s : shares) {
            // Label 0 is kept out of the ranking and compared with its own column, so it cannot
            // take up an atlas_n place even when it covers the most.
            if (s[0] == "0") unlabelled = std::stod(s[1]);
            else labelled.push_back(s);
        }
        ASSERT_FALSE(labelled.empty());
        for (size_t n = 0; n < 3; ++n) {
            const std::string column = "atlas_" + std::to_string(n + 1);
            // The table has three atlas places whatever the overlap; a region touching only two
            // labels must show NA in the third.
            if (n >= labelled.size()) {
                EXPECT_EQ(tsv.at(row, column), "NA");
                continue;
            }
            EXPECT_EQ(tsv.at(row, column), names.at(std::stoi(labelled[n][0])));
            EXPECT_NEAR(tsv.num(row, column + "_pct"), std::stod(labelled[n][1]), 0.05 + 1e-9);
        }
        EXPECT_NEAR(tsv.num(row, "unlabelled_pct"), unlabelled, 0.05 + 1e-9);
        // Side by world x: of the region and of the atlas label covering most of it.
        const double labelX = std::stod(labelled[0][2]);
        if (row == 0) {
            EXPECT_LT(tsv.num(row, "cog_x_mm"), 0);
            // Negative world x is left. Checking the label's own centre as well as its name
            // catches a lookup that mirrors the atlas, which matters because the two grids run in
            // opposite directions along x.
            EXPECT_LT(labelX, 0) << tsv.at(row, "atlas_1");
            EXPECT_EQ(tsv.at(row, "atlas_1"), "Temporal_Sup_L");
        } else {
            EXPECT_GT(tsv.num(row, "cog_x_mm"), 0);
            EXPECT_GT(labelX, 0) << tsv.at(row, "atlas_1");
            EXPECT_EQ(tsv.at(row, "atlas_1"), "Temporal_Sup_R");
        }
    }
    EXPECT_NE(r.out.find("Temporal_Sup_L"), std::string::npos) << r.out;
}

TEST(ReportCommand, BadInputsEndWithStatusOneAndNameTheFile) {
    zt::ScratchDir dir;
    const std::string ras = "2 0 0 0  0 2 0 0  0 0 2 0";
    // Six values are given and writeImage fills the other 26 with 0. Region 1 is voxels (1, 0, 0)
    // and (2, 0, 0); region 2 is the single voxel (1, 1, 0).
    rrt::writeImage("labels.nii", "uint8", 4, 4, 2, ras, std::vector<double>{0, 1, 1, 0, 0, 2});
    rrt::writeImage("prob.nii", "float32", 4, 4, 2, ras, std::vector<double>{0, 0.5, 0.25});
    rrt::writeImage("small.nii", "float32", 2, 2, 2, ras, {});
    zt::writeFile("bad.txt", "1 Left\nRight 2\n");
    // Keeps 8 of the 32 voxel bytes (360 - 352), the count the message must report.
    zt::writeFile("truncated.nii", zt::readFile("labels.nii").substr(0, 360));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {{"report"}, "cannot read the image label_field_zelta.nii"},
             {{"report", "--image", "missing.nii"}, "cannot read the image missing.nii"},
             {{"report", "--image", "truncated.nii"}, "the image truncated.nii holds 8 bytes of voxel data"},
             {{"report", "--image", "prob.nii"}, "the image prob.nii holds the value 0.5 at voxel (1, 0, 0)"},
             {{"report", "--image", "labels.nii", "--prob", "missing.nii"}, "cannot read the image missing.nii"},
             {{"report", "--image", "labels.nii", "--prob", "small.nii"},
              "the probability map small.nii lies on another lattice than labels.nii"},
             {{"report", "--image", "labels.nii", "--atlas", "missing.nii"}, "cannot read the image missing.nii"},
             {{"report", "--image", "labels.nii", "--atlas", "prob.nii"}, "the atlas prob.nii holds the value 0.5"},
             {{"report", "--image", "labels.nii", "--atlas", "labels.nii", "--labels", "bad.txt"},
              "bad.txt line 2 is not \"index name\""},
             {{"report", "--image", "labels.nii", "--atlas", "labels.nii", "--labels", "none.txt"},
              "cannot read none.txt"},
             {{"report", "--image", "labels.nii", "--output", "no/such/dir/r.tsv"},
              "cannot write no/such/dir/r.tsv"},
         }) {
        const zt::RunResult r = zelta(c.args);
        EXPECT_EQ(r.status, 1) << c.args.back();
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args.back() << ": " << r.err;
        // Standard output must stay empty in every case, including the one where only the output
        // path is bad, so the table may not be printed before the file can be written.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // Has to precede the successful run below, which creates this file.
    EXPECT_FALSE(zt::fileExists("regions.tsv"));
    // A report of the same files without the damaged one works.
    const zt::RunResult ok = zelta({"report", "--image", "labels.nii", "--prob", "prob.nii"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    const rrt::Tsv tsv = rrt::readTsv("regions.tsv");
    ASSERT_EQ(tsv.lines.size(), 2u);
    // Two voxels of 2 x 2 x 2 mm make 16 mm3, and their mean probability is (0.5 + 0.25) / 2 =
    // 0.375.
    EXPECT_EQ(tsv.at(0, "volume_mm3"), "16.0");
    EXPECT_EQ(tsv.at(0, "mean_prob"), "0.3750");
    // Region 2 is voxel (1, 1, 0), which the 2 mm affine with origin 0 places at x = 2 and y = 2.
    EXPECT_EQ(tsv.at(1, "cog_x_mm"), "2.0");
    EXPECT_EQ(tsv.at(1, "cog_y_mm"), "2.0");
}

}  // namespace
