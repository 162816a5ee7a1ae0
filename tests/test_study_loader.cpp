// Loading a study from its file list and NIfTI-1 images; the reference
// study fixture; the `zelta study` command.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "dbnSamples.h"
#include "test_util.h"

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Builds the opening of a file list: the three counts with their labels and the captions of the
// record columns. The counts are not checked against each other, so tests can also announce a
// wrong number of nodes or -1 subjects.
std::string header(long n, long m, int x, int y, int z) {
    return "subjects " + std::to_string(n) + "\nnodes " + std::to_string(m) + "\nlattice " +
           std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) +
           "\nid file fv\n";
}

bool endsWith(const std::string& s, const std::string& tail) {
    // The size test comes first, since the unsigned subtraction would wrap around for a string
    // shorter than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Loads the list in the current directory with the progress lines captured.
std::string load(Samples& s, const char* list = "zelta.prj.filelist") {
    // Captures standard output only. Notes on standard error pass through unless the caller
    // captures them as well, as the conversion and geometry tests do.
    CaptureStdout();
    s.readFilelistNifti(list);
    return GetCapturedStdout();
}

// A four-voxel uint8 image 0 1 1 0 under the given name.
void smallImage(const std::string& path) { zt::writeImage(path, 4, 1, 1, 2, {0, 1, 1, 0}); }

}  // namespace

// ---- the reference study ----------------------------------------------------

namespace {

const int kRefSubjects = 20;
// 8 * 4 * 1 = 32 voxels; the function variable follows as node 32, which makes 33 nodes.
const int kRefX = 8, kRefY = 4, kRefZ = 1;

// State of voxel v in subject k of the reference study. Subjects 0..9 have
// fv 1, 10..19 fv 0.
//   18: 1 in subjects 0..8 (counts with the fv: [10, 0, 1, 9]);
//   17, 19, 10, 26 (neighbours of 18): voxel 18's pattern with one subject
//       flipped (12, 3, 15, 7);
//   5: 0 everywhere; 31: 1 everywhere;
//   0: 1 in subjects 0..4 and 10..14 (agrees with the fv in exactly 10);
//   1: 1 in subjects 0..5 and 10..14 (agrees in 11);
//   2: 1 in subjects 0..3 (state sum 4); 3: 1 in subjects 0..4 (sum 5);
//   every other voxel: 1 where (5v + 3k) mod 7 = 0 (two or three subjects).
int referenceState(int v, int k) {
    // Repeats voxel 18's pattern and inverts it for one subject. Voxel 17 therefore differs from
    // 18 only in subject 12, where it is 1 instead of 0.
    auto flipOf18 = [&](int flipped) {
        int s = k <= 8 ? 1 : 0;
        return k == flipped ? 1 - s : s;
    };
    switch (v) {
        case 18: return k <= 8 ? 1 : 0;
        case 17: return flipOf18(12);
        case 19: return flipOf18(3);
        case 10: return flipOf18(15);
        case 26: return flipOf18(7);
        case 5: return 0;
        case 31: return 1;
        case 0: return (k < 5 || (k >= 10 && k < 15)) ? 1 : 0;
        case 1: return (k < 6 || (k >= 10 && k < 15)) ? 1 : 0;
        case 2: return k < 4 ? 1 : 0;
        case 3: return k < 5 ? 1 : 0;
        // Example: for voxel 4 the sum 20 + 3k is a multiple of 7 at k = 5, 12 and 19, so three
        // subjects have it set.
        default: return (5 * v + 3 * k) % 7 == 0 ? 1 : 0;
    }
}

int referenceFv(int k) { return k < 10 ? 1 : 0; }

// Writes the study into the current directory, with the voxels of each subject in rising index
// order. Callers have to choose the directory first, since the fixture test runs this inside the
// source tree.
void writeReferenceStudy() {
    std::vector<zt::Subject> subjects;
    for (int k = 0; k < kRefSubjects; ++k) {
        zt::Subject s;
        for (int v = 0; v < kRefX * kRefY * kRefZ; ++v)
            s.voxels.push_back(static_cast<unsigned char>(referenceState(v, k)));
        s.fv = referenceFv(k);
        subjects.push_back(s);
    }
    zt::writeStudy(kRefX, kRefY, kRefZ, subjects);
}

const fs::path kReferenceDir = fs::path(ZELTA_SOURCE_DIR) / "tests" / "data" / "reference";

}  // namespace

