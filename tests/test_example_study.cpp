// The synthetic example study: determinism, real NIfTI-1 images in every
// form, lesions inside the brain, planted regions that predict fv, the file
// list, and the zelta example command.
#include <gtest/gtest.h>
#include <nifti1_io.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// The generator is part of the zelta command; its plain functions are
// compiled into this test as they stand.
#include "exampleStudy.h"
#include "dbnSamples.h"
#include "test_util.h"

namespace fs = std::filesystem;
namespace ze = zelta_example;

namespace {

// Holds the list as parsed. The counts start at -1, a value no written list has, so a list that
// ends before a count leaves -1 there instead of a plausible number.
struct FileList {
    std::vector<std::string> labels;  // the three label words
    long N = -1, M = -1;
    int X = -1, Y = -1, Z = -1;
    std::vector<std::string> captions;
    struct Record {
        int id;
        std::string path;
        int fv;
    };
    std::vector<Record> records;
    // Stays empty for a well-formed list; a test checks this to show that nothing follows the N
    // records.
    std::vector<std::string> rest;  // tokens after the last record
};

// Reads the list as blank-separated tokens, so line breaks are not checked. Nothing is reported
// from here: a bad list shows up as short vectors or odd counts, which the callers must test
// before they index the records.
FileList parseFileList(const std::string& path) {
    std::istringstream in(zt::readFile(path));
    FileList f;
    std::string w;
    in >> w; f.labels.push_back(w);
    in >> f.N;
    in >> w; f.labels.push_back(w);
    in >> f.M;
    in >> w; f.labels.push_back(w);
    in >> f.X >> f.Y >> f.Z;
    // Testing the stream in the condition keeps a caption from being stored twice when the list
    // ends early.
    for (int i = 0; i < 3 && in >> w; ++i) f.captions.push_back(w);
    // With N still -1 the loop does not run at all.
    for (long k = 0; k < f.N; ++k) {
        FileList::Record r;
        // A broken record leaves the stream in its failed state, so the loop that fills rest reads
        // nothing either. The fault then shows as fewer than N records, not as leftover tokens.
        if (!(in >> r.id >> r.path >> r.fv)) break;
        f.records.push_back(r);
    }
    while (in >> w) f.rest.push_back(w);
    return f;
}

// Reads an image through nifticlib, checking it is an X x Y x Z uint8 volume.
std::vector<unsigned char> readImage(const std::string& path, int X, int Y, int Z) {
    // The 1 asks nifticlib to load the voxel data along with the header. The returned image
    // belongs to this function until nifti_image_free.
    nifti_image* im = nifti_image_read(path.c_str(), 1);
    EXPECT_NE(im, nullptr) << path;
    // EXPECT_NE records the failure but does not return, so the null pointer has to be stopped
    // here. The caller gets an empty vector.
    if (!im) return {};
    EXPECT_EQ(im->nx, X) << path;
    EXPECT_EQ(im->ny, Y) << path;
    EXPECT_EQ(im->nz, Z) << path;
    // Type code 2 is unsigned 8-bit in NIfTI-1, which is what lets the data be read below as one
    // byte per voxel.
    EXPECT_EQ(im->datatype, 2) << path;
    EXPECT_EQ(im->nvox, static_cast<size_t>(X) * Y * Z) << path;
    const unsigned char* d = static_cast<const unsigned char*>(im->data);
    // The bytes are copied out first because nifti_image_free releases the data together with the
    // header.
    std::vector<unsigned char> v(d, d + im->nvox);
    nifti_image_free(im);
    return v;
}

// Sets every option the tests vary; force keeps its default, and the overwrite test sets it by
// hand.
ze::ExampleOptions options(int X, int Y, int Z, int subjects, uint32_t seed,
                           const std::string& format = "nii") {
    ze::ExampleOptions o;
    o.X = X;
    o.Y = Y;
    o.Z = Z;
    o.subjects = subjects;
    o.seed = seed;
    o.format = format;
    return o;
}

// Writes a study that is expected to succeed. An empty string from writeExampleStudy means
// success; other text is the reason for refusal and fails the calling test, which still goes on
// with the summary.
ze::ExampleSummary write(const std::string& dir, const ze::ExampleOptions& o) {
    ze::ExampleSummary s;
    std::string why = ze::writeExampleStudy(dir, o, s);
    EXPECT_EQ(why, "");
    return s;
}

// name -> bytes of every file in dir
std::vector<std::pair<std::string, std::string>> contents(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : fs::directory_iterator(dir))
        files.emplace_back(e.path().filename().string(), zt::readFile(e.path().string()));
    // A directory iterator gives no fixed order. Sorting by name makes two listings comparable
    // with == and lets the same index stand for the same file in both.
    std::sort(files.begin(), files.end());
    return files;
}

