// The two cell layouts of the sample matrix: every accessor and every
// reader of whole rows or columns gives the values of a plain model of the
// cells (strings, one per case), whichever layout holds them, on sizes
// around the 8-cell bytes and 64-cell words of the bit layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dbnBitColumns.h"
#include "dbnSamples.h"
#include "dbnThreads.h"
#include "studyMean.h"
#include "test_util.h"
#include "voxelwise.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

struct Size {
    long nodes, cases;
};

// nodes x cases: single cells, sizes short of, at and past a byte and a
// word, a last word with one node, a case count past two words
const Size kSizes[] = {{1, 1},   {7, 3},   {8, 8},    {9, 2},    {63, 5},  {64, 64},
                       {65, 65}, {129, 1}, {130, 129}, {200, 70}, {1, 130}};

using Model = std::vector<std::string>;  // model[case][node]

// A fixed seed gives the same cells on each run; the tests raise the seed from size to size so
// that the sizes get different cells. ones is the chance of a '1' per cell.
Model randomModel(const Size& z, unsigned seed, double ones = 0.4) {
    std::mt19937 gen(seed);
    std::bernoulli_distribution one(ones);
    Model m(static_cast<size_t>(z.cases), std::string(static_cast<size_t>(z.nodes), '0'));
    for (auto& row : m)
        for (char& c : row) c = one(gen) ? '1' : '0';
    return m;
}

// Writes cell by cell through setPoint, so the other writers, setOneSamp and setOneNode, can be
// checked against a matrix they had no part in.
void fill(Samples& s, const Model& m, long nodes, CellLayout layout) {
    s.setSize(nodes, static_cast<long>(m.size()), layout);
    for (size_t i = 0; i < m.size(); ++i)
        for (long v = 0; v < nodes; ++v) s.setPoint(m[i][static_cast<size_t>(v)], v, static_cast<long>(i));
}

std::string columnOf(const Model& m, long v) {
    std::string c;
    for (const auto& row : m) c += row[static_cast<size_t>(v)];
    return c;
}

// Both layouts of one model, each with a name for the failure messages.
struct Pair {
    Samples bytes, bits;
    Pair(const Model& m, long nodes) {
        // The two matrices are filled separately from the model; neither is converted from the
        // other, so a mistake in one layout cannot hide by being copied to both.
        fill(bytes, m, nodes, CellLayout::Bytes);
        fill(bits, m, nodes, CellLayout::Bits);
    }
};

// Reads the matrix three ways: whole records, single cells and whole columns. A failing ASSERT
// leaves this function, not the calling test.
void expectModel(Samples& s, const Model& m, const std::string& what) {
    ASSERT_EQ(s.nCases, static_cast<long>(m.size())) << what;
    for (size_t i = 0; i < m.size(); ++i) {
        EXPECT_EQ(zt::recordOf(s, static_cast<long>(i)), m[i]) << what << ", case " << i;
        for (long v = 0; v < s.nNodes; ++v) {
            // Neither '0' nor '1', so a getPoint that leaves c untouched fails the comparison.
            char c = '?';
            s.getPoint(c, v, static_cast<long>(i));
            ASSERT_EQ(c, m[i][static_cast<size_t>(v)]) << what << ", node " << v << " case " << i;
        }
    }
    for (long v = 0; v < s.nNodes; ++v) EXPECT_EQ(zt::columnOf(s, v), columnOf(m, v)) << what << ", node " << v;
}

}  // namespace

