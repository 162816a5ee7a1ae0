// The sample matrix: sizing, access, console output and derived matrices.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "dbnSamples.h"
#include "test_util.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// A matrix whose case i holds the characters rows[i].
void fill(Samples& s, const std::vector<std::string>& rows) {
    // The first row fixes the node count, so rows must not be empty and the rows should be equally
    // long. setPoint takes the node before the case. Because setSize resets the metadata, callers
    // set ns, node order and lattice after this call.
    s.setSize(static_cast<long>(rows.at(0).size()), static_cast<long>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = 0; j < rows[i].size(); ++j) s.setPoint(rows[i][j], j, i);
}

std::vector<int> lattice(Samples& s) {
    std::vector<int> v;
    s.getXYZSiz(v);
    return v;
}

}  // namespace

TEST(Samples, SizingSetsIdentityMetadata) {
    Samples s(3, 2);
    EXPECT_EQ(s.nNodes, 3);
    EXPECT_EQ(s.nCases, 2);
    EXPECT_EQ(s.ns, (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(s.nodeIds, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(s.nodeOrder, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(lattice(s), (std::vector<int>{0, 0, 0}));

    // Values unlike the defaults go into ns, order and lattice first; otherwise the checks after
    // setSize(4, 1) could pass without any reset having happened.
    s.setNs({3, 4, 5});
    s.setNodeOrder({2, 1, 0});
    s.setXYZSiz({2, 1, 1});
    s.setSize(4, 1);
    EXPECT_EQ(s.ns, (std::vector<int>{2, 2, 2, 2}));
    EXPECT_EQ(s.nodeOrder, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(s.nodeIds, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(lattice(s), (std::vector<int>{0, 0, 0}));

    s.clear();
    EXPECT_EQ(s.nNodes, 0);
    EXPECT_EQ(s.nCases, 0);
    EXPECT_TRUE(s.ns.empty());
    EXPECT_TRUE(s.nodeIds.empty());
    EXPECT_TRUE(s.nodeOrder.empty());

    Samples empty;
    // Starting from -1 shows that getSize really writes both zeros.
    long nodes = -1, cases = -1;
    empty.getSize(nodes, cases);
    EXPECT_EQ(nodes, 0);
    EXPECT_EQ(cases, 0);
    EXPECT_EQ(empty.data, nullptr);
}

TEST(Samples, ConfLengthIsTheProductOfNodeSizes) {
    // With no nodes the product is empty, hence 1 rather than 0. Sizes 2 and 3 below give 2 * 3 =
    // 6.
    Samples empty;
    long len = 0;
    empty.getConfLength(len);
    EXPECT_EQ(len, 1);
    Samples s(2, 1);
    s.setNs({2, 3});
    s.getConfLength(len);
    EXPECT_EQ(len, 6);
}

TEST(Samples, MetadataGettersEmptyTheirOutput) {
    Samples s(2, 1);
    // The old content is longer than the result, so a getter that appended or only overwrote the
    // front would leave a 7 behind.
    std::vector<int> out = {7, 7, 7, 7};
    s.getNs(out);
    EXPECT_EQ(out, (std::vector<int>{2, 2}));
    out = {9};
    s.getNodeOrder(out);
    EXPECT_EQ(out, (std::vector<int>{0, 1}));
    // The order is reversed first so that setNatureNodeOrder has something to undo.
    s.setNodeOrder({1, 0});
    s.setNatureNodeOrder();
    EXPECT_EQ(s.nodeOrder, (std::vector<int>{0, 1}));
    s.setXYZSiz({3, 4, 5});
    out = {1, 2, 3, 4, 5};
    s.getXYZSiz(out);
    EXPECT_EQ(out, (std::vector<int>{3, 4, 5}));
}

TEST(Samples, RecordsAreContiguousAndColumnsStrided) {
    Samples s;
    fill(s, {"0110", "1001", "1111"});
    // Cases lie one after another: node j of case i is data[i * 4 + j] here. The length is passed
    // explicitly, so the comparison needs no terminating null.
    EXPECT_EQ(std::string(s.data, 12), "011010011111");
    EXPECT_EQ(zt::recordOf(s, 1), "1001");
    // Column 0 is read at offsets 0, 4 and 8, column 3 at offsets 3, 7 and 11.
    EXPECT_EQ(zt::columnOf(s, 0), "011");
    EXPECT_EQ(zt::columnOf(s, 3), "011");

    std::string newRecord = "0000";
    s.setOneSamp(newRecord.data(), 2);
    EXPECT_EQ(zt::recordOf(s, 2), "0000");
    std::string newColumn = "111";
    s.setOneNode(newColumn.data(), 1);
    // Case 2 was zeroed, then node 1 set to '1' in each case: 0110 stays, 1001 becomes 1101 and
    // 0000 becomes 0100.
    EXPECT_EQ(std::string(s.data, 12), "011011010100");
    char c = 0;
    s.getPoint(c, 3, 1);
    EXPECT_EQ(c, '1');
}

// Each bad index writes its message (no line break) and copies nothing.
TEST(Samples, RowAndColumnAccessRefusesBadIndices) {
    Samples s;
    fill(s, {"01", "10", "11"});
    const std::string before(s.data, 6);
    struct Case {
        const char* name;
        std::function<void(char*)> call;
        std::string message;
    };
    // With 3 cases and 2 nodes, 3 and 2 are the first indices past the end. The lambdas hold s by
    // reference and run in the loop below while it is alive.
    std::vector<Case> cases = {
        {"getOneSamp high", [&](char* b) { s.getOneSamp(b, 3); },
         "Samples::getOneSamp sample index out of bound"},
        {"getOneSamp negative", [&](char* b) { s.getOneSamp(b, -1); },
         "Samples::getOneSamp sample index out of bound"},
        {"setOneSamp", [&](char* b) { s.setOneSamp(b, 3); },
         "Samples::setOneSamp sample index out of bound"},
        {"getOneNode", [&](char* b) { s.getOneNode(b, 2); }, "Samples::getOneNode: out of bound"},
        {"getOneNode negative", [&](char* b) { s.getOneNode(b, -1); },
         "Samples::getOneNode: out of bound"},
        {"setOneNode", [&](char* b) { s.setOneNode(b, 2); }, "Samples::setOneNode: out of bound"},
    };
    for (auto& c : cases) {
        // The buffer is the target of the getters and the source of the setters. An 'x' missing
        // from it or turning up in the matrix would reveal a copy made despite the bad index.
        std::string buffer = "xxxx";
        CaptureStderr();
        c.call(buffer.data());
        EXPECT_EQ(GetCapturedStderr(), c.message) << c.name;
        EXPECT_EQ(buffer, "xxxx") << c.name;
        EXPECT_EQ(std::string(s.data, 6), before) << c.name;
    }
}

TEST(Samples, LengthMismatchesEndTheProgram) {
    // A wrong length ends the process with status 1, so the call runs in a child and the test can
    // go on to check its status and output.
    auto ns = zt_child::runInChild([] {
        Samples s(3, 1);
        s.setNs({2, 2, 2, 2});
    });
    EXPECT_EQ(ns.status, 1);
    EXPECT_EQ(ns.err, "Samples::setNs error");
    EXPECT_EQ(ns.out, "");
    // Here the list is too short, whereas the sizes above were too long.
    auto order = zt_child::runInChild([] {
        Samples s(3, 1);
        s.setNodeOrder({0, 1});
    });
    EXPECT_EQ(order.status, 1);
    EXPECT_EQ(order.err, "Samples::setNodeOrder error");
}

TEST(Samples, DisplayPrintsCharacterCodes) {
    Samples s;
    fill(s, {"1", "1", "0"});
    CaptureStdout();
    s.display();
    // Cells print as integer character codes, '1' as 49 and '0' as 48, each followed by a space,
    // with one line per case.
    EXPECT_EQ(GetCapturedStdout(), "49 \n49 \n48 \n");

    Samples t;
    fill(t, {"01", "10"});
    CaptureStdout();
    t.displayOneRecord(1);
    EXPECT_EQ(GetCapturedStdout(), "49 48 \n");
    // Both streams are captured to show that a refused record leaves standard output empty. Unlike
    // the getOneSamp message, this one ends with a line break.
    CaptureStdout();
    CaptureStderr();
    t.displayOneRecord(2);
    EXPECT_EQ(GetCapturedStderr(), "Samples::displayOneRecord, error - out of bound\n");
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST(Samples, ViewSummarisesMetadata) {
    Samples s(3, 2);
    s.setNs({2, 3, 2});
    s.setNodeOrder({2, 0, 1});
    s.setXYZSiz({2, 1, 1});
    CaptureStdout();
    s.view();
    // Each ns line pairs a node index with its size. The lattice is printed as it was set,
    // although 2 * 1 * 1 differs from the 3 nodes.
    EXPECT_EQ(GetCapturedStdout(),
              "Dataset Info\nns\n0, 2\n1, 3\n2, 2\nnode order\n2 0 1 \n"
              "2 cases, 3 nodes, (X,Y,Z)=(2, 1, 1)\n");
}

TEST(Samples, SubsetNodeKeepsColumnsInListOrder) {
    Samples src;
    fill(src, {"0120", "1001", "1210"});
    src.setNs({2, 3, 3, 2});
    src.setXYZSiz({3, 1, 1});
    Samples dst;
    // Nodes may repeat and come in any order: case 0, "0120", gives its cells 2, 0 and 2, that is
    // "202". The sizes follow the same list, while node order and lattice return to their
    // defaults.
    subset_node(dst, src, {2, 0, 2});
    EXPECT_EQ(dst.nNodes, 3);
    EXPECT_EQ(dst.nCases, 3);
    EXPECT_EQ(dst.ns, (std::vector<int>{3, 2, 3}));
    EXPECT_EQ(dst.nodeOrder, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(lattice(dst), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(zt::recordOf(dst, 0), "202");
    EXPECT_EQ(zt::recordOf(dst, 1), "010");
    EXPECT_EQ(zt::recordOf(dst, 2), "111");

    // An empty list drops the nodes but keeps the 3 cases. Resampling and transposing must cope
    // with such a matrix and still report the right dimensions.
    Samples none;
    subset_node(none, src, {});
    EXPECT_EQ(none.nNodes, 0);
    EXPECT_EQ(none.nCases, 3);
    Samples noneResampled, noneTransposed;
    subset_samp(noneResampled, none, {0, 2});
    EXPECT_EQ(noneResampled.nCases, 2);
    sample_transpose(noneTransposed, none);
    EXPECT_EQ(noneTransposed.nNodes, 3);
    EXPECT_EQ(noneTransposed.nCases, 0);
}

// A node outside the source is reported; its column keeps state 0.
TEST(Samples, SubsetNodeReportsNodesOutsideTheSource) {
    Samples src;
    fill(src, {"01", "11"});
    Samples dst;
    CaptureStderr();
    subset_node(dst, src, {1, 5});
    EXPECT_EQ(GetCapturedStderr(), "subset_node: node 5 out of bound\n");
    EXPECT_EQ(zt::columnOf(dst, 0), "11");
    EXPECT_EQ(zt::columnOf(dst, 1), "00");
    // The missing node has no source size to take, so its entry stays at the 2 that sizing gives.
    EXPECT_EQ(dst.ns, (std::vector<int>{2, 2}));
}

TEST(Samples, SubsetSampRepeatsCasesAndKeepsLattice) {
    Samples src;
    fill(src, {"000", "011", "101", "111"});
    src.setNs({2, 2, 3});
    src.setXYZSiz({2, 1, 1});
    src.setNodeOrder({2, 1, 0});
    Samples dst;
    // Case 2 is drawn twice and fills two records. Sizes and lattice carry over because the nodes
    // are unchanged, but the reversed node order does not.
    subset_samp(dst, src, {2, 2, 0});
    EXPECT_EQ(dst.nCases, 3);
    EXPECT_EQ(dst.nNodes, 3);
    EXPECT_EQ(zt::recordOf(dst, 0), "101");
    EXPECT_EQ(zt::recordOf(dst, 1), "101");
    EXPECT_EQ(zt::recordOf(dst, 2), "000");
    EXPECT_EQ(dst.ns, (std::vector<int>{2, 2, 3}));
    EXPECT_EQ(lattice(dst), (std::vector<int>{2, 1, 1}));
    EXPECT_EQ(dst.nodeOrder, (std::vector<int>{0, 1, 2}));

    CaptureStderr();
    // Index 4 is the first past the 4 source cases, and the valid entry before it is still copied.
    // Record 1 of dst held "101" from the previous call, so "000" also proves that old cells do
    // not survive the reuse.
    subset_samp(dst, src, {1, 4});
    EXPECT_EQ(GetCapturedStderr(), "Samples::getOneSamp sample index out of bound");
    EXPECT_EQ(zt::recordOf(dst, 0), "011");
    EXPECT_EQ(zt::recordOf(dst, 1), "000");  // not copied: state 0
}

TEST(Samples, TransposeSwapsNodesAndCases) {
    Samples src;
    fill(src, {"012", "110"});
    src.setNs({2, 2, 3});
    src.setXYZSiz({3, 1, 1});
    Samples dst;
    sample_transpose(dst, src);
    EXPECT_EQ(dst.nNodes, 2);
    EXPECT_EQ(dst.nCases, 3);
    // The new nodes are the former cases, so the source sizes {2, 2, 3} do not apply and both
    // entries take the default 2.
    EXPECT_EQ(dst.ns, (std::vector<int>{2, 2}));
    EXPECT_EQ(lattice(dst), (std::vector<int>{0, 0, 0}));
    // Record j of the result is column j of the source: "01", "11" and "20".
    for (long j = 0; j < 3; ++j) EXPECT_EQ(zt::recordOf(dst, j), zt::columnOf(src, j)) << j;
}
