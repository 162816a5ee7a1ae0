// Reading "zelta.configure" (defaults, echo, warnings, refused values)
// and the candidate masking methods.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysisSettings.h"
#include "dbnSamples.h"
#include "test_util.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Tests how readAnalysisSettings and buildCandidateSet report and store what they decide, by
// capturing standard output and then checking the filled fields or vectors. The reader takes no
// path and looks in the working directory, so each settings test writes zelta.configure into its
// own scratch directory first. The masking tests build a study of six voxels in memory and pass it
// through each method. Cases that end the program run as death tests, in a child process, so the
// test program itself survives the exit.
std::string echo(const std::string& beta, const std::string& tgem, const std::string& tlbp,
                 const std::string& maxRoi, const std::string& order, const std::string& nbhd,
                 const std::string& verbose) {
    return "Setting\nBeta= " + beta + "\nT_gem= " + tgem + "\nT_lbp= " + tlbp + "\nMax_ROI= " + maxRoi +
           "\nNumber of segmentations in the candidate set: " + order + "\nNeighborhood type: " + nbhd +
           "\nVerbose: " + verbose + "\n";
}

// The arguments are the text as printed, so the default beta of 1.0 appears as "1".
const std::string kDefaultEcho =
    echo("1", "5", "5", "3", "forward selection based on GVRC", "second-order lattice", "No");

// GoogleTest allows one capture of standard output at a time, so the capture is opened and closed
// around the single call.
std::string readCaptured(AnalysisSettings& s) {
    CaptureStdout();
    readAnalysisSettings(s);
    return GetCapturedStdout();
}

// A file as the settings dialog writes it: one "key value" pair per line.
std::string dialogFile(const std::string& maskType, const std::string& maskTh, const std::string& beta,
                       const std::string& tgem, const std::string& tlbp, const std::string& maxRoi,
                       const std::string& order = "-1", const std::string& surf = "0",
                       const std::string& ver = "1") {
    // The default for ver is "1", so a file made without naming it is echoed as "Verbose: Yes",
    // unlike kDefaultEcho, where no file sets it.
    return "mask_type " + maskType + "\nmask_th " + maskTh + "\nbeta " + beta + "\nT_gem " + tgem +
           "\nT_lbp " + tlbp + "\nmax_roi " + maxRoi + "\nmodel_order " + order + "\nsurf_flag " + surf +
           "\nver " + ver + "\n";
}

TEST(AnalysisSettings, MissingFileGivesDefaultsAndMaskingMethodZero) {
    zt::ScratchDir dir;
    AnalysisSettings s;
    s.beta = 42;  // every field is reset, not only the ones the file names
    EXPECT_EQ(readCaptured(s), "No ZELTA configuration file, use default value\n" + kDefaultEcho);
    EXPECT_EQ(s.mask_type, 0);
    EXPECT_EQ(s.mask_th, 0.2);
    EXPECT_EQ(s.beta, 1.0);
    EXPECT_EQ(s.T_gem, 5);
    EXPECT_EQ(s.T_lbp, 5);
    EXPECT_EQ(s.max_roi, 3);
    EXPECT_EQ(s.model_order, -1);
    EXPECT_EQ(s.surf_flag, 0);
    EXPECT_EQ(s.ver, 0);
}

TEST(AnalysisSettings, EmptyFileKeepsMaskTypeMinusOne) {
    zt::ScratchDir dir;
    zt::writeFile("zelta.configure", "");
    AnalysisSettings s;
    EXPECT_EQ(readCaptured(s), kDefaultEcho);
    // An empty file is not treated as a missing one. No message is printed and the mask type is
    // -1, which masks nothing, whereas a missing file gives 0, which removes the all-zero voxels.
    EXPECT_EQ(s.mask_type, -1);
}

