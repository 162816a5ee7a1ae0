// Ensemble learning: model grouping, mode, voting, and whole runs checked
// against the same flow driven step by step through bml.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bml.h"
#include "dbnBN.h"
#include "dbnExtra.h"
#include "dbnSamples.h"
#include "consensus.h"
#include "ensemble.h"
#include "runLabelFiles.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

// Expected models are lists of run indices, not RV ids, and stand in the order of their first run:
// {5}, {5, 6}, {5} gives {0, 2} and then {1}. Runs that selected no RV at all also form one model
// together.
TEST(EnsembleModels, SameSetOfIdsInAnyOrderIsOneModel) {
    struct Case {
        std::vector<std::vector<int>> runs;
        std::vector<std::vector<int>> models;
    } cases[] = {
        {{{12, 30}, {30, 12}}, {{0, 1}}},
        // equal id sums are not equal models
        {{{12, 30}, {10, 32}}, {{0}, {1}}},
        {{{5}, {5, 6}, {5}}, {{0, 2}, {1}}},
        {{{}, {7}, {}}, {{0, 2}, {1}}},
        // more RVs than a fixed-size record would hold
        {{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21},
          {21, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
          {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22}},
         {{0, 1}, {2}}},
    };
    for (const auto& c : cases) EXPECT_EQ(group_models(c.runs), c.models);
}

// The input holds one list of run indices per model and its length is the frequency. The result is
// a position in the outer list, not a run: {1, 2, 3} and {4, 5, 6} tie at three runs, so the
// earlier position 1 is returned. Callers get the run number with models[mode][0].
TEST(EnsembleModels, ModeIsMostFrequentFirstAmongTies) {
    EXPECT_EQ(mode_model({{0}, {1, 2, 3}, {4, 5, 6}}), 1);
    EXPECT_EQ(mode_model({{0, 3}, {1, 2}}), 0);
    EXPECT_EQ(mode_model({{0}}), 0);
}

TEST(EnsembleVoting, MajorityLowestLabelOnTiesAndTruncatedPercent) {
    // voxel 0: region 1 in 3 of 5 runs; voxel 1: 1,1,2,2,none; voxel 2: never
    // in a region; voxel 3: region 2 in 1 run only (0 wins with 4 votes).
    VoteTable votes(2, 4);
    // Each call adds one run, with one label per voxel. Both -1 and -9 count as a vote for label
    // 0, so voxel 3 collects four votes for 0 although its entries differ.
    votes.add({1, 1, -1, -9});
    votes.add({1, 1, -1, 2});
    votes.add({1, 2, -9, -1});
    votes.add({-1, 2, -1, -1});
    votes.add({-1, -1, -1, -1});
    std::vector<int> labels;
    std::vector<float> percent;
    votes.consensus(labels, percent);
    // Voxel 1 has two votes each for labels 1 and 2 and one for 0, so the lower label 1 wins the
    // tie.
    EXPECT_EQ(labels, (std::vector<int>{1, 1, 0, 0}));
    // The percentage is the winner's share of all five runs, 3 of 5 giving 60 and 2 of 5 giving
    // 40. Where label 0 wins it is reported as 0, so voxel 3 shows 0 and not 80.
    EXPECT_EQ(percent, (std::vector<float>{60.0f, 40.0f, 0.0f, 0.0f}));

    // (int)(100.0 / 3 * 2) = 66: truncated, not rounded
    VoteTable thirds(1, 1);
    thirds.add({1});
    thirds.add({1});
    thirds.add({-1});
    thirds.consensus(labels, percent);
    EXPECT_EQ(labels[0], 1);
    EXPECT_EQ(percent[0], 66.0f);
}

// The targets are bare file names, so a ScratchDir must be alive before the call. copy_file
// without options fails on an existing target, which means that a test may call this once per
// directory and must damage files only afterwards.
void copyReferenceStudy() {
    for (const auto& e : fs::directory_iterator(std::string(ZELTA_SOURCE_DIR) + "/tests/data/reference"))
        fs::copy_file(e.path(), e.path().filename());
}

