// Study loading on several workers: the same matrix and the same progress
// lines as on one, and a failure reported exactly as a one-thread load
// reports it (the lines up to the failing subject, its message, nothing
// after), however many later images are damaged too.
#include <gtest/gtest.h>
#include <nifti1_io.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "dbnSamples.h"
#include "dbnStudyList.h"
#include "dbnThreads.h"
#include "test_util.h"

namespace {

const int X = 6, Y = 5, Z = 3;
// 90 voxels. A record has one cell more, for fv, so 91 nodes in the list header and in the matrix.
const long kVoxels = X * Y * Z;

// The vectors run in parallel: index k is the record's position in the file list, counted from 0,
// and its id is 100 + k.
struct Written {
    std::vector<int> ids, fvs;
    std::vector<std::string> paths;
    std::vector<std::vector<unsigned char>> cells;  // expected cells per record, fv last
};

// n subjects whose images cycle through the accepted datatypes and file
// kinds; states 0 and 1 (floats with a fraction that truncation drops).
Written writeMixedStudy(int n, unsigned seed) {
    // Record k gets kind k % 6, so the float images are those with k % 6 equal to 2 or 3. The
    // expected notes further down rely on these two places in the table.
    struct Kind {
        const char* ext;
        int datatype;
    } kinds[] = {{".nii", DT_UINT8},    {".nii.gz", DT_INT16}, {".hdr", DT_FLOAT32},
                 {".nii", DT_FLOAT64},  {".img", DT_INT32},    {".nii.gz", DT_UINT8}};
    // The same n and seed give the same images and the same list, so a second call can restore
    // files that a test has damaged.
    std::mt19937 gen(seed);
    Written w;
    std::ostringstream list;
    list << "subjects " << n << "\nnodes " << kVoxels + 1 << "\nlattice " << X << " " << Y << " "
         << Z << "\nid file fv\n";
    for (int k = 0; k < n; ++k) {
        const Kind& kind = kinds[k % 6];
        const bool isFloat = kind.datatype == DT_FLOAT32 || kind.datatype == DT_FLOAT64;
        std::vector<double> values(kVoxels);
        std::vector<unsigned char> cells(kVoxels + 1);
        for (long v = 0; v < kVoxels; ++v) {
            int state = static_cast<int>(gen() % 2);
            // A float voxel is 0.75 or 1.75 and must load as 0 or 1. Rounding to nearest would
            // give 1 or 2 instead, so the expected cells tell the two apart.
            values[v] = state + (isFloat ? 0.75 : 0.0);
            cells[v] = static_cast<unsigned char>('0' + state);
        }
        const int fv = static_cast<int>(gen() % 2);
        cells[kVoxels] = static_cast<unsigned char>('0' + fv);
        const std::string path = "im" + std::to_string(k) + kind.ext;
        zt::writeImage(path, X, Y, Z, kind.datatype, values);
        list << 100 + k << " " << path << " " << fv << "\n";
        w.ids.push_back(100 + k);
        w.fvs.push_back(fv);
        w.paths.push_back(path);
        w.cells.push_back(cells);
    }
    // The list and the image paths in it are relative, so writing and loading must happen in the
    // same working directory.
    zt::writeFile("zelta.prj.filelist", list.str());
    return w;
}

std::string studyLine(const Written& w, int k) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "subject %d, file=%s, fv=%d\n", w.ids[k], w.paths[k].c_str(), w.fvs[k]);
    return buf;
}

// Differs from studyLine only in the id, padded to four columns: id 103 prints as "subject  103,"
// here and as "subject 103," for a whole study.
std::string subsetLine(const Written& w, int k) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "subject %4d, file=%s, fv=%d\n", w.ids[k], w.paths[k].c_str(), w.fvs[k]);
    return buf;
}

// The text without its "zelta: note: " lines.
std::string withoutNotes(const std::string& err) {
    std::istringstream in(err);
    std::string line, kept;
    while (std::getline(in, line))
        if (line.rfind("zelta: note: ", 0) != 0) kept += line + "\n";
    return kept;
}

struct Loaded {
    std::string out, err;
    std::string data;
    long nNodes = 0, nCases = 0;
    std::vector<int> ns, xyz;
};

