// The region report's pieces: the checked volume reader, the arithmetic of
// a region's size, volume and centre, the atlas look-up through world
// coordinates on another grid and orientation, which log and permutation
// report belong to a label field, connected components, and the parsers.
#include <gtest/gtest.h>

#include <nifti1_io.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cformat.h"
#include "niftiVolume.h"
#include "regionReport.h"
#include "test_region_report_support.h"
#include "test_util.h"

namespace {

ImageGeometry sform(const double (&rows)[3][4]) {
    ImageGeometry g;
    g.sform_code = 4;
    for (int c = 0; c < 4; ++c) {
        g.srow_x[c] = static_cast<float>(rows[0][c]);
        g.srow_y[c] = static_cast<float>(rows[1][c]);
        g.srow_z[c] = static_cast<float>(rows[2][c]);
    }
    return g;
}

LabelField field(int X, int Y, int Z, const ImageGeometry& g) {
    LabelField f;
    f.dims[0] = X;
    f.dims[1] = Y;
    f.dims[2] = Z;
    f.labels.assign(static_cast<size_t>(X) * Y * Z, 0);
    f.geometry = g;
    return f;
}

long id0(const LabelField& f, int i, int j, int k) { return i + f.dims[0] * (j + static_cast<long>(f.dims[1]) * k); }

// ---------------------------------------------------------------- reader

TEST(NiftiVolume, EveryAtlasDatatypeReadsWithItsScaling) {
    zt::ScratchDir dir;
    const std::string affine = "0 -3 0 10  2 0 0 -20  0 0 4 5";
    const std::vector<double> stored{0, 1, 2, 3, 4, 5, 100, 7, 8, 9, 10, 11};
    struct Case {
        const char* dtype;
        int code;
    };
    for (const Case& c : {Case{"uint8", 2}, Case{"int8", 256}, Case{"int16", 4}, Case{"uint16", 512},
                          Case{"int32", 8}, Case{"uint32", 768}, Case{"float32", 16}, Case{"float64", 64}}) {
        SCOPED_TRACE(c.dtype);
        const std::string plain = std::string("plain_") + c.dtype + ".nii";
        const std::string scaled = std::string("scaled_") + c.dtype + ".nii.gz";
        rrt::writeImage(plain, c.dtype, 3, 2, 2, affine, stored);
        rrt::writeImage(scaled, c.dtype, 3, 2, 2, affine, stored, "0.5", "-3");
        NiftiVolume v, s;
        ASSERT_EQ(nifti_read_volume(plain, v).status, NiftiStatesStatus::Ok);
        ASSERT_EQ(nifti_read_volume(scaled, s).status, NiftiStatesStatus::Ok);
        EXPECT_EQ(v.dims[0], 3);
        EXPECT_EQ(v.dims[1], 2);
        EXPECT_EQ(v.dims[2], 2);
        EXPECT_EQ(v.datatype, c.code);
        EXPECT_FALSE(v.scaled);
        EXPECT_TRUE(s.scaled);
        ASSERT_EQ(v.values.size(), stored.size());
        ASSERT_EQ(s.values.size(), stored.size());
        for (size_t n = 0; n < stored.size(); ++n) {
            EXPECT_EQ(v.values[n], stored[n]) << n;
            EXPECT_EQ(s.values[n], 0.5 * stored[n] - 3) << n;
        }
        const Affine a = voxel_to_world(s.geometry);
        EXPECT_EQ(a.m[0][1], -3);
        EXPECT_EQ(a.m[1][0], 2);
        EXPECT_EQ(a.m[2][3], 5);
    }
}

TEST(NiftiVolume, DamagedImagesAreRefusedBeforeAllocation) {
    zt::ScratchDir dir;
    // A 456-byte file whose header claims 3000 x 3000 x 300 float voxels.
    zt::writeImage("small.nii", 2, 2, 2, DT_FLOAT32, std::vector<double>(8, 1.0));
    std::string bytes = zt::readFile("small.nii");
    bytes.resize(456, '\0');
    short dims[4] = {3, 3000, 3000, 300};
    bytes.replace(40, sizeof dims, reinterpret_cast<const char*>(dims), sizeof dims);
    zt::writeFile("huge.nii", bytes);
    ASSERT_EQ(zt::readFile("huge.nii").size(), 456u);

    NiftiVolume v;
    v.dims[0] = 7;
    const NiftiStatesResult huge = nifti_read_volume("huge.nii", v);
    EXPECT_EQ(huge.status, NiftiStatesStatus::DataTooShort);
    EXPECT_EQ(nifti_volume_message(huge, "huge.nii"),
              "the image huge.nii holds 104 bytes of voxel data in huge.nii, its header announces 10800000000");
    EXPECT_EQ(v.dims[0], 7);  // untouched
    EXPECT_TRUE(v.values.empty());

    const NiftiStatesResult missing = nifti_read_volume("missing.nii", v);
    EXPECT_EQ(missing.status, NiftiStatesStatus::ReadFailed);
    EXPECT_EQ(nifti_volume_message(missing, "missing.nii"), "cannot read the image missing.nii");

    // The commands that read whole volumes refuse it too, quickly and with status 1.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"view", "huge.nii", "--png", "huge.png"},
          std::vector<std::string>{"report", "--image", "huge.nii"}}) {
        const zt::RunResult r = zt::runProgram("cli/zelta", args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find("huge.nii holds 104 bytes"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(zt::fileExists("huge.png"));
    EXPECT_FALSE(zt::fileExists("regions.tsv"));
}

// ---------------------------------------------------------- arithmetic

TEST(RegionReport, SizesVolumesAndCentresOnAnObliqueGrid) {
    // world x = -3 j + 10, y = 2 i - 20, z = 4 k + 5: a voxel of 2 x 3 x 4 = 24 mm^3.
    LabelField f = field(6, 5, 4, sform({{0, -3, 0, 10}, {2, 0, 0, -20}, {0, 0, 4, 5}}));
    const std::vector<std::array<int, 3>> one{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {5, 4, 3}};
    const std::vector<std::array<int, 3>> three{{2, 3, 1}};
    for (const auto& v : one) f.labels[static_cast<size_t>(id0(f, v[0], v[1], v[2]))] = 1;
    for (const auto& v : three) f.labels[static_cast<size_t>(id0(f, v[0], v[1], v[2]))] = 3;
    NiftiVolume prob;
    prob.dims[0] = 6;
    prob.dims[1] = 5;
    prob.dims[2] = 4;
    prob.values.assign(120, 0.0f);
    const float p1[] = {1.0f, 0.5f, 0.25f, 0.75f};
    for (size_t n = 0; n < one.size(); ++n) prob.values[static_cast<size_t>(id0(f, one[n][0], one[n][1], one[n][2]))] = p1[n];

    ReportSources s;
    s.field = &f;
    s.prob = &prob;
    const RegionReport r = build_region_report(s);
    ASSERT_EQ(r.rows.size(), 2u);  // region 2 is empty and left out
    const RegionRow& a = r.rows[0];
    EXPECT_EQ(a.region, 1);
    EXPECT_EQ(a.voxels, 4);
    EXPECT_DOUBLE_EQ(a.volumeMm3, 96.0);
    EXPECT_DOUBLE_EQ(a.cogVoxel[0], 7.0 / 4);
    EXPECT_DOUBLE_EQ(a.cogVoxel[1], 5.0 / 4);
    EXPECT_DOUBLE_EQ(a.cogVoxel[2], 3.0 / 4);
    EXPECT_DOUBLE_EQ(a.cogWorld[0], -3 * 5.0 / 4 + 10);
    EXPECT_DOUBLE_EQ(a.cogWorld[1], 2 * 7.0 / 4 - 20);
    EXPECT_DOUBLE_EQ(a.cogWorld[2], 4 * 3.0 / 4 + 5);
    EXPECT_TRUE(r.withMean);
    EXPECT_DOUBLE_EQ(a.meanProb, 2.5 / 4);
    const RegionRow& b = r.rows[1];
    EXPECT_EQ(b.region, 3);
    EXPECT_EQ(b.voxels, 1);
    EXPECT_DOUBLE_EQ(b.volumeMm3, 24.0);
    EXPECT_DOUBLE_EQ(b.cogWorld[0], 1.0);
    EXPECT_DOUBLE_EQ(b.cogWorld[1], -16.0);
    EXPECT_DOUBLE_EQ(b.cogWorld[2], 9.0);
    EXPECT_DOUBLE_EQ(b.meanProb, 0.0);

    std::ostringstream tsv;
    write_region_report_tsv(tsv, r);
    EXPECT_EQ(tsv.str(),
              "region\tvoxels\tvolume_mm3\tcog_i\tcog_j\tcog_k\tcog_x_mm\tcog_y_mm\tcog_z_mm\tmean_prob\n"
              "1\t4\t96.0\t1.75\t1.25\t0.75\t6.2\t-16.5\t8.0\t0.6250\n"
              "3\t1\t24.0\t2.00\t3.00\t1.00\t1.0\t-16.0\t9.0\t0.0000\n");
}

TEST(RegionReport, AtlasOnAnotherGridAndOrientationIsLookedUpThroughWorldMm) {
    // Study: 2 mm RAS, world = 2 (i, j, k) - (10, 10, 10), 10^3 voxels.
    LabelField f = field(10, 10, 10, sform({{2, 0, 0, -10}, {0, 2, 0, -10}, {0, 0, 2, -10}}));
    // Atlas: 1 mm LAS, world x = 30 - i, y = j - 30, z = k - 4.7; it covers
    // world z from -4.7 to 15.3 only. Label 1 where x < 0, 2 where x > 0,
    // 3 on x = 0; 0 where y > 5.
    Atlas atlas;
    atlas.field = field(61, 61, 21, sform({{-1, 0, 0, 30}, {0, 1, 0, -30}, {0, 0, 1, -4.7}}));
    for (int k = 0; k < 21; ++k)
        for (int j = 0; j < 61; ++j)
            for (int i = 0; i < 61; ++i) {
                const int x = 30 - i, y = j - 30;
                atlas.field.labels[static_cast<size_t>(id0(atlas.field, i, j, k))] =
                    y > 5 ? 0 : x < 0 ? 1 : x > 0 ? 2 : 3;
            }
    atlas.names = {{1, "Left"}, {2, "Right"}};  // 3 has no name
    // Region 1: i 1..6 (x -8..2), j 4..8 (y -2..6), k 2..5 (z -6..0).
    std::map<int, long> expected;
    long region = 0;
    for (int k = 2; k <= 5; ++k)
        for (int j = 4; j <= 8; ++j)
            for (int i = 1; i <= 6; ++i) {
                f.labels[static_cast<size_t>(id0(f, i, j, k))] = 1;
                ++region;
                const double x = 2 * i - 10, y = 2 * j - 10, z = 2 * k - 10;
                const int label = z < -5.2 || y > 5 ? 0 : x < 0 ? 1 : x > 0 ? 2 : 3;
                ++expected[label];
            }
    ReportSources s;
    s.field = &f;
    s.atlas = &atlas;
    const RegionReport r = build_region_report(s);
    ASSERT_EQ(r.rows.size(), 1u);
    const RegionRow& row = r.rows[0];
    ASSERT_EQ(row.atlas.size(), 3u);
    // Left (x -8..-2: 4 of 6 columns) before Right (x 2) and the unnamed x = 0.
    EXPECT_EQ(row.atlas[0].name, "Left");
    EXPECT_EQ(row.atlas[0].voxels, expected[1]);
    EXPECT_DOUBLE_EQ(row.atlas[0].percent, 100.0 * expected[1] / region);
    EXPECT_EQ(row.atlas[1].label, 2);
    EXPECT_EQ(row.atlas[1].voxels, expected[2]);
    EXPECT_EQ(row.atlas[1].voxels, row.atlas[2].voxels);  // a tie: the lower label first
    EXPECT_EQ(row.atlas[2].name, "label 3");
    EXPECT_DOUBLE_EQ(row.unlabelledPercent, 100.0 * expected[0] / region);
    EXPECT_GT(expected[0], 0);

    std::ostringstream table;
    write_region_report_table(table, r);
    EXPECT_NE(table.str().find(cformat("Left %.1f%%, Right", 100.0 * expected[1] / region)), std::string::npos)
        << table.str();
}

// ------------------------------------------------ which files belong

TEST(RegionReport, LogAndPermutationAreUsedOnlyWhenTheyBelongToTheField) {
    LabelField f = field(4, 3, 1, geometry_with_voxel_sizes(2, 2, 2));
    // ids 1-based: region 1 = {2, 3}, region 2 = {9}.
    f.labels[1] = f.labels[2] = 1;
    f.labels[8] = 2;
    const SearchLog own{{3, 9, -1}}, swapped{{9, 3, -1}}, short_{{3}}, offLattice{{3, 13, -1}};
    const std::vector<PermutationLine> perm{{1, 3, 11.5, 0.004975, 200}, {2, 9, 8.2, 0.25, 200}};
    const std::vector<PermutationLine> otherRun{{1, 9, 11.5, 0.01, 200}, {2, 3, 8.2, 0.25, 200}};
    const std::vector<PermutationLine> oneRound{{1, 3, 11.5, 0.004975, 200}};
    struct Case {
        const char* name;
        const SearchLog* log;
        const std::vector<PermutationLine>* perm;
        bool rv, p;
    };
    for (const Case& c : {Case{"own", &own, &perm, true, true},
                          Case{"swapped log", &swapped, &perm, false, true},
                          Case{"log with too few rounds", &short_, nullptr, false, false},
                          Case{"RV off the lattice", &offLattice, nullptr, false, false},
                          Case{"permutation of another run", &own, &otherRun, true, false},
                          Case{"permutation without the log, by labels", nullptr, &perm, false, true},
                          Case{"other run without the log", nullptr, &otherRun, false, false},
                          Case{"permutation with fewer rounds than the log", &own, &oneRound, true, false}}) {
        SCOPED_TRACE(c.name);
        ReportSources s;
        s.field = &f;
        s.log = c.log;
        s.permutation = c.perm;
        const RegionReport r = build_region_report(s);
        EXPECT_EQ(r.withRv, c.rv);
        EXPECT_EQ(r.withP, c.p);
        const size_t refused = (c.log && !c.rv ? 1 : 0) + (c.perm && !c.p ? 1 : 0);
        EXPECT_EQ(r.notes.size(), refused);
        ASSERT_EQ(r.rows.size(), 2u);
        if (c.rv) {
            EXPECT_EQ(r.rows[0].rvId, 3);
            EXPECT_EQ(r.rows[0].rvVoxel[0], 2);
            EXPECT_DOUBLE_EQ(r.rows[0].rvWorld[0], 4.0);
            EXPECT_EQ(r.rows[1].rvId, 9);
            EXPECT_EQ(r.rows[1].rvVoxel[1], 2);
            EXPECT_DOUBLE_EQ(r.rows[1].rvWorld[1], 4.0);
        }
        if (c.p) {
            EXPECT_DOUBLE_EQ(r.rows[0].p, 0.004975);
            EXPECT_DOUBLE_EQ(r.rows[1].p, 0.25);
        }
    }
}

TEST(RegionReport, ParsersReadWhatTheSearchAndTheAtlasesWrite) {
    SearchLog log;
    std::string error;
    std::istringstream bml("ZELTA Log\nsample_length 60\nN=1\nRId= 2213, K2 Diff= 11.5177, K2= -41.2997\n"
                           "R=2213 cluster mean= 0.863922 std= 0.118621\nN=2\nRId= 1126, K2 Diff= 8.25977, "
                           "K2= -37.7009\nR=1126 cluster mean= 0.914719 std= 0.0748242\nN=3\nRId= -1, K2 "
                           "Diff= 0, K2= -1e+11\nRV\n3\nRId= 2213\n0 0 1\nRId= 1126\n1 0 0\nfv\n0 1 1\n");
    ASSERT_TRUE(parse_search_log(bml, log, error)) << error;
    EXPECT_EQ(log.rvs, (std::vector<int>{2213, 1126, -1}));
    for (const char* damaged : {"", "zelta log\n", "ZELTA Log\nN=2\nRId= 5, K2 Diff= 1\n",
                                "ZELTA Log\nN=1\n", "ZELTA Log\nN=1\nRId= x\n"}) {
        std::istringstream in(damaged);
        EXPECT_FALSE(parse_search_log(in, log, error)) << damaged;
    }

    std::vector<PermutationLine> perm;
    std::istringstream report("round 1 id 2213 gain 11.5177 p 0.00497512 n 200\nround 2 id 1126 gain "
                              "8.25977 p 1 n 200");
    ASSERT_TRUE(parse_permutation_report(report, perm, error)) << error;
    ASSERT_EQ(perm.size(), 2u);
    EXPECT_EQ(perm[1].id, 1126);
    EXPECT_DOUBLE_EQ(perm[0].p, 0.00497512);
    EXPECT_EQ(perm[1].n, 200);
    for (const char* damaged : {"round 1 id 5 gain 1 p 0.5\n", "round 1 id 5 gain 1 q 0.5 n 3\n",
                                "round 1 id 5 gain 1 p 0.5 n 3 more\n"}) {
        std::istringstream in(damaged);
        EXPECT_FALSE(parse_permutation_report(in, perm, error)) << damaged;
    }

    // AAL's file as shipped: "index name code" with CR LF line ends.
    std::map<int, std::string> names;
    std::ifstream aal("/usr/share/mricron/templates/aal.nii.txt");
    ASSERT_TRUE(aal) << "mricron-data is not installed (scripts/deps.sh)";
    ASSERT_TRUE(parse_atlas_labels(aal, names, error)) << error;
    EXPECT_EQ(names.size(), 116u);
    EXPECT_EQ(names.at(81), "Temporal_Sup_L");
    EXPECT_EQ(names.at(82), "Temporal_Sup_R");
    std::istringstream tabs("0\tUnclassified\r\n\n# comment\n5\tFornix\t(column)\n");
    ASSERT_TRUE(parse_atlas_labels(tabs, names, error)) << error;
    EXPECT_EQ(names, (std::map<int, std::string>{{0, "Unclassified"}, {5, "Fornix"}}));
    std::istringstream bad("1 Left\nRight 2\n");
    EXPECT_FALSE(parse_atlas_labels(bad, names, error));
    EXPECT_EQ(error, "line 2 is not \"index name\": \"Right 2\"");
}

// ------------------------------------------------------- components

TEST(RegionReport, ComponentsOfABinaryMapAreNumberedBySize) {
    NiftiVolume map;
    map.dims[0] = 6;
    map.dims[1] = 5;
    map.dims[2] = 4;
    map.values.assign(120, 0.0f);
    auto set = [&](int i, int j, int k, float v = 1.0f) { map.values[static_cast<size_t>(map.index(i, j, k))] = v; };
    // Corner-touching chain of 3 (one component in 26-neighbourhood).
    set(0, 0, 0);
    set(1, 1, 1);
    set(2, 2, 2, 0.5f);
    // A line of 4 along i at j = 4, k = 0.
    for (int i = 2; i < 6; ++i) set(i, 4, 0);
    // Two single voxels: the one with the lower index comes first.
    set(5, 0, 3);
    set(5, 0, 1);
    LabelField f;
    EXPECT_EQ(label_components(map, f), 4);
    auto label = [&](int i, int j, int k) { return f.labels[static_cast<size_t>(map.index(i, j, k))]; };
    EXPECT_EQ(label(3, 4, 0), 1);
    EXPECT_EQ(label(0, 0, 0), 2);
    EXPECT_EQ(label(2, 2, 2), 2);
    EXPECT_EQ(label(5, 0, 1), 3);
    EXPECT_EQ(label(5, 0, 3), 4);
    EXPECT_EQ(label(1, 0, 0), 0);

    // A map that is not made of whole numbers is no label field.
    std::string error;
    EXPECT_FALSE(label_field_from_volume(map, f, error));
    EXPECT_EQ(error, "holds the value 0.5 at voxel (2, 2, 2), which is not a label number");
}

}  // namespace
