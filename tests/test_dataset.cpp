// The clinical dataset: sizing defaults, column and row access, console
// output, summaries, the import result file and the self-check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "checkedFile.h"
#include "child_process.h"
#include "dbnDataset.h"
#include "test_util.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

TEST(Dataset, DefaultConstructionIsEmpty) {
    Dataset d;
    // Starting from -1 shows that the zeros come from the getters.
    long n = -1, c = -1, t = -1;
    d.getSize(n, c);
    d.getTargetVar(t);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(t, 0);
    // No storage exists until a size is set.
    EXPECT_EQ(d.data, nullptr);
    EXPECT_TRUE(d.nodeNames.empty());
    EXPECT_TRUE(d.stateMaps.empty());
}

TEST(Dataset, SizingDefaultsAndView) {
    Dataset d;
    d.setSize(10, 20);
    long n, c, t;
    d.getSize(n, c);
    d.getTargetVar(t);
    EXPECT_EQ(n, 10);
    EXPECT_EQ(c, 20);
    EXPECT_EQ(t, 9);
    // The vector goes in with one entry and must come back with ten, so getNs sets its length too.
    // Each size is -1, the mark of a numeric column.
    std::vector<int> ns = {5};
    d.getNs(ns);
    EXPECT_EQ(ns, std::vector<int>(10, -1));

    // A new dataset names its nodes n0, n1 and so on, orders them by index and takes the last one,
    // 10 - 1 = 9, as target.
    std::string expected = "Dataset Info\nnode name: number of states\n";
    for (int j = 0; j < 10; j++) expected += "n" + std::to_string(j) + " -1\n";
    expected += "order\n0 1 2 3 4 5 6 7 8 9 \n20 cases, 10 nodes\nTarget variable is 9\n";
    CaptureStdout();
    d.view();
    EXPECT_EQ(GetCapturedStdout(), expected);

    std::string zeros;
    for (int i = 0; i < 20; i++) zeros += "0 0 0 0 0 0 0 0 0 0 \n";
    CaptureStdout();
    d.display();
    EXPECT_EQ(GetCapturedStdout(), zeros);
}

TEST(Dataset, ResizingDiscardsEverything) {
    // Each member is moved off its default before the resize, so a value that survived would show.
    Dataset d(3, 2);
    d.setNodeName({"a", "b", "c"});
    d.setNs({2, -1, 4});
    d.setTargetVar(0);
    d.stateMaps.push_back({0, 0, "x", 0});
    float col[2] = {7, 8};
    d.setOneNode(col, 1);
    // The new size needs 2 * 1 = 2 values, and both must be zero although the old storage held
    // data.
    d.setSize(2, 1);
    EXPECT_EQ(d.nodeNames, (std::vector<std::string>{"n0", "n1"}));
    EXPECT_EQ(d.ns, (std::vector<int>{-1, -1}));
    EXPECT_EQ(d.nodeOrder, (std::vector<int>{0, 1}));
    EXPECT_EQ(d.targetVar, 1);
    EXPECT_TRUE(d.stateMaps.empty());
    EXPECT_EQ(d.data[0], 0.0f);
    EXPECT_EQ(d.data[1], 0.0f);
}

TEST(Dataset, RowsAndColumnsAreCaseMajor) {
    Dataset d(3, 2);
    float row[3] = {1, 2, 3};
    // With 3 nodes, case 1 fills the indices 3, 4 and 5.
    d.setOneSamp(row, 1);
    float col[2] = {9, 8};
    // Node 0 has the indices 0 and 3, so the 8 overwrites the 1 that the row put at index 3. The
    // order of the two calls matters for the values checked below.
    d.setOneNode(col, 0);
    EXPECT_EQ(d.data[1 * 3 + 0], 8.0f);
    EXPECT_EQ(d.data[1 * 3 + 2], 3.0f);
    float outRow[3];
    d.getOneSamp(outRow, 1);
    EXPECT_EQ(outRow[0], 8.0f);
    EXPECT_EQ(outRow[1], 2.0f);
    float outCol[2];
    d.getOneNode(outCol, 2);
    // Case 0 of node 2 was never set and still holds the zero from sizing.
    EXPECT_EQ(outCol[0], 0.0f);
    EXPECT_EQ(outCol[1], 3.0f);
}