// A null subset loads the whole study. A load that fails ends the process, so this helper is only
// for studies expected to load; the failure test uses child processes instead.
Loaded load(int threads, const std::vector<int>* subset) {
    set_thread_count(threads);
    Samples s;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    if (subset) s.readFilelistSubsetNifti("zelta.prj.filelist", *subset);
    else s.readFilelistNifti("zelta.prj.filelist");
    Loaded l;
    l.out = testing::internal::GetCapturedStdout();
    l.err = testing::internal::GetCapturedStderr();
    // Undo the count chosen above, so that it does not carry over into later tests of the same
    // process.
    set_thread_count(0);
    l.nNodes = s.nNodes;
    l.nCases = s.nCases;
    // One string of cells, case after case, each case being nNodes characters long with fv last.
    l.data = zt::cellsOf(s);
    s.getNs(l.ns);
    s.getXYZSiz(l.xyz);
    return l;
}

// records[k] is the list position expected as case k; repeats are allowed. A failing ASSERT here
// returns from this helper only, and the calling test goes on.
void expectMatrix(const Loaded& l, const Written& w, const std::vector<int>& records) {
    ASSERT_EQ(l.nNodes, kVoxels + 1);
    ASSERT_EQ(l.nCases, static_cast<long>(records.size()));
    EXPECT_EQ(l.ns, std::vector<int>(kVoxels + 1, 2));
    EXPECT_EQ(l.xyz, (std::vector<int>{X, Y, Z}));
    for (size_t k = 0; k < records.size(); ++k) {
        const auto& want = w.cells[records[k]];
        // Case k starts at k * 91: case 2 at character 182. Comparing case by case names the wrong
        // case instead of printing the whole matrix.
        EXPECT_EQ(l.data.compare(k * (kVoxels + 1), kVoxels + 1,
                                 std::string(want.begin(), want.end())),
                  0)
            << "case " << k;
    }
}

TEST(ParallelLoad, WholeStudyAndSubsetIdenticalForOneAndFourThreads) {
    zt::ScratchDir dir;
    const int n = 45;  // more than one window of four workers
    const Written w = writeMixedStudy(n, 3);
    std::vector<int> all;
    std::string lines;
    for (int k = 0; k < n; ++k) {
        all.push_back(k);
        lines += studyLine(w, k);
    }
    // The order matters: a note is given once in the process for an image, so the one-thread load,
    // initialized first, takes all of them and the four-thread load is expected to give none.
    const Loaded one = load(1, nullptr), four = load(4, nullptr);
    expectMatrix(one, w, all);
    EXPECT_EQ(four.data, one.data);
    EXPECT_EQ(four.ns, one.ns);
    EXPECT_EQ(four.xyz, one.xyz);
    EXPECT_EQ(one.out, lines);
    EXPECT_EQ(four.out, lines);
    // a note on every float image (its fractions), once in the process
    std::string notes;
    for (int k = 0; k < n; ++k)
        if (k % 6 == 2 || k % 6 == 3)
            notes += "zelta: note: " + w.paths[k] +
                     " holds non-integer values; they are truncated toward zero\n";
    EXPECT_EQ(one.err, notes);
    EXPECT_EQ(four.err, "");

    // Out of order, with records 3 and 17 repeated and some left out. A case must therefore land
    // at its place in the subset, not at its place in the list or in the order in which workers
    // finish.
    const std::vector<int> subset = {3, 0, 3, 44, 17, 17, 2, 40, 39, 38, 1, 5, 8, 13, 21, 34, 30,
                                     29, 28, 27, 26, 25, 24, 23, 22, 20, 19, 18, 16, 15, 14, 12,
                                     11, 10, 9, 7, 6, 4, 41};
    std::string subsetLines;
    for (int k : subset) subsetLines += subsetLine(w, k);
    const Loaded sub1 = load(1, &subset), sub4 = load(4, &subset);
    expectMatrix(sub1, w, subset);
    EXPECT_EQ(sub4.data, sub1.data);
    EXPECT_EQ(sub1.out, subsetLines);
    EXPECT_EQ(sub4.out, subsetLines);
}

