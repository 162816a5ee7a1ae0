// Network files: XDSL bytes and well-formedness, BNT bytes, BNT round
// trips, and the reader's refusal of damaged files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "checkedFile.h"
#include "dbnBN.h"
#include "dbnSamples.h"
#include "test_util.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// The id and the name are the same string, and colours, font and position are fixed, so two
// entries differ in their index alone.
std::string genieNode(int i) {
    std::string name = "node" + std::to_string(i);
    return "<node id=\"" + name + "\">\n<name>" + name +
           "</name>\n<interior color=\"e5f6f7\" />\n<outline color=\"000080\" />\n"
           "<font color=\"000000\" name=\"Arial\" size=\"8\" />\n<position>116 153 164 183</position>\n</node>\n";
}

// Ends with the nodes element still open: the tests append their cpt elements here, and xdslTail
// closes it.
const char* kXdslHead =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
    "<smile version=\"1.0\" id=\"Network1\" numsamples=\"1000\">\n"
    "<nodes>\n";

// Lists the node entries in ascending index and stops right after the closing smile tag, without a
// line feed. Since whole files are compared, a writer that adds one at the end would not match.
std::string xdslTail(int n) {
    std::string t = "</nodes>\n<extensions>\n<genie version=\"1.0\" name=\"Network1\" faultnameformat=\"nodestate\">\n";
    for (int i = 0; i < n; ++i) t += genieNode(i);
    return t + "</genie>\n</extensions>\n</smile>";
}

// 0 -> 1 over the reference counts [11, 9] and [10, 0, 1, 9], trained
void trainedReference(BN& bn) {
    bn.setSize(2, {2, 2});
    Dag d(2);
    d.set(0, 1, 1);
    bn.setDag(d);
    // A table vector starts with the node and the number of entries, then come the entries. Here
    // node 0 has the 2 counts 11 and 9. In node 1's vector the parent's state runs fastest: 10 and
    // 0 are the counts of state 0 under parent states 0 and 1, and 1 and 9 those of state 1.
    bn.setCPDVector({0, 2, 11, 9}, 0);
    bn.setCPDVector({1, 4, 10, 0, 1, 9}, 1);
    Samples unused;
    // The samples are empty, so the probabilities come from the counts stored above, with one
    // added to each: node 0 gets 12/22 = 0.5455 and 10/22 = 0.4545, node 1 under parent state 0
    // gets 11/13 = 0.8462 and 2/13 = 0.1538.
    bn.paramLearning(unused);
}

// Accepts on exit status 0. This covers well-formedness, not the meaning of the elements. The path
// must not hold a single quote, which would end the quoting in the command.
bool xmllintAccepts(const std::string& path) {
    std::string cmd = "/usr/bin/xmllint --noout '" + path + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

void expectEmpty(BN& bn) {
    EXPECT_EQ(bn.nNodes, 0);
    EXPECT_TRUE(bn.ns.empty());
    EXPECT_TRUE(bn.names.empty());
    EXPECT_EQ(bn.dag.getSize(), 0);
    EXPECT_TRUE(bn.dag.links.empty());
    EXPECT_TRUE(bn.cpds.empty());
}

}  // namespace

TEST(BNFiles, XdslOfTheTrainedReferenceNetwork) {
    zt::ScratchDir dir;
    BN bn;
    trainedReference(bn);
    bn.toFileXDSL("bn.xdsl");
    EXPECT_EQ(zt::readFile("bn.xdsl"),
              std::string(kXdslHead) +
                  "<cpt id=\"node0\">\n<state id=\"0\" />\n<state id=\"1\" />\n"
                  "<probabilities>0.5455 0.4545</probabilities>\n</cpt>\n"
                  "<cpt id=\"node1\">\n<state id=\"0\" />\n<state id=\"1\" />\n<parents>node0</parents>\n"
                  "<probabilities>0.8462 0.1538 0.0909 0.9091</probabilities>\n</cpt>\n" +
                  xdslTail(2));
}

TEST(BNFiles, BntOfTheTrainedReferenceNetwork) {
    zt::ScratchDir dir;
    BN bn;
    trainedReference(bn);
    bn.toFileBNT("bn.zelta");
    // After the node count and the sizes comes a parent list per node, led by its length, then a
    // table per node, led by its size. Unlike XDSL, the table keeps the order in memory, so 11/13
    // and 1/11, both for child state 0, are neighbours.
    EXPECT_EQ(zt::readFile("bn.zelta"),
              "2\n2 2 \n0 \n1 0 \n2 0.545455 0.454545 \n4 0.846154 0.0909091 0.153846 0.909091 \n");
}