// With ZELTA_REGENERATE_REFERENCE=1 the fixture is rewritten first; the
// test then checks the committed files against their description.
TEST(ReferenceStudy, CommittedFixtureMatchesItsDescription) {
    // The list names its images relative to its own folder, so the load has to run there. The old
    // directory is remembered because the working directory belongs to the whole process and other
    // tests share it.
    fs::path previous = fs::current_path();
    const char* regenerate = std::getenv("ZELTA_REGENERATE_REFERENCE");
    fs::current_path(kReferenceDir);
    // Rewriting happens before the load, so the new files go through the same checks as the old
    // ones.
    if (regenerate && std::string(regenerate) == "1") writeReferenceStudy();
    Samples s;
    std::string progress = load(s);
    // Restored before the first assertion, because a failing ASSERT leaves the test at once and
    // would keep later tests in the reference folder.
    fs::current_path(previous);

    // These two are fatal because the loops below read cells by fixed node and case numbers.
    ASSERT_EQ(s.nNodes, 33);
    ASSERT_EQ(s.nCases, 20);
    // a loaded study holds one bit per cell: one word per case here
    EXPECT_TRUE(s.packed());
    // 33 cells of one bit need a single 64-bit word, so the 20 cases take 20 * 8 = 160 bytes.
    EXPECT_EQ(s.cellBytes(), 20 * 8);
    std::vector<int> xyz;
    s.getXYZSiz(xyz);
    EXPECT_EQ(xyz, (std::vector<int>{8, 4, 1}));
    EXPECT_EQ(s.ns, std::vector<int>(33, 2));
    // Node 32 is the function variable, stored after the last voxel: ten subjects with 1, then ten
    // with 0.
    EXPECT_EQ(zt::columnOf(s, 32), "11111111110000000000");
    EXPECT_EQ(zt::columnOf(s, 18), "11111111100000000000");
    EXPECT_EQ(zt::columnOf(s, 5), std::string(20, '0'));
    for (int k = 0; k < 20; ++k)
        for (int v = 0; v < 32; ++v)
            EXPECT_EQ(s.cell(v, k), '0' + referenceState(v, k)) << "voxel " << v << " subject " << k;
    // Only the first and the last progress line are compared, which shows that the subjects were
    // read from s0 to s19.
    EXPECT_TRUE(progress.rfind("subject 0, file=s0.nii, fv=1\n", 0) == 0) << progress;
    EXPECT_TRUE(endsWith(progress, "subject 19, file=s19.nii, fv=0\n")) << progress;

    // voxel 18 with the fv: (0,0) 10, (1,0) 0, (0,1) 1, (1,1) 9
    std::vector<double> counts(4, 0);
    // The index is the voxel's state plus twice the fv's state. Subject 9 has voxel state 0 and fv
    // 1, so it is the one case counted in entry 2.
    for (int k = 0; k < 20; ++k) counts[(s.cell(18, k) - '0') + 2 * (s.cell(32, k) - '0')] += 1;
    EXPECT_EQ(counts, (std::vector<double>{10, 0, 1, 9}));
}

// The console self-check passes on the reference study and stops with
// status 1 on a study that differs from it in one cell.
TEST(ReferenceStudy, SelfCheckPassesOnlyOnTheReferenceStudy) {
    zt::ScratchDir dir;
    writeReferenceStudy();
    // The self-check ends the process when it finds a difference, so it runs in a child whose exit
    // status and output can be examined.
    auto good = zt_child::runInChild([] {
        Samples s;
        s.test();
    });
    EXPECT_EQ(good.status, 0) << good.out;
    EXPECT_TRUE(endsWith(good.out, "Samples::test(): correct.\n")) << good.out;

    std::vector<double> s0;
    // Changes a single cell, voxel 18 of subject 0, from 1 to 0. The voxel is then set in 8
    // subjects instead of 9, which is why the message below sets the computed 12 and 8 against the
    // expected 11 and 9.
    for (int v = 0; v < 32; ++v) s0.push_back(v == 18 ? 0 : referenceState(v, 0));
    // Only this image is replaced; the file list and the other 19 images stay as they were written
    // above. The 2 is the NIfTI code for unsigned 8-bit voxels.
    zt::writeImage("s0.nii", 8, 4, 1, 2, s0);
    auto bad = zt_child::runInChild([] {
        Samples s;
        s.test();
    });
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("getDistribution [18]: expected [11.000000, 9.000000], computed "
                           "[12.000000, 8.000000]\nerror: Samples::test()\n"),
              std::string::npos)
        << bad.out;
}

// ---- accepted images ----------------------------------------------------------