TEST(ParallelLoad, QuietLoadGivesTheStudyAndPrintsNothing) {
    zt::ScratchDir dir;
    const Written w = writeMixedStudy(20, 5);
    // The reference for both passes of the loop, taken while the images are still intact.
    const Loaded loud = load(1, nullptr);
    for (int threads : {1, 4}) {
        set_thread_count(threads);
        StudyList list;
        std::string error;
        // The list is read before the damage below, and the same list object serves both quiet
        // loads. The second one fails because of the image files alone.
        ASSERT_TRUE(read_study_list("zelta.prj.filelist", list, error)) << error;
        ASSERT_EQ(list.records.size(), 20u);
        EXPECT_EQ(list.records[7].id, 107);
        EXPECT_EQ(list.records[7].path, w.paths[7]);
        Samples s;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(load_study_quietly(list, s));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // notes on the float images at most (the loud load gave them for
        // the first images; the rewritten ones may get them again)
        EXPECT_EQ(withoutNotes(testing::internal::GetCapturedStderr()), "");
        EXPECT_EQ(zt::cellsOf(s), loud.data);

        // a damaged image and a missing one: false, and still not a word
        zt::writeFile(w.paths[9], "not an image at all");
        std::remove(w.paths[15].c_str());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(load_study_quietly(list, s));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // Compared unfiltered, unlike the successful load above: even a note on a float image
        // would fail here.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // Same n and seed as at the top, which brings records 9 and 15 back for the pass with four
        // threads.
        writeMixedStudy(20, 5);
    }
    set_thread_count(0);

    StudyList list;
    std::string error;
    // The header promises three records and only the first is complete, so the second id is
    // missing. Positions count from 0, hence position 1 in the message.
    zt::writeFile("short.filelist", "subjects 3 nodes 91 lattice 6 5 3 id file fv 0 a.nii 1");
    EXPECT_FALSE(read_study_list("short.filelist", list, error));
    EXPECT_EQ(error, "Error: the file list short.filelist ends before the id of the record at "
                     "position 1\n");
    EXPECT_FALSE(read_study_list("absent.filelist", list, error));
    EXPECT_EQ(error, "File not exist.\n");
}

// Damages record k's image in one of four ways.
void damage(const Written& w, int k, int how, std::string& listText) {
    // Only case 1 edits listText, and the caller has to write it back to the list file. The other
    // cases change the image on disk and leave the list as it is.
    switch (how) {
        case 0:  // missing image
            std::remove(w.paths[k].c_str());
            break;
        case 1: {  // a name without an accepted extension
            const std::string renamed = "im" + std::to_string(k) + ".NII";
            // The content stays a good image, so that the name alone can be the reason for
            // refusing it.
            zt::writeFile(renamed, zt::readFile(w.paths[k]));
            // The blanks on both sides make the match a whole field of the record's line. For
            // record 13, " im13.nii.gz " becomes " im13.NII ". w.paths keeps the old name.
            const std::string from = " " + w.paths[k] + " ", to = " " + renamed + " ";
            listText.replace(listText.find(from), from.size(), to);
            break;
        }
        case 2:  // not an image: the image library has its own words for it
            zt::writeFile(w.paths[k], "this is not a NIfTI-1 file");
            break;
        case 3:  // unsigned 16-bit voxels
            zt::writeImage(w.paths[k], X, Y, Z, DT_UINT16, std::vector<double>(kVoxels, 1.0));
            break;
    }
}