// The brain ellipsoid: centre (d-1)/2, semi-axes 0.46 d on every axis.
bool insideEllipsoid(int X, int Y, int Z, int x, int y, int z) {
    // Worked out here from the lattice size alone, without the generator's own brain mask. For X =
    // 20 the centre is 9.5 and the semi-axis 9.2, so x = 0 and x = 19 are always outside; for Z =
    // 6 they are 2.5 and 2.76, so even slice 0 can hold brain.
    double dx = (x - (X - 1) / 2.0) / (0.46 * X);
    double dy = (y - (Y - 1) / 2.0) / (0.46 * Y);
    double dz = (z - (Z - 1) / 2.0) / (0.46 * Z);
    return dx * dx + dy * dy + dz * dz <= 1.0;
}

// Connected groups of lesioned voxels, 26-neighbourhood.
int countComponents(const std::vector<unsigned char>& img, int X, int Y, int Z) {
    // Flood fill with an explicit stack. A voxel is marked as seen when it is pushed, not when it
    // is popped, so it enters the stack at most once.
    std::vector<char> seen(img.size(), 0);
    std::vector<long> stack;
    int components = 0;
    for (size_t start = 0; start < img.size(); ++start) {
        // A lesioned voxel not yet seen belongs to no earlier group, so it starts a new one; the
        // inner loop then marks the whole group.
        if (!img[start] || seen[start]) continue;
        ++components;
        seen[start] = 1;
        stack.assign(1, static_cast<long>(start));
        while (!stack.empty()) {
            long v = stack.back();
            stack.pop_back();
            // Undoes v = x + X * (y + Y * z). On a 20x24 slice, v = 500 gives x = 0, y = 25 % 24 =
            // 1 and z = 500 / 480 = 1.
            int x = v % X, y = (v / X) % Y, z = v / (static_cast<long>(X) * Y);
            for (int dz = -1; dz <= 1; ++dz)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        int a = x + dx, b = y + dy, c = z + dz;
                        // The bounds are tested on coordinates, not on the index: the voxel after
                        // x = X - 1 in storage is x = 0 of the next row, which is no neighbour.
                        if (a < 0 || b < 0 || c < 0 || a >= X || b >= Y || c >= Z) continue;
                        long w = a + static_cast<long>(X) * (b + static_cast<long>(Y) * c);
                        // The step (0, 0, 0) needs no special case, since the voxel itself is
                        // already marked.
                        if (img[w] && !seen[w]) {
                            seen[w] = 1;
                            stack.push_back(w);
                        }
                    }
        }
    }
    return components;
}

// True when each listed voxel is lesioned. The ids count from 1 while the image counts from 0,
// hence id - 1; an empty list gives true.
bool covers(const std::vector<unsigned char>& img, const std::vector<int>& ids) {
    for (int id : ids)
        if (!img[id - 1]) return false;
    return true;
}

}  // namespace

TEST(ExampleStudy, SameSeedGivesIdenticalFilesOtherSeedDiffers) {
    zt::ScratchDir dir;
    for (const std::string format : {"nii", "nii.gz", "hdr"}) {
        SCOPED_TRACE(format);
        // Studies a and b share every option; c differs from them in the seed alone, 6 instead of
        // 5.
        write("a-" + format, options(20, 24, 6, 12, 5, format));
        write("b-" + format, options(20, 24, 6, 12, 5, format));
        write("c-" + format, options(20, 24, 6, 12, 6, format));
        auto a = contents("a-" + format);
        EXPECT_EQ(a, contents("b-" + format));
        auto c = contents("c-" + format);
        // Must stop the test on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(a.size(), c.size());
        int differing = 0;
        for (size_t i = 0; i < a.size(); ++i) differing += a[i].second != c[i].second;
        EXPECT_GE(differing, 10);  // nearly every image changes
    }
    // The format changes the files, not the study: the same voxels in each.
    for (int k = 1; k <= 12; ++k) {
        auto nii = readImage("a-nii/" + ze::subjectImageName(k, "nii"), 20, 24, 6);
        EXPECT_EQ(nii, readImage("a-nii.gz/" + ze::subjectImageName(k, "nii.gz"), 20, 24, 6));
        EXPECT_EQ(nii, readImage("a-hdr/" + ze::subjectImageName(k, "hdr"), 20, 24, 6));
        // An hdr study stores each image as a pair of files, and naming either half must lead to
        // the same voxels.
        EXPECT_EQ(nii, readImage("a-hdr/" + ze::subjectImageName(k, "img"), 20, 24, 6));
    }
    EXPECT_NE(zt::readFile("a-nii/README.txt").find("Images sub001.nii ... sub012.nii:"),
              std::string::npos);
}