TEST(AnalysisSettings, DialogFileIsReadByPosition) {
    zt::ScratchDir dir;
    // labels are arbitrary words; only their positions count, line breaks are blanks
    zt::writeFile("zelta.configure", "a 1 b 2.5\nc 0.25 d 12 e 7 f 4\ng -2\th 1 i 0");
    AnalysisSettings s;
    // Model order -2 and surface flag 1 are echoed as phrases, not numbers. The mask type and
    // threshold are not echoed at all, so only the field checks below cover them.
    EXPECT_EQ(readCaptured(s),
              echo("0.25", "12", "7", "4", "find best GVRC for r=[2, 8]", "specified by file", "No"));
    EXPECT_EQ(s.mask_type, 1);
    EXPECT_EQ(s.mask_th, 2.5);
    EXPECT_EQ(s.beta, 0.25);
    EXPECT_EQ(s.T_gem, 12);
    EXPECT_EQ(s.T_lbp, 7);
    EXPECT_EQ(s.max_roi, 4);
    EXPECT_EQ(s.model_order, -2);
    EXPECT_EQ(s.surf_flag, 1);
    EXPECT_EQ(s.ver, 0);
}

TEST(AnalysisSettings, FixedModelOrderAndVerboseEcho) {
    zt::ScratchDir dir;
    // A positive model order is echoed as the number itself. Surface flag 2 reads the same as 1 in
    // the echo.
    zt::writeFile("zelta.configure", dialogFile("0", "3", "0.5", "5", "5", "3", "4", "2", "1"));
    AnalysisSettings s;
    EXPECT_EQ(readCaptured(s), echo("0.5", "5", "5", "3", "4", "specified by file", "Yes"));
}

TEST(AnalysisSettings, FileEndingInsideAPairKeepsTheLaterDefaults) {
    zt::ScratchDir dir;
    // The first pair is complete and counts; the second has a label but no value, so mask_th and
    // the fields after it keep their defaults.
    zt::writeFile("zelta.configure", "mask_type 99 mask_th");  // ends inside the second pair
    AnalysisSettings s;
    readCaptured(s);
    EXPECT_EQ(s.mask_type, 99);
    EXPECT_EQ(s.mask_th, 0.2);
    EXPECT_EQ(s.beta, 1.0);

    // Values the stream extraction has always taken keep their meaning.
    zt::writeFile("zelta.configure", dialogFile("+1", "1e-1", "-0.5", "0", "0", "0", "-7"));
    readCaptured(s);
    EXPECT_EQ(s.mask_type, 1);
    EXPECT_EQ(s.mask_th, 0.1);
    // A negative beta is stored unchanged: the range check prints a warning but neither clamps the
    // value nor refuses it.
    EXPECT_EQ(s.beta, -0.5);
    EXPECT_EQ(s.T_gem, 0);
    EXPECT_EQ(s.max_roi, 0);
    EXPECT_EQ(s.model_order, -7);
}

// A value that is there but is not a number of its field's type ends the
// program before anything is computed, naming the file, label and value.
TEST(AnalysisSettingsDeathTest, ValueThatIsNotANumberOfItsTypeIsRefused) {
    // The message is a regular expression searched for in the child's standard error, so it need
    // not cover the whole output, and a dot in it matches any character.
    struct Case {
        std::string file;
        std::string message;
    };
    // The whole word must fit the type: 3.5 is not cut to 3, 0.2x is not read as 0.2, and
    // 99999999999, too large for an int, counts as no whole number. The name in the message is the
    // label found in the file, which is why the last case says verbose and not ver.
    const Case cases[] = {
        {dialogFile("1", "2", "abc", "7", "7", "4"),
         "Error: zelta.configure: the value of beta, 'abc', is not a number"},
        {dialogFile("0", "0.2", "2", "3.5", "9", "4"),
         "Error: zelta.configure: the value of T_gem, '3.5', is not a whole number"},
        {dialogFile("0", "0.2x", "2", "3", "9", "4"),
         "Error: zelta.configure: the value of mask_th, '0.2x', is not a number"},
        {dialogFile("0", "0.2", "2", "3", "9", "99999999999"),
         "Error: zelta.configure: the value of max_roi, '99999999999', is not a whole number"},
        {"a 1 b 2 c 3 d 4 e 5 f 6 g 7 h 8 verbose yes",
         "Error: zelta.configure: the value of verbose, 'yes', is not a whole number"},
    };
    for (const Case& c : cases) {
        zt::ScratchDir dir;
        zt::writeFile("zelta.configure", c.file);
        AnalysisSettings s;
        // The exit ends only the child process, so the loop can go on to the next case.
        EXPECT_EXIT(readAnalysisSettings(s), testing::ExitedWithCode(1), c.message) << c.file;
    }
}