TEST(CellLayouts, CellsRecordsAndColumnsReadAsTheModel) {
    unsigned seed = 1;
    for (const Size& z : kSizes) {
        SCOPED_TRACE(std::to_string(z.nodes) + " nodes, " + std::to_string(z.cases) + " cases");
        const Model m = randomModel(z, seed++);
        Pair p(m, z.nodes);
        EXPECT_FALSE(p.bytes.packed());
        EXPECT_TRUE(p.bits.packed());
        EXPECT_EQ(p.bits.data, nullptr);
        // Rows are rounded up to whole words: 65 nodes take (65 + 63) / 64 = 2 words. With 65
        // cases that is 2 * 8 * 65 = 1040 bytes, against 65 * 65 = 4225 in the byte layout.
        EXPECT_EQ(p.bits.rowWords, (z.nodes + 63) / 64);
        EXPECT_EQ(p.bits.cellBytes(), (z.nodes + 63) / 64 * 8 * z.cases);
        EXPECT_EQ(p.bytes.cellBytes(), z.nodes * z.cases);
        expectModel(p.bytes, m, "bytes");
        expectModel(p.bits, m, "bits");
        // first and last cell, and the words past the last node stay clear
        EXPECT_EQ(p.bits.cell(0, 0), m[0][0]);
        EXPECT_EQ(p.bits.cell(z.nodes - 1, z.cases - 1), m.back().back());
        for (long i = 0; i < z.cases; ++i) {
            // With a multiple of 64 nodes the last word is full, and index nodes / 64 would lie
            // past the row. With 65 nodes word 1 is shifted right by 1, which drops node 64 and
            // must leave 0.
            if (z.nodes % 64 != 0) {
                EXPECT_EQ(p.bits.bitRow(i)[z.nodes / 64] >> (z.nodes % 64), 0u);
            }
        }

        // segments starting and ending anywhere
        for (Samples* s : {&p.bytes, &p.bits}) {
            std::vector<char> scratch;
            for (long i = 0; i < z.cases; i += 7) {
                EXPECT_EQ(std::string(s->rowCells(i, scratch), static_cast<size_t>(z.nodes)), m[static_cast<size_t>(i)]);
                // On rows of 36 nodes or more, steps of 5 move the start through all eight
                // positions in a byte: 0, 5, 2, 7, 4, 1, 6, 3. The counts cover one cell, a byte,
                // a word and lengths that end between them.
                for (long first = 0; first < z.nodes; first += 5)
                    for (long count : {1L, 8L, 13L, 64L, 70L}) {
                        const long n = std::min(count, z.nodes - first);
                        std::string seg(static_cast<size_t>(n), '?');
                        s->getCells(seg.data(), i, first, n);
                        EXPECT_EQ(seg, m[static_cast<size_t>(i)].substr(static_cast<size_t>(first), static_cast<size_t>(n)))
                            << "case " << i << " from " << first;
                    }
            }
        }
    }
}

TEST(CellLayouts, WritesLandInTheirCellOnly) {
    unsigned seed = 100;
    for (const Size& z : kSizes) {
        SCOPED_TRACE(std::to_string(z.nodes) + " nodes, " + std::to_string(z.cases) + " cases");
        Model m = randomModel(z, seed++);
        Pair p(m, z.nodes);
        const Model other = randomModel(z, seed++);
        // a record, a column and single cells, the last ones included
        const long i = z.cases - 1, v = z.nodes - 1;
        // Record and column come from the same other model, so they agree where they cross, in the
        // last cell.
        std::string record = other[static_cast<size_t>(i)];
        std::string column = columnOf(other, v);
        const char first = m[0][0] == '0' ? '1' : '0';
        for (Samples* s : {&p.bytes, &p.bits}) {
            s->setOneSamp(record.data(), i);
            s->setOneNode(column.data(), v);
            s->setPoint(first, 0, 0);
        }
        // Same order as the writes above. It matters for small matrices: with 1 x 1 all three hit
        // the same cell and setPoint, the last, decides.
        m[static_cast<size_t>(i)] = record;
        for (long c = 0; c < z.cases; ++c) m[static_cast<size_t>(c)][static_cast<size_t>(v)] = column[static_cast<size_t>(c)];
        m[0][0] = first;
        expectModel(p.bytes, m, "bytes");
        expectModel(p.bits, m, "bits");
        EXPECT_TRUE(p.bits.packed());
    }
}