TEST(StudyLoader, ConvertsEveryAcceptedDatatype) {
    struct Case {
        int datatype;
        std::vector<double> stored;
        std::string cells;  // voxel cells, then the fv cell
        std::string note;   // what the conversion met, "" for nothing
    };
    // integers keep their low byte, floats are truncated toward zero first
    const std::string fraction = "non-integer values; they are truncated toward zero";
    const std::string beyond = "values outside 0 to 255; they are narrowed to 8 bits";
    // Low bytes by example: 257 gives 1, 256 gives 0, 65537 gives 1 and -255 gives 1. The floats
    // 1.7, -0.5 and 0.9 become 1, 0 and 0. 1e12 is a multiple of 256, so 1e12 + 1 leaves 1. Every
    // result has to be 0 or 1, since a loaded voxel may hold no other state.
    std::vector<Case> cases = {
        {2, {0, 1, 1, 0}, "01101", ""},
        {4, {1, 0, 257, 256}, "10101", beyond},
        {8, {1, 0, 65537, -255}, "10111", beyond},
        {16, {1.7, -0.5, 0.9, 1.0}, "10011", fraction},
        {16, {0, 1, 256, 0}, "01001", beyond},
        {64, {1.7, -0.5, 1e12 + 1, 257.25}, "10111",
         "non-integer values and values outside 0 to 255; they are truncated toward zero and "
         "narrowed to 8 bits"},
    };
    for (const Case& c : cases) {
        zt::ScratchDir dir;
        zt::writeImage("s0.nii", 4, 1, 1, c.datatype, c.stored);
        // The id 7 differs from the record's position 0, so the progress line shows that the id
        // from the list is printed.
        zt::writeFile("zelta.prj.filelist", header(1, 5, 4, 1, 1) + "7 s0.nii 1\n");
        Samples s;
        CaptureStderr();
        EXPECT_EQ(load(s), "subject 7, file=s0.nii, fv=1\n");
        // The note belongs on standard error, and an image that needs no conversion must leave
        // that stream empty.
        EXPECT_EQ(GetCapturedStderr(), c.note.empty() ? "" : "zelta: note: s0.nii holds " + c.note + "\n")
            << "datatype " << c.datatype;
        EXPECT_EQ(zt::recordOf(s, 0), c.cells) << "datatype " << c.datatype;
    }
}

TEST(StudyLoader, ReadsEveryFileForm) {
    zt::ScratchDir dir;
    // Each of the first four images has its single 1 at another voxel, so a file read in place of
    // another would show in the records below.
    zt::writeImage("a.nii", 4, 1, 1, 2, {1, 0, 0, 0});
    zt::writeImage("b.nii.gz", 4, 1, 1, 2, {0, 1, 0, 0});
    zt::writeImage("c.hdr", 4, 1, 1, 2, {0, 0, 1, 0});
    zt::writeImage("d.hdr", 4, 1, 1, 2, {0, 0, 0, 1});
    ASSERT_TRUE(zt::fileExists("b.nii.gz"));
    ASSERT_TRUE(zt::fileExists("c.img"));
    ASSERT_TRUE(zt::fileExists("d.img"));
    fs::create_directory("sub");
    zt::writeImage("sub/e.nii", 4, 1, 1, 2, {1, 1, 0, 0});
    // The fourth record names the .img half of a pair that was written under its .hdr name, and
    // the fifth gives a path with a leading "./".
    zt::writeFile("zelta.prj.filelist", header(5, 5, 4, 1, 1) +
                                            "0 a.nii 0\n1 b.nii.gz 1\n2 c.hdr 0\n3 d.img 1\n"
                                            "4 ./sub/e.nii 0\n");
    Samples s;
    load(s);
    ASSERT_EQ(s.nCases, 5);
    EXPECT_EQ(zt::recordOf(s, 0), "10000");
    EXPECT_EQ(zt::recordOf(s, 1), "01001");
    EXPECT_EQ(zt::recordOf(s, 2), "00100");
    EXPECT_EQ(zt::recordOf(s, 3), "00011");
    EXPECT_EQ(zt::recordOf(s, 4), "11000");
}