TEST(Dataset, IndexErrorsPrintAndCopyNothing) {
    Dataset d(2, 3);
    // One buffer serves as source and as destination. A read that went ahead would replace a -5 in
    // it, and a write that went ahead would put a -5 among the zeros of the dataset; both are
    // checked after each call.
    float buf[4] = {-5, -5, -5, -5};
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string message;
    };
    // With 2 nodes and 3 cases, the valid indices are 0 and 1 for nodes and 0 to 2 for cases. The
    // messages end without a line feed.
    const Case cases[] = {
        {"getOneSamp(nCases)", [&] { d.getOneSamp(buf, 3); }, "out of bound"},
        {"getOneSamp(-1)", [&] { d.getOneSamp(buf, -1); }, "out of bound"},
        {"setOneSamp(-1)", [&] { d.setOneSamp(buf, -1); }, "sample index out of bound: sample index=-1"},
        {"setOneSamp(3)", [&] { d.setOneSamp(buf, 3); }, "sample index out of bound: sample index=3"},
        {"getOneNode(nNodes)", [&] { d.getOneNode(buf, 2); }, "Samples::getOneNode: out of bound"},
        {"setOneNode(-1)", [&] { d.setOneNode(buf, -1); }, "Samples::setOneNode: out of bound"},
    };
    for (const Case& c : cases) {
        CaptureStderr();
        c.call();
        EXPECT_EQ(GetCapturedStderr(), c.message) << c.what;
        for (float v : buf) EXPECT_EQ(v, -5.0f) << c.what;
        for (int i = 0; i < 6; i++) EXPECT_EQ(d.data[i], 0.0f) << c.what;
    }
}

