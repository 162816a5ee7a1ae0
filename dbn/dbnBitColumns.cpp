#include "dbnBitColumns.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "dbnSamples.h"
#include "dbnThreads.h"

static_assert(std::endian::native == std::endian::little,
              "the packing reads eight cells as one little-endian word");

namespace {

constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;   // bit 0 of every byte
constexpr std::uint64_t kHighBits = 0xFEFEFEFEFEFEFEFEULL;  // bits 1..7 of every byte
constexpr std::uint64_t kZeros = 0x3030303030303030ULL;     // eight '0' cells

// Nodes first .. first+7 over the 64 case positions of one word: word b
// receives the bits of node first + b. `rows` are the 64 rows in case
// order, each readable at first .. first+7. `odd` collects, per byte, the
// cells that are neither '0' nor '1'.
//
// Eight rows give an 8x8 block: (x_c & kLowBits) << c puts the bit of node b
// in case c at bit 8b + c, so byte b of the block's OR holds node b's eight
// cases.
inline void packWord(const char* const* rows, long first, std::uint64_t* word, std::uint64_t& odd) {
    for (int b = 0; b < 8; ++b) word[b] = 0;
    for (int s = 0; s < 8; ++s) {
        std::uint64_t block = 0;
        for (int c = 0; c < 8; ++c) {
            std::uint64_t x;
            std::memcpy(&x, rows[s * 8 + c] + first, 8);
            block |= (x & kLowBits) << c;
            odd |= (x & kHighBits) ^ kZeros;
        }
        for (int b = 0; b < 8; ++b) word[b] |= ((block >> (8 * b)) & 0xFFULL) << (8 * s);
    }
}

// A run of list positions whose nodes share one group of eight nodes.
struct Group {
    long first;        // first node of the group (a multiple of 8)
    long begin, end;   // list positions
    std::uint64_t odd;
};

// A run of list positions whose nodes share one word of the bit-layout rows.
struct WordRun {
    long word;
    long begin, end;  // list positions
};

}  // namespace

void BitColumns::build(const Samples& samples, const std::vector<int>& requested) {
    const long nNodes = samples.nNodes;
    const long S = samples.nCases;
    std::vector<int> nodes;
    nodes.reserve(requested.size());
    index_.assign(static_cast<size_t>(std::max<long>(nNodes, 0)), -1);
    for (int node : requested)
        if (node >= 0 && node < nNodes && index_[static_cast<size_t>(node)] < 0) {
            index_[static_cast<size_t>(node)] = static_cast<int>(nodes.size());
            nodes.push_back(node);
        }
    const long count = static_cast<long>(nodes.size());
    cases_ = S;
    words_ = (S + 63) / 64;
    bits_.reset(count * words_ > 0 ? new std::uint64_t[static_cast<size_t>(count * words_)] : nullptr);
    twoState_.assign(static_cast<size_t>(count), 0);
    if (count == 0) return;
    if (samples.packed()) {
        buildFromBitRows(samples, nodes);
        return;
    }

    // Row of every case position; the positions past the last case read a
    // row of '0' cells.
    std::vector<char> zeroRow(static_cast<size_t>(nNodes) + 8, '0');
    std::vector<const char*> rows(static_cast<size_t>(words_ * 64), zeroRow.data());
    for (long i = 0; i < S; ++i) rows[static_cast<size_t>(i)] = samples.data + i * nNodes;

    // Batches of groups spanning at most kSpan nodes. For every 64-case block
    // the batch's row segments are first copied whole into a local tile (a
    // sequential read of each segment), then packed from there.
    constexpr long kSpan = 1024;
    parallel_for(
        count,
        [&](long begin, long end, int) {
            std::vector<Group> groups;
            std::vector<char> tile(static_cast<size_t>(64 * (kSpan + 8)));
            std::vector<const char*> tileRows(64);
            for (int c = 0; c < 64; ++c) tileRows[static_cast<size_t>(c)] = tile.data() + c * (kSpan + 8);
            std::uint64_t word[8];
            for (long pos = begin; pos < end;) {
                groups.clear();
                const long base = nodes[static_cast<size_t>(pos)] / 8 * 8;
                while (pos < end) {
                    const long node = nodes[static_cast<size_t>(pos)];
                    const long first = node / 8 * 8;
                    if (first < base || first >= base + kSpan) break;
                    if (!groups.empty() && groups.back().first == first && groups.back().end == pos) {
                        groups.back().end = ++pos;
                    } else {
                        groups.push_back(Group{first, pos, pos + 1, 0});
                        ++pos;
                    }
                }
                // the tile holds nodes base .. base + span - 1 (cells past the
                // row's end read '0')
                const long span = groups.back().first + 8 - base;
                const long inRow = std::min(span, nNodes - base);
                for (long w = 0; w < words_; ++w) {
                    for (int c = 0; c < 64; ++c) {
                        char* to = tile.data() + c * (kSpan + 8);
                        std::memcpy(to, rows[static_cast<size_t>(w * 64 + c)] + base, static_cast<size_t>(inRow));
                        if (inRow < span) std::memset(to + inRow, '0', static_cast<size_t>(span - inRow));
                    }
                    for (Group& g : groups) {
                        packWord(tileRows.data(), g.first - base, word, g.odd);
                        for (long k = g.begin; k < g.end; ++k)
                            bits_[static_cast<size_t>(k * words_ + w)] = word[nodes[static_cast<size_t>(k)] - g.first];
                    }
                }
                for (const Group& g : groups)
                    for (long k = g.begin; k < g.end; ++k) {
                        const long b = nodes[static_cast<size_t>(k)] - g.first;
                        twoState_[static_cast<size_t>(k)] = ((g.odd >> (8 * b)) & 0xFFULL) == 0 ? 1 : 0;
                    }
            }
        },
        4096);
}

