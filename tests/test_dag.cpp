// The arc-list graph: insertion order, sorted queries, bounds messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbnDag.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

std::string displayed(Dag& d) {
    CaptureStdout();
    d.display();
    return GetCapturedStdout();
}

std::vector<int> parentsOf(Dag& d, int node) {
    // The 99 is there to be thrown away: if getParents appended to the vector instead of replacing
    // its content, every comparison would fail.
    std::vector<int> out{99};
    d.getParents(out, node);
    return out;
}

std::vector<int> childrenOf(Dag& d, int node) {
    // The leading 99 serves as in parentsOf and shows that getChildren replaces the content.
    std::vector<int> out{99};
    d.getChildren(out, node);
    return out;
}

}  // namespace

TEST(Dag, ChainDisplaysArcsAndAnswersQueries) {
    Dag d(3);
    d.set(0, 1, 1);
    d.set(1, 2, 1);
    EXPECT_EQ(displayed(d), "0 --> 1\n1 --> 2\n");
    EXPECT_EQ(parentsOf(d, 1), std::vector<int>{0});
    EXPECT_EQ(childrenOf(d, 1), std::vector<int>{2});
    // A node without parents gives an empty vector, not an untouched one.
    EXPECT_EQ(parentsOf(d, 0), std::vector<int>{});
    EXPECT_EQ(d.get(0, 1), 1);
    // Arcs have a direction, so 0 to 1 does not answer for 1 to 0.
    EXPECT_EQ(d.get(1, 0), 0);
    CaptureStdout();
    d.showArc();
    EXPECT_EQ(GetCapturedStdout(), "0 --> 1\n1 --> 2\n");
}

TEST(Dag, EmptyGraphDisplaysNothing) {
    Dag d;
    EXPECT_EQ(d.getSize(), 0);
    EXPECT_EQ(displayed(d), "");
}

TEST(Dag, SetNeverDuplicatesAnArc) {
    Dag d(3);
    d.set(0, 1, 1);
    d.set(0, 1, 1);
    std::vector<int> links{7, 7, 7};
    // getLinks returns the number of arcs, while the vector holds two entries for each: one arc
    // gives 1 and the pair 0, 1. The three sevens must be gone.
    EXPECT_EQ(d.getLinks(links), 1);
    EXPECT_EQ(links, (std::vector<int>{0, 1}));
}

TEST(Dag, InsertionOrderIsKeptButParentsComeSorted) {
    Dag d(3);
    d.set(2, 0, 1);
    d.set(1, 0, 1);
    EXPECT_EQ(displayed(d), "2 --> 0\n1 --> 0\n");
    // The sources were added as 2, then 1. Display follows the arc list, but the query sorts its
    // result.
    EXPECT_EQ(parentsOf(d, 0), (std::vector<int>{1, 2}));
    Dag e(4);
    e.set(0, 3, 1);
    e.set(0, 1, 1);
    e.set(0, 2, 1);
    EXPECT_EQ(childrenOf(e, 0), (std::vector<int>{1, 2, 3}));
}

TEST(Dag, RemovingTheMiddleArcKeepsTheOthersInOrder) {
    Dag d(4);
    d.set(0, 1, 1);
    d.set(1, 2, 1);
    d.set(2, 3, 1);
    d.set(1, 2, 0);
    std::vector<int> links;
    EXPECT_EQ(d.getLinks(links), 2);
    // The list is flat, so 0, 1, 2, 3 means the arcs 0 to 1 and 2 to 3; the pair 1, 2 was cut out
    // between them.
    EXPECT_EQ(links, (std::vector<int>{0, 1, 2, 3}));
    // any flag other than 1 removes; removing an absent arc changes nothing
    d.set(0, 1, 7);
    d.set(3, 0, 0);
    EXPECT_EQ(d.getLinks(links), 1);
    EXPECT_EQ(links, (std::vector<int>{2, 3}));
}

TEST(Dag, RemovalTakesEveryCopyInstalledBySetLinks) {
    Dag d(3);
    d.setLinks({0, 1, 2, 1, 0, 1});
    // setLinks stores the pairs as given, without the duplicate check of set, so parent 0 is
    // listed twice. One removal must then take both copies.
    EXPECT_EQ(parentsOf(d, 1), (std::vector<int>{0, 0, 2}));
    d.set(0, 1, 0);
    std::vector<int> links;
    d.getLinks(links);
    EXPECT_EQ(links, (std::vector<int>{2, 1}));
}