TEST(Dataset, LengthMismatchesEndTheProgram) {
    zt::ScratchDir dir;
    // A wrong length exits with status 1, so the calls need a child process. This one gives too
    // few names, 2 for 3 nodes.
    auto r = zt_child::runInChild([] {
        Dataset d(3, 1);
        d.setNodeName({"a", "b"});
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Dataset::setNodeName error");
    EXPECT_EQ(r.out, "");

    r = zt_child::runInChild([] {
        Dataset d(3, 1);
        // Here the list is too long, 4 sizes for 3 nodes; it is refused as well and not cut down.
        d.setNs({2, 2, 2, 2});
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Dataset::setNs error");
}

TEST(Dataset, DisplayUsesTheStreamDefaultFormat) {
    Dataset d(3, 2);
    float r0[3] = {2.5f, -1e9f, 0.1f};
    float r1[3] = {1234567.0f, -2.0f, 100000.0f};
    d.setOneSamp(r0, 0);
    d.setOneSamp(r1, 1);
    CaptureStdout();
    d.display();
    // The default format keeps six significant digits: 1234567 needs seven and turns to the
    // exponent form, while 100000 just fits. A missing value shows as -1e+09.
    EXPECT_EQ(GetCapturedStdout(), "2.5 -1e+09 0.1 \n1.23457e+06 -2 100000 \n");
}

TEST(Dataset, StateMappingLines) {
    Dataset d(2, 1);
    CaptureStdout();
    d.viewStateMapping();
    EXPECT_EQ(GetCapturedStdout(), "");
    d.stateMaps.push_back({1, 0, "control", 0});
    // For a missing value the state keeps its rank while the transformed value is the missing
    // marker, so the two fields must be printed separately.
    d.stateMaps.push_back({1, 1, "null", -999999999});
    CaptureStdout();
    d.viewStateMapping();
    EXPECT_EQ(GetCapturedStdout(),
              "************\nnode 1\nstate 0\nraw value = control, transformed value =0\n"
              "************\nnode 1\nstate 1\nraw value = null, transformed value =-999999999\n");
}

TEST(Dataset, SummaryStatisticsLines) {
    Dataset d(3, 4);
    // The mean is 2.5 and the squared distances add up to 2.25 + 0.25 + 0.25 + 2.25 = 5, divided
    // by 4 - 1. The median of four values is the mean of the middle two, 2 and 3.
    float a[4] = {1, 2, 3, 4};
    // Missing values are left out of every figure except their own count, so this column is
    // summarised from its two halves alone.
    float b[4] = {-1e9f, 0.5f, -1e9f, 0.5f};
    // A single value makes the sd 0 / (1 - 1), which is not a number.
    float c[4] = {-1e9f, -1e9f, 3.25f, -1e9f};
    d.setOneNode(a, 0);
    d.setOneNode(b, 1);
    d.setOneNode(c, 2);
    // sd of a: sqrt(5/3) in single precision
    char sd[32];
    std::snprintf(sd, sizeof sd, "%7.5f", std::sqrt(5.0f / 3.0f));
    ASSERT_STREQ(sd, "1.29099");
    // The text for such a value may or may not carry a minus sign, so the expected string is made
    // by the same calculation and format.
    char nan[32];
    std::snprintf(nan, sizeof nan, "%7.5f", std::sqrt(0.0f / (1.0f - 1.0f)));
    CaptureStdout();
    d.summaryStatistics();
    EXPECT_EQ(GetCapturedStdout(),
              "var=0, mean=2.50000, sd=1.29099, min=1.00000, max=4.00000, median=2.50000, "
              "#missing=0, \n"
              "var=1, mean=0.50000, sd=0.00000, min=0.50000, max=0.50000, median=0.50000, "
              "#missing=2, \n"
              "var=2, mean=3.25000, sd=" + std::string(nan) +
                  ", min=3.25000, max=3.25000, median=3.25000, #missing=3, \n");
    // the data are not reordered by the summary
    EXPECT_EQ(d.data[0 * 3 + 1], -1e9f);
    EXPECT_EQ(d.data[3 * 3 + 0], 4.0f);
}

TEST(ImportResult, FloatToIntAsTheProcessorTruncates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float v;
        int expected;
    };
    // A plain cast of a value outside the int range, or of NaN, is undefined in C++. Here all of
    // those give the smallest int, which is written as -2147483647 - 1 because 2147483648 does not
    // fit an int literal. 2147483520 is the largest float below 2^31 and still converts exactly.
    const Case cases[] = {
        {2.9f, 2},
        {-2.9f, -2},
        {-0.5f, 0},
        {-1e9f, -1000000000},
        {2147483520.0f, 2147483520},
        {-2147483648.0f, -2147483647 - 1},
        {2147483648.0f, -2147483647 - 1},
        {3e9f, -2147483647 - 1},
        {-1e20f, -2147483647 - 1},
        {nan, -2147483647 - 1},
    };
    for (const Case& c : cases) EXPECT_EQ(float_to_int_truncated(c.v), c.expected) << c.v;
}

TEST(ImportResult, FirstAndLastColumnOfEveryCase) {
    zt::ScratchDir dir;
    Dataset d(3, 4);
    float first[4] = {1, 2.9f, -2.9f, -1e9f};
    float last[4] = {0, 1, -1e9f, 3e9f};
    d.setOneNode(first, 0);
    d.setOneNode(last, 2);
    // The file starts with the number of cases, then has one line per case with the first and the
    // last node truncated to int. Node 1 does not appear, and 3e9 is out of range and becomes
    // -2147483648.
    ASSERT_TRUE(write_first_last_columns(d, ".temp.zelta"));
    EXPECT_EQ(zt::readFile(".temp.zelta"),
              "4\n1 0\n2 1\n-2 -1000000000\n-1000000000 -2147483648\n");

    // With one node the first column is also the last, so each value is written twice, and 7.5
    // gives "7 7". The same file name is used again and its old content must be gone.
    Dataset one(1, 2);
    float v[2] = {5, 7.5f};
    one.setOneNode(v, 0);
    ASSERT_TRUE(write_first_last_columns(one, ".temp.zelta"));
    EXPECT_EQ(zt::readFile(".temp.zelta"), "2\n5 5\n7 7\n");

    // A path that cannot be written is reported by an exception and not by a false result.
    EXPECT_THROW(write_first_last_columns(one, "no_such_dir/.temp.zelta"), zelta_out::WriteFailure);
}

TEST(Dataset, SelfCheckPasses) {
    zt::ScratchDir dir;
    // The self-check runs in a child process so that its output and exit status can both be
    // examined. The closing line is required too, which shows that it ran to its end.
    auto r = zt_child::runInChild([] {
        Dataset d;
        d.test();
    });
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("MISMATCH"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Dataset::test: all checks passed\n"), std::string::npos) << r.out;
}

}  // namespace