TEST(ExampleStudy, FileListNamesEveryImageInTheLoaderFormat) {
    zt::ScratchDir dir;
    for (const std::string format : {"nii", "nii.gz", "hdr"}) {
        SCOPED_TRACE(format);
        const std::string d = "s-" + format;
        // Nine subjects keep the numbers to one digit, which the expected name "sub00" plus the
        // number relies on.
        ze::ExampleSummary s = write(d, options(14, 16, 3, 9, 2, format));
        FileList f = parseFileList(d + "/zelta.prj.filelist");
        EXPECT_EQ(f.labels, (std::vector<std::string>{"subjects", "nodes", "lattice"}));
        EXPECT_EQ(f.N, 9);
        // The node count is one per voxel plus one for fv: 14 * 16 * 3 + 1 = 673.
        EXPECT_EQ(f.M, 14 * 16 * 3 + 1);
        EXPECT_EQ(f.X, 14);
        EXPECT_EQ(f.Y, 16);
        EXPECT_EQ(f.Z, 3);
        EXPECT_EQ(f.captions, (std::vector<std::string>{"id", "file", "fv"}));
        // Has to be an ASSERT, as the loop below reads nine records by index.
        ASSERT_EQ(f.records.size(), 9u);
        EXPECT_TRUE(f.rest.empty());
        for (int k = 0; k < 9; ++k) {
            const auto& r = f.records[static_cast<size_t>(k)];
            EXPECT_EQ(r.id, k + 1);
            EXPECT_EQ(r.path, "sub00" + std::to_string(k + 1) + "." + format);
            // The list and the returned summary must tell the same story, so fv and the lesion
            // count are both compared with s.
            EXPECT_EQ(r.fv, s.subjects[static_cast<size_t>(k)].fv);
            EXPECT_TRUE(r.fv == 0 || r.fv == 1);
            auto img = readImage(d + "/" + r.path, 14, 16, 3);
            // Once the voxels are known to be 0 or 1, counting the ones gives the lesion size.
            for (unsigned char v : img) ASSERT_TRUE(v == 0 || v == 1);
            EXPECT_EQ(std::count(img.begin(), img.end(), 1),
                      s.subjects[static_cast<size_t>(k)].lesioned);
        }
    }
}

// The study loader builds the matrix from the written list: cells are the
// state characters of the voxels, the last node the fv.
TEST(ExampleStudy, LoadsAsASampleMatrix) {
    zt::ScratchDir dir;
    write("st", options(20, 24, 6, 8, 3, "nii.gz"));
    FileList f = parseFileList("st/zelta.prj.filelist");
    // The list holds bare file names, so the loader must run from the study's directory to find
    // the images. The paths read below also depend on this.
    fs::current_path("st");
    Samples s;
    // The loader reports each subject on standard output; capturing it lets the test check the
    // line for the first one.
    testing::internal::CaptureStdout();
    s.readFilelistNifti("zelta.prj.filelist");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("subject 1, file=sub001.nii.gz, fv="), std::string::npos);
    // The voxels are nodes 0 to 2879 and fv is node 2880, which makes 2881 nodes.
    ASSERT_EQ(s.nNodes, 20 * 24 * 6 + 1);
    ASSERT_EQ(s.nCases, 8);
    std::vector<int> xyz;
    s.getXYZSiz(xyz);
    EXPECT_EQ(xyz, (std::vector<int>{20, 24, 6}));
    for (long k = 0; k < 8; ++k) {
        auto img = readImage(f.records[static_cast<size_t>(k)].path, 20, 24, 6);
        for (long v = 0; v < 20 * 24 * 6; ++v) {
            char c;
            s.getPoint(c, v, k);
            // The matrix holds characters, so voxel value 1 must appear as '1', not as the number
            // 1.
            ASSERT_EQ(c, static_cast<char>('0' + img[static_cast<size_t>(v)])) << k << " " << v;
        }
        char fv;
        s.getPoint(fv, 20 * 24 * 6, k);
        EXPECT_EQ(fv, static_cast<char>('0' + f.records[static_cast<size_t>(k)].fv));
    }
    fs::current_path("..");
}