TEST(AnalysisSettings, RangeWarnings) {
    const std::string betaW = "Warning: the value of beta is not in the typical range. Please check\n";
    const std::string gemW = "Warning: the value of T_gem is not in the typical range. Please check\n";
    const std::string lbpW = "Warning: the value of T_lbp is not in the typical range. Please check\n";
    const std::string roiW = "Warning: the value of max_ROI is not in the typical range. Please check\n";
    // The rows fix the typical ranges with their end points included: beta 0 to 100, T_gem 0 to
    // 30, T_lbp 0 to 10 and max_roi 0 to 5. So 100 passes silently and 100.5 warns. Several
    // warnings come in the order of the fields.
    struct Case {
        std::string beta, tgem, tlbp, maxRoi, warnings;
    } cases[] = {
        {"100", "30", "10", "5", ""},
        {"0", "0", "0", "0", ""},
        {"100.5", "30", "10", "5", betaW},
        {"-0.1", "31", "10", "5", betaW + gemW},
        {"1", "-1", "11", "6", gemW + lbpW + roiW},
        {"1", "5", "-3", "-1", lbpW + roiW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.beta + " " + c.tgem + " " + c.tlbp + " " + c.maxRoi);
        zt::ScratchDir dir;
        zt::writeFile("zelta.configure", dialogFile("0", "0", c.beta, c.tgem, c.tlbp, c.maxRoi));
        AnalysisSettings s;
        // The echo is built from the case's own values because an unusual value is still used as
        // given. The warnings follow the complete echo.
        EXPECT_EQ(readCaptured(s), echo(c.beta, c.tgem, c.tlbp, c.maxRoi, "forward selection based on GVRC",
                                        "second-order lattice", "Yes") +
                                       c.warnings);
    }
}

// ---- masking ---------------------------------------------------------------

// A study of 6 voxels (3 x 2 x 1) and 4 subjects; column v lists voxel v's
// states subject by subject, the function variable last.
void makeStudy(Samples& s, const std::vector<std::string>& columns) {
    // The node count includes the function variable, so seven columns go with a lattice of 3 x 2 x
    // 1 = 6 voxels. Column position is node number, which puts the function variable at node 6.
    const long S = static_cast<long>(columns[0].size());
    s.setSize(static_cast<long>(columns.size()), S);
    s.setXYZSiz({3, 2, 1});
    for (size_t v = 0; v < columns.size(); ++v)
        for (long i = 0; i < S; ++i) s.setPoint(columns[v][static_cast<size_t>(i)], static_cast<long>(v), i);
}

// Voxels 1 to 6 are lesioned in 0, 1, 2, 0, 4 and 2 subjects; the seventh column is the function
// variable. The expected candidate lists below follow from these counts.
const std::vector<std::string> kColumns = {"0000", "1000", "1100", "0000", "1111", "0110", "1100"};

struct MaskResult {
    std::string out;
    std::vector<int> V;
    std::vector<int> labels;
    std::vector<double> probs;
};

MaskResult mask(const AnalysisSettings& settings) {
    Samples s;
    makeStudy(s, kColumns);
    MaskResult r;
    // The vectors start with recognisable values so that changes show: a candidate's label must go
    // from -9 to -1, while the probabilities must stay at -1.0.
    r.labels.assign(6, -9);
    r.probs.assign(6, -1.0);
    r.V = {77};  // emptied by the masking
    CaptureStdout();
    buildCandidateSet(s, settings, r.V, r.labels, r.probs);
    r.out = GetCapturedStdout();
    return r;
}

AnalysisSettings withMask(int type, double th = 0.2) {
    AnalysisSettings a;
    a.mask_type = type;
    a.mask_th = th;
    return a;
}