// Matches names such as label0.zelta by prefix and extension together. The summary image
// label_field_zeltael.nii shares the prefix but has another extension, so it isn't reported as a
// leftover.
std::vector<std::string> labelFilesLeft() {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator("."))
        if (e.path().filename().string().rfind("label", 0) == 0 && e.path().extension() == ".zelta")
            left.push_back(e.path().filename().string());
    return left;
}

TEST(EnsembleRun, BootstrapSizeMustBePositive) {
    zt::ScratchDir dir;
    copyReferenceStudy();
    // A refused size is reported through the return value and the error string, without a line
    // end. The program run below prints the same text to stdout with one and exits with status 1.
    for (int size : {0, -3}) {
        std::string error;
        EXPECT_EQ(run_ensemble(RESAMPLE_BOOTSTRAP, size, nullptr, error), 1);
        EXPECT_EQ(error, "Error: resampling size MUST be a positive integer");
    }
    EXPECT_FALSE(zt::fileExists("model.el.zelta"));

    auto r = zt::runProgram("cli/zelta", {"ensemble", "--method", "bootstrap", "--size", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: resampling size MUST be a positive integer\n");
    EXPECT_FALSE(zt::fileExists("model.el.zelta"));
}

// The same run done by hand: every resample through bml on the subjects
// the method picks, then the summary files built from the run records.
struct Expected {
    // runs[m] holds the RV ids selected by resample m.
    std::vector<std::vector<int>> runs;
    // labelFields[m][v] is the label of voxel v in resample m. A value of 1 or more is a region
    // number, and lower values mean that the voxel is in no region.
    std::vector<std::vector<int>> labelFields;
};

// Gives the reference values that the program's files are compared with, so the subsets must come
// out the same as the program's. For jackknife the number of resamples is the number of subjects
// and size is ignored.
Expected runByHand(int method, int size) {
    Expected e;
    Samples study;
    // Swallows the console output of the readers and bml. gtest allows one stdout capture at a
    // time, so it has to be closed by GetCapturedStdout before the function returns.
    testing::internal::CaptureStdout();
    study.readFilelistNifti("zelta.prj.filelist");
    // Seeded once, outside the loop, so the resamples continue one random sequence. Seeding inside
    // the loop would give every bootstrap resample the same subjects.
    srand(0);
    const int S = static_cast<int>(study.nCases);
    const int R = method == RESAMPLE_JACKKNIFE ? S : size;
    for (int m = 0; m < R; ++m) {
        std::vector<int> subset;
        for (int i = 0; i < S; ++i) {
            if (method == RESAMPLE_JACKKNIFE) {
                // With 20 subjects and m = 3 the subset is 0 to 2 and 4 to 19, in study order.
                if (i != m) subset.push_back(i);
            } else {
                // Drawn with replacement: a subject can appear several times while others are
                // missing, and the subset still has S entries. All S draws are made before bml is
                // called, and an extra draw in between would shift the later subsets.
                subset.push_back(unif(S));
            }
        }
        Samples working;
        working.readFilelistSubsetNifti("zelta.prj.filelist", subset);
        std::vector<int> labels, rvs;
        std::vector<double> probs;
        BN bn;
        bml(working, labels, probs, bn, rvs);
        e.runs.push_back(rvs);
        e.labelFields.push_back(labels);
    }
    testing::internal::GetCapturedStdout();
    return e;
}

// The mode is named by its first run, models[mode][0], and not by its position among the models.
std::string expectedModelFile(const std::vector<std::vector<int>>& models, int mode, int R) {
    std::ostringstream s;
    char buf[64];
    s << "model ensemble includes\n" << models.size() << " \ndifferent models\n";
    std::snprintf(buf, sizeof buf, "%f", static_cast<double>(models[mode].size()) / R);
    s << "model with highest frequency is model \n" << models[mode][0] << " \nfreq=\n" << buf << "\n";
    s << "model freq=\n";
    std::vector<double> f;
    for (const auto& m : models) f.push_back(static_cast<double>(m.size()) / R);
    // Frequencies are listed in ascending order, so they don't line up with the order of the
    // models. Models of 3, 1 and 2 runs out of 6 print as "0.166667 0.333333 0.500000 ".
    std::sort(f.begin(), f.end());
    for (double q : f) {
        std::snprintf(buf, sizeof buf, "%f ", q);
        s << buf;
    }
    s << "\n";
    return s.str();
}

// Compares the files in the current directory and the program's stdout in trace with the run done
// by hand. Without grouped, the models are those of identical RV sets. A failing ASSERT leaves
// only this helper, so the calling test carries on.
void expectSummaryFiles(const Expected& e, int R, const std::string& trace,
                        const std::vector<std::vector<int>>* grouped = nullptr) {
    const auto models = grouped ? *grouped : group_models(e.runs);
    const int mode = mode_model(models);
    EXPECT_EQ(zt::readFile("model.el.zelta"), expectedModelFile(models, mode, R));

    // per-resample markers and the model lines of the trace
    size_t resamples = 0;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);)
        if (line == "*****************") ++resamples;
    EXPECT_EQ(resamples, static_cast<size_t>(R));
    // A mode made of runs 2 and 5 reads "the model mode is #2, including 2 5 ", with a blank after
    // every run number.
    std::string modeLine = "the model mode is #" + std::to_string(models[mode][0]) + ", including ";
    for (int run : models[mode]) modeLine += std::to_string(run) + " ";
    EXPECT_NE(trace.find(modeLine + "\n"), std::string::npos);
    // The line end is part of the searched text, otherwise frq=1 would also be found in frq=12.
    for (const auto& m : models)
        EXPECT_NE(trace.find("model=" + std::to_string(m[0]) + ", frq=" + std::to_string(m.size()) + "\n"),
                  std::string::npos);

    // consensus of the mode's runs
    const auto& rvs = e.runs[models[mode][0]];
    const long nVoxels = static_cast<long>(e.labelFields[0].size());
    std::ostringstream roi;
    roi << rvs.size() << ' ' << nVoxels << '\n';
    std::vector<int> consensus(nVoxels, 0);
    for (long v = 0; v < nVoxels; ++v) {
        // Slot 0 takes every label below 1 and the other slots are regions 1 to rvs.size(). The
        // index stays in range because runs are grouped only when they have the same number of
        // regions, under both ways of grouping.
        std::vector<int> count(rvs.size() + 1, 0);
        for (int run : models[mode]) {
            int k = e.labelFields[run][v];
            count[k >= 1 ? k : 0]++;
        }
        // max_element returns the first maximum, so a tie goes to the lowest label, the rule
        // VoteTable follows. Counts {1, 2, 2} give label 1.
        consensus[v] = static_cast<int>(std::max_element(count.begin(), count.end()) - count.begin());
        roi << consensus[v] << ' ';
    }
    roi << '\n';
    EXPECT_EQ(zt::readFile("roi.el.zelta"), roi.str());
    const std::string nii = zt::readFile("label_field_zeltael.nii");
    // The voxel data start at byte 352 and take one byte per voxel. The check is fatal because the
    // next loop indexes up to the last of these bytes.
    ASSERT_EQ(nii.size(), 352u + static_cast<size_t>(nVoxels));
    for (long v = 0; v < nVoxels; ++v) EXPECT_EQ(static_cast<unsigned char>(nii[352 + v]), consensus[v]);
    EXPECT_TRUE(zt::fileExists("prob_map_zeltael.hdr"));
    EXPECT_TRUE(zt::fileExists("prob_map_zeltael.img"));
    EXPECT_TRUE(zt::fileExists("label_field_zeltael.hdr"));

    // the final network: the mode's RVs as parents of the fv
    BN bn;
    ASSERT_TRUE(bn.readFile("bn.el.zelta"));
    // The network has one node per RV plus the fv, which is the last node and therefore has index
    // nNodes - 1.
    EXPECT_EQ(bn.nNodes, static_cast<int>(rvs.size()) + 1);
    std::vector<int> parents;
    bn.dag.getParents(parents, bn.nNodes - 1);
    EXPECT_EQ(parents.size(), rvs.size());
    const std::string log = zt::readFile("log.el.zelta");
    EXPECT_EQ(log.rfind("Variable_list\n", 0), 0u);
    // The log numbers the RVs from 0, one below the ids in runs: ids 12 and 30 give "R-SET", then
    // "2 11 29 ".
    std::string rset = "R-SET\n" + std::to_string(rvs.size()) + " ";
    for (int id : rvs) rset += std::to_string(id - 1) + " ";
    EXPECT_NE(log.find(rset + "\n"), std::string::npos);
    EXPECT_TRUE(labelFilesLeft().empty());
}