TEST(ExampleStudy, LesionsAreFewContiguousBlobsInsideTheBrain) {
    zt::ScratchDir dir;
    const int X = 20, Y = 24, Z = 6, N = 60;
    write("st", ze::ExampleOptions());  // the default study
    FileList f = parseFileList("st/zelta.prj.filelist");
    // The constants above restate the default options. They are checked before use because the
    // voxel index and the image size depend on them.
    ASSERT_EQ(f.N, N);
    ASSERT_EQ(f.X, X);
    ASSERT_EQ(f.Y, Y);
    ASSERT_EQ(f.Z, Z);
    long lesioned = 0;
    // One flag per voxel, shared by all subjects, so that the count at the end is of voxels
    // lesioned in at least one image.
    std::vector<int> everLesioned(X * Y * Z, 0);
    for (const auto& r : f.records) {
        SCOPED_TRACE(r.path);
        auto img = readImage("st/" + r.path, X, Y, Z);
        long n = 0;
        for (int z = 0; z < Z; ++z)
            for (int y = 0; y < Y; ++y)
                for (int x = 0; x < X; ++x) {
                    long v = x + X * (y + Y * z);
                    if (!img[v]) continue;
                    ++n;
                    everLesioned[v] = 1;
                    ASSERT_TRUE(insideEllipsoid(X, Y, Z, x, y, z)) << x << " " << y << " " << z;
                }
        EXPECT_GE(n, 1);
        // No subject may lose more than an eighth of the lattice, here 2880 / 8 = 360 voxels.
        EXPECT_LE(n, X * Y * Z / 8);
        int blobs = countComponents(img, X, Y, Z);
        EXPECT_GE(blobs, 1);
        EXPECT_LE(blobs, 5);  // at most three background blobs and two planted ones
        lesioned += n;
    }
    // The mean share of the whole lattice, not of the brain. With 2880 * 60 = 172800 voxels in
    // all, the limits allow between 1728 and 13824 lesioned ones.
    const double perCent = 100.0 * lesioned / (static_cast<double>(X) * Y * Z * N);
    EXPECT_GT(perCent, 1.0);
    EXPECT_LT(perCent, 8.0);
    // The default candidate set (voxels lesioned at least once) stays small.
    const long candidates = std::count(everLesioned.begin(), everLesioned.end(), 1);
    EXPECT_GT(candidates, 300);
    EXPECT_LE(candidates, 3000);
}

