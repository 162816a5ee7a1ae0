// Columns of the sample matrix in layouts made for scanning many voxels:
// bit-packed columns of two-state data (one bit per case, counted with
// popcount) and a tile of consecutive columns in byte layout. Both are
// filled from whole row segments of the case-major matrix (bytes) or from
// whole words of its rows (bits, transposed 64 x 64 at a time), never by
// gathering one cell per row.
#ifndef DBN_BIT_COLUMNS_H
#define DBN_BIT_COLUMNS_H

#include <cstdint>
#include <memory>
#include <vector>

class Samples;

class BitColumns {
public:
    // Packs the columns of the listed nodes of `samples` (distinct nodes of
    // the matrix, best in ascending order). Bit i of a column (bit i % 64 of
    // word i / 64) is 1 when case i holds '1'; the bits past the last case
    // are 0. A column is two-state when every one of its cells is '0' or
    // '1'; the bits of other columns mean nothing. Nodes outside the matrix
    // are left out. Spread over thread_count() threads. With an offset the
    // list holds node + offset (1-based voxel ids with offset 1).
    void build(const Samples& samples, const std::vector<int>& nodes, int offset = 0);

    long words() const { return words_; }
    long cases() const { return cases_; }
    // Column index of `node`, or -1 when it was not packed.
    long indexOf(long node) const {
        if (node < 0 || node >= indexSize_) return -1;
        if (index_) return index_[static_cast<size_t>(node)];
        const std::uint64_t word = present_[static_cast<size_t>(node >> 6)];
        const int bit = static_cast<int>(node & 63);
        if (((word >> bit) & 1U) == 0) return -1;
        return rankBase_[static_cast<size_t>(node >> 6)] + onesOf(word & ((std::uint64_t{1} << bit) - 1));
    }
    const std::uint64_t* column(long k) const { return bits_.get() + k * words_; }
    bool twoState(long k) const { return twoState_[static_cast<size_t>(k)] != 0; }

private:
    // The packing of the columns 0 .. count - 1, column k holding node
    // ids[k] - offset.
    void buildFromBytes(const Samples& samples, const int* ids, int offset, long count);
    void buildFromBitRows(const Samples& samples, const int* ids, int offset, long count);

    // Ones of a word, without the popcount instruction (which the callers
    // may not be built for).
    static long onesOf(std::uint64_t x) {
        x = x - ((x >> 1) & 0x5555555555555555ULL);
        x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
        return static_cast<long>((x * 0x0101010101010101ULL) >> 56);
    }

    long words_ = 0;
    long cases_ = 0;
    long indexSize_ = 0;
    // A list of distinct nodes in ascending order is indexed by rank: a bit
    // per matrix node that was packed (present_) and, per word of 64 nodes,
    // the columns of the nodes before it (rankBase_). Any other list has a
    // column, or -1, per matrix node (index_).
    std::unique_ptr<std::uint64_t[]> present_;
    std::unique_ptr<int[]> rankBase_;
    std::unique_ptr<int[]> index_;
    std::unique_ptr<std::uint64_t[]> bits_;
    std::unique_ptr<unsigned char[]> twoState_;
};

// Ones of a packed column over `words` words, and its ones under a case
// mask (popcounts).
long countOnes(const std::uint64_t* bits, long words);
long countOnesUnder(const std::uint64_t* bits, const std::uint64_t* mask, long words);

// 64 x 64 bit transpose: out[b] bit c = bit b of rows[c * stride], for
// b, c < 64.
void transpose_bits(const std::uint64_t* rows, long stride, std::uint64_t out[64]);

// Bit-layout rows of 64 consecutive cases over a span of words, copied row
// segment by row segment (sequential reads of the matrix), and turned into
// one word per node with transpose_bits. Loops that walk the words of one
// case block in ascending order read each row once.
class BitRowTile {
public:
    static constexpr long kWords = 32;

    // Loads the words first .. first + kWords - 1 (first = word rounded
    // down to a multiple of kWords) of the cases 64 * block .. 64 * block +
    // 63; cases past the last and words past the rows' end read 0. Nothing
    // happens when they are already loaded.
    void loadFor(const Samples& samples, long word, long block);
    // out[b] bit c = cell of node 64 * word + b in case 64 * block + c; the
    // word must lie in the loaded tile.
    void transpose(long word, std::uint64_t out[64]) const {
        transpose_bits(words_ + (word - first_), kWords, out);
    }

private:
    const Samples* source_ = nullptr;
    long first_ = -1, block_ = -1, cases_ = 0;
    std::uint64_t words_[64 * kWords];
};

// The columns of the nodes first .. first + width - 1 of a matrix, each one
// contiguous (its cells in case order), read row segment by row segment.
class ByteColumnTile {
public:
    static constexpr long kWidth = 64;

    // Loads the tile that holds `node` (first = node rounded down to a
    // multiple of kWidth); nothing happens when it is already loaded.
    void loadFor(const Samples& samples, long node);
    // The cells of `node`, which must lie in the loaded tile.
    const char* column(long node) const { return cells_.data() + (node - first_) * cases_; }

private:
    const Samples* source_ = nullptr;
    long first_ = -1;
    long cases_ = 0;
    std::vector<char> cells_;
};

#endif