TEST(CandidateMasking, EachMethodSelectsItsVoxelsAndMarksThem) {
    // V holds voxel ids counted from 1. Method 0 ignores the threshold: with 3 it still keeps
    // voxel 2, which has one lesion. Method 1 compares the lesion count, so 2 keeps voxels 3, 5
    // and 6, and 2.5 leaves only voxel 5 with its 4. An unknown method keeps all six voxels, even
    // the empty ones.
    struct Case {
        int type;
        double th;
        std::string out;
        std::vector<int> V;
    } cases[] = {
        {-1, 0.2, "Don't use mask\n", {1, 2, 3, 4, 5, 6}},
        {0, 3, "Use mask\nRemove all zero entries\n", {2, 3, 5, 6}},
        {1, 2, "Use mask\nRemove voxels whose norm(V)<2\n", {3, 5, 6}},
        {1, 2.5, "Use mask\nRemove voxels whose norm(V)<2.5\n", {5}},
        {1, 0, "Use mask\nRemove voxels whose norm(V)<0\n", {1, 2, 3, 4, 5, 6}},
        {5, 0.2, "Use mask\nUnknown masking method. Don't use masking\n", {1, 2, 3, 4, 5, 6}},
        {-2, 0.2, "Use mask\nUnknown masking method. Don't use masking\n", {1, 2, 3, 4, 5, 6}},
        {100, 0.2, "Use mask\nUnknown masking method. Don't use masking\n", {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mask_type " + std::to_string(c.type));
        MaskResult r = mask(withMask(c.type, c.th));
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.V, c.V);
        for (int v = 0; v < 6; ++v) {
            // Labels are indexed from 0 but V holds ids from 1, hence v + 1.
            bool candidate = std::find(c.V.begin(), c.V.end(), v + 1) != c.V.end();
            EXPECT_EQ(r.labels[static_cast<size_t>(v)], candidate ? -1 : -9) << "voxel " << v;
            EXPECT_EQ(r.probs[static_cast<size_t>(v)], -1.0);
        }
    }
}

TEST(CandidateMasking, MaskFileSelectsPositiveSignedBytes) {
    zt::ScratchDir dir;
    // The explicit length is needed because the second byte is zero and would otherwise end the
    // string. Read as signed bytes, 0x80 is -128 and 0xff is -1, so neither selects its voxel.
    zt::writeFile("mask.img", std::string("\x01\x00\x7f\x80\xff\x02", 6));
    MaskResult r = mask(withMask(99));
    EXPECT_EQ(r.out, "Use mask\nread mask.img\n");
    EXPECT_EQ(r.V, (std::vector<int>{1, 3, 6}));
    EXPECT_EQ(r.labels, (std::vector<int>{-1, -9, -1, -9, -9, -1}));

    // bytes beyond the lattice are not read
    zt::writeFile("mask.img", std::string("\x00\x00\x00\x00\x00\x05\x01\x01", 8));
    // The file has eight bytes for six voxels. The two extra ones are set, yet no ids 7 and 8
    // appear, and a file that is too long is no error.
    EXPECT_EQ(mask(withMask(99)).V, (std::vector<int>{6}));
}

// The masking messages go to standard output; the death tests move it onto
// standard error, where the expectation looks for them.
void maskToStderr(const AnalysisSettings& settings) {
    // This redirects the whole process and is not undone, so the function belongs only inside
    // EXPECT_EXIT, where the child process bears the change.
    dup2(2, 1);
    Samples s;
    makeStudy(s, kColumns);
    std::vector<int> V, labels(6, -9);
    std::vector<double> probs(6, -1.0);
    buildCandidateSet(s, settings, V, labels, probs);
}

TEST(CandidateMaskingDeathTest, MissingOrShortMaskFileEndsTheProgram) {
    zt::ScratchDir dir;
    // The pattern spans both messages, so it also requires that the line announcing the file comes
    // before the error.
    EXPECT_EXIT(maskToStderr(withMask(99)), testing::ExitedWithCode(1),
                "read mask.img\nError: cannot open mask file mask.img\n");
    zt::writeFile("mask.img", std::string("\x01\x01\x01\x01\x01", 5));
    // Five bytes cannot cover six voxels, and the program stops instead of treating the last voxel
    // as masked out.
    EXPECT_EXIT(maskToStderr(withMask(99)), testing::ExitedWithCode(1),
                "Error: mask file mask.img holds 5 bytes, fewer than the 6 voxels of the study\n");
}

TEST(CandidateMaskingDeathTest, EmptyCandidateSetEndsWithStatusMinusTwo) {
    zt::ScratchDir dir;
    // Six zero bytes pass the length check, so the run gets as far as the selection and fails
    // there for want of candidates.
    zt::writeFile("mask.img", std::string(6, '\0'));
    // An exit status keeps only its low eight bits, so -2 arrives as 256 - 2 = 254.
    EXPECT_EXIT(maskToStderr(withMask(99)), testing::ExitedWithCode(254),
                "No voxels in the candidate set. Please check your masking method.\n");
}

}  // namespace