TEST(ExampleStudy, PlantedRegionsPredictTheFunctionVariable) {
    zt::ScratchDir dir;
    ze::ExampleSummary s = write("st", ze::ExampleOptions());
    const ze::StudyGeometry& g = s.geometry;
    // Two regions are assumed from here on: both g.regions and planted are indexed with 0 and 1.
    ASSERT_EQ(g.regions.size(), 2u);
    FileList f = parseFileList("st/zelta.prj.filelist");
    const std::string readme = zt::readFile("st/README.txt");

    // The regions: compact balls inside the brain, apart from each other,
    // listed in README.txt with their centres' ids.
    std::set<int> seen;
    for (const ze::PlantedRegion& p : g.regions) {
        SCOPED_TRACE(p.name);
        // Seven voxels make the smallest ball with an extent on each axis: the centre and its six
        // face neighbours.
        EXPECT_GE(p.ids.size(), 7u);
        // The order matters, since the binary search for the centre is valid only on ascending
        // ids.
        EXPECT_TRUE(std::is_sorted(p.ids.begin(), p.ids.end()));
        // The 1-based id of the centre. For a centre at (6, 9, 3) on the 20x24x6 lattice it is 6 +
        // 20 * (9 + 24 * 3) + 1 = 1627.
        const int centreId = p.cx + g.X * (p.cy + g.Y * p.cz) + 1;
        EXPECT_TRUE(std::binary_search(p.ids.begin(), p.ids.end(), centreId));
        std::ostringstream line;
        // Rebuilds the README line character by character, so a change of wording in the generator
        // has to be made here too.
        line << "Region " << p.name << ": centre (" << p.cx << ", " << p.cy << ", " << p.cz
             << "), voxel id " << centreId << ", radius " << p.radius << " voxels, "
             << p.ids.size() << " voxels";
        EXPECT_NE(readme.find(line.str()), std::string::npos) << line.str();
        std::ostringstream ids;
        // Twelve ids go on a row, and each row, the first included, starts on a new line with four
        // blanks. Nineteen ids thus make one row of twelve and one of seven.
        for (size_t i = 0; i < p.ids.size(); ++i) ids << (i % 12 == 0 ? "\n   " : "") << ' ' << p.ids[i];
        EXPECT_NE(readme.find("voxel ids:" + ids.str() + "\n"), std::string::npos);
        for (int id : p.ids) {
            // Turns the id back into coordinates: 1627 gives v = 1626, then x = 6, y = 81 % 24 = 9
            // and z = 1626 / 480 = 3.
            int v = id - 1, x = v % g.X, y = (v / g.X) % g.Y, z = v / (g.X * g.Y);
            EXPECT_TRUE(insideEllipsoid(g.X, g.Y, g.Z, x, y, z));
            double d2 = (x - p.cx) * (x - p.cx) + (y - p.cy) * (y - p.cy) + (z - p.cz) * (z - p.cz);
            EXPECT_LE(d2, p.radius * p.radius);
            // The set is shared by both regions, so an insertion fails as soon as an id turns up
            // twice.
            EXPECT_TRUE(seen.insert(id).second) << "regions overlap at " << id;
        }
    }

    // In the written study: a subject given a region has it wholly lesioned;
    // having A or B goes with fv 1, having neither with fv 0.
    int with = 0, withFv1 = 0, without = 0, withoutFv1 = 0;
    std::vector<int> has(2, 0);
    for (size_t k = 0; k < f.records.size(); ++k) {
        auto img = readImage("st/" + f.records[k].path, g.X, g.Y, g.Z);
        bool any = false;
        for (size_t r = 0; r < 2; ++r) {
            bool covered = covers(img, g.regions[r].ids);
            // The check runs one way only. Background lesions may happen to cover a region that
            // was not planted, so being covered without being planted is no failure.
            if (s.subjects[k].planted[r]) {
                EXPECT_TRUE(covered) << k;
            }
            has[r] += covered;
            // The groups follow what the image shows, not what was planted, as an analysis of the
            // written files would see it.
            any = any || covered;
        }
        (any ? with : without) += 1;
        (any ? withFv1 : withoutFv1) += f.records[k].fv;
    }
    EXPECT_GE(has[0], 10);
    EXPECT_GE(has[1], 10);
    EXPECT_GE(with, 15);
    EXPECT_GE(without, 15);
    // Integer division rounds the limits down: 31 subjects with a region need at least 23 with fv
    // 1, and 30 without one allow at most 7.
    EXPECT_GE(withFv1, with * 3 / 4);
    EXPECT_LE(withoutFv1, without / 4);
}

// Over many subjects and seeds the chances come out as documented: the
// association is a property of the generator, not of one lucky seed.
TEST(ExampleStudy, ChancesHoldOverManySubjects) {
    ze::StudyGeometry g;
    ASSERT_EQ(ze::buildGeometry(20, 24, 6, g), "");
    // One buffer, a byte per lattice voxel, serves every draw; the test reads just the counts in
    // d.
    std::vector<unsigned char> img(g.brain.size());
    for (uint32_t seed : {1u, 2u, 77u}) {
        SCOPED_TRACE(seed);
        // A single generator runs through all 2000 subjects, and the fixed seeds make the outcome
        // the same on each run.
        std::mt19937 gen(seed);
        int n = 2000, planted = 0, plantedFv1 = 0, noneFv1 = 0, hasA = 0;
        long lesioned = 0;
        for (int k = 0; k < n; ++k) {
            ze::SubjectDraw d;
            ze::drawSubject(gen, g, img.data(), d);
            bool any = d.planted[0] || d.planted[1];
            hasA += d.planted[0];
            planted += any;
            (any ? plantedFv1 : noneFv1) += d.fv;
            lesioned += d.lesioned;
        }
        // A share of 2000 draws has a standard deviation of at most 0.5 / sqrt(2000), about 0.011,
        // so 0.04 is more than three of them.
        EXPECT_NEAR(hasA / double(n), ze::kPlantedChance, 0.04);
        EXPECT_NEAR(plantedFv1 / double(planted), ze::kFvGivenPlanted, 0.04);
        // The two fv chances are conditional, so each is divided by the size of its own group and
        // not by n.
        EXPECT_NEAR(noneFv1 / double(n - planted), ze::kFvGivenNone, 0.04);
        // g.brain has an entry for each voxel of the lattice, in or out of the brain, so this too
        // is a share of the whole lattice.
        const double perCent = 100.0 * lesioned / (double(g.brain.size()) * n);
        EXPECT_GT(perCent, 1.5);
        EXPECT_LT(perCent, 5.0);
    }
}