TEST(StudyLoader, BuildsTheStudyLayout) {
    zt::ScratchDir dir;
    zt::writeStudy(3, 2, 1, {{{1, 0, 0, 1, 1, 0}, 1}, {{0, 0, 1, 0, 0, 1}, 0}});
    // Starts from a matrix that already has a size and three-state nodes, so the load has to
    // replace both: afterwards there are 7 nodes of 2 states.
    Samples s(2, 9);
    s.setNs({3, 3});
    std::string progress = load(s);
    EXPECT_EQ(progress, "subject 0, file=s0.nii, fv=1\nsubject 1, file=s1.nii, fv=0\n");
    EXPECT_EQ(s.nNodes, 7);
    EXPECT_EQ(s.nCases, 2);
    // The cells come case by case, six voxels and then the fv: 100110 and 1, followed by 001001
    // and 0.
    EXPECT_EQ(zt::cellsOf(s), "10011010010010");
    EXPECT_EQ(s.ns, std::vector<int>(7, 2));
    EXPECT_EQ(s.nodeIds, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(s.nodeOrder, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    std::vector<int> xyz;
    s.getXYZSiz(xyz);
    EXPECT_EQ(xyz, (std::vector<int>{3, 2, 1}));
}

TEST(StudyLoader, FvIsNarrowedToEightBits) {
    zt::ScratchDir dir;
    smallImage("s0.nii");
    // 257 leaves 1, -256 leaves 0 and 1 stays 1. The progress lines keep the numbers as written in
    // the list; only the stored cell is narrowed.
    zt::writeFile("zelta.prj.filelist", header(3, 5, 4, 1, 1) +
                                            "0 s0.nii 257\n1 s0.nii -256\n2 s0.nii 1\n");
    Samples s;
    EXPECT_EQ(load(s), "subject 0, file=s0.nii, fv=257\nsubject 1, file=s0.nii, fv=-256\n"
                       "subject 2, file=s0.nii, fv=1\n");
    EXPECT_EQ(zt::columnOf(s, 4), "101");
}

// The first image's placing header fields stay with the matrix and the
// matrices derived from it; an intensity scaling is told once, not applied.
TEST(StudyLoader, KeepsTheFirstImagesGeometryAndTellsOfScaling) {
    zt::ScratchDir dir;
    smallImage("s0.nii");
    std::string bytes = zt::readFile("s0.nii");
    // Copies a float into the header bytes in the machine's own byte order, the order in which the
    // image was just written. memcpy avoids an unaligned write through a float pointer.
    auto putFloat = [&bytes](size_t at, float v) { std::memcpy(&bytes[at], &v, sizeof v); };
    putFloat(80, 1.5f);  // pixdim[1]
    putFloat(112, 2.0f);  // scl_slope
    bytes[123] = 2;       // xyzt_units: mm
    const int16_t four = 4;
    std::memcpy(&bytes[254], &four, sizeof four);  // sform_code
    const float rows[12] = {-1.5f, 0, 0, 3, 0, 1, 0, -4, 0, 0, 1, 5};
    // The three rows srow_x, srow_y and srow_z lie one after the other from byte 280, four floats
    // each, so one copy fills the whole matrix.
    std::memcpy(&bytes[280], rows, sizeof rows);
    zt::writeFile("s0.nii", bytes);
    // Both records name the same file, so the two images of the study agree in their geometry.
    zt::writeFile("zelta.prj.filelist", header(2, 5, 4, 1, 1) + "0 s0.nii 1\n1 s0.nii 0\n");

    Samples s;
    CaptureStderr();
    load(s);
    // Two loads of a list that names the scaled image twice meet the scaling four times, and a
    // single note is expected.
    load(s);
    EXPECT_EQ(GetCapturedStderr(), "zelta: note: s0.nii has scl_slope 2 and scl_inter 0; the stored "
                                   "values are used as they are, unscaled\n");
    // The stored 0 1 1 0 comes through unchanged. With the slope of 2 applied, the middle voxels
    // would be 2, which is not an accepted state.
    EXPECT_EQ(zt::recordOf(s, 0), "01101");
    EXPECT_EQ(s.geometry.pixdim[0], 1.5f);
    EXPECT_EQ(s.geometry.xyzt_units, 2);
    EXPECT_EQ(s.geometry.sform_code, 4);
    EXPECT_EQ(s.geometry.srow_x[0], -1.5f);
    EXPECT_EQ(s.geometry.srow_z[3], 5.0f);

    Samples columns, cases;
    // Takes one voxel and the fv, then below it one case. Either way the result keeps the
    // geometry, though neither matrix is read from an image itself.
    subset_node(columns, s, {0, 4});
    subset_samp(cases, s, {1});
    for (Samples* derived : {&columns, &cases}) {
        EXPECT_EQ(derived->geometry.sform_code, 4);
        EXPECT_EQ(derived->geometry.srow_y[3], -4.0f);
    }
    // Giving a matrix a new size cuts its tie to the image, so the geometry returns to its
    // defaults: no sform and a voxel size of 1.
    cases.setSize(2, 2);
    EXPECT_EQ(cases.geometry.sform_code, 0);
    EXPECT_EQ(cases.geometry.pixdim[0], 1.0f);
}

TEST(StudyLoader, AcceptsLongWordsAndPaths) {
    zt::ScratchDir dir;
    std::string deep;
    // Four nested folders with names of 200 characters. The length is spread over several
    // components because file systems commonly limit a single name to 255 bytes.
    for (int i = 0; i < 4; ++i) {
        deep += std::string(200, 'a' + i) + "/";
        fs::create_directory(deep);
    }
    std::string path = deep + std::string(200, 'x') + ".nii";
    // Four folders of 201 characters with their slash and a file name of 204 make 1008. The check
    // guards the purpose of the test should the loop be changed.
    ASSERT_GT(path.size(), 800u);
    smallImage(path);
    // Stands in for every label and caption of the header, which shows that the reader goes by the
    // position of the words and not by their text or by line breaks.
    std::string label(1000, 'L');
    zt::writeFile("zelta.prj.filelist", label + " 1 " + label + " 5 " + label + " 4 1 1 " +
                                            label + " " + label + " " + label + "\n0 " + path +
                                            " 1\n");
    Samples s;
    EXPECT_EQ(load(s), "subject 0, file=" + path + ", fv=1\n");
    EXPECT_EQ(zt::recordOf(s, 0), "01101");
}

TEST(StudyLoader, SubsetLoadsChosenRecordsInOrder) {
    zt::ScratchDir dir;
    std::vector<zt::Subject> subjects;
    // The first voxel is the parity of k and the fv is 1 for k = 0 and 3. Subject 3 is therefore
    // stored as 111 and subject 0 as 011.
    for (int k = 0; k < 5; ++k) subjects.push_back({{static_cast<unsigned char>(k % 2), 1}, k % 3 == 0});
    zt::writeStudy(2, 1, 1, subjects);
    Samples s;
    CaptureStdout();
    // The numbers are positions in the list. Their order is kept and a repeated position is loaded
    // again, so the cells are 111, 011 and 111. The progress lines of this reader pad the id to
    // four places, unlike those of the full load.
    s.readFilelistSubsetNifti("zelta.prj.filelist", {3, 0, 3});
    EXPECT_EQ(GetCapturedStdout(),
              "subject    3, file=s3.nii, fv=1\nsubject    0, file=s0.nii, fv=1\n"
              "subject    3, file=s3.nii, fv=1\n");
    EXPECT_EQ(s.nCases, 3);
    EXPECT_EQ(s.nNodes, 3);
    EXPECT_EQ(zt::cellsOf(s), "111011111");
    std::vector<int> xyz;
    s.getXYZSiz(xyz);
    EXPECT_EQ(xyz, (std::vector<int>{2, 1, 1}));
    EXPECT_EQ(s.ns, std::vector<int>(3, 2));

    CaptureStdout();
    s.readFilelistSubsetNifti("zelta.prj.filelist", {});
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(s.nCases, 0);
    // The number of nodes comes from the list's header, so it is known even when no case is
    // loaded.
    EXPECT_EQ(s.nNodes, 3);

    // an empty subset reads no image, not even a damaged first one
    zt::writeFile("s0.nii", "not an image");
    CaptureStdout();
    CaptureStderr();
    s.readFilelistSubsetNifti("zelta.prj.filelist", {});
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(s.nCases, 0);
}

// ---- refusals -----------------------------------------------------------------

TEST(StudyLoader, RefusesDamagedInputWithStatusOne) {
    struct Case {
        const char* name;
        // The text is written before the reader runs. With "" no file is created, which is how the
        // two missing-list cases are made.
        std::string list;                 // file list text ("" for no list)
        // Run in each case's own directory, so that an image from one case cannot satisfy another.
        std::function<void()> files;      // images to write
        // Consulted only when useSubset is set. Without that flag it stays empty and the whole
        // list is read.
        std::vector<int> subset;          // empty: readFilelistNifti
        bool useSubset;
        std::string out;
        std::string err;
        // Set where the library prints its own explanation first. Then only the end of the error
        // text is compared; otherwise the whole text must match.
        bool errIsSuffix;  // nifticlib may explain first
    };
    // Header for one subject on a 4 x 1 x 1 lattice: four voxels and the fv make the 5 nodes. A
    // case adds its record to this text.
    const std::string one = header(1, 5, 4, 1, 1);
    const std::string listName = "zelta.prj.filelist";
    auto image = [] { smallImage("s0.nii"); };
    // Gives a readable image an unaccepted name, so the name is the only ground for refusing it.
    // The inner lambda copies the string because it runs long after this call has returned.
    auto copyAs = [](std::string name) {
        return [name] {
            smallImage("s0.nii");
            fs::copy_file("s0.nii", name);
        };
    };
    auto none = [] {};
    // s0.nii and s1.nii with sform code 4; s1's first entry NaN
    auto nanInSecond = [] {
        // Both images are made from the same bytes and differ in one matrix entry. The first is
        // written before the entry is changed, and it sets the placement against which the second
        // is compared.
        smallImage("s0.nii");
        std::string bytes = zt::readFile("s0.nii");
        const int16_t four = 4;
        std::memcpy(&bytes[254], &four, sizeof four);
        float rows[12] = {2, 0, 0, -3, 0, 2, 0, -4, 0, 0, 2, 5};
        std::memcpy(&bytes[280], rows, sizeof rows);
        zt::writeFile("s0.nii", bytes);
        // A NaN compares false with every limit, so a plain test for "greater than 0.01" would let
        // it pass. The expected message reports the difference as inf.
        rows[0] = std::nanf("");
        std::memcpy(&bytes[280], rows, sizeof rows);
        zt::writeFile("s1.nii", bytes);
    };
    // Standard output shows how far the reader got. Faults of the list, such as a wrong count, a
    // bad fv or a missing word, leave it empty, because the list is checked to its end before an
    // image is opened: in "fv 2" the bad record is the second and still no subject is announced.
    // Faults of an image come after that subject's progress line. The voxel count in a message
    // covers the whole image, and the position is given for the first one only: index 7 on a 2 x 2
    // x 2 lattice is voxel (1, 1, 1).
    std::vector<Case> cases = {
        {"list missing", "", none, {}, false, "", "File not exist.\n", false},
        {"list missing, subset", "", none, {0}, true, "File not exist\n", "", false},
        {"image missing", one + "0 none.nii 1\n", none, {}, false,
         "subject 0, file=none.nii, fv=1\n", "none.nii (the record at position 0, id 0, of the file list zelta.prj.filelist): image file does not exist. \n", false},
        {"image missing, subset", one + "4 none.nii 1\n", none, {0}, true,
         "subject    4, file=none.nii, fv=1\n", "none.nii (the record at position 0, id 4, of the file list zelta.prj.filelist): image file does not exist. \n", false},
        {"upper-case extension", one + "0 s0.NII 1\n", copyAs("s0.NII"), {}, false,
         "subject 0, file=s0.NII, fv=1\n", "s0.NII (the record at position 0, id 0, of the file list zelta.prj.filelist): Unknown image format\n", false},
        {"backup extension", one + "0 s0.nii.bak 1\n", copyAs("s0.nii.bak"), {}, false,
         "subject 0, file=s0.nii.bak, fv=1\n", "s0.nii.bak (the record at position 0, id 0, of the file list zelta.prj.filelist): Unknown image format\n", false},
        {"no full stop", one + "0 s0 1\n", copyAs("s0"), {}, false,
         "subject 0, file=s0, fv=1\n", "s0 (the record at position 0, id 0, of the file list zelta.prj.filelist): Unknown image format\n", false},
        {"gz without nii", one + "0 s0.gz 1\n", copyAs("s0.gz"), {}, false,
         "subject 0, file=s0.gz, fv=1\n", "s0.gz (the record at position 0, id 0, of the file list zelta.prj.filelist): Unknown image format\n", false},
        {"unreadable image", one + "0 bad.nii 1\n",
         [] { zt::writeFile("bad.nii", std::string(400, 'z')); }, {}, false,
         "subject 0, file=bad.nii, fv=1\n", "** failed to read image from 'bad.nii'\n", true},
        {"uint16 image", one + "0 u.nii 1\n",
         [] { zt::writeImage("u.nii", 4, 1, 1, 512, {0, 1, 1, 0}); }, {}, false,
         "subject 0, file=u.nii, fv=1\n", "u.nii (the record at position 0, id 0, of the file list zelta.prj.filelist): cannot recognize the data type (datatype code 512)\n",
         false},
        {"image smaller than the lattice", header(1, 9, 4, 2, 1) + "0 s0.nii 1\n", image, {},
         false, "subject 0, file=s0.nii, fv=1\n",
         "Error: the image s0.nii (the record at position 0, id 0, of the file list zelta.prj.filelist) holds 4 voxels, the file list needs 8\n",
         false},
        {"image larger than the lattice", header(1, 5, 2, 2, 1) + "0 s0.nii 1\n",
         [] { zt::writeImage("s0.nii", 2, 2, 2, 2, {1, 0, 1, 1, 0, 0, 0, 0}); }, {}, false,
         "subject 0, file=s0.nii, fv=1\n",
         "Error: the image s0.nii (the record at position 0, id 0, of the file list zelta.prj.filelist) has the lattice 2 2 2, the "
         "file list gives 2 2 1\n",
         false},
        {"voxels in state 255", one + "3 s0.nii 1\n",
         [] { zt::writeImage("s0.nii", 4, 1, 1, 2, {0, 255, 1, 255}); }, {}, false,
         "subject 3, file=s0.nii, fv=1\n",
         "Error: the image s0.nii (the record at position 0, id 3, of the file list "
         "zelta.prj.filelist) holds 2 voxels in states other than 0 and 1; the first is voxel (1, 0, 0) in state 255. Voxels must "
         "hold 0 or 1 (zelta --binarize T reads every stored value above T as 1 and the rest as "
         "0)\n",
         false},
        {"a state 2 on the second row, subset", header(1, 9, 2, 2, 2) + "5 s0.nii 1\n",
         [] { zt::writeImage("s0.nii", 2, 2, 2, 16, {0, 1, 1, 0, 0, 0, 0, 2.5}); }, {0}, true,
         "subject    5, file=s0.nii, fv=1\n",
         "Error: the image s0.nii (the record at position 0, id 5, of the file list "
         "zelta.prj.filelist) holds 1 voxels in states other than 0 and 1; the first is voxel (1, 1, 1) in state 2. Voxels must "
         "hold 0 or 1 (zelta --binarize T reads every stored value above T as 1 and the rest as "
         "0)\n",
         false},
        {"NaN in the second image's matrix", header(2, 5, 4, 1, 1) + "0 s0.nii 1\n1 s1.nii 0\n",
         nanInSecond, {}, false, "subject 0, file=s0.nii, fv=1\nsubject 1, file=s1.nii, fv=0\n",
         "Error: the image s1.nii (the record at position 1, id 1, of the file list "
         "zelta.prj.filelist) places its voxels in the world otherwise than the first image "
         "s0.nii: their voxel-to-world matrices differ by inf mm, at most 0.01 mm is allowed\n"
         "s0.nii:\n"
         "      2.0000     0.0000     0.0000    -3.0000\n"
         "      0.0000     2.0000     0.0000    -4.0000\n"
         "      0.0000     0.0000     2.0000     5.0000\n"
         "s1.nii:\n"
         "         nan     0.0000     0.0000    -3.0000\n"
         "      0.0000     2.0000     0.0000    -4.0000\n"
         "      0.0000     0.0000     2.0000     5.0000\n",
         false},
        {"fv 2", header(2, 5, 4, 1, 1) + "0 s0.nii 1\n9 s0.nii 2\n", image, {}, false, "",
         "Error: the file list zelta.prj.filelist gives the fv 2 (state 2 after narrowing to 8 "
         "bits) to the record at position 1 (id 9, s0.nii); the function variable has the states "
         "0 and 1 (code a score of more levels in two states before writing the list)\n",
         false},
        {"fv -1, subset", one + "0 s0.nii -1\n", image, {0}, true, "",
         "Error: the file list zelta.prj.filelist gives the fv -1 (state 255 after narrowing to "
         "8 bits) to the record at position 0 (id 0, s0.nii); the function variable has the "
         "states 0 and 1 (code a score of more levels in two states before writing the list)\n",
         false},
        {"nodes not X*Y*Z+1", header(1, 4, 4, 1, 1) + "0 s0.nii 1\n", image, {}, false, "",
         "Error: the file list zelta.prj.filelist announces 4 nodes, but the lattice 4 1 1 "
         "needs 5 (one per voxel and one for the function variable)\n",
         false},
        {"lattice size zero", header(1, 1, 4, 0, 1) + "0 s0.nii 1\n", image, {}, false, "",
         "Error: the file list zelta.prj.filelist gives the lattice size 4 0 1; every size must "
         "be at least 1\n",
         false},
        {"negative subject count", header(-1, 5, 4, 1, 1), image, {}, false, "",
         "Error: the file list zelta.prj.filelist announces -1 subjects\n", false},
        {"subject count not a number", "subjects twenty nodes 5 lattice 4 1 1 id file fv\n",
         image, {}, false, "",
         "Error: the file list zelta.prj.filelist holds 'twenty' where the number of subjects "
         "(an integer) belongs\n",
         false},
        {"lattice size not a number", "subjects 1 nodes 5 lattice 4 1.0 1 id file fv\n", image,
         {}, false, "",
         "Error: the file list zelta.prj.filelist holds '1.0' where the lattice size in y (an "
         "integer) belongs\n",
         false},
        {"fv not a number", one + "0 s0.nii yes\n", image, {}, false, "",
         "Error: the file list zelta.prj.filelist holds 'yes' where the fv of the record at "
         "position 0 (an integer) belongs\n",
         false},
        {"header cut short", "subjects 1 nodes 5 lattice 4 1\n", image, {}, false, "",
         "Error: the file list zelta.prj.filelist ends before the lattice size in z\n", false},
        {"no captions", "subjects 1 nodes 5 lattice 4 1 1\n", image, {}, false, "",
         "Error: the file list zelta.prj.filelist ends before the column captions\n", false},
        {"records cut short", header(3, 5, 4, 1, 1) + "0 s0.nii 1\n1 s0.nii\n", image, {},
         false, "",
         "Error: the file list zelta.prj.filelist ends before the fv of the record at position "
         "1\n",
         false},
        {"records cut short, subset", header(3, 5, 4, 1, 1) + "0 s0.nii 1\n", image, {0}, true,
         "",
         "Error: the file list zelta.prj.filelist ends before the id of the record at position "
         "1\n",
         false},
        {"subset position past the list", header(2, 5, 4, 1, 1) + "0 s0.nii 1\n1 s0.nii 0\n",
         image, {0, 2}, true, "",
         "Error: the file list zelta.prj.filelist holds 2 records; subset position 2 is not one "
         "of them\n",
         false},
        {"negative subset position", header(2, 5, 4, 1, 1) + "0 s0.nii 1\n1 s0.nii 0\n", image,
         {-1}, true, "",
         "Error: the file list zelta.prj.filelist holds 2 records; subset position -1 is not "
         "one of them\n",
         false},
    };
    for (const Case& c : cases) {
        zt::ScratchDir dir;
        c.files();
        if (!c.list.empty()) zt::writeFile(listName, c.list);
        // The readers end the process on a refusal, so each case runs in a child. Capturing by
        // reference works because the child is finished before this iteration ends.
        auto result = zt_child::runInChild([&] {
            Samples s;
            if (c.useSubset)
                s.readFilelistSubsetNifti(listName.c_str(), c.subset);
            else
                s.readFilelistNifti(listName.c_str());
        });
        // The status, the output and the error text are compared without stopping, each with the
        // case's name, so one run reports every case that differs.
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.out, c.out) << c.name;
        if (c.errIsSuffix)
            EXPECT_TRUE(endsWith(result.err, c.err)) << c.name << ": " << result.err;
        else
            EXPECT_EQ(result.err, c.err) << c.name;
    }
}

// The second subject's failure comes after the first one's progress line.
TEST(StudyLoader, FailureFollowsTheProgressOfEarlierSubjects) {
    zt::ScratchDir dir;
    smallImage("s0.nii");
    // s1.nii is listed but was not written, so the first record loads and the second fails.
    zt::writeFile("zelta.prj.filelist", header(2, 5, 4, 1, 1) + "0 s0.nii 1\n1 s1.nii 0\n");
    auto result = zt_child::runInChild([] {
        Samples s;
        s.readFilelistNifti("zelta.prj.filelist");
    });
    EXPECT_EQ(result.status, 1);
    // The line for subject 1 appears too: a subject is announced before its image is opened, so
    // the last line names the one that failed.
    EXPECT_EQ(result.out, "subject 0, file=s0.nii, fv=1\nsubject 1, file=s1.nii, fv=0\n");
    EXPECT_EQ(result.err, "s1.nii (the record at position 1, id 1, of the file list zelta.prj.filelist): image file does not exist. \n");
}

// ---- zelta study -------------------------------------------------------------

TEST(StudyCommand, PrintsTheSummaryAndOptionallyTheRecords) {
    zt::ScratchDir dir;
    fs::create_directory("study");
    // The study is written into the current directory, so the test steps into the folder and back
    // out. The commands below then start from the parent, where there is no file list.
    fs::current_path("study");
    zt::writeStudy(2, 1, 1, {{{1, 0}, 1}, {{0, 1}, 0}});
    fs::current_path("..");
    const std::string progress = "subject 0, file=s0.nii, fv=1\nsubject 1, file=s1.nii, fv=0\n";
    // each voxel lesioned in one of the two subjects; the images give no units
    const std::string summary =
        "study: zelta.prj.filelist\nsubjects: 2\nlattice: 2 x 1 x 1 (2 voxels)\n"
        "voxel size: 1 x 1 x 1\norientation: none (the first image has no qform or sform)\n"
        "fv: 1 with fv 0, 1 with fv 1\n"
        "lesion overlap (voxels whose state is not 0 in at least):\n"
        "  1 subject:          2 voxels (100.0 %)\n"
        "  5 % (1 subject):    2 voxels (100.0 %)\n"
        "  20 % (1 subject):   2 voxels (100.0 %)\n"
        "  largest overlap: 1 of 2 subjects (50.0 %), in 2 voxels\n";
    // Each line under ns gives a node and its number of states: the two voxels and the fv, all
    // with 2.
    const std::string view =
        "Dataset Info\nns\n0, 2\n1, 2\n2, 2\nnode order\n0 1 2 \n"
        "2 cases, 3 nodes, (X,Y,Z)=(2, 1, 1)\n";

    // -C names the folder in which the command looks for the list, so the study is found although
    // the test stays outside it.
    auto plain = zt::runProgram("cli/zelta", {"-C", "study", "study"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, progress + summary);
    EXPECT_EQ(plain.err, "");

    auto display = zt::runProgram("cli/zelta", {"-C", "study", "study", "--display"});
    EXPECT_EQ(display.status, 0) << display.err;
    // The records are printed as character codes: 49 is '1' and 48 is '0', so the first line is
    // the record 101 and the second 010.
    EXPECT_EQ(display.out, progress + summary + view + "49 48 49 \n48 49 48 \n");

    // Without -C the command looks in the parent folder and finds no list. Standard output must
    // stay empty, so no part of a summary is printed before the failure.
    auto missing = zt::runProgram("cli/zelta", {"study"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "File not exist.\n");
}