TEST(BNFiles, OneThreeStateNode) {
    zt::ScratchDir dir;
    BN bn(1, {3});
    bn.setDag(Dag(1));
    bn.setCPDVector({0, 3, 0.2, 0.3, 0.5}, 0);
    bn.toFileXDSL("one.xdsl");
    bn.toFileBNT("one.zelta");
    EXPECT_EQ(zt::readFile("one.xdsl"),
              std::string(kXdslHead) +
                  "<cpt id=\"node0\">\n<state id=\"0\" />\n<state id=\"1\" />\n<state id=\"2\" />\n"
                  "<probabilities>0.2000 0.3000 0.5000</probabilities>\n</cpt>\n" +
                  xdslTail(1));
    EXPECT_EQ(zt::readFile("one.zelta"), "1\n3 \n0 \n3 0.2 0.3 0.5 \n");
}

// Parents in descending order in XDSL, ascending in BNT, whatever order
// the arcs were added in; probabilities configuration by configuration.
TEST(BNFiles, ParentOrderAndProbabilityLayout) {
    zt::ScratchDir dir;
    for (bool reversed : {false, true}) {
        BN bn(4, {2, 2, 2, 2});
        Dag d(4);
        if (reversed) {
            d.set(2, 3, 1);
            d.set(0, 3, 1);
        } else {
            d.set(0, 3, 1);
            d.set(2, 3, 1);
        }
        d.set(0, 1, 1);
        bn.setDag(d);
        // node 3: q = 4, r = 2; entry at position p holds p / 100
        std::vector<double> cpd{3, 8};
        // Distinct values make the place of an entry visible in the output. The four parent
        // configurations of state 0 are at positions 2 to 5, those of state 1 at 6 to 9.
        for (int p = 2; p < 10; ++p) cpd.push_back(p / 100.0);
        bn.setCPDVector(cpd, 3);
        bn.toFileXDSL("p.xdsl");
        bn.toFileBNT("p.zelta");
        std::string x = zt::readFile("p.xdsl");
        // Configuration j takes the entries at 2 + j and 6 + j, so j = 1 gives the pair 0.03 and
        // 0.07.
        EXPECT_NE(x.find("<cpt id=\"node3\">\n<state id=\"0\" />\n<state id=\"1\" />\n<parents>node2 node0</parents>\n"
                         "<probabilities>0.0200 0.0600 0.0300 0.0700 0.0400 0.0800 0.0500 0.0900</probabilities>\n"),
                  std::string::npos);
        std::string b = zt::readFile("p.zelta");
        // Compares the text before node 1's table. setDag left that table as four zeros, so the
        // prefix ends with node 0's line of two zeros.
        EXPECT_EQ(b.substr(0, b.find("4 0 0 0 0")), "4\n2 2 2 2 \n0 \n1 0 \n0 \n2 0 2 \n2 0 0 \n");
        EXPECT_NE(b.find("\n8 0.02 0.03 0.04 0.05 0.06 0.07 0.08 0.09 \n"), std::string::npos);
    }
}

TEST(BNFiles, ThreeParentsAreListedHighestFirst) {
    zt::ScratchDir dir;
    BN bn(4, {2, 3, 2, 2});
    Dag d(4);
    d.set(1, 3, 1);
    d.set(0, 3, 1);
    d.set(2, 3, 1);
    bn.setDag(d);
    bn.toFileXDSL("t.xdsl");
    EXPECT_NE(zt::readFile("t.xdsl").find("<parents>node2 node1 node0</parents>\n"), std::string::npos);
}

TEST(BNFiles, XdslIsWellFormedAndEndsWithoutLineFeed) {
    if (access("/usr/bin/xmllint", X_OK) != 0) GTEST_SKIP() << "xmllint is not installed";
    zt::ScratchDir dir;
    BN bn;
    trainedReference(bn);
    bn.toFileXDSL("a.xdsl");
    std::string x = zt::readFile("a.xdsl");
    // Stops the test on a shorter text, where x.size() - 8 would wrap round to a huge position and
    // substr would throw.
    ASSERT_GE(x.size(), 8u);
    EXPECT_EQ(x.substr(x.size() - 8), "</smile>");
    EXPECT_TRUE(xmllintAccepts("a.xdsl"));
    // a larger learned-looking network
    BN big(5, {2, 3, 2, 4, 2});
    Dag d(5);
    // A chain from 0 to 4 plus the arc 0 -> 4, so node 4 has the parents 0 and 3 and a table of 2
    // * 4 * 2 = 16 entries.
    for (int c = 1; c < 5; ++c) d.set(c - 1, c, 1);
    d.set(0, 4, 1);
    big.setDag(d);
    Samples unused;
    big.paramLearning(unused);
    big.toFileXDSL("b.xdsl");
    EXPECT_TRUE(xmllintAccepts("b.xdsl"));
}