TEST(CellLayouts, AStateBeyondOneTurnsTheBitsIntoBytes) {
    const Size z{70, 3};
    Model m = randomModel(z, 7);
    // Pairs a write to the matrix with the same change to the model. The lambdas capture nothing,
    // which lets them convert to plain function pointers.
    struct Write {
        const char* name;
        void (*write)(Samples&);
        void (*model)(Model&);
    } writes[] = {
        {"setPoint", [](Samples& s) { s.setPoint('2', 69, 1); }, [](Model& x) { x[1][69] = '2'; }},
        {"setOneSamp",
         [](Samples& s) {
             std::string r(70, '1');
             r[3] = '3';
             s.setOneSamp(r.data(), 2);
         },
         [](Model& x) {
             x[2] = std::string(70, '1');
             x[2][3] = '3';
         }},
        {"setOneNode",
         [](Samples& s) {
             // Character i goes to case i, so the state 2 comes in the middle, and the cells
             // before and after it must come through the change of layout.
             std::string c = "021";
             s.setOneNode(c.data(), 0);
         },
         [](Model& x) {
             x[0][0] = '0';
             x[1][0] = '2';
             x[2][0] = '1';
         }},
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(w.name);
        Samples s;
        fill(s, m, z.nodes, CellLayout::Bits);
        // A mark to show that the change of layout leaves xSiz as it was.
        s.xSiz = 69;
        w.write(s);
        EXPECT_FALSE(s.packed());
        EXPECT_EQ(s.bits, nullptr);
        EXPECT_EQ(s.xSiz, 69);
        Model want = m;
        w.model(want);
        expectModel(s, want, "after the write");
    }
    Samples s;
    fill(s, m, z.nodes, CellLayout::Bits);
    s.unpack();
    EXPECT_FALSE(s.packed());
    expectModel(s, m, "unpacked");
    // Case 0 fills the first 70 bytes of data: the byte layout stores record after record.
    EXPECT_EQ(std::string(s.data, 70), m[0]);
}

TEST(CellLayouts, DerivedMatricesHoldTheModelsCells) {
    unsigned seed = 200;
    for (const Size& z : kSizes) {
        SCOPED_TRACE(std::to_string(z.nodes) + " nodes, " + std::to_string(z.cases) + " cases");
        const Model m = randomModel(z, seed++);
        Pair p(m, z.nodes);
        std::mt19937 gen(seed);
        std::vector<int> nodes, cases;
        // Random picks are unsorted and may repeat; with one node they are all 0. The last node
        // and the last case are added so that the end of the rows and of the matrix is read.
        for (int k = 0; k < 9; ++k) nodes.push_back(static_cast<int>(gen() % z.nodes));
        nodes.push_back(static_cast<int>(z.nodes - 1));
        for (int k = 0; k < 6; ++k) cases.push_back(static_cast<int>(gen() % z.cases));
        cases.push_back(static_cast<int>(z.cases - 1));
        // byNode starts with an empty string per case and grows by one character for each listed
        // node, in list order, so repeats stay in place. Row v of transposed is column v of the
        // model.
        Model byNode(m.size()), byCase, transposed(static_cast<size_t>(z.nodes));
        for (size_t i = 0; i < m.size(); ++i)
            for (int v : nodes) byNode[i] += m[i][static_cast<size_t>(v)];
        for (int c : cases) byCase.push_back(m[static_cast<size_t>(c)]);
        for (long v = 0; v < z.nodes; ++v) transposed[static_cast<size_t>(v)] = columnOf(m, v);

        for (Samples* s : {&p.bytes, &p.bits}) {
            const std::string what = s->packed() ? "bits" : "bytes";
            // The target layout is chosen apart from the source, which makes four combinations
            // with the outer loop.
            for (CellLayout layout : {CellLayout::Bytes, CellLayout::Bits}) {
                Samples d;
                subset_node(d, *s, nodes, layout);
                EXPECT_EQ(d.layout, layout);
                expectModel(d, byNode, what + " subset_node");
            }
            Samples d;
            subset_samp(d, *s, cases);
            EXPECT_EQ(d.layout, s->layout);
            expectModel(d, byCase, what + " subset_samp");
            Samples t;
            sample_transpose(t, *s);
            expectModel(t, transposed, what + " sample_transpose");
        }
    }
}