TEST(ExampleStudy, WholeBrainGrid) {
    zt::ScratchDir dir;
    const int X = 91, Y = 109, Z = 91;
    ze::ExampleSummary s = write("wb", options(X, Y, Z, 3, 9));
    const ze::StudyGeometry& g = s.geometry;
    ASSERT_EQ(g.regions.size(), 2u);
    // A flag per voxel shows an overlap between the regions directly: the second region to claim a
    // voxel finds it set.
    std::vector<char> inRegion(static_cast<size_t>(X) * Y * Z, 0);
    for (const auto& p : g.regions) {
        EXPECT_GT(p.ids.size(), 1000u);  // the regions grow with the grid
        for (int id : p.ids) {
            ASSERT_EQ(inRegion[id - 1], 0);
            inRegion[id - 1] = 1;
        }
    }
    FileList f = parseFileList("wb/zelta.prj.filelist");
    // 91 * 109 * 91 = 902629 voxels, plus the fv node.
    EXPECT_EQ(f.M, 902630);
    for (size_t k = 0; k < f.records.size(); ++k) {
        auto img = readImage("wb/" + f.records[k].path, X, Y, Z);
        for (size_t v = 0; v < img.size(); ++v)
            if (img[v]) {
                // Here the lesions are held against the generator's own mask; the ellipsoid
                // formula is applied in the tests on the small lattice.
                ASSERT_EQ(g.brain[v], 1) << v;
            }
        const double perCent = 100.0 * s.subjects[k].lesioned / img.size();
        // These limits apply to each subject alone, not to a mean over many, and are therefore
        // wider than in the tests above.
        EXPECT_GT(perCent, 0.05);
        EXPECT_LT(perCent, 12.0);
    }
}

TEST(ExampleStudy, OptionChecks) {
    struct SizeCase {
        const char* text;
        bool ok;
    };
    // The whole text must match: three positive numbers with a lower-case x between them, without
    // sign, trailing blank or extra part. The last entry has a number too large for an int.
    const SizeCase sizes[] = {
        {"20x24x6", true},  {"91x109x91", true}, {"1x1x1", true},     {"20x24", false},
        {"20x24x6x", false}, {"0x24x6", false},  {"20X24X6", false},  {"-1x2x3", false},
        {"", false},        {"x24x6", false},    {"20x24x6 ", false}, {"99999999999x1x1", false},
    };
    for (const SizeCase& c : sizes) {
        int X = 0, Y = 0, Z = 0;
        EXPECT_EQ(ze::parseLatticeSize(c.text, X, Y, Z), c.ok) << c.text;
    }
    int X, Y, Z;
    // The three variables are not initialised, so the test must end here if parsing fails. Three
    // different sizes show up any swap of axes.
    ASSERT_TRUE(ze::parseLatticeSize("91x109x7", X, Y, Z));
    EXPECT_EQ(X, 91);
    EXPECT_EQ(Y, 109);
    EXPECT_EQ(Z, 7);

    EXPECT_EQ(ze::checkOptions(options(20, 24, 6, 60, 1)), "");
    // A side of 40000 exceeds 32767, the largest value of the 16-bit dimension fields in a NIfTI-1
    // header.
    EXPECT_NE(ze::checkOptions(options(40000, 2, 2, 60, 1)), "");
    // Each side is acceptable in a header, but the product, 8 * 10^9 voxels, is beyond a 32-bit
    // count.
    EXPECT_NE(ze::checkOptions(options(2000, 2000, 2000, 60, 1)), "");
    EXPECT_NE(ze::checkOptions(options(20, 24, 6, 0, 1)), "");
    // A header and image pair is requested as "hdr"; "img" names its second half and is no format
    // of its own.
    EXPECT_NE(ze::checkOptions(options(20, 24, 6, 60, 1, "img")), "");

    // A lattice too small for two separate regions is refused and nothing
    // is written.
    zt::ScratchDir dir;
    ze::ExampleSummary s;
    std::string why = ze::writeExampleStudy("small", options(8, 8, 1, 5, 1), s);
    EXPECT_EQ(why, "the lattice 8x8x1 is too small to hold two separate planted regions (use at "
                   "least 14x14x1)");
    // The refusal has to come before the directory is made, so not even an empty one may remain.
    EXPECT_FALSE(zt::fileExists("small"));
    // The smallest size that the message recommends must itself be accepted.
    EXPECT_EQ(ze::writeExampleStudy("ok", options(14, 14, 1, 5, 1), s), "");
}