// A network file that cannot be made is a failure of the run, named with
// its reason, for both forms.
TEST(BNFiles, APathThatCannotBeCreatedIsAFailure) {
    zt::ScratchDir dir;
    BN bn;
    trainedReference(bn);
    for (const char* path : {"no-such-dir/bn.xdsl", "no-such-dir/bn.zelta"}) {
        SCOPED_TRACE(path);
        try {
            if (std::string(path).ends_with(".xdsl")) bn.toFileXDSL(path);
            else bn.toFileBNT(path);
            ADD_FAILURE() << "no failure reported";
        } catch (const zelta_out::WriteFailure& e) {
            EXPECT_EQ(std::string(e.what()), std::string("cannot write ") + path + ": No such file or directory");
        }
        EXPECT_FALSE(zt::fileExists(path));
    }
}

TEST(BNFiles, XdslOfANetworkWithoutTablesWritesNothing) {
    zt::ScratchDir dir;
    BN bn(2, {2, 2});
    CaptureStderr();
    bn.toFileXDSL("n.xdsl");
    EXPECT_NE(GetCapturedStderr().find("BN::toFileXDSL: node 0 has no table"), std::string::npos);
    // The refusal has to come before the file is created, or an empty one would be left behind.
    EXPECT_FALSE(zt::fileExists("n.xdsl"));
}

// Random trained networks survive a BNT round trip to 6 significant digits.
TEST(BNFiles, BntRoundTripOnRandomNetworks) {
    zt::ScratchDir dir;
    std::srand(31);
    for (int round = 0; round < 15; ++round) {
        const int n = 1 + round % 5;
        std::vector<int> ns;
        for (int i = 0; i < n; ++i) ns.push_back(2 + std::rand() % 3);
        BN bn(n, ns);
        Dag d(n);
        // Arcs run from a lower to a higher node, so the random graph has no cycle.
        for (int c = 1; c < n; ++c)
            for (int p = 0; p < c; ++p)
                if (std::rand() % 2) d.set(p, c, 1);
        bn.setDag(d);
        // Starts at 2 to keep the node and the table size at the front. Counts run from 0 to 49
        // and may all be 0 for a configuration, which the added one in learning turns into equal
        // probabilities.
        for (auto& cpd : bn.cpds)
            for (size_t k = 2; k < cpd.size(); ++k) cpd[k] = std::rand() % 50;
        Samples unused;
        bn.paramLearning(unused);
        bn.toFileBNT("r.zelta");
        BN back(3, {2, 2, 2});
        ASSERT_TRUE(back.readFile("r.zelta"));
        EXPECT_EQ(back.nNodes, n);
        EXPECT_EQ(back.ns, ns);
        for (int i = 0; i < n; ++i) {
            std::vector<int> a, b;
            bn.dag.getParents(a, i);
            back.dag.getParents(b, i);
            EXPECT_EQ(a, b);
        }
        ASSERT_EQ(back.cpds.size(), bn.cpds.size());
        for (size_t i = 0; i < bn.cpds.size(); ++i) {
            ASSERT_EQ(back.cpds[i].size(), bn.cpds[i].size());
            // Rounding to six significant digits moves a value by at most 5e-6 of itself: 12/22 is
            // written 0.545455, off by about 4.5e-7 with 2.7e-6 allowed. Where the entry is 0,
            // such as the node number of node 0, the tolerance is 0 and the values must be equal.
            for (size_t k = 0; k < bn.cpds[i].size(); ++k)
                EXPECT_NEAR(back.cpds[i][k], bn.cpds[i][k], 5e-6 * std::fabs(bn.cpds[i][k]));
        }
        // writing the read network gives the same bytes
        std::string first = zt::readFile("r.zelta");
        back.toFileBNT("r2.zelta");
        EXPECT_EQ(zt::readFile("r2.zelta"), first);
        CaptureStdout();
        bn.dag.display();
        std::string s1 = GetCapturedStdout();
        CaptureStdout();
        back.dag.display();
        EXPECT_EQ(GetCapturedStdout(), s1);
    }
}