TEST(CellLayouts, CountsScreeningAndRegionStatesFollowTheModel) {
    unsigned seed = 300;
    for (const Size& z : kSizes) {
        if (z.nodes < 2) continue;  // voxels and an fv
        SCOPED_TRACE(std::to_string(z.nodes) + " nodes, " + std::to_string(z.cases) + " cases");
        const Model m = randomModel(z, seed++, 0.3);
        Pair p(m, z.nodes);
        const long V = z.nodes - 1;  // the fv is the last node
        // The first voxel, a middle one and the fv. The smallest size that gets here has 7 nodes,
        // so V is at least 6 and the three are distinct.
        const std::vector<int> three = {0, static_cast<int>(V / 2), static_cast<int>(V)};
        std::vector<double> joint(8, 0.0);
        std::vector<long> ones(static_cast<size_t>(V), 0), match(static_cast<size_t>(V), 0);
        for (const auto& row : m) {
            // The first listed node is the lowest digit: states 1, 0, 1 count in entry 1 + 0 + 4 =
            // 5.
            joint[static_cast<size_t>((row[0] - '0') + 2 * (row[static_cast<size_t>(V / 2)] - '0') + 4 * (row[static_cast<size_t>(V)] - '0'))] += 1;
            for (long v = 0; v < V; ++v) {
                ones[static_cast<size_t>(v)] += row[static_cast<size_t>(v)] == '1';
                match[static_cast<size_t>(v)] += row[static_cast<size_t>(v)] == row[static_cast<size_t>(V)];
            }
        }
        // Not rounded: 5 cases give 1.67, so a voxel needs two ones; 129 cases give 43, and a
        // voxel with exactly 43 is kept.
        const double th1 = static_cast<double>(z.cases) / 3, th2 = 0.55;
        std::vector<int> keep0, keep1, keep2;
        for (long v = 0; v < V; ++v) {
            // Three rules, by type: type 0 keeps a voxel with a '1' in some case, type 1 one whose
            // count reaches the threshold, type 2 one whose share of cases equal to the fv is
            // strictly above it.
            if (ones[static_cast<size_t>(v)] != 0) keep0.push_back(static_cast<int>(v));
            if (ones[static_cast<size_t>(v)] >= th1) keep1.push_back(static_cast<int>(v));
            if (static_cast<double>(match[static_cast<size_t>(v)]) / static_cast<double>(z.cases) > th2)
                keep2.push_back(static_cast<int>(v));
        }
        std::vector<int> region;
        for (long v = 0; v < V; v += 3) region.push_back(static_cast<int>(v));

        for (Samples* s : {&p.bytes, &p.bits}) {
            SCOPED_TRACE(s->packed() ? "bits" : "bytes");
            // The dimensions multiply to V, one less than the nodes, which leaves the fv out of
            // the screening and the mean map.
            s->setXYZSiz({static_cast<int>(V), 1, 1});
            std::vector<double> counts;
            s->getDistribution(counts, three);
            EXPECT_EQ(counts, joint);
            std::vector<int> selected;
            s->pre_threshold(selected, 0, 0.0);
            EXPECT_EQ(selected, keep0);
            s->pre_threshold(selected, 1, th1);
            EXPECT_EQ(selected, keep1);
            s->pre_threshold(selected, 2, th2);
            EXPECT_EQ(selected, keep2);
            for (long i = 0; i < z.cases; ++i) {
                long sum = 0;
                for (int v : region) sum += m[static_cast<size_t>(i)][static_cast<size_t>(v)] - '0';
                const double k = static_cast<double>(region.size());
                // voting gives the share of zeros in the region: with 3 voxels and one '1' it is
                // (3 - 1) / 3. The comparison is exact, so a change to how voting rounds shows
                // here.
                EXPECT_EQ(s->voting(i, region), (k - static_cast<double>(sum)) / k) << "case " << i;
            }
            const std::vector<float> mean = study_mean_lesion(*s);
            ASSERT_EQ(mean.size(), static_cast<size_t>(V));
            for (long v = 0; v < V; ++v)
                EXPECT_EQ(mean[static_cast<size_t>(v)],
                          static_cast<float>(static_cast<double>(ones[static_cast<size_t>(v)]) / static_cast<double>(z.cases)));
        }
    }
}

TEST(CellLayouts, ScreeningSumsAgreeOnEveryThreadCount) {
    const Size z{1000, 150};
    const Model m = randomModel(z, 42, 0.1);
    Pair p(m, z.nodes);
    for (Samples* s : {&p.bytes, &p.bits}) s->setXYZSiz({999, 1, 1});
    for (int type : {0, 1, 2}) {
        // With a tenth of the cells at 1, a voxel has about 15 ones in 150 cases and agrees with
        // the fv in about 0.9 * 0.9 + 0.1 * 0.1 = 0.82 of them. The thresholds 20 and 0.8 lie near
        // these values, so they divide the voxels.
        const double th = type == 1 ? 20.0 : type == 2 ? 0.8 : 0.0;
        std::vector<int> one, many, bytes;
        set_thread_count(1);
        p.bits.pre_threshold(one, type, th);
        set_thread_count(4);
        p.bits.pre_threshold(many, type, th);
        p.bytes.pre_threshold(bytes, type, th);
        // Set back to 0 before the checks, so the count of 4 does not carry over to other tests.
        set_thread_count(0);
        EXPECT_EQ(one, bytes) << "type " << type;
        EXPECT_EQ(many, bytes) << "type " << type;
    }
}

