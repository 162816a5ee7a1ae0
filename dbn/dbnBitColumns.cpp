#include "dbnBitColumns.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Lists are checked and indexed on the threads in pieces of at least this
// many nodes.
constexpr long kListPerWorker = 32768;

void BitColumns::build(const Samples& samples, const std::vector<int>& requested, int offset) {
    const long nNodes = std::max<long>(samples.nNodes, 0);
    const long S = samples.nCases;
    const long n = static_cast<long>(requested.size());
    indexSize_ = nNodes;
    present_.reset();
    rankBase_.reset();
    index_.reset();

    // A list of distinct matrix nodes in ascending order is packed as it
    // is; any other one is first cut to its first copies of matrix nodes.
    std::vector<unsigned char> pieceAscends(static_cast<size_t>(std::max(1, thread_count())), 1);
    const int pieces = parallel_for(
        n,
        [&](long first, long last, int piece) {
            bool ascends = true;
            for (long k = first; k < last && ascends; ++k) {
                const long node = static_cast<long>(requested[static_cast<size_t>(k)]) - offset;
                ascends = node >= 0 && node < nNodes &&
                          (k == 0 || node > static_cast<long>(requested[static_cast<size_t>(k - 1)]) - offset);
            }
            pieceAscends[static_cast<size_t>(piece)] = ascends ? 1 : 0;
        },
        kListPerWorker);
    const bool ascends = std::all_of(pieceAscends.begin(), pieceAscends.begin() + pieces, [](unsigned char a) { return a != 0; });

    std::vector<int> nodes;
    const int* ids = requested.data();
    long count = n;
    if (ascends) {
        // every word's bits and the list position of its first node
        const long nodeWords = (nNodes + 63) / 64;
        present_.reset(new std::uint64_t[static_cast<size_t>(std::max<long>(nodeWords, 1))]);
        rankBase_.reset(new int[static_cast<size_t>(std::max<long>(nodeWords, 1))]);
        parallel_for(
            nodeWords,
            [&](long firstWord, long endWord, int) {
                long k = std::lower_bound(requested.begin(), requested.end(), firstWord * 64 + offset) - requested.begin();
                for (long w = firstWord; w < endWord; ++w) {
                    rankBase_[static_cast<size_t>(w)] = static_cast<int>(k);
                    std::uint64_t bits = 0;
                    for (; k < n && requested[static_cast<size_t>(k)] - offset < (w + 1) * 64; ++k)
                        bits |= std::uint64_t{1} << ((requested[static_cast<size_t>(k)] - offset) & 63);
                    present_[static_cast<size_t>(w)] = bits;
                }
            },
            kListPerWorker / 64);
    } else {
        index_.reset(new int[static_cast<size_t>(std::max<long>(nNodes, 1))]);
        std::fill(index_.get(), index_.get() + nNodes, -1);
        nodes.reserve(requested.size());
        for (int id : requested) {
            const long node = static_cast<long>(id) - offset;
            if (node >= 0 && node < nNodes && index_[static_cast<size_t>(node)] < 0) {
                index_[static_cast<size_t>(node)] = static_cast<int>(nodes.size());
                nodes.push_back(static_cast<int>(node));
            }
        }
        ids = nodes.data();
        offset = 0;
        count = static_cast<long>(nodes.size());
    }
    cases_ = S;
    words_ = (S + 63) / 64;
    bits_.reset(count * words_ > 0 ? new std::uint64_t[static_cast<size_t>(count * words_)] : nullptr);
    advise_huge_pages(bits_.get(), static_cast<size_t>(count * words_) * sizeof(std::uint64_t));
    twoState_.reset(new unsigned char[static_cast<size_t>(std::max<long>(count, 1))]);
    if (count == 0) return;
    if (samples.packed())
        buildFromBitRows(samples, ids, offset, count);
    else
        buildFromBytes(samples, ids, offset, count);
}

void BitColumns::buildFromBytes(const Samples& samples, const int* ids, int offset, long count) {
    const long nNodes = samples.nNodes;
    const long S = samples.nCases;
    auto nodeAt = [&](long k) { return static_cast<long>(ids[k]) - offset; };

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
                const long base = nodeAt(pos) / 8 * 8;
                while (pos < end) {
                    const long node = nodeAt(pos);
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
                            bits_[static_cast<size_t>(k * words_ + w)] = word[nodeAt(k) - g.first];
                    }
                }
                for (const Group& g : groups)
                    for (long k = g.begin; k < g.end; ++k) {
                        const long b = nodeAt(k) - g.first;
                        twoState_[static_cast<size_t>(k)] = ((g.odd >> (8 * b)) & 0xFFULL) == 0 ? 1 : 0;
                    }
            }
        },
        4096);
}

