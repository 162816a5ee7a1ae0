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
    // are left out. Spread over thread_count() threads.
    void build(const Samples& samples, const std::vector<int>& nodes);

    long words() const { return words_; }
    long cases() const { return cases_; }
    // Column index of `node`, or -1 when it was not packed.
    long indexOf(long node) const {
        return node >= 0 && node < static_cast<long>(index_.size()) ? index_[static_cast<size_t>(node)] : -1;
    }
    const std::uint64_t* column(long k) const { return bits_.get() + k * words_; }
    bool twoState(long k) const { return twoState_[static_cast<size_t>(k)] != 0; }

private:
    void buildFromBitRows(const Samples& samples, const std::vector<int>& nodes);

    long words_ = 0;
    long cases_ = 0;
    std::vector<int> index_;  // per matrix node: its column, or -1
    std::unique_ptr<std::uint64_t[]> bits_;
    std::vector<unsigned char> twoState_;
};

// Ones of a packed column over `words` words, and its ones under a case
// mask (popcounts).
long countOnes(const std::uint64_t* bits, long words);
long countOnesUnder(const std::uint64_t* bits, const std::uint64_t* mask, long words);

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
