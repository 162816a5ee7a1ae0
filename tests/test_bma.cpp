// The BMA search driver: settings file, echo and masking lines, the whole
// trace of small runs against an independent re-computation, the BMA
// layout of a loaded study, and the `zelta bma` command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bma_reference.h"
#include "dbnBMA.h"
#include "dbnSamples.h"
#include "test_util.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Runs the BMA search on small studies and compares its printed trace and its labels with a
// separate computation in bmaref. Studies are held as columns with the function variable as node 0
// and the voxels from node 1 on, so the label of node k is labels[k - 1]. Settings come from
// bma.configure in the working directory, which is why the tests enter a scratch directory first.
// The random generator behind std::rand is shared by the whole process, so seeded comparisons call
// std::srand again before each run. The last tests hold the command to the same output as the
// library calls.
void make_bma(Samples& s, const std::vector<std::string>& cols) {
    const long S = (long)cols[0].size();
    s.setSize((long)cols.size(), S);
    for (size_t k = 0; k < cols.size(); ++k)
        for (long i = 0; i < S; ++i) s.setPoint(cols[k][i], (long)k, i);
    s.setXYZSiz({(int)cols.size() - 1, 1, 1});
}

// A study in columns: the fv, then voxels that follow it with some noise,
// voxels that follow its opposite, random voxels and all-zero voxels.
std::vector<std::string> planted_columns(int S, unsigned seed) {
    // A generator of its own makes the data depend on the seed alone and leaves the std::rand
    // sequence, which the tests seed separately, untouched.
    std::mt19937 gen(seed);
    std::bernoulli_distribution half(0.5), flip(0.12), sparse(0.3);
    std::string fv(S, '0');
    for (auto& x : fv) x = half(gen) ? '1' : '0';
    std::vector<std::string> cols{fv};
    // One letter per voxel, 17 in all: f copies the function variable with a 12 % chance of a flip
    // per subject, a is its exact opposite, r is 1 with probability 0.3, and z matches no branch
    // and stays zero. The f and r voxels draw from the same generator in turn, so changing one
    // letter can alter the columns after it.
    const char kinds[] = "ffrzfaffrrzffrafr";
    for (char kind : std::string(kinds)) {
        std::string c(S, '0');
        for (int i = 0; i < S; ++i) {
            if (kind == 'f') c[i] = flip(gen) ? (fv[i] == '0' ? '1' : '0') : fv[i];
            if (kind == 'a') c[i] = fv[i] == '0' ? '1' : '0';
            if (kind == 'r') c[i] = sparse(gen) ? '1' : '0';
        }
        cols.push_back(c);
    }
    return cols;
}

// Returns the first n lines with their line ends, so a caller can cut them off by length. If the
// text has fewer line ends than n, the search reaches npos and the whole text comes back.
std::string head_lines(const std::string& text, int n) {
    size_t pos = 0;
    for (int i = 0; i < n && pos != std::string::npos; ++i) {
        pos = text.find('\n', pos);
        if (pos != std::string::npos) ++pos;
    }
    return text.substr(0, pos);
}

// labels may come in empty or with old contents; the search sizes it to the number of voxels.
std::string run_bma(Samples& s, std::vector<int>& labels, const char* method, int verbose) {
    CaptureStdout();
    bma(s, labels, method, verbose);
    return GetCapturedStdout();
}

// ---- settings ------------------------------------------------------------