TEST(CellLayouts, TextOutputIsTheSame) {
    const Size z{67, 4};
    const Model m = randomModel(z, 9);
    Pair p(m, z.nodes);
    std::string expected;
    for (const auto& row : m) {
        for (size_t v = 0; v < row.size(); ++v) expected += std::string(v ? "," : "") + row[v];
        expected += "\n";
    }
    zt::ScratchDir dir;
    for (Samples* s : {&p.bytes, &p.bits}) {
        SCOPED_TRACE(s->packed() ? "bits" : "bytes");
        s->write("cells.csv", 2);
        EXPECT_EQ(zt::readFile("cells.csv"), expected);
        CaptureStdout();
        s->displayOneRecord(3);
        std::string line;
        // displayOneRecord prints the character codes, not the digits: '0' appears as 48 and '1'
        // as 49, with a space after each.
        for (char c : m[3]) line += std::to_string(static_cast<int>(c)) + " ";
        EXPECT_EQ(GetCapturedStdout(), line + "\n");
    }
}

TEST(CellLayouts, PackedColumnsAndTilesHoldTheModelsColumns) {
    unsigned seed = 400;
    for (const Size& z : kSizes) {
        SCOPED_TRACE(std::to_string(z.nodes) + " nodes, " + std::to_string(z.cases) + " cases");
        const Model m = randomModel(z, seed++);
        Pair p(m, z.nodes);
        std::vector<int> nodes;
        // A step of 3 after nodes with remainder 1 leaves gaps: 0, 1, 4, 5, 6, 9, 10, 11 and so
        // on. The list thus holds both runs and jumps.
        for (long v = 0; v < z.nodes; v += (v % 5 == 1 ? 3 : 1)) nodes.push_back(static_cast<int>(v));
        nodes.push_back(static_cast<int>(z.nodes - 1));  // listed twice when it was already
        for (Samples* s : {&p.bytes, &p.bits}) {
            SCOPED_TRACE(s->packed() ? "bits" : "bytes");
            for (int threads : {1, 3}) {
                set_thread_count(threads);
                BitColumns columns;
                columns.build(*s, nodes);
                set_thread_count(0);
                ASSERT_EQ(columns.words(), (z.cases + 63) / 64);
                for (int v : nodes) {
                    const long k = columns.indexOf(v);
                    ASSERT_GE(k, 0) << "node " << v;
                    EXPECT_TRUE(columns.twoState(k));
                    const std::string want = columnOf(m, v);
                    // Runs past the last case to the end of the word: with 5 cases, bits 5 to 63
                    // must be 0. The test i < z.cases keeps want from being read beyond its end.
                    for (long i = 0; i < columns.words() * 64; ++i) {
                        const bool bit = (columns.column(k)[i / 64] >> (i % 64)) & 1U;
                        ASSERT_EQ(bit, i < z.cases && want[static_cast<size_t>(i)] == '1') << "node " << v << " case " << i;
                    }
                }
            }
            ByteColumnTile tile;
            for (long v = 0; v < z.nodes; v += 9) {
                tile.loadFor(*s, v);
                EXPECT_EQ(std::string(tile.column(v), static_cast<size_t>(z.cases)), columnOf(m, v)) << "node " << v;
            }
        }
    }
}

