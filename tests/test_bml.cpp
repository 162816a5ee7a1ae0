// The ROI search driver end to end on small written studies: the trace and
// "log.zelta" line by line, the label field, the probability map, the RV
// list and the final network, each checked against values computed here;
// and the `zelta bml` command's result files.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bml.h"
#include "dbnBN.h"
#include "dbnSamples.h"
#include "test_util.h"

namespace {

using Study = zt::ColumnStudy;
using zt::writeStudy;

// Two planted regions whose lesions predict the fv, sparse background
// lesions, and an all-zero border plane x = X-1. Drawn from a local LCG so
// the study does not depend on the C library generator.
Study plantedStudy() {
    Study st{6, 5, 2, {}, {}};
    // S counts subjects and n counts voxels, here 6 * 5 * 2 = 60.
    const int S = 30, n = st.X * st.Y * st.Z;
    unsigned state = 12345;
    // Each call steps the generator once and keeps bits 8 to 23 of the state, so the result lies
    // in [0, 1). The multiplication relies on unsigned wrap-around, which is well defined.
    auto draw = [&state]() {
        state = state * 1103515245u + 12345u;
        return static_cast<double>((state >> 8) & 0xFFFF) / 65536.0;
    };
    // One string per voxel with one character per subject, so vox[v][i] is the state of voxel v in
    // subject i.
    std::vector<std::string> vox(static_cast<size_t>(n), std::string(static_cast<size_t>(S), '0'));
    std::string fv(static_cast<size_t>(S), '0');
    auto inA = [](int x, int y, int z) { return z == 0 && x >= 1 && x <= 2 && y >= 1 && y <= 2; };
    auto inB = [](int x, int y, int z) { return z == 1 && x >= 3 && x <= 4 && y >= 2 && y <= 3; };
    for (int i = 0; i < S; ++i) {
        // The order of the draws is part of the study: swapping, adding or dropping one shifts
        // every later value and gives a different study. a and b say whether this subject has the
        // first or second planted region active.
        const bool a = draw() < 0.35, b = draw() < 0.35;
        // Just one branch of the conditional runs, so this takes a single draw: the fv is 1 with
        // probability 0.9 if a region is active and 0.1 otherwise.
        fv[static_cast<size_t>(i)] = ((a || b) ? draw() < 0.9 : draw() < 0.1) ? '1' : '0';
        for (int z = 0; z < st.Z; ++z)
            for (int y = 0; y < st.Y; ++y)
                for (int x = 0; x < st.X - 1; ++x) {
                    // The background value is drawn for every visited voxel. Inside an active
                    // region a second draw at 0.95 replaces it, so the number of draws per subject
                    // varies with a and b.
                    bool lesion = draw() < 0.08;
                    if ((a && inA(x, y, z)) || (b && inB(x, y, z))) lesion = draw() < 0.95;
                    // x runs fastest, then y, then z. For example (1, 2, 1) lands at 1 + 6 * (2 +
                    // 5 * 1) = 43, which is voxel Id 44 in the 1-based ids used by the trace.
                    if (lesion) vox[static_cast<size_t>(x + st.X * (y + st.Y * z))][static_cast<size_t>(i)] = '1';
                }
    }
    st.voxels = vox;
    st.fv = fv;
    return st;
}

using zt::k2;

// Counts the positions at which two patterns disagree; b must be at least as long as a.
int differences(const std::string& a, const std::string& b) {
    int d = 0;
    for (size_t i = 0; i < a.size(); ++i) d += a[i] != b[i];
    return d;
}

// Formats with default stream settings, six significant digits, so that computed values can be
// compared as text with the trace and the log.
std::string num(double x) {
    std::ostringstream s;
    s << x;
    return s.str();
}

// Each state is followed by a space, the last one too, so "10" becomes "1 0 " and the comparisons
// depend on that trailing blank.
std::string states(const std::string& pattern) {
    std::string line;
    for (char c : pattern) line += std::string(1, c) + " ";
    return line;
}

// Blank lines inside the text are kept, but a final newline adds no extra entry. The line count of
// a header that ends in a newline is therefore the index of the first line after it.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Everything one run produces. The loader's output is kept apart from the search's, because the
// trace checks start at the search while the command test compares both joined together.
struct BmlRun {
    std::string loaderOut;
    std::string out;
    std::vector<int> labels;
    std::vector<double> probs;
    std::vector<int> rvs;
    BN bn;
};

// Needs the study files and zelta.configure in the current directory beforehand, since the file
// list is opened by a relative name. Each capture has to be collected before the next one starts,
// as googletest allows one stdout capturer at a time.
void runBml(BmlRun& run) {
    Samples s;
    testing::internal::CaptureStdout();
    s.readFilelistNifti("zelta.prj.filelist");
    run.loaderOut = testing::internal::GetCapturedStdout();
    // Stale values go in on purpose of the later checks: the results are compared whole, so a
    // leftover 42 or 7 would make them fail.
    run.rvs = {42};
    run.labels = {7};
    testing::internal::CaptureStdout();
    bml(s, run.labels, run.probs, run.bn, run.rvs);
    run.out = testing::internal::GetCapturedStdout();
}

const std::string kSettingsFile =
    "mask_type 0\nmask_th 0.2\nbeta 1\nT_gem 5\nT_lbp 5\nmax_roi %MAX%\nmodel_order -1\nsurf_flag 0\nver 1\n";

// Swaps the five characters of the placeholder for the number; the placeholder must occur in the
// template, or find would give no valid position.
std::string settingsFile(int maxRoi) {
    std::string s = kSettingsFile;
    s.replace(s.find("%MAX%"), 5, std::to_string(maxRoi));
    return s;
}

std::string echoAndMask(int maxRoi) {
    // The cast turns a negative limit into a huge number, so -2 draws the warning just as 6 does,
    // while 0 to 5 stay silent.
    std::string warn = (static_cast<unsigned>(maxRoi) > 5u)
                           ? "Warning: the value of max_ROI is not in the typical range. Please check\n"
                           : "";
    return "Setting\nBeta= 1\nT_gem= 5\nT_lbp= 5\nMax_ROI= " + std::to_string(maxRoi) +
           "\nNumber of segmentations in the candidate set: forward selection based on GVRC\n"
           "Neighborhood type: second-order lattice\nVerbose: Yes\n" + warn +
           "Use mask\nRemove all zero entries\n";
}

// The fv's probability table in the final network: nodes 0..K-1 the RVs
// (first RV fastest in the parent configuration), each entry
// (N_jk + 1) / (N_j + 2).
void expectTrainedNetwork(const Study& st, const std::vector<int>& F, BN& bn) {
    // With no RVs K is 0: there are no arcs, q is 1, and the fv is node 0 with a two-entry table.
    // The ASSERT checks leave this helper but not the test that called it.
    const int K = static_cast<int>(F.size());
    ASSERT_EQ(bn.nNodes, K + 1);
    std::vector<int> arcs;
    // The links are a flat list of parent and child pairs; two RVs give {0, 2, 1, 2}.
    for (int k = 0; k < K; ++k) arcs.insert(arcs.end(), {k, K});
    EXPECT_EQ(bn.dag.links, arcs);
    const int q = 1 << K;
    std::vector<double> n(static_cast<size_t>(2 * q), 0.0);
    for (int i = 0; i < st.S(); ++i) {
        // j packs the RV states into bits, the first RV being the lowest. With two RVs in states 1
        // and 0, j is 1, and an fv of 1 then counts in entry 1 + 4 * 1 = 5.
        int j = 0;
        for (int k = 0; k < K; ++k)
            if (st.voxels[static_cast<size_t>(F[static_cast<size_t>(k)] - 1)][static_cast<size_t>(i)] == '1') j += 1 << k;
        n[static_cast<size_t>(j + q * (st.fv[static_cast<size_t>(i)] - '0'))] += 1;
    }
    std::vector<double> cpd;
    bn.getCPDVector(cpd, K);
    // Two header values, the node number and the entry count, come before the 2 * q entries.
    ASSERT_EQ(cpd.size(), static_cast<size_t>(2 + 2 * q));
    EXPECT_EQ(cpd[0], K);
    EXPECT_EQ(cpd[1], 2 * q);
    for (int j = 0; j < q; ++j)
        for (int k = 0; k < 2; ++k) {
            const size_t at = static_cast<size_t>(j + k * q);
            // The two counts in the denominator are the fv's states 0 and 1 under the same
            // configuration j. A configuration no subject shows gives (0 + 1) / (0 + 2) = 0.5.
            EXPECT_NEAR(cpd[2 + at], (n[at] + 1) / (n[static_cast<size_t>(j)] + n[static_cast<size_t>(j + q)] + 2), 1e-12);
        }
}

// Follows the trace round by round, checking every line the driver and the
// RV search write against the study, the label field and the probability
// map, and builds the log the run must have written.
void expectConsistentRun(const Study& st, int maxRoi, BmlRun& run) {
    const int S = st.S();
    const std::vector<std::string> L = lines(run.out);
    const std::string head = echoAndMask(maxRoi);
    ASSERT_TRUE(startsWith(run.out, head)) << run.out.substr(0, 600);
    // i is the cursor into the trace, shared by the two lambdas below and the direct reads; it
    // starts just after the settings echo.
    size_t i = lines(head).size();
    auto expectLine = [&](const std::string& text) {
        ASSERT_LT(i, L.size()) << "missing line: " << text;
        EXPECT_EQ(L[i], text) << "line " << i;
        ++i;
    };
    // Skips lines whose text is not checked here and stops on the match without consuming it, so
    // the caller still has to read that line.
    auto seek = [&](const std::string& prefix) {
        while (i < L.size() && !startsWith(L[i], prefix)) ++i;
        ASSERT_LT(i, L.size()) << "no line starting with " << prefix;
    };

    // The expected candidate set, as 1-based ids in ascending order: the voxels with a lesion in
    // at least one subject. It shrinks round by round.
    std::vector<int> V;
    for (size_t v = 0; v < st.voxels.size(); ++v)
        if (st.voxels[v].find('1') != std::string::npos) V.push_back(static_cast<int>(v) + 1);
    // Remembers the initial membership, because V no longer holds the voxels taken by regions when
    // the label field is checked at the end.
    std::vector<bool> candidate(st.voxels.size(), false);
    for (int id : V) candidate[static_cast<size_t>(id - 1)] = true;

    // F holds the RV ids in the order found and rvPatterns their patterns, index for index. Round
    // r adds entry r - 1, which is why labels are compared with k + 1 further down.
    std::vector<int> F;
    std::vector<std::string> rvPatterns;
    std::string log = "ZELTA Log\nsample_length " + std::to_string(S) + "\n";
    bool foundNone = false, vEmpty = false, maxReached = false;
    for (int r = 1;; ++r) {
        SCOPED_TRACE("round " + std::to_string(r));
        expectLine("ROI searching round = " + std::to_string(r));
        expectLine("Candidtate voxel set size = " + std::to_string(V.size()));
        seek("RV Id= ");
        const std::string summary = L[i++];
        // stoi stops at the comma after the id. The rest of the line goes unchanged into the
        // expected log, which must repeat the trace's text after "RV Id= ".
        const int id = std::stoi(summary.substr(std::strlen("RV Id= ")));
        log += "N=" + std::to_string(r) + "\nRId= " + summary.substr(std::strlen("RV Id= ")) + "\n";
        if (id == -1) {
            foundNone = true;
        } else {
            const std::string& rvp = st.voxels[static_cast<size_t>(id - 1)];
            // Voxels of earlier regions have left V, so this also rejects an RV that was already
            // claimed.
            ASSERT_NE(std::find(V.begin(), V.end(), id), V.end());
            const double base = k2(rvPatterns, st.fv);
            std::vector<std::string> withRv = rvPatterns;
            withRv.push_back(rvp);
            // The printed gain is compared with the K2 score of the fv given the earlier RVs plus
            // the new one, minus the score without it. The value is read back from rounded text,
            // hence the wide tolerance.
            EXPECT_NEAR(std::stod(summary.substr(summary.find("K2 Diff= ") + 9)), k2(withRv, st.fv) - base, 1e-4);

            // A gain within 1e-9 of zero may fall on either side through rounding, so the printed
            // set size is held between two counts instead of being matched exactly.
            int same = 0, surelyPositive = 0, maybePositive = 0;
            for (int c : V) {
                const std::string& cp = st.voxels[static_cast<size_t>(c - 1)];
                // Counted before the skip below, so the RV itself is among the voxels that share
                // its pattern but not among the positive gains.
                same += cp == rvp;
                if (c == id) continue;
                std::vector<std::string> withC = rvPatterns;
                withC.push_back(cp);
                const double gain = k2(withC, st.fv) - base;
                surelyPositive += gain > 1e-9;
                maybePositive += gain > -1e-9;
            }
            expectLine("This representative pattern includes " + std::to_string(same) + " voxels");
            expectLine("Clustering with centroid " + std::to_string(id));
            ASSERT_TRUE(startsWith(L[i], "Candidate set size= "));
            // 20 is the length of the prefix checked on the line above.
            const int aSize = std::stoi(L[i++].substr(20));
            EXPECT_GE(aSize, surelyPositive);
            EXPECT_LE(aSize, maybePositive);

            // The region is read from the finished label field, not from the trace; the RV belongs
            // to it, as its own label is r.
            std::vector<int> region;
            for (size_t v = 0; v < run.labels.size(); ++v)
                if (run.labels[v] == r) region.push_back(static_cast<int>(v) + 1);
            seek("From ");
            // V still holds this round's full set here; the one subtracted is the RV.
            expectLine("From " + std::to_string(V.size() - 1) + " voxels");
            expectLine(std::to_string(region.size()) + " voxels are in same cluster as " + std::to_string(id));

            // members: similarity 1 - (differences / S) to the RV; the RV 1.0 exactly
            EXPECT_EQ(run.probs[static_cast<size_t>(id - 1)], 1.0);
            std::vector<double> P;
            for (int v : region) {
                ASSERT_NE(std::find(V.begin(), V.end(), v), V.end()) << "voxel " << v;
                if (v == id) continue;
                // For patterns 1111100000 and 1111000000 one of ten subjects differs, so the
                // similarity is 1 - 1 / 10 = 0.9.
                const double s = 1.0 - static_cast<double>(differences(st.voxels[static_cast<size_t>(v - 1)], rvp)) / S;
                EXPECT_DOUBLE_EQ(run.probs[static_cast<size_t>(v - 1)], s) << "voxel " << v;
                P.push_back(run.probs[static_cast<size_t>(v - 1)]);
            }
            // The RV counts as a member with 1.0. With one other member at 0.9 the mean is 0.95,
            // and the deviation, divided by the number of members and not by one less, is 0.05.
            P.push_back(1.0);
            double sum = 0, sq = 0;
            for (double p : P) sum += p;
            const double m = sum / static_cast<double>(P.size());
            for (double p : P) sq += (p - m) * (p - m);
            log += "R=" + std::to_string(id) + " cluster mean= " + num(m) + " std= " +
                   num(std::sqrt(sq / static_cast<double>(P.size()))) + "\n";

            F.push_back(id);
            rvPatterns.push_back(rvp);
            // The whole region leaves the candidate set, so the next round's set size and gains
            // are worked out from the remaining voxels.
            std::vector<int> rest;
            for (int v : V)
                if (std::find(region.begin(), region.end(), v) == region.end()) rest.push_back(v);
            V = rest;
        }
        expectLine("Representative voxel Id");
        // The list is printed even in a round that finds no RV; if that is round 1, the line is
        // empty.
        std::string ids;
        for (int id2 : F) ids += std::to_string(id2) + " ";
        expectLine(ids);
        expectLine("__________________________________");
        vEmpty = V.empty();
        // Tested after the round has run, so a limit of 1, 0 or below still gives one full round.
        maxReached = !(r < maxRoi);
        if (foundNone) expectLine("End: A is empty");
        // Several reasons can hold at once. With a limit of 1 and no RV found, both "A is empty"
        // and the maximum line are expected, in that order.
        if (foundNone || vEmpty || maxReached) break;
    }
    if (vEmpty) expectLine("End: V is empty");
    if (maxReached) expectLine("End: Maximum ROI number");
    // The number written to the log includes the fv, so a run without RVs writes 1.
    log += "RV\n" + std::to_string(F.size() + 1) + "\n";
    for (size_t k = 0; k < F.size(); ++k) {
        expectLine("Representative voxel " + std::to_string(F[k]));
        expectLine(states(rvPatterns[k]));
        log += "RId= " + std::to_string(F[k]) + "\n" + states(rvPatterns[k]) + "\n";
    }
    expectLine("function variable");
    expectLine(states(st.fv));
    log += "fv\n" + states(st.fv) + "\n";
    // Together with the line-by-line reads this rejects trailing output.
    EXPECT_EQ(i, L.size()) << "lines after the end of the search";
    EXPECT_EQ(zt::readFile("log.zelta"), log);

    EXPECT_EQ(run.rvs, F);
    ASSERT_EQ(run.labels.size(), st.voxels.size());
    ASSERT_EQ(run.probs.size(), st.voxels.size());
    for (size_t v = 0; v < st.voxels.size(); ++v) {
        // -9 marks a voxel that was outside the initial candidate set, -1 a candidate that no
        // region took, and values from 1 the round that claimed it. Both negative labels go with a
        // probability of -1.
        if (!candidate[v]) {
            EXPECT_EQ(run.labels[v], -9) << "voxel " << v;
        } else if (run.labels[v] < 1) {
            EXPECT_EQ(run.labels[v], -1) << "voxel " << v;
        }
        if (run.labels[v] < 1) {
            EXPECT_EQ(run.probs[v], -1.0) << "voxel " << v;
        }
    }
    for (size_t k = 0; k < F.size(); ++k) EXPECT_EQ(run.labels[static_cast<size_t>(F[k] - 1)], static_cast<int>(k) + 1);
    expectTrainedNetwork(st, F, run.bn);
}

// An fv that is 0 in every subject: every extra parent lowers its K2
// score, so round 1 finds no RV and the run ends at once.
TEST(Bml, NoRepresentativeVoxelInRoundOne) {
    // Voxel 2 is zero throughout, which leaves five candidates and gives it the label -9. Voxel 5
    // is 1 in every subject, so as a parent it splits nothing and its K2 gain is zero rather than
    // negative; a zero gain yields no RV either.
    const Study st{3, 2, 1, {"1100000000", "0000000000", "1010101010", "0001110000", "1111111111", "0000000001"},
                   "0000000000"};
    // 3 ends the search through the empty set alone, while 1, 0 and -2 also meet the limit in
    // round 1; -2 adds the settings warning.
    for (int maxRoi : {3, 1, 0, -2}) {
        SCOPED_TRACE("max_roi " + std::to_string(maxRoi));
        zt::ScratchDir dir;
        writeStudy(st);
        zt::writeFile("zelta.configure", settingsFile(maxRoi));
        BmlRun run;
        runBml(run);
        const bool maxReached = !(1 < maxRoi);
        EXPECT_EQ(run.out, echoAndMask(maxRoi) +
                               "ROI searching round = 1\nCandidtate voxel set size = 5\n"
                               "DAG old\nDAG new\n0 --> 1\n***************************\n"
                               "K2 Score (before add new RV) = " + num(k2({}, st.fv)) +
                               "\nSearching the representative voxel\n\n"
                               "RV Id= -1, K2 Diff= 0, K2= -1e+11\n"
                               "Representative voxel Id\n\n__________________________________\n"
                               "End: A is empty\n" + (maxReached ? "End: Maximum ROI number\n" : "") +
                               "function variable\n" + states(st.fv) + "\n");
        EXPECT_EQ(zt::readFile("log.zelta"),
                  "ZELTA Log\nsample_length 10\nN=1\nRId= -1, K2 Diff= 0, K2= -1e+11\nRV\n1\nfv\n" +
                      states(st.fv) + "\n");
        EXPECT_EQ(run.labels, (std::vector<int>{-1, -9, -1, -1, -1, -1}));
        EXPECT_EQ(run.probs, std::vector<double>(6, -1.0));
        EXPECT_TRUE(run.rvs.empty());
        expectTrainedNetwork(st, {}, run.bn);
    }
}

// Two candidates left: the region around the RV takes the other one, V
// runs empty and the search ends although max_roi allows more rounds.
TEST(Bml, RegionThatTakesTheLastCandidatesEmptiesV) {
    // Voxel 1 equals the fv and becomes the RV. Voxel 2 differs from it in one subject and joins
    // its region, and voxel 3 is outside the candidate set from the start.
    const Study st{3, 1, 1, {"1111100000", "1111000000", "0000000000"}, "1111100000"};
    zt::ScratchDir dir;
    writeStudy(st);
    zt::writeFile("zelta.configure", settingsFile(3));
    BmlRun run;
    runBml(run);
    expectConsistentRun(st, 3, run);
    EXPECT_EQ(run.labels, (std::vector<int>{1, 1, -9}));
    // The two lines must be adjacent, which shows that no maximum line came between them: round 1
    // is still below the limit of 3.
    EXPECT_NE(run.out.find("\nEnd: V is empty\nRepresentative voxel 1\n"), std::string::npos);
}

TEST(Bml, PlantedStudyTraceLogAndResultsAgree) {
    const Study st = plantedStudy();
    for (int maxRoi : {3, 1}) {
        SCOPED_TRACE("max_roi " + std::to_string(maxRoi));
        zt::ScratchDir dir;
        writeStudy(st);
        zt::writeFile("zelta.configure", settingsFile(maxRoi));
        BmlRun run;
        runBml(run);
        expectConsistentRun(st, maxRoi, run);
        // Without this, a search that found nothing at once could pass the consistency checks with
        // no region ever examined.
        EXPECT_GE(run.rvs.size(), 1u);
    }
}

// ---- the zelta bml command ---------------------------------------------------

template <typename T>
std::vector<T> values(const std::string& bytes) {
    // Bytes beyond a whole number of elements are dropped, and the values are read in the byte
    // order of the machine running the test.
    std::vector<T> out(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
}

TEST(BmlCommand, WritesTraceLogImagesRoiFileAndNetwork) {
    const Study st = plantedStudy();
    zt::ScratchDir dir;
    writeStudy(st);
    zt::writeFile("zelta.configure", settingsFile(3));
    BmlRun run;
    runBml(run);
    // Read before the command runs in the same directory and writes its own log under the same
    // name.
    const std::string log = zt::readFile("log.zelta");

    zt::RunResult res = zt::runProgram("cli/zelta", {"bml"});
    ASSERT_EQ(res.status, 0) << res.err;
    // The command's stdout has to be the loader's text followed by the search's trace, with
    // nothing added; its own messages go to stderr.
    EXPECT_EQ(res.out, run.loaderOut + run.out);
    EXPECT_EQ(zt::readFile("log.zelta"), log);
    EXPECT_NE(res.err.find("zelta: wrote roi.zelta\n"), std::string::npos) << res.err;

    const size_t n = st.voxels.size();
    // In the images the voxels outside all regions are 0, so labels -1 and -9 both turn into 0, as
    // does their probability of -1. roi.zelta keeps the raw labels, negative ones included.
    std::vector<unsigned char> labelBytes(n, 0);
    std::vector<float> probFloats(n, 0.0f);
    std::string roi = std::to_string(run.rvs.size()) + " " + std::to_string(n) + "\n";
    for (size_t v = 0; v < n; ++v) {
        if (run.labels[v] >= 1) {
            labelBytes[v] = static_cast<unsigned char>(run.labels[v]);
            probFloats[v] = static_cast<float>(run.probs[v]);
        }
        roi += std::to_string(run.labels[v]) + " ";
    }
    EXPECT_EQ(zt::readFile("roi.zelta"), roi + "\n");

    const std::string labelImg = zt::readFile("label_field_zelta.img");
    const std::string labelNii = zt::readFile("label_field_zelta.nii");
    EXPECT_EQ(zt::readFile("label_field_zelta.hdr").size(), 348u);
    EXPECT_EQ(values<unsigned char>(labelImg), labelBytes);
    // The single-file form holds the 348-byte header, four more bytes and then the voxel data, so
    // its data starts at 352 and must match the .img file byte for byte.
    ASSERT_EQ(labelNii.size(), 352 + n);
    EXPECT_EQ(labelNii.substr(352), labelImg);

    const std::string probImg = zt::readFile("prob_map_zelta.img");
    const std::string probNii = zt::readFile("prob_map_zelta.nii");
    EXPECT_EQ(zt::readFile("prob_map_zelta.hdr").size(), 348u);
    EXPECT_EQ(values<float>(probImg), probFloats);
    // Probabilities are stored as four-byte floats, one per voxel.
    ASSERT_EQ(probNii.size(), 352 + 4 * n);
    EXPECT_EQ(probNii.substr(352), probImg);

    for (const char* name : {"bn.zelta", "bn.xdsl"}) EXPECT_FALSE(zt::readFile(name).empty()) << name;
    BN back;
    ASSERT_TRUE(back.readFile("bn.zelta"));
    EXPECT_EQ(back.nNodes, static_cast<int>(run.rvs.size()) + 1);
}

TEST(BmlCommand, EmptyCandidateSetEndsWithStatusMinusTwo) {
    // Both voxels are zero in every subject, so the candidate set is empty before the first round.
    const Study st{2, 1, 1, {"0000", "0000"}, "1100"};
    zt::ScratchDir dir;
    writeStudy(st);
    zt::RunResult res = zt::runProgram("cli/zelta", {"bml"});
    // A process exit status keeps the low eight bits, so -2 arrives as 256 - 2 = 254.
    EXPECT_EQ(res.status, 254);
    EXPECT_NE(res.out.find("Remove all zero entries\nNo voxels in the candidate set. Please check your masking method.\n"),
              std::string::npos);
    EXPECT_NE(res.err.find("zelta: no voxel passes the masking method (mask_type 0, mask_th 0.2)"),
              std::string::npos)
        << res.err;
    // The stop comes before any result is written, the log included.
    EXPECT_FALSE(zt::fileExists("log.zelta"));
    EXPECT_FALSE(zt::fileExists("roi.zelta"));
}

}  // namespace