TEST(Dag, OutOfBoundIndicesAreReportedAndChangeNothing) {
    Dag d(3);
    d.set(0, 1, 1);
    struct Case { int from, to, flag; };
    // With 3 nodes the indices run from 0 to 2, so 3 is the first one refused. The bounds are
    // checked for adding and for removing alike.
    for (Case c : {Case{3, 0, 1}, Case{0, 3, 1}, Case{-1, 0, 1}, Case{0, 1 + 2, 0}, Case{0, -1, 0}}) {
        CaptureStderr();
        d.set(c.from, c.to, c.flag);
        EXPECT_EQ(GetCapturedStderr(), "DAG::set out of bound\n") << c.from << " " << c.to;
    }
    std::vector<int> links;
    d.getLinks(links);
    EXPECT_EQ(links, (std::vector<int>{0, 1}));
    for (auto [from, to] : std::vector<std::pair<int, int>>{{0, 5}, {5, 0}, {-1, 1}, {1, 3}}) {
        CaptureStderr();
        // -1000 tells an index out of range apart from the 0 of an absent arc. The message also
        // differs from the one set prints.
        EXPECT_EQ(d.get(from, to), -1000);
        EXPECT_EQ(GetCapturedStderr(), "out of bound\n");
    }
}

TEST(Dag, SelfArcMakesANodeItsOwnParentAndChild) {
    Dag d(3);
    // The arc is stored as the pair 1, 1, so it matches both queries.
    d.set(1, 1, 1);
    EXPECT_EQ(parentsOf(d, 1), std::vector<int>{1});
    EXPECT_EQ(childrenOf(d, 1), std::vector<int>{1});
}

TEST(Dag, SetSizeDropsArcsClearKeepsSize) {
    Dag d(3);
    d.set(0, 1, 1);
    // Even growing the graph drops its arcs. The arc from node 3 set below is valid only under the
    // new size of 4.
    d.setSize(4);
    EXPECT_EQ(d.getSize(), 4);
    EXPECT_TRUE(d.links.empty());
    d.set(3, 0, 1);
    d.clear();
    EXPECT_EQ(d.getSize(), 4);
    EXPECT_TRUE(d.links.empty());
}

TEST(Dag, CleanRemovesOnlyTheMarks) {
    Dag d(3);
    // Entries of -1 are the marks. They are removed one by one, not as pairs, so the 0 and the 2
    // left over close up into the arc 0 to 2.
    d.setLinks({0, -1, -1, 2, 1, 2});
    d.clean();
    EXPECT_EQ(d.links, (std::vector<int>{0, 2, 1, 2}));
}

TEST(Dag, CopyDagReplacesSizeAndArcs) {
    Dag src(3);
    src.set(2, 1, 1);
    src.set(0, 1, 1);
    Dag dst(5);
    // Both arcs of the target use node 4, which would be out of range once the size becomes 3, so
    // none may survive the copy.
    dst.set(4, 3, 1);
    dst.set(0, 4, 1);
    copy_dag(dst, src);
    EXPECT_EQ(dst.getSize(), 3);
    EXPECT_EQ(dst.links, (std::vector<int>{2, 1, 0, 1}));
    EXPECT_EQ(src.links, (std::vector<int>{2, 1, 0, 1}));
}

TEST(Dag, SelfCheckPrintsItsTranscript) {
    Dag d(7);
    // The self-check works on the object itself: this arc must not show in the transcript, and the
    // size ends at 3 instead of 7.
    d.set(5, 6, 1);
    CaptureStdout();
    d.test();
    EXPECT_EQ(GetCapturedStdout(),
              "Test DAG class\n"
              "set a DAG, 0->1, 1->2\n"
              "0 --> 1\n"
              "1 --> 2\n"
              "Get parent set of node 1\n"
              "0 \n"
              "Get child set of node 1\n"
              "2 \n"
              "End of test\n");
    EXPECT_EQ(d.getSize(), 3);
}