TEST(BNFiles, ReadFileAcceptsAnyWhiteSpaceAndTheEmptyNetwork) {
    zt::ScratchDir dir;
    // Read as tokens this is 2 nodes, the sizes 2 and 2, no parents for node 0, the parent 0 for
    // node 1, then tables of 2 and 4 numbers. The breaks fall inside these groups, and no line
    // feed ends the text.
    zt::writeFile("w.zelta", "2 2\n2\n0 1\n0\n2 0.5\n0.5 4 0.1 0.2\n0.9 0.8");
    BN bn;
    ASSERT_TRUE(bn.readFile("w.zelta"));
    EXPECT_EQ(bn.dag.links, (std::vector<int>{0, 1}));
    std::vector<double> cpd;
    bn.getCPDVector(cpd, 1);
    EXPECT_EQ(cpd, (std::vector<double>{1, 4, 0.1, 0.2, 0.9, 0.8}));
    BN empty;
    empty.toFileBNT("e.zelta");
    EXPECT_EQ(zt::readFile("e.zelta"), "0\n\n");
    BN back(2, {2, 2});
    EXPECT_TRUE(back.readFile("e.zelta"));
    expectEmpty(back);
}

// Damaged files: a message naming the file on standard error, false, and
// an empty network, whatever it held before.
TEST(BNFiles, ReadFileRefusesDamagedFiles) {
    zt::ScratchDir dir;
    const std::string good = "2\n2 2 \n0 \n1 0 \n2 0.5 0.5 \n4 0.8 0.1 0.2 0.9 \n";
    struct Case {
        const char* what;
        std::string content;
        std::string message;
    };
    // Cutting six characters from the good text drops the last 0.9 and leaves node 1 three of its
    // 4 numbers. In the last case 60000 * 60000 = 3.6e9 entries exceed a 32-bit int, and the
    // refusal has to come from the sizes, as the text holds no table.
    std::vector<Case> cases = {
        {"empty file", "", "the node count is missing"},
        {"word for the count", "two\n", "the node count is missing or not a whole number"},
        {"negative node count", "-1\n", "the node count -1 is out of range"},
        {"sizes cut short", "3\n2 2", "the size of node 2 is missing"},
        {"zero states", "2\n2 0 \n0 \n0 \n", "node 1 has 0 states"},
        {"fractional size", "1\n2.5 \n0 \n", "the size of node 0 is missing or not a whole number"},
        {"parent out of range", "2\n2 2 \n0 \n1 2 \n2 0.5 0.5 \n2 0.5 0.5 \n", "node 1 has the parent 2, outside 0..1"},
        {"negative parent", "2\n2 2 \n0 \n1 -1 \n", "node 1 has the parent -1"},
        {"too many parents", "2\n2 2 \n0 \n3 0 0 0 \n", "node 1 has 3 parents"},
        {"parent list cut", "2\n2 2 \n0 \n1 ", "a parent of node 1 is missing"},
        {"table size wrong", "2\n2 2 \n0 \n1 0 \n2 0.5 0.5 \n2 0.8 0.2 \n", "node 1 has the table size 2, its family needs 4"},
        {"table cut short", good.substr(0, good.size() - 6), "the table of node 1 holds fewer than 4 numbers"},
        {"missing table", "2\n2 2 \n0 \n1 0 \n2 0.5 0.5 \n", "the table size of node 1 is missing"},
        {"word in a table", "1\n2 \n0 \n2 0.5 half \n", "the table of node 0 holds \"half\", not a number"},
        {"table too large", "3\n60000 60000 2 \n0 \n1 0 \n0 \n", "the table of node 1 is too large"},
    };
    for (const auto& c : cases) {
        zt::writeFile("bad.zelta", c.content);
        // A filled network per case, so the emptiness checked below is the work of the failed
        // read.
        BN bn;
        trainedReference(bn);
        CaptureStderr();
        EXPECT_FALSE(bn.readFile("bad.zelta")) << c.what;
        std::string err = GetCapturedStderr();
        EXPECT_EQ(err.rfind("BN::readFile: bad.zelta: ", 0), 0u) << c.what << ": " << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        // A bad parent has to be stopped by the reader itself, before DAG::set could print a
        // message of its own.
        EXPECT_EQ(err.find("DAG::set"), std::string::npos) << c.what;
        expectEmpty(bn);
    }
    BN bn;
    trainedReference(bn);
    CaptureStderr();
    EXPECT_FALSE(bn.readFile("absent.zelta"));
    EXPECT_EQ(GetCapturedStderr(), "BN::readFile: absent.zelta: cannot open the file\n");
    expectEmpty(bn);
    // and the good file is accepted
    zt::writeFile("good.zelta", good);
    EXPECT_TRUE(bn.readFile("good.zelta"));
    EXPECT_EQ(bn.nNodes, 2);
}