// Bit-layout rows: every column is two-state, and the list positions whose
// nodes share one word of the rows are cut from the same 64 x 64 block of
// each 64 cases.
void BitColumns::buildFromBitRows(const Samples& samples, const int* ids, int offset, long count) {
    auto nodeAt = [&](long k) { return static_cast<long>(ids[k]) - offset; };
    // pieces of the list handed to the threads in turn
    constexpr long kPiece = 2048;
    const long pieces = (count + kPiece - 1) / kPiece;
    struct Scratch {
        std::vector<WordRun> runs;
        std::uint64_t block[64];
        BitRowTile tile;
    };
    std::vector<Scratch> scratch(static_cast<size_t>(thread_count()));
    for_pieces_in_turn(pieces, [&](long piece, int worker) {
        std::vector<WordRun>& runs = scratch[static_cast<size_t>(worker)].runs;
        std::uint64_t* block = scratch[static_cast<size_t>(worker)].block;
        BitRowTile& tile = scratch[static_cast<size_t>(worker)].tile;
        const long begin = piece * kPiece, end = std::min(count, begin + kPiece);
        std::fill(twoState_.get() + begin, twoState_.get() + end, 1);
        // runs of list positions within one word of the rows
        runs.clear();
        for (long pos = begin; pos < end;) {
            const long word = nodeAt(pos) / 64;
            long stop = pos + 1;
            while (stop < end && nodeAt(stop) / 64 == word) ++stop;
            runs.push_back(WordRun{word, pos, stop});
            pos = stop;
        }
        // case blocks outside, so that each block's rows are read along
        // their words
        for (long c = 0; c < words_; ++c)
            for (const WordRun& run : runs) {
                tile.loadFor(samples, run.word, c);
                tile.transpose(run.word, block);
                for (long k = run.begin; k < run.end; ++k)
                    bits_[static_cast<size_t>(k * words_ + c)] = block[nodeAt(k) - run.word * 64];
            }
    });
}

namespace {

#if defined(__SSE2__)
// Rows 16g .. 16g + 15: byte B of each row is moved into byte k of one
// vector (k the row within the sixteen, by unpacking bytes, then pairs,
// quadruples and halves), and bit 7 - s of every byte is then collected by
// movemask after s shifts: the sixteen bits of the cases 16g .. 16g + 15
// for node 8B + 7 - s.
inline void transposeSixteenRows(const std::uint64_t* rows, long stride, int g, std::uint16_t parts[64][4]) {
    __m128i x[16], t[8], u[8], w[8], v[8];
    for (int k = 0; k < 16; ++k) x[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows + (16 * g + k) * stride));
    for (int k = 0; k < 8; ++k) t[k] = _mm_unpacklo_epi8(x[2 * k], x[2 * k + 1]);
    for (int k = 0; k < 4; ++k) {
        u[2 * k] = _mm_unpacklo_epi16(t[2 * k], t[2 * k + 1]);
        u[2 * k + 1] = _mm_unpackhi_epi16(t[2 * k], t[2 * k + 1]);
    }
    for (int h = 0; h < 2; ++h) {
        w[4 * h + 0] = _mm_unpacklo_epi32(u[4 * h + 0], u[4 * h + 2]);
        w[4 * h + 1] = _mm_unpackhi_epi32(u[4 * h + 0], u[4 * h + 2]);
        w[4 * h + 2] = _mm_unpacklo_epi32(u[4 * h + 1], u[4 * h + 3]);
        w[4 * h + 3] = _mm_unpackhi_epi32(u[4 * h + 1], u[4 * h + 3]);
    }
    for (int k = 0; k < 4; ++k) {
        v[2 * k] = _mm_unpacklo_epi64(w[k], w[k + 4]);
        v[2 * k + 1] = _mm_unpackhi_epi64(w[k], w[k + 4]);
    }
    for (int b = 0; b < 8; ++b) {
        __m128i y = v[b];
        for (int s = 0; s < 8; ++s) {
            parts[8 * b + 7 - s][g] = static_cast<std::uint16_t>(_mm_movemask_epi8(y));
            y = _mm_slli_epi64(y, 1);
        }
    }
}
#else
// In-place transpose: bit j of a[i] and bit i of a[j] trade places. Each
// step swaps one bit of the row index with the same bit of the column index.
void transpose64(std::uint64_t a[64]) {
    std::uint64_t m = 0x00000000FFFFFFFFULL;
    for (int j = 32; j != 0; j >>= 1, m ^= m << j) {
        for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const std::uint64_t t = ((a[k] >> j) ^ a[k | j]) & m;
            a[k] ^= t << j;
            a[k | j] ^= t;
        }
    }
}
#endif

}  // namespace

void transpose_bits(const std::uint64_t* rows, long stride, std::uint64_t out[64]) {
#if defined(__SSE2__)
    // the sixteen bits of cases 16g .. 16g + 15 are bits 16g .. 16g + 15 of
    // the node's word (little-endian)
    std::uint16_t parts[64][4];
    for (int g = 0; g < 4; ++g) transposeSixteenRows(rows, stride, g, parts);
    std::memcpy(out, parts, sizeof parts);
#else
    for (int c = 0; c < 64; ++c) out[c] = rows[c * stride];
    transpose64(out);
#endif
}

void BitRowTile::loadFor(const Samples& samples, long word, long block) {
    const long first = word / kWords * kWords;
    if (source_ == &samples && first == first_ && block == block_ && cases_ == samples.nCases) return;
    source_ = &samples;
    first_ = first;
    block_ = block;
    cases_ = samples.nCases;
    const long inRow = std::max<long>(0, std::min(kWords, samples.rowWords - first));
    for (long c = 0; c < 64; ++c) {
        std::uint64_t* to = words_ + c * kWords;
        const long i = block * 64 + c;
        const long got = i < samples.nCases ? inRow : 0;
        if (got > 0) std::memcpy(to, samples.bitRow(i) + first, static_cast<size_t>(got) * sizeof(std::uint64_t));
        std::fill(to + got, to + kWords, std::uint64_t{0});
    }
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