// The 64 x 64 bit blocks of the bit layout, as the row tiles the scans read
// them from turn them, against the model, for every word and case block of
// matrices cut short of a word and of a block, at words past the rows' end
// too.
TEST(CellLayouts, BitBlocksHoldTheModelsCellsTurned) {
    unsigned seed = 700;
    for (const Size& z : {Size{130, 129}, Size{200, 70}, Size{64, 64}, Size{1, 130}, Size{2100, 65}}) {
        SCOPED_TRACE(std::to_string(z.nodes) + " nodes, " + std::to_string(z.cases) + " cases");
        const Model m = randomModel(z, seed++);
        Samples s;
        fill(s, m, z.nodes, CellLayout::Bits);
        // In a turned block the word is the node and the bit is the case: bit i of out[b] is node
        // w * 64 + b in case c * 64 + i. With w = 2, b = 1, c = 1, i = 0 that is node 129 in case
        // 64. Places outside the matrix must read 0.
        auto expectBlock = [&](const std::uint64_t* out, long w, long c, const char* what) {
            for (long b = 0; b < 64; ++b)
                for (long i = 0; i < 64; ++i) {
                    const long node = w * 64 + b, cs = c * 64 + i;
                    const bool one = node < z.nodes && cs < z.cases && m[static_cast<size_t>(cs)][static_cast<size_t>(node)] == '1';
                    ASSERT_EQ((out[b] >> i) & 1U, one ? 1U : 0U) << what << ", node " << node << " case " << cs;
                }
        };
        const long words = (z.nodes + 63) / 64, blocks = (z.cases + 63) / 64;
        // Not cleared between blocks, so transpose has to write all 64 words, the zero ones too;
        // bits left from the former block would show.
        std::uint64_t out[64];
        BitRowTile tile;
        // c runs one past the last block of cases, where the whole block must be 0.
        for (long c = 0; c <= blocks; ++c)
            for (long w = 0; w < words + BitRowTile::kWords; ++w) {
                tile.loadFor(s, w, c);
                tile.transpose(w, out);
                expectBlock(out, w, c, "tile");
            }
    }
}

// Ascending lists of distinct nodes, given as nodes or as 1-based ids, are
// packed and looked up like any other list: every node's column is its
// place in the list, -1 for the nodes left out and outside the matrix.
TEST(CellLayouts, AscendingListsFindEveryNodesColumn) {
    unsigned seed = 800;
    for (const Size& z : {Size{130, 129}, Size{1, 130}, Size{9000, 65}}) {
        SCOPED_TRACE(std::to_string(z.nodes) + " nodes, " + std::to_string(z.cases) + " cases");
        const Model m = randomModel(z, seed++);
        Pair p(m, z.nodes);
        std::mt19937 gen(seed);
        std::vector<int> nodes;
        // Leaves out about a third of the nodes at random but keeps the first and the last, so
        // both ends of the matrix are looked up.
        for (long v = 0; v < z.nodes; ++v)
            if (gen() % 3 != 0 || v == 0 || v == z.nodes - 1) nodes.push_back(static_cast<int>(v));
        std::vector<int> ids;
        for (int v : nodes) ids.push_back(v + 1);
        std::vector<long> place(static_cast<size_t>(z.nodes), -1);
        for (size_t k = 0; k < nodes.size(); ++k) place[static_cast<size_t>(nodes[k])] = static_cast<long>(k);
        for (Samples* s : {&p.bytes, &p.bits}) {
            for (int threads : {1, 3}) {
                for (int offset : {0, 1}) {
                    SCOPED_TRACE(std::string(s->packed() ? "bits" : "bytes") + ", " + std::to_string(threads) +
                                 " threads, offset " + std::to_string(offset));
                    set_thread_count(threads);
                    BitColumns columns;
                    // The offset is taken off the list entries, so id 5 with offset 1 is node 4.
                    // indexOf is asked for zero-based nodes with either list.
                    columns.build(*s, offset == 0 ? nodes : ids, offset);
                    set_thread_count(0);
                    EXPECT_EQ(columns.indexOf(-1), -1);
                    EXPECT_EQ(columns.indexOf(z.nodes), -1);
                    for (long v = 0; v < z.nodes; ++v) {
                        const long k = columns.indexOf(v);
                        ASSERT_EQ(k, place[static_cast<size_t>(v)]) << "node " << v;
                        if (k < 0) continue;
                        EXPECT_TRUE(columns.twoState(k));
                        const std::string want = columnOf(m, v);
                        for (long i = 0; i < columns.words() * 64; ++i) {
                            const bool bit = (columns.column(k)[i / 64] >> (i % 64)) & 1U;
                            ASSERT_EQ(bit, i < z.cases && want[static_cast<size_t>(i)] == '1') << "node " << v << " case " << i;
                        }
                    }
                }
            }
        }
    }
}