TEST(ExampleStudy, RefusesToOverwriteAStudyUnlessForced) {
    zt::ScratchDir dir;
    write("st", options(20, 24, 6, 10, 1));
    const auto before = contents("st");
    ze::ExampleSummary s;
    // The other seed matters: an overwrite by mistake would change the bytes and be noticed in the
    // comparison.
    ze::ExampleOptions o = options(20, 24, 6, 10, 2);
    EXPECT_EQ(ze::writeExampleStudy("st", o, s),
              "st already holds a study (st/zelta.prj.filelist); use --force to overwrite it");
    EXPECT_EQ(contents("st"), before);
    o.force = true;
    EXPECT_EQ(ze::writeExampleStudy("st", o, s), "");
    EXPECT_NE(contents("st"), before);

    // A regular file already has the wanted name, so the directory cannot be made.
    zt::writeFile("plain", "x");
    EXPECT_EQ(ze::writeExampleStudy("plain", options(20, 24, 6, 2, 1), s),
              "cannot create the directory plain");
}

TEST(ExampleStudy, CommandWritesOnlyFilesAndReportsOnStandardError) {
    zt::ScratchDir dir;
    zt::RunResult r = zt::runProgram("cli/zelta", {"example", "st"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "zelta: wrote 60 images (sub001.nii ... sub060.nii), zelta.prj.filelist and "
              "README.txt in st\n"
              "zelta: lattice 20x24x6, seed 1; planted region A at (6, 9, 3), 19 voxels; planted "
              "region B at (13, 15, 3), 19 voxels (voxel ids in README.txt)\n");
    // The command and the functions write the same study.
    write("same", ze::ExampleOptions());
    EXPECT_EQ(contents("st"), contents("same"));

    r = zt::runProgram("cli/zelta", {"example", "st", "--seed", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zelta: example: st already holds a study (st/zelta.prj.filelist); use "
                     "--force to overwrite it\n");
    r = zt::runProgram("cli/zelta", {"example", "st", "--seed", "3", "--force"});
    EXPECT_EQ(r.status, 0) << r.err;

    fs::create_directory("work");
    // The output directory is resolved after -C, so this st lies in work and does not meet the
    // study that already exists in st.
    r = zt::runProgram("cli/zelta", {"-C", "work", "example", "st", "--size", "16x18x4",
                                     "--subjects", "7", "--format", "hdr"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(zt::fileExists("work/st/sub007.hdr"));
    EXPECT_TRUE(zt::fileExists("work/st/sub007.img"));
    EXPECT_EQ(parseFileList("work/st/zelta.prj.filelist").M, 16 * 18 * 4 + 1);

    // The failing runs share the name bad; as none may create it, each starts from the same state.
    r = zt::runProgram("cli/zelta", {"example", "bad", "--size", "16x18"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zelta: example: --size must be XxYxZ with positive whole numbers, e.g. "
                     "20x24x6 (got '16x18')\n");
    EXPECT_FALSE(zt::fileExists("bad"));
    r = zt::runProgram("cli/zelta", {"example", "bad", "--format", "png"});
    // Only failure is required here; neither the status value nor the message is fixed.
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(zt::fileExists("bad"));
    r = zt::runProgram("cli/zelta", {"example", "bad", "--subjects", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zelta: example: the study needs at least one subject\n");
}