// Bit-layout rows: every column is two-state, and the list positions whose
// nodes share one word of the rows are cut from the same 64 x 64 block of
// each 64 cases.
void BitColumns::buildFromBitRows(const Samples& samples, const std::vector<int>& nodes) {
    const long count = static_cast<long>(nodes.size());
    std::fill(twoState_.begin(), twoState_.end(), 1);
    parallel_for(
        count,
        [&](long begin, long end, int) {
            // runs of list positions within one word of the rows
            std::vector<WordRun> runs;
            for (long pos = begin; pos < end;) {
                const long word = nodes[static_cast<size_t>(pos)] / 64;
                long stop = pos + 1;
                while (stop < end && nodes[static_cast<size_t>(stop)] / 64 == word) ++stop;
                runs.push_back(WordRun{word, pos, stop});
                pos = stop;
            }
            // case blocks outside, so that each block's rows are read along
            // their words
            std::uint64_t block[64];
            for (long c = 0; c < words_; ++c)
                for (const WordRun& run : runs) {
                    transpose_bit_block(samples, run.word, c, block);
                    for (long k = run.begin; k < run.end; ++k)
                        bits_[static_cast<size_t>(k * words_ + c)] = block[nodes[static_cast<size_t>(k)] - run.word * 64];
                }
        },
        4096);
}

__attribute__((target_clones("popcnt", "default")))
long countOnes(const std::uint64_t* bits, long words) {
    long n = 0;
    for (long w = 0; w < words; ++w) n += __builtin_popcountll(bits[w]);
    return n;
}

__attribute__((target_clones("popcnt", "default")))
long countOnesUnder(const std::uint64_t* bits, const std::uint64_t* mask, long words) {
    long n = 0;
    for (long w = 0; w < words; ++w) n += __builtin_popcountll(bits[w] & mask[w]);
    return n;
}

void ByteColumnTile::loadFor(const Samples& samples, long node) {
    const long first = node / kWidth * kWidth;
    if (source_ == &samples && first == first_ && cases_ == samples.nCases) return;
    source_ = &samples;
    first_ = first;
    cases_ = samples.nCases;
    const long width = std::min(kWidth, samples.nNodes - first);
    cells_.assign(static_cast<size_t>(kWidth * cases_), '0');
    if (samples.packed()) {
        // kWidth is one word of the rows
        static_assert(kWidth == 64);
        for (long i = 0; i < cases_; ++i) {
            const std::uint64_t x = samples.bitRow(i)[first / 64];
            for (long k = 0; k < width; ++k)
                cells_[static_cast<size_t>(k * cases_ + i)] = static_cast<char>('0' + ((x >> k) & 1U));
        }
        return;
    }
    for (long i = 0; i < cases_; ++i) {
        const char* segment = samples.data + i * samples.nNodes + first;
        for (long k = 0; k < width; ++k) cells_[static_cast<size_t>(k * cases_ + i)] = segment[k];
    }
}