// Screening of a matrix wide enough for many pieces of voxels, in both
// layouts and on several thread counts, against the sums of the model.
TEST(CellLayouts, ScreeningOfAWideMatrixKeepsTheModelsVoxels) {
    const Size z{30001, 150};
    const Model m = randomModel(z, 43, 0.02);
    Pair p(m, z.nodes);
    for (Samples* s : {&p.bytes, &p.bits}) s->setXYZSiz({30000, 1, 1});
    for (int type : {0, 1, 2}) {
        // With 2 in 100 cells at 1, a voxel has about 3 ones in 150 cases, so 4 keeps a part of
        // them. For type 2, 0.97 * 150 = 145.5, so at least 146 cases must equal the fv.
        const double th = type == 1 ? 4.0 : type == 2 ? 0.97 : 0.0;
        std::vector<int> want;
        for (long v = 0; v < 30000; ++v) {
            long sum = 0;
            for (long i = 0; i < z.cases; ++i) {
                const char c = m[static_cast<size_t>(i)][static_cast<size_t>(v)];
                sum += type == 2 ? (c == m[static_cast<size_t>(i)][30000] ? 1 : 0) : (c == '1' ? 1 : 0);
            }
            const bool keep = type == 0 ? sum != 0 : type == 1 ? sum >= th : std::fabs(static_cast<double>(sum) / z.cases) > th;
            if (keep) want.push_back(static_cast<int>(v));
        }
        // The thresholds must keep some voxels and drop some, or the comparison would say little.
        ASSERT_FALSE(want.empty());
        ASSERT_LT(want.size(), 30000U);
        for (Samples* s : {&p.bytes, &p.bits})
            for (int threads : {1, 2, 5}) {
                set_thread_count(threads);
                // Starts with an entry that is no voxel, so pre_threshold has to replace the list
                // and not append to it.
                std::vector<int> selected{-3};
                s->pre_threshold(selected, type, th);
                set_thread_count(0);
                EXPECT_EQ(selected, want) << (s->packed() ? "bits" : "bytes") << ", type " << type << ", " << threads
                                          << " threads";
            }
    }
}

TEST(CellLayouts, VoxelwiseAnalysisIsTheSameOnBothLayouts) {
    const Size z{301, 90};  // 300 voxels and the fv
    Model m = randomModel(z, 5, 0.25);
    std::mt19937 gen(6);
    std::vector<long> cases;
    std::vector<double> outcome;
    for (long i = 0; i < z.cases; ++i) {
        // Drops cases 3, 14, 25 and so on up to 80, 8 of the 90. Place k in cases and outcome then
        // no longer equals the row number, so rows must be found through cases.
        if (i % 11 == 3) continue;  // some cases left out
        cases.push_back(i);
        // Values from 0 to 9.99, with 2 added where voxel 0 is '1', which gives that voxel an
        // effect to find.
        outcome.push_back(static_cast<double>(gen() % 1000) / 100.0 + (m[static_cast<size_t>(i)][0] == '1' ? 2.0 : 0.0));
    }
    Pair p(m, z.nodes);
    VoxelwiseOptions o;
    o.test = VoxelTest::Welch;
    o.permutations = 40;
    // The same options and seed go to both runs, so the permutation results can be compared value
    // by value.
    o.seed = 3;
    o.minSubjects = 3;
    o.lesionVolumeCovariate = true;
    VoxelwiseResult a, b;
    std::string error;
    ASSERT_TRUE(voxelwise_analysis(p.bytes, cases, outcome, o, a, error)) << error;
    ASSERT_TRUE(voxelwise_analysis(p.bits, cases, outcome, o, b, error)) << error;
    // Without tested voxels the comparisons below would hold trivially.
    ASSERT_FALSE(a.tested.empty());
    EXPECT_EQ(b.tested, a.tested);
    EXPECT_EQ(b.lesioned, a.lesioned);
    EXPECT_EQ(b.statistic, a.statistic);
    EXPECT_EQ(b.fweP, a.fweP);
    EXPECT_EQ(b.nullMaxima, a.nullMaxima);
    // the lesioned counts are the model's
    for (size_t t = 0; t < a.tested.size(); ++t) {
        long n = 0;
        for (long c : cases) n += m[static_cast<size_t>(c)][static_cast<size_t>(a.tested[t])] == '1';
        EXPECT_EQ(b.lesioned[t], n) << "voxel " << a.tested[t];
    }
}