// The --size 3 given here has no effect on the jackknife, which still makes 20 resamples, one per
// subject.
TEST(EnsembleRun, JackknifeLeavesOutEachSubjectOnce) {
    zt::ScratchDir dir;
    copyReferenceStudy();
    const Expected e = runByHand(RESAMPLE_JACKKNIFE, 0);
    ASSERT_EQ(e.runs.size(), 20u);
    auto r = zt::runProgram("cli/zelta", {"ensemble", "--method", "jackknife", "--size", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    expectSummaryFiles(e, 20, r.out);
    // The first subject listed is s1.nii, because resample 0 leaves out subject 0. The list itself
    // counts from 1.
    EXPECT_EQ(r.out.rfind("resampling 0\nRead Dataset\nsubject    1, file=s1.nii, fv=1\n", 0), 0u);
}

TEST(EnsembleRun, BootstrapIsReproducible) {
    zt::ScratchDir dir;
    copyReferenceStudy();
    const Expected e = runByHand(RESAMPLE_BOOTSTRAP, 6);
    auto first = zt::runProgram("cli/zelta", {"ensemble", "--method", "bootstrap", "--size", "6"});
    ASSERT_EQ(first.status, 0) << first.err;
    expectSummaryFiles(e, 6, first.out);
    const std::string model = zt::readFile("model.el.zelta"), roi = zt::readFile("roi.el.zelta");
    // Runs in the same directory, on top of the first run's output, so files left from an earlier
    // run must not change the result either.
    auto second = zt::runProgram("cli/zelta", {"ensemble", "--method", "bootstrap", "--size", "6"});
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(zt::readFile("model.el.zelta"), model);
    EXPECT_EQ(zt::readFile("roi.el.zelta"), roi);
}

// Overlap groups worked out from the runs' label fields: same number of
// regions and Dice >= 0.5 round by round with the group's first run.
std::vector<std::vector<int>> overlapGroupsByHand(const Expected& e) {
    // Regions are compared by number, region r of one run with region r of the other. Two runs
    // without regions agree, since the loop has nothing to reject.
    auto agree = [&](size_t a, size_t b) {
        if (e.runs[a].size() != e.runs[b].size()) return false;
        for (int r = 1; r <= static_cast<int>(e.runs[a].size()); ++r) {
            long inA = 0, inB = 0, both = 0;
            for (size_t v = 0; v < e.labelFields[a].size(); ++v) {
                const bool x = e.labelFields[a][v] == r, y = e.labelFields[b][v] == r;
                inA += x;
                inB += y;
                both += x && y;
            }
            // Whole numbers keep the limit exact: sizes 4 and 4 sharing 2 give 8 < 8, so a Dice of
            // exactly 0.5 agrees, while sizes 6 and 4 sharing 2 give 8 < 10 and fail. A region
            // empty in both runs is skipped, as its Dice would be 0 / 0.
            if (inA + inB > 0 && 4 * both < inA + inB) return false;  // 2 both / (inA + inB) < 0.5
        }
        return true;
    };
    std::vector<std::vector<int>> groups;
    for (size_t m = 0; m < e.runs.size(); ++m) {
        // A run joins the first group whose first run it agrees with; later members aren't
        // consulted. If run 1 agrees with run 0, and run 2 agrees with run 1 but not with run 0,
        // run 2 opens its own group, so the result depends on run order.
        auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return agree(g[0], m); });
        if (g == groups.end()) groups.push_back({static_cast<int>(m)});
        else g->push_back(static_cast<int>(m));
    }
    return groups;
}