TEST(BmaSettings, DefaultsWhenTheFileIsMissing) {
    zt::ScratchDir dir;
    BmaSettings s;
    s.max_roi = 42;
    std::string error;
    // The return value says whether a file was read without trouble, so a missing file gives false
    // as well. The struct is filled with defaults all the same: max_roi goes from 42 back to 3.
    EXPECT_FALSE(read_bma_settings(s, "bma.configure", error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(s.mask_type, 0);
    EXPECT_EQ(s.mask_th, 0.1);
    EXPECT_EQ(s.bt_threshold, 0.9);
    EXPECT_EQ(s.nc, '3');
    EXPECT_EQ(s.eTh, 0.001);
    EXPECT_EQ(s.max_iter, 10);
    EXPECT_EQ(s.beta, 0.3);
    EXPECT_EQ(s.optimization_method, 0);
    EXPECT_EQ(s.max_roi, 3);
}

TEST(BmaSettings, ReadsNinePairsByPositionAndRefusesABadValue) {
    zt::ScratchDir dir;
    zt::writeFile("bma.configure",
                  "mask -1\nth 2.5\nbt 0.75\n nc 5\neth 0.01\niter 7\nbeta 0.6\nopt 1\nroi 2\n");
    BmaSettings s;
    std::string error;
    EXPECT_TRUE(read_bma_settings(s, "bma.configure", error));
    EXPECT_EQ(s.mask_type, -1);
    EXPECT_EQ(s.mask_th, 2.5);
    EXPECT_EQ(s.bt_threshold, 0.75);
    // nc is a character, so the comparison is with '5' and not with the number 5.
    EXPECT_EQ(s.nc, '5');
    EXPECT_EQ(s.eTh, 0.01);
    EXPECT_EQ(s.max_iter, 7);
    EXPECT_EQ(s.beta, 0.6);
    EXPECT_EQ(s.optimization_method, 1);
    EXPECT_EQ(s.max_roi, 2);

    zt::writeFile("bma.configure", "a 1 b 0.5 c 0.8 d 7");  // ends early
    EXPECT_TRUE(read_bma_settings(s, "bma.configure", error));
    EXPECT_EQ(s.mask_type, 1);
    EXPECT_EQ(s.nc, '7');
    // The same struct held 0.01 and 2 from the file before. Seeing 0.001 and 3 here shows that a
    // read starts from the defaults and does not build on earlier values.
    EXPECT_EQ(s.eTh, 0.001);
    EXPECT_EQ(s.max_roi, 3);

    // A value there but not of its field's type is refused, whatever field.
    struct Bad {
        const char* text;
        const char* error;
    };
    // The message names the label written in the file and not the field. A value has to fit as a
    // whole: 1.5 is not cut to 1, 2x is not read as 2, and 12 is refused because nc takes a single
    // character.
    const Bad bad[] = {
        {"a 1 b 0.5 c x d 7 e 0.5 f 3", "bma.configure: the value of c, 'x', is not a number"},
        {"mask 1.5", "bma.configure: the value of mask, '1.5', is not a whole number"},
        {"a 1 b 0.5 c 0.8 nc 12", "bma.configure: the value of nc, '12', is not one character"},
        {"a 1 b 0.5 c 0.8 d 7 e 0.5 f 3 beta abc", "bma.configure: the value of beta, 'abc', is not a number"},
        {"a 1 b 0.5 c 0.8 d 7 e 0.5 f 3 g 0.3 h 0 roi 2x", "bma.configure: the value of roi, '2x', is not a whole number"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.text);
        zt::writeFile("bma.configure", b.text);
        EXPECT_FALSE(read_bma_settings(s, "bma.configure", error));
        EXPECT_EQ(error, b.error);
    }
}

// Values the search handles stay accepted: zero iterations, no rounds, a
// masking method no screen knows.
TEST(BmaSettings, OddButHandledValuesAreAccepted) {
    zt::ScratchDir dir;
    // Reading checks the type of a value and not its sense, so a negative beta and a round limit
    // of 0 get through. What a method cannot work with is refused later by the search itself, as
    // the command test with nc x shows.
    zt::writeFile("bma.configure", "mask 7 th 0 bt 0.9 nc 3 eth 0 iter 0 beta -1 opt 5 roi 0");
    BmaSettings s;
    std::string error;
    EXPECT_TRUE(read_bma_settings(s, "bma.configure", error)) << error;
    EXPECT_EQ(s.mask_type, 7);
    EXPECT_EQ(s.max_iter, 0);
    EXPECT_EQ(s.max_roi, 0);
    EXPECT_EQ(s.beta, -1.0);
}

// Names are compared exactly, with case and blanks. Anything else gives code 0, and the search
// then echoes the BT threshold, as the "BC" row of the next test shows.
TEST(BmaSettings, MethodCodesAreExactNames) {
    EXPECT_EQ(bma_method_code("bc"), 1);
    EXPECT_EQ(bma_method_code("bcmrf"), 2);
    EXPECT_EQ(bma_method_code("BC"), 0);
    EXPECT_EQ(bma_method_code("bt"), 0);
    EXPECT_EQ(bma_method_code("bc "), 0);
}

// ---- echo, masking and the round that finds nothing ------------------------

// With a constant fv no candidate raises its score: one round, no RV.
TEST(Bma, EchoLinesAndARoundWithoutRepresentativeVoxel) {
    struct Row {
        const char* method;
        int verbose;
        std::string head;
    };
    // The method decides which settings are echoed: "bc" shows nc, the optimization method and the
    // iteration limit, "bcmrf" adds beta, and other names show the BT threshold alone. Only
    // verbose 1 announces temporary results; 2 reads like 0.
    const std::vector<Row> rows{
        {"bc", 0,
         "method= bc\nverbose=0, don't generate temporary results\n"
         "No BMA configuration file, use default value\n"
         "NC= 3 optimization_method=0 max_iter10\nUse mask\nRemove all zero entries\n"},
        {"bcmrf", 1,
         "method= bcmrf\nverbose=1, generate temporary results\n"
         "No BMA configuration file, use default value\n"
         "NC= 3 beta=0.3 optimization_method=0 max_iter10\nUse mask\nRemove all zero entries\n"},
        {"BC", 2,
         "method= BC\nverbose=2, don't generate temporary results\n"
         "No BMA configuration file, use default value\n"
         "BT threshold= 0.9\nUse mask\nRemove all zero entries\n"},
    };
    // By the K2 formula in test_util.h, ten equal values score -ln 11 = -2.40 without a parent.
    // The first voxel splits them 2 and 8, giving -ln(3 * 9) = -3.30, and the third splits them 5
    // and 5, giving -ln(6 * 6) = -3.58. Both are lower, so no voxel can win the round.
    const std::string fv = "1111111111";
    const std::vector<std::string> cols{fv, "1100000000", "0000000000", "1010101010"};
    for (const Row& row : rows) {
        zt::ScratchDir dir;
        Samples s;
        make_bma(s, cols);
        std::vector<int> labels;
        const std::string out = run_bma(s, labels, row.method, row.verbose);
        const double L = bmaref::k2_family(fv, {});
        const std::string rest =
            "Clustering round= 1\nV set size= 2\n**********\nK2 Score (before add new RV) = " +
            bmaref::num(L) +
            "\nSearching r_n\n 0.0000\n\nRV Id= -1, K2 Diff= 0, K2= -1e+11\nR Id\n\n"
            "__________________________________\nEnd: A is empty\nfunction variable\n" +
            bmaref::states_line(fv);
        EXPECT_EQ(out, row.head + rest) << row.method;
        // The second voxel is zero in each subject and was masked out, so it keeps -9. The other
        // two were candidates that joined no region and stay at -1.
        EXPECT_EQ(labels, (std::vector<int>{-1, -9, -1}));
    }
}

TEST(Bma, EmptyCandidateSetEndsBeforeTheFirstRound) {
    zt::ScratchDir dir;
    Samples s;
    make_bma(s, {"1100", "0000", "0000"});
    // A vector of the wrong size with a stray value, to show that the search replaces it even when
    // it ends before the first round.
    std::vector<int> labels{7};
    const std::string out = run_bma(s, labels, "bt", 0);
    EXPECT_EQ(out,
              "method= bt\nverbose=0, don't generate temporary results\n"
              "No BMA configuration file, use default value\nBT threshold= 0.9\n"
              "Use mask\nRemove all zero entries\nEnd: V is empty\nfunction variable\n"
              "1 1 0 0 \n");
    EXPECT_EQ(labels, (std::vector<int>{-9, -9}));
}

TEST(Bma, MaskLinesOfEveryType) {
    const std::vector<std::pair<std::string, std::string>> rows{
        {"-1", "Don't use mask\n"},
        {"1", "Use mask\nRemove variables whose corrcoef(V, F)<2\n"},
        {"2", "Use mask\n**\n"},
        {"7", "Use mask\n**\n"},
    };
    for (const auto& [type, lines] : rows) {
        zt::ScratchDir dir;
        // The file ends after four pairs, which is enough for the mask type and threshold; the
        // other fields keep their defaults.
        zt::writeFile("bma.configure", "mask_type " + type + " mask_th 2 bt 0.9 nc 3");
        Samples s;
        make_bma(s, {"1111111111", "1100000000", "0000000000"});
        std::vector<int> labels;
        const std::string out = run_bma(s, labels, "bt", 0);
        const std::string head = "method= bt\nverbose=0, don't generate temporary results\n"
                                 "BT threshold= 0.9\n";
        // The file exists, so the notice about a missing one is absent and three lines precede the
        // masking: method, verbose and BT threshold. No mask takes one line more, any other type
        // two.
        EXPECT_EQ(head_lines(out, 3 + (type == "-1" ? 1 : 2)), head + lines) << type;
    }
}

// ---- whole runs against the re-computation ---------------------------------

struct RunCase {
    const char* method;
    // The number the reference uses to pick the method. It has to equal what bma_method_code
    // returns for the name beside it.
    int code;
    std::string config;  // empty: no settings file
    // The reference is handed these values and not the settings file, so they must repeat what
    // config says, or the defaults when config is empty.
    int maskType, nc, maxIter, opt, maxRoi;
    double bt;
    unsigned dataSeed, randSeed;
};

class BmaReference : public testing::TestWithParam<RunCase> {};

TEST_P(BmaReference, TraceAndLabelsMatchIndependentRun) {
    const RunCase p = GetParam();
    zt::ScratchDir dir;
    if (!p.config.empty()) zt::writeFile("bma.configure", p.config);
    std::vector<std::string> cols = planted_columns(20, p.dataSeed);
    Samples s;
    make_bma(s, cols);

    std::srand(p.randSeed);
    std::vector<int> labels;
    const std::string out = run_bma(s, labels, p.method, 0);

    // Seeded again so that the reference starts from the same random sequence as the search. Where
    // random numbers matter, the traces agree only if both draw them in the same order.
    std::srand(p.randSeed);
    bmaref::DriverRun ref =
        bmaref::bma_ref(cols, p.code, p.maskType, p.nc, p.maxIter, p.opt, p.bt, p.maxRoi);
    // The opening lines are not part of the reference's trace and are cut off by count: method,
    // verbose and method settings, one more for a missing settings file, then one or two for the
    // mask. With no file and mask type 0 that makes 3 + 1 + 2 = 6.
    const int headLines = 3 + (p.config.empty() ? 1 : 0) + (p.maskType == -1 ? 1 : 2);
    EXPECT_EQ(out.substr(head_lines(out, headLines).size()), ref.trace);
    EXPECT_EQ(labels, ref.labels);
    int rounds = 0;
    for (size_t pos = 0; (pos = out.find("Clustering round= ", pos)) != std::string::npos; ++pos)
        ++rounds;
    // One round beyond the limit is allowed. For the case with a limit of 0, the two bounds
    // together demand exactly one round.
    EXPECT_LE(rounds, p.maxRoi + 1);
    EXPECT_GE(rounds, 1);

    // The same seed gives the same bytes.
    std::srand(p.randSeed);
    std::vector<int> again;
    // The same Samples object goes in a second time, so equal output also requires that the first
    // run left the study unchanged.
    EXPECT_EQ(run_bma(s, again, p.method, 0), out);
    EXPECT_EQ(again, labels);
}

// The values after each config string restate it by position: "m -1 ... bt 0.7 ... r 5" goes with
// mask type -1, threshold 0.7 and 5 rounds. The name "threshold" is no known method and therefore
// stands with code 0.
INSTANTIATE_TEST_SUITE_P(
    Methods, BmaReference,
    testing::Values(
        RunCase{"bt", 0, "", 0, 3, 10, 0, 3, 0.9, 1, 1},
        RunCase{"threshold", 0, "m -1 t 0.1 bt 0.7 nc 3 e 0.001 i 10 b 0.3 o 0 r 5", -1, 3, 10,
                0, 5, 0.7, 2, 1},
        RunCase{"bc", 1, "", 0, 3, 10, 0, 3, 0.9, 3, 4},
        RunCase{"bc", 1, "m 0 t 0.1 bt 0.9 nc 2 e 0.001 i 6 b 0.3 o 1 r 2", 0, 2, 6, 1, 2, 0.9, 4,
                7},
        RunCase{"bc", 1, "m -1 t 0.1 bt 0.9 nc 4 e 0.001 i 12 b 0.3 o 1 r 0", -1, 4, 12, 1, 0,
                0.9, 5, 2}));

// Two candidates of round 2 with exactly the same gain: the later one wins
// the tie by its own higher K2 score and gets the short tie line.
TEST(Bma, TieOfGainsGoesToTheHigherOwnScore) {
    zt::ScratchDir dir;
    // Once voxel 1 is a parent, adding voxel 2 or voxel 3 divides the 13 subjects into groups with
    // the same counts of fv ones and zeros: 1/1, 5/0, 2/2 and 0/2. Their gains are therefore
    // equal. Voxel 3 has 4 ones against 6 in voxel 2, and the less even column has the higher K2
    // score of its own, so voxel 3 wins.
    const std::vector<std::string> cols{"1011111010010", "1011100110010", "0100111101000",
                                        "0000100100101"};
    Samples s;
    make_bma(s, cols);
    std::vector<int> labels;
    const std::string out = run_bma(s, labels, "bt", 0);
    bmaref::DriverRun ref = bmaref::bma_ref(cols, 0, 0, 3, 10, 0, 0.9, 3);
    // Six opening lines are skipped, as there is no settings file and the default mask prints two.
    EXPECT_EQ(out.substr(head_lines(out, 6).size()), ref.trace);
    EXPECT_EQ(labels, ref.labels);
    // The gain is worked out with voxel 2 although the line names voxel 3, which only matches
    // because the two tie. The K2 value is voxel 3's own score without parents. Ending the text
    // with the RV line checks that no further candidate was printed after it.
    const std::string tie = "Id=3 Diff=" + bmaref::num(bmaref::k2_family(cols[0], {cols[1], cols[2]}) -
                                                        bmaref::k2_family(cols[0], {cols[1]})) +
                            " K2=" + bmaref::num(bmaref::k2_family(cols[3], {})) + "\n\nRV Id= 3";
    EXPECT_NE(out.find(tie), std::string::npos) << out;
}

// The RV gets its round number even when its region is empty; voxels of a
// region get the same number; the all-zero voxels stay -9.
TEST(Bma, LabelsOfRegionsAndMaskedVoxels) {
    zt::ScratchDir dir;
    std::vector<std::string> cols = planted_columns(20, 1);
    Samples s;
    make_bma(s, cols);
    std::vector<int> labels;
    run_bma(s, labels, "bt", 0);
    ASSERT_EQ(labels.size(), cols.size() - 1);
    // Column 0 is the function variable and has no label, so the loop starts at 1 and looks one
    // place lower in labels.
    for (size_t k = 1; k < cols.size(); ++k)
        if (cols[k].find('1') == std::string::npos) {
            EXPECT_EQ(labels[k - 1], -9) << k;
        }
    int maxLabel = 0;
    for (int v : labels) maxLabel = std::max(maxLabel, v);
    EXPECT_GE(maxLabel, 1);
}

// ---- the BMA layout --------------------------------------------------------

TEST(BmaLayout, FunctionVariableFirstAndVoxelsShiftedByOne) {
    zt::ScratchDir dir;
    std::vector<zt::Subject> subjects;
    for (int k = 0; k < 5; ++k) {
        zt::Subject sub;
        // Subject 0 has voxels 0 and 3 set, subject 1 voxels 2 and 5, subject 2 voxels 1 and 4.
        // Neighbouring voxels differ, so a layout shifted by one place would be noticed.
        for (int v = 0; v < 6; ++v) sub.voxels.push_back((unsigned char)((k + v) % 3 == 0));
        sub.fv = k % 2;
        subjects.push_back(sub);
    }
    zt::writeStudy(3, 2, 1, subjects);
    Samples study;
    // Reading the study may print; the capture is discarded to keep that text out of the test's
    // own output.
    CaptureStdout();
    study.readFilelistNifti("zelta.prj.filelist");
    GetCapturedStdout();
    Samples b;
    build_bma_layout(b, study);
    long n, S;
    b.getSize(n, S);
    // Six voxels and the function variable make seven nodes.
    EXPECT_EQ(n, 7);
    EXPECT_EQ(S, 5);
    std::vector<int> xyz, ns, order;
    b.getXYZSiz(xyz);
    EXPECT_EQ(xyz, (std::vector<int>{3, 2, 1}));
    b.getNs(ns);
    EXPECT_EQ(ns, std::vector<int>(7, 2));
    b.getNodeOrder(order);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    for (int k = 0; k < 5; ++k) {
        char c;
        b.getPoint(c, 0, k);
        // Samples holds states as digit characters, so the numeric values are moved up by '0' for
        // the comparison.
        EXPECT_EQ(c, '0' + subjects[k].fv);
        for (int v = 0; v < 6; ++v) {
            b.getPoint(c, v + 1, k);
            EXPECT_EQ(c, '0' + subjects[k].voxels[v]) << k << " " << v;
        }
    }
}

// ---- the command -------------------------------------------------------------

std::vector<zt::Subject> planted_subjects(unsigned seed) {
    std::vector<std::string> cols = planted_columns(20, seed);
    std::vector<zt::Subject> subjects(20);
    for (int i = 0; i < 20; ++i) {
        subjects[i].fv = cols[0][i] - '0';
        // Turns the columns into one voxel list per subject. Column k becomes voxel k - 1, since
        // column 0 went into fv.
        for (size_t k = 1; k < cols.size(); ++k) subjects[i].voxels.push_back(cols[k][i] - '0');
    }
    return subjects;  // 17 voxels: lattice 17 x 1 x 1
}

TEST(BmaCommand, TraceFilesAndReproducibility) {
    zt::ScratchDir dir;
    zt::writeStudy(17, 1, 1, planted_subjects(3));
    zt::RunResult r = zt::runProgram("cli/zelta", {"bma", "--method", "bc"});
    ASSERT_EQ(r.status, 0) << r.err;

    // Standard output is the library's trace alone: the same calls in this
    // process, from the C library's default seed, print the same bytes.
    Samples study;
    CaptureStdout();
    study.readFilelistNifti("zelta.prj.filelist");
    Samples s;
    build_bma_layout(s, study);
    // Earlier tests may have advanced the generator in this process. C defines 1 as the seed of a
    // program that never calls srand, so this puts the search where a freshly started command
    // begins.
    std::srand(1);
    std::vector<int> labels;
    bma(s, labels, "bc", 0);
    int nRoi = 0;
    for (int v : labels) nRoi = std::max(nRoi, v);
    // Called while the capture is still open, so that anything it prints counts towards the
    // expected output.
    get_roi_data(labels, nRoi, s);
    const std::string expected = GetCapturedStdout();
    EXPECT_EQ(r.out, expected);
    ASSERT_GE(nRoi, 1);

    // The file starts with the number of regions and of voxels, then has a single line of labels,
    // each followed by a blank, with negative labels written as they are.
    std::string roi = std::to_string(nRoi) + " 17\n";
    for (int v : labels) roi += std::to_string(v) + " ";
    EXPECT_EQ(zt::readFile("roi_bma.zelta"), roi + "\n");

    const std::string nii = zt::readFile("label_field_bma.nii");
    // A single-file NIfTI-1 image has a 348-byte header and 4 extension bytes, so the data begins
    // at 352, here with one byte per voxel. The magic string sits at offset 344, and its length is
    // given so that the closing zero byte is compared too.
    ASSERT_EQ(nii.size(), 352u + 17u);
    EXPECT_EQ(nii.substr(344, 4), std::string("n+1\0", 4));
    // The image holds unsigned bytes, so the labels -1 and -9 are stored as 0 and cannot be told
    // apart there, unlike in roi_bma.zelta.
    for (int v = 0; v < 17; ++v)
        EXPECT_EQ((unsigned char)nii[352 + v], labels[v] > 0 ? labels[v] : 0) << v;

    const std::string roiData = zt::readFile("roi_data.txt");
    EXPECT_EQ((int)std::count(roiData.begin(), roiData.end(), '\n'), nRoi);

    // Kept in memory because the second run writes the same three files again.
    const std::string files[] = {zt::readFile("roi_bma.zelta"), nii, roiData};
    zt::RunResult again = zt::runProgram("cli/zelta", {"bma", "--method", "bc"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, r.out);
    EXPECT_EQ(zt::readFile("roi_bma.zelta"), files[0]);
    EXPECT_EQ(zt::readFile("label_field_bma.nii"), files[1]);
    EXPECT_EQ(zt::readFile("roi_data.txt"), files[2]);
}

TEST(BmaCommand, BadSettingsEndWithStatusOne) {
    zt::ScratchDir dir;
    zt::writeStudy(17, 1, 1, planted_subjects(2));
    // x is a single character, so the settings reader accepts it and the refusal comes from the
    // search, after the echo.
    zt::writeFile("bma.configure", "m 0 t 0.1 bt 0.9 nc x");
    zt::RunResult r = zt::runProgram("cli/zelta", {"bma", "--method", "bc"});
    EXPECT_EQ(r.status, 1);
    const size_t echo = r.out.find("NC= x optimization_method=0 max_iter10\n");
    ASSERT_NE(echo, std::string::npos) << r.out;
    // Compares everything from the echo to the end of the output, so nothing may follow the error,
    // neither a masking line nor a round.
    EXPECT_EQ(r.out.substr(echo), "NC= x optimization_method=0 max_iter10\n"
                                  "Error: nc MUST be a digit from 1 to 9\n");
    EXPECT_FALSE(zt::fileExists("roi_bma.zelta"));

    // Mask type 1 needs a threshold above 0. The value is checked after the masking lines are
    // printed, so they stand before the error.
    zt::writeFile("bma.configure", "m 1 t -1 bt 0.9 nc 3");
    r = zt::runProgram("cli/zelta", {"bma", "--method", "bt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Use mask\nRemove variables whose corrcoef(V, F)<-1\n"
                         "Error: th MUST be greater than 0\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(zt::fileExists("roi_bma.zelta"));
}

}  // namespace