TEST(ParallelLoad, FailureReportedAtTheFirstFailingSubjectOnly) {
    // Indexed by the kind of damage. Entry 2 is null because that text comes from the image
    // library and is checked separately below.
    const char* messages[] = {": image file does not exist. \n", ": Unknown image format\n",
                              nullptr, ": cannot recognize the data type (datatype code 512)\n"};
    const int n = 40;
    for (int how = 0; how < 4; ++how) {
        for (bool subset : {false, true}) {
            SCOPED_TRACE("damage " + std::to_string(how) + (subset ? " subset" : " study"));
            zt::ScratchDir dir;
            const Written w = writeMixedStudy(n, 11);
            // record -> damage: the planted one at 13, and later ones of
            // every other kind that workers may meet before it is reported
            std::map<int, int> damaged = {{13, how}, {31, how == 2 ? 0 : 2}};
            // With how == 0 this gives 14 -> 1, 15 -> 2 and 16 -> 3, next to the planted 13 -> 0
            // and 31 -> 2. Four workers can thus meet several failures at nearly the same time.
            for (int other = 0, at = 14; other < 4; ++other)
                if (other != how) damaged[at++] = other;
            std::string listText = zt::readFile("zelta.prj.filelist");
            for (auto [k, kind] : damaged) damage(w, k, kind, listText);
            zt::writeFile("zelta.prj.filelist", listText);

            std::vector<int> order;
            // 7 and 40 have no common factor, so the subset order visits each record once: 3, 10,
            // 17, 24, 31 and so on.
            for (int k = 0; k < n; ++k) order.push_back(subset ? (k * 7 + 3) % n : k);
            // The whole study fails at position 13, record 13. The subset reaches record 31 first,
            // at position 4, so the failure reported there is that record's damage and not `how`.
            // The loop ends because order holds all the records.
            size_t failingAt = 0;
            while (!damaged.count(order[failingAt])) ++failingAt;
            const int failing = order[failingAt];

            zt_child::Outcome outcome[2];
            for (int t = 0; t < 2; ++t) {
                // The load ends its process on failure, so each run gets a child of its own.
                // Outcome 0 is the run on one thread, outcome 1 the run on four.
                outcome[t] = zt_child::runInChild([&] {
                    set_thread_count(t == 0 ? 1 : 4);
                    Samples s;
                    if (subset) s.readFilelistSubsetNifti("zelta.prj.filelist", order);
                    else s.readFilelistNifti("zelta.prj.filelist");
                });
            }
            EXPECT_EQ(outcome[0].status, 1);
            EXPECT_EQ(outcome[1].status, outcome[0].status);
            EXPECT_EQ(outcome[1].out, outcome[0].out);
            EXPECT_EQ(outcome[1].err, outcome[0].err);

            // every line up to and including the failing subject's, nothing after
            StudyList list;
            std::string error;
            // Read again from disk after the damage, because a renamed image has its new name only
            // there and not in w.
            ASSERT_TRUE(read_study_list("zelta.prj.filelist", list, error));
            std::string expected;
            for (size_t k = 0; k <= failingAt; ++k) {
                // order turns a loading position into a list position; the records themselves are
                // in list order.
                const StudyRecord& rec = list.records[order[k]];
                char buf[256];
                std::snprintf(buf, sizeof buf,
                              subset ? "subject %4d, file=%s, fv=%d\n" : "subject %d, file=%s, fv=%d\n",
                              rec.id, rec.path.c_str(), rec.fv);
                expected += buf;
            }
            // Checking the one-thread output is enough, since the four-thread output was compared
            // with it above.
            EXPECT_EQ(outcome[0].out, expected);

            // then the failing subject's message, and only that (after the
            // notes on the float images before it)
            const std::string err = withoutNotes(outcome[0].err);
            // Looks at the damage of the record that fails first, which in the subset runs is
            // record 31 and not the planted one.
            if (damaged[failing] == 2) {
                const std::string tail = "** failed to read image from '" + w.paths[failing] + "'\n";
                ASSERT_GE(err.size(), tail.size());
                EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
                // find gives the first occurrence. It must be the one in the tail, 3 characters
                // in, after "** ", so the message stands there once. The library's own text before
                // the tail is left open.
                EXPECT_EQ(err.find("failed to read image"), err.size() - tail.size() + 3);
            } else {
                const StudyRecord& rec = list.records[failing];
                // The position is the one in the file list, also for a subset: record 31 is
                // reported at position 31 with id 131, though it was loaded fifth.
                EXPECT_EQ(err, rec.path + " (the record at position " + std::to_string(failing) + ", id " +
                                   std::to_string(rec.id) + ", of the file list zelta.prj.filelist)" +
                                   messages[damaged[failing]]);
            }
        }
    }
}

}  // namespace