TEST(EnsembleRun, OverlapGroupingAndSelectionFrequency) {
    zt::ScratchDir dir;
    copyReferenceStudy();
    const int R = 8;
    const Expected e = runByHand(RESAMPLE_BOOTSTRAP, R);
    const auto groups = overlapGroupsByHand(e);
    auto r = zt::runProgram("cli/zelta", {"ensemble", "--method", "bootstrap", "--size", std::to_string(R),
                                          "--group", "overlap"});
    ASSERT_EQ(r.status, 0) << r.err;
    expectSummaryFiles(e, R, r.out, &groups);
    // fewer models than by identical RV sets on this study: the grouping
    // is not the identical one under another name
    EXPECT_LT(groups.size(), group_models(e.runs).size());

    // the share of all runs holding the voxel in a region, float32
    const long nVoxels = static_cast<long>(e.labelFields[0].size());
    const std::string nii = zt::readFile("selection_frequency_zeltael.nii");
    ASSERT_EQ(nii.size(), 352u + 4u * static_cast<size_t>(nVoxels));
    EXPECT_EQ(nii.substr(0, 352), zt::readFile("prob_map_zeltael.nii").substr(0, 352));  // same grid and type
    long selectedSomewhere = 0;
    for (long v = 0; v < nVoxels; ++v) {
        int count = 0;
        for (const auto& labels : e.labelFields) count += labels[v] >= 1;
        float value;
        std::memcpy(&value, nii.data() + 352 + 4 * v, 4);
        // Exact comparison works because the share is computed in double and then narrowed, and
        // with R = 8 every share is a multiple of 0.125, which a float holds exactly.
        EXPECT_EQ(value, static_cast<float>(static_cast<double>(count) / R)) << v;
        selectedSomewhere += count > 0;
    }
    // Keeps the loop above from passing on a map that is zero everywhere.
    EXPECT_GT(selectedSomewhere, 0);
}

TEST(EnsembleRun, TemporaryLabelFilesGoWhenARunEndsEarly) {
    zt::ScratchDir dir;
    copyReferenceStudy();
    // Subject 0's image is damaged: resample 0 would leave it out, but the
    // whole study is checked before the first resample, so none runs.
    zt::writeFile("s0.nii", "not an image");
    auto r = zt::runProgram("cli/zelta", {"ensemble", "--method", "jackknife"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out.find("resampling 0\n"), std::string::npos);
    EXPECT_TRUE(labelFilesLeft().empty());
    EXPECT_FALSE(zt::fileExists("model.el.zelta"));
}

// --- resamples in child processes (more than one thread) -------------------

struct WholeRun {
    zt::RunResult result;
    std::map<std::string, std::string> files;  // every file the directory holds after the run
    std::vector<std::string> scratchLeft;      // entries left in the run's TMPDIR
};

// Runs zelta in the current directory with `threads` threads and a private
// TMPDIR; returns its console output and every file left behind.
WholeRun runWithThreads(int threads, const std::vector<std::string>& args) {
    const std::string tmp = fs::absolute("tmp-" + std::to_string(threads)).string();
    fs::create_directory(tmp);
    // Set in this process so that the child inherits it, and unset right after the run, because
    // the directory is removed below.
    setenv("TMPDIR", tmp.c_str(), 1);
    std::vector<std::string> line = {"--threads", std::to_string(threads)};
    line.insert(line.end(), args.begin(), args.end());
    WholeRun run;
    run.result = zt::runProgram("cli/zelta", line);
    unsetenv("TMPDIR");
    // Must come before remove_all, which would hide anything the run left in its TMPDIR.
    for (const auto& e : fs::directory_iterator(tmp)) run.scratchLeft.push_back(e.path().string());
    fs::remove_all(tmp);
    // The manifest and the lock name the run's thread count, times and pid.
    for (const auto& e : fs::directory_iterator("."))
        if (e.is_regular_file() && e.path().filename() != "zelta_run.json" && e.path().filename() != ".zelta.lock")
            run.files[e.path().filename().string()] = zt::readFile(e.path().string());
    return run;
}

// runWithThreads in a fresh scratch directory holding the reference study.
WholeRun runOnReferenceStudy(int threads, const std::vector<std::string>& args) {
    // The directory lasts only until the return. WholeRun holds the files' contents rather than
    // their paths, so the result can still be compared afterwards.
    zt::ScratchDir dir;
    copyReferenceStudy();
    return runWithThreads(threads, args);
}

void expectSameRun(const WholeRun& one, const WholeRun& more) {
    EXPECT_EQ(more.result.status, one.result.status);
    EXPECT_EQ(more.result.out, one.result.out);
    EXPECT_EQ(more.result.err, one.result.err);
    std::vector<std::string> oneNames, moreNames;
    for (const auto& [name, bytes] : one.files) oneNames.push_back(name);
    for (const auto& [name, bytes] : more.files) moreNames.push_back(name);
    // Fatal on purpose: the at() below would throw for a name that only the first run has.
    ASSERT_EQ(moreNames, oneNames);
    // Compared as a bool so that a mismatch prints the file name and not the bytes of a binary
    // image.
    for (const auto& [name, bytes] : one.files) EXPECT_TRUE(more.files.at(name) == bytes) << name;
    EXPECT_TRUE(more.scratchLeft.empty());
}

TEST(EnsembleThreads, ThreeThreadsGiveTheOneThreadRun) {
    const std::vector<std::vector<std::string>> runs = {
        {"ensemble", "--method", "jackknife"},
        {"ensemble", "--method", "bootstrap", "--size", "5"},
        {"ensemble", "--method", "bootstrap", "--size", "5", "--group", "overlap"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args.back());
        const WholeRun one = runOnReferenceStudy(1, args);
        const WholeRun three = runOnReferenceStudy(3, args);
        // Without this, two runs that fail in the same way would count as equal.
        ASSERT_EQ(one.result.status, 0) << one.result.err;
        expectSameRun(one, three);
        EXPECT_EQ(one.files.count("model.el.zelta"), 1u);
        EXPECT_EQ(one.files.count("log.zelta"), 1u);
        EXPECT_EQ(one.files.count("label0.zelta"), 0u);
    }
}

// A study in which only subject 2 has lesions: the jackknife resample that
// leaves it out has no candidate voxel, and bml ends the program (-2) in
// resample 2, while the resamples after it would succeed.
void writeOneLesionedSubjectStudy() {
    std::vector<zt::Subject> subjects;
    for (int k = 0; k < 7; ++k) {
        zt::Subject s;
        // The 12 voxels are the 4 x 3 x 1 lattice passed to writeStudy, and the sizes must be
        // changed together.
        s.voxels.assign(12, 0);
        if (k == 2) s.voxels = {1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 0, 1};
        // The fv alternates 0, 1, 0 and so on, so both states remain whichever subject is left
        // out.
        s.fv = k % 2;
        subjects.push_back(s);
    }
    zt::writeStudy(4, 3, 1, subjects);
}

TEST(EnsembleThreads, FailingResampleEndsTheRunAsOnOneThread) {
    WholeRun one, three;
    {
        zt::ScratchDir dir;
        writeOneLesionedSubjectStudy();
        one = runWithThreads(1, {"ensemble", "--method", "jackknife"});
    }
    {
        zt::ScratchDir dir;
        writeOneLesionedSubjectStudy();
        three = runWithThreads(3, {"ensemble", "--method", "jackknife"});
    }
    EXPECT_EQ(one.result.status, 254);  // exit(-2)
    const std::string& out = one.result.out;
    EXPECT_NE(out.find("resampling 2\n"), std::string::npos);
    // Checked on the one-thread run and carried over to three threads by expectSameRun: resamples
    // after the failing one may not show in the output there, even if they were already computed.
    EXPECT_EQ(out.find("resampling 3\n"), std::string::npos);
    const std::string last = "No voxels in the candidate set. Please check your masking method.\n";
    // Guards the unsigned subtraction below, which would wrap around for output shorter than the
    // message.
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
    // a run that fails commits nothing: no log, no label file left
    EXPECT_EQ(one.files.count("log.zelta"), 0u);
    for (const auto& [name, bytes] : one.files) EXPECT_EQ(name.rfind("label", 0), std::string::npos) << name;
    expectSameRun(one, three);
}

TEST(EnsembleThreads, DamagedImageReportedAsOnOneThread) {
    WholeRun one, three;
    for (int threads : {1, 3}) {
        zt::ScratchDir dir;
        copyReferenceStudy();
        zt::writeFile("s0.nii", "not an image");  // refused before resample 0
        (threads == 1 ? one : three) = runWithThreads(threads, {"ensemble", "--method", "jackknife"});
    }
    EXPECT_EQ(one.result.status, 1);
    EXPECT_EQ(one.result.out.find("resampling 0\n"), std::string::npos);
    expectSameRun(one, three);
}

TEST(EnsembleRun, IdenticalGroupingIsTheDefaultRun) {
    const std::vector<std::string> run = {"ensemble", "--method", "bootstrap", "--size", "4"};
    std::vector<std::string> named = run;
    named.insert(named.end(), {"--group", "identical"});
    const WholeRun plain = runOnReferenceStudy(1, run);
    const WholeRun identical = runOnReferenceStudy(1, named);
    ASSERT_EQ(plain.result.status, 0) << plain.result.err;
    expectSameRun(plain, identical);
    // The frequency map isn't written under identical grouping. expectSameRun has already matched
    // the file names, so this holds for both runs.
    EXPECT_EQ(plain.files.count("selection_frequency_zeltael.nii"), 0u);
}

// A resample's label file: "%d " per voxel and a line end; read back, the
// first n labels, and false when the file holds fewer (a worker that died
// while writing it).
TEST(EnsembleLabelFiles, WrittenAsTextAndReadBackWhole) {
    zt::ScratchDir dir;
    // The smallest int is written as a subtraction because 2147483648 doesn't fit an int literal.
    const std::vector<int> labels = {-9, -1, 0, 1, 2, 2147483647, -2147483647 - 1, 10};
    write_label_file("labels.zelta", labels);
    EXPECT_EQ(zt::readFile("labels.zelta"), "-9 -1 0 1 2 2147483647 -2147483648 10 \n");
    std::vector<int> back;
    EXPECT_TRUE(read_label_file("labels.zelta", 8, back));
    EXPECT_EQ(back, labels);
    // Asking for fewer labels than the file holds succeeds, and back is cut to the number asked
    // for.
    EXPECT_TRUE(read_label_file("labels.zelta", 3, back));
    EXPECT_EQ(back, (std::vector<int>{-9, -1, 0}));
    EXPECT_FALSE(read_label_file("labels.zelta", 9, back));
    // A line end separates numbers just as a blank does, so 3 is still read. Reading stops at x,
    // the 4 behind it is not reached, and the three labels read so far stay in back.
    zt::writeFile("cut.zelta", "1 2\n3 x 4");
    EXPECT_FALSE(read_label_file("cut.zelta", 4, back));
    EXPECT_EQ(back, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(read_label_file("missing.zelta", 1, back));
    // Labels run from -1 to 5, which makes about 214,000 characters of text. Code that works in
    // smaller blocks has to handle a number such as -1 split between two of them.
    std::vector<int> many(100000);
    for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<int>(i % 7) - 1;
    write_label_file("many.zelta", many);
    EXPECT_TRUE(read_label_file("many.zelta", 100000, back));
    EXPECT_EQ(back, many);
}

}  // namespace
