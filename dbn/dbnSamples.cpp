// The sample matrix: sizing, cell, record and column access in both
// layouts, console output, and the matrices derived from another one.
#include "dbnSamples.h"
#include "dbnThreads.h"
#include "trace.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

// The matrix is held in one of two layouts: one character '0' + state per cell, or one bit per
// cell with each case's row rounded up to whole 64-bit words. setSize chooses the layout, and the
// readers hand out digit characters either way, so callers need not know which is in use. A write
// of any state other than 0 or 1 turns a bit matrix into bytes through unpack before it is stored.
// The subset functions size the destination first, then copy rows. Packing and unpacking map cell
// k to byte k of a word, which holds only in little-endian order.
static_assert(std::endian::native == std::endian::little,
              "the bit layout reads eight cells as one little-endian word");

namespace {

// The digits '0' and '1' are 48 and 49, so bit 0 of the character is the state itself. In the
// product with kGather the 64 partial bits all land on different positions, so no carry can
// disturb the top byte.
constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;  // bit 0 of every byte
// (x & kLowBits) * kGather >> 56 has bit k = bit 0 of byte k of x.
constexpr std::uint64_t kGather = 0x0102040810204080ULL;

// A freshly sized cell array holds state 0 everywhere, so a cell that is
// never written still decodes to a valid state. The first writes of a large
// matrix map its pages; they are spread over the threads instead of falling
// on the caller alone (see touch_pages_on_threads).
char* newCells(long nNodes, long nCases) {
    long n = nNodes * nCases;
    // An empty matrix has no array at all; the null pointer is still fine for delete[].
    if (n <= 0) return nullptr;
    char* cells = new char[n];
    touch_pages_on_threads(cells, static_cast<size_t>(n), '0');
    return cells;
}

// Zero words mean state 0 in every cell, matching the '0' fill of the byte layout, and they leave
// the unused bits at the end of each row at 0.
std::uint64_t* newBitRows(long rowWords, long nCases) {
    long n = rowWords * nCases;
    if (n <= 0) return nullptr;
    auto* rows = new std::uint64_t[static_cast<size_t>(n)];
    touch_pages_on_threads(rows, static_cast<size_t>(n) * sizeof(std::uint64_t));  // zeros
    return rows;
}

// The eight digit cells of every byte value, bit k giving cell k.
const std::array<std::uint64_t, 256>& digitsOfByte() {
    // Built once, on the first call. Byte value 5 (bits 0 and 2 set) gives the characters
    // "10100000" in memory, since the lowest byte of the word comes first.
    static const std::array<std::uint64_t, 256> table = [] {
        std::array<std::uint64_t, 256> t{};
        for (unsigned v = 0; v < 256; ++v) {
            std::uint64_t cells = 0;
            for (int k = 0; k < 8; ++k) cells |= static_cast<std::uint64_t>('0' + ((v >> k) & 1U)) << (8 * k);
            t[v] = cells;
        }
        return t;
    }();
    return table;
}

// Guards the packing, which keeps only bit 0 of a character: without this test '2' would be stored
// as state 0 and '3' as state 1.
bool twoStateCells(const char* cells, long count) {
    for (long k = 0; k < count; ++k)
        if (cells[k] != '0' && cells[k] != '1') return false;
    return true;
}

}  // namespace

// Needs rowWords of at least count / 64 rounded up. With count = 70 and rowWords = 2, word 0 is
// built from eight groups of eight cells, then cells 64 to 69 go to bits 0 to 5 of word 1.
void pack_bit_row(std::uint64_t* row, const unsigned char* cells, long count, long rowWords) {
    const long full = count / 64;
    for (long w = 0; w < full; ++w) {
        std::uint64_t word = 0;
        for (int g = 0; g < 8; ++g) {
            std::uint64_t x;
            // Copying the eight bytes lets cells start at any address, with no alignment needed.
            std::memcpy(&x, cells + w * 64 + g * 8, 8);
            word |= (((x & kLowBits) * kGather) >> 56) << (8 * g);
        }
        row[w] = word;
    }
    // The remaining cells are only OR-ed in, so old bits of a reused row must be cleared first;
    // this also zeroes the bits past the last cell.
    for (long w = full; w < rowWords; ++w) row[w] = 0;
    for (long v = full * 64; v < count; ++v)
        row[v >> 6] |= static_cast<std::uint64_t>(cells[v] & 1U) << (v & 63);
}

Samples::Samples()
    : nNodes(0), nCases(0), xSiz(0), ySiz(0), zSiz(0), data(nullptr), bits(nullptr), rowWords(0),
      layout(CellLayout::Bytes) {}

// Delegating to the default constructor first sets both pointers to null, which setSize needs
// because it deletes the old arrays.
Samples::Samples(long nNodes, long nCases) : Samples() { setSize(nNodes, nCases); }

Samples::~Samples() {
    delete[] data;
    delete[] bits;
}

// Discards all earlier contents: the cells return to state 0, every node size to 2, the ids and
// the order to 0, 1, 2, ..., and the lattice sizes and geometry to their defaults. Callers that
// want other values must set them afterwards. Negative sizes count as 0.
void Samples::setSize(long nNodes, long nCases, CellLayout layout) {
    if (nNodes < 0) nNodes = 0;
    if (nCases < 0) nCases = 0;
    this->nNodes = nNodes;
    this->nCases = nCases;
    auto identity = [](long i) { return static_cast<int>(i); };
    fill_on_threads(nodeIds, static_cast<size_t>(nNodes), identity);
    assign_on_threads(ns, static_cast<size_t>(nNodes), 2);
    fill_on_threads(nodeOrder, static_cast<size_t>(nNodes), identity);
    xSiz = ySiz = zSiz = 0;
    geometry = ImageGeometry{};
    delete[] data;
    data = nullptr;
    delete[] bits;
    bits = nullptr;
    this->layout = layout;
    // Rounded up to whole words: 64 nodes take one word per case, 65 take two.
    rowWords = layout == CellLayout::Bits ? (nNodes + 63) / 64 : 0;
    if (layout == CellLayout::Bits)
        bits = newBitRows(rowWords, nCases);
    else
        data = newCells(nNodes, nCases);
}

// Decodes every row while layout and bits still describe the packed form, because getCells reads
// through them; only then are the bits freed and the layout switched. Pointers into the bit rows
// are invalid afterwards.
void Samples::unpack() {
    if (layout != CellLayout::Bits) return;
    char* cells = newCells(nNodes, nCases);
    for (long i = 0; i < nCases; ++i) getCells(cells + i * nNodes, i, 0, nNodes);
    delete[] bits;
    bits = nullptr;
    rowWords = 0;
    data = cells;
    layout = CellLayout::Bytes;
}

// For 70 nodes and 10 cases the bit layout takes 2 * 10 * 8 = 160 bytes, the byte layout 700.
long Samples::cellBytes() const {
    return layout == CellLayout::Bits ? rowWords * nCases * static_cast<long>(sizeof(std::uint64_t))
                                      : nNodes * nCases;
}

// The indices are not checked here, so the caller must keep them in range. Node 70 is bit 6 of
// word 1 in its row. Nodes of one case share words, so in the bit layout two threads must not
// write neighbouring nodes of the same case at once.
void Samples::setPoint(char value, long node, long sample) {
    if (layout == CellLayout::Bits) {
        std::uint64_t& word = bits[sample * rowWords + (node >> 6)];
        const std::uint64_t bit = std::uint64_t{1} << (node & 63);
        if (value == '0') {
            word &= ~bit;
            return;
        }
        if (value == '1') {
            word |= bit;
            return;
        }
        // The value does not fit in one bit, so the whole matrix changes layout, and the write
        // below then goes to the new byte array.
        unpack();
    }
    data[sample * nNodes + node] = value;
}

void Samples::getCells(char* out, long sample, long first, long count) const {
    if (count <= 0) return;
    if (layout != CellLayout::Bits) {
        std::memcpy(out, data + sample * nNodes + first, static_cast<size_t>(count));
        return;
    }
    const std::uint64_t* row = bits + sample * rowWords;
    // For first = 5 and count = 20, cells 5 to 7 are read singly, 8 to 23 as two table entries,
    // and 24 singly.
    long v = first;
    const long end = first + count;
    // cell by cell up to a byte boundary, then eight cells per table entry
    for (; v < end && (v & 7) != 0; ++v) *out++ = static_cast<char>('0' + ((row[v >> 6] >> (v & 63)) & 1U));
    const auto& table = digitsOfByte();
    for (; v + 8 <= end; v += 8, out += 8) {
        // v is a multiple of 8 here, so the shift is at most 56 and the eight bits never straddle
        // two words.
        const unsigned byte = static_cast<unsigned>((row[v >> 6] >> (v & 63)) & 0xFFU);
        std::memcpy(out, &table[byte], 8);
    }
    for (; v < end; ++v) *out++ = static_cast<char>('0' + ((row[v >> 6] >> (v & 63)) & 1U));
}

// The result points into the matrix itself in the byte layout and into scratch in the bit layout.
// It holds only until scratch is changed or the matrix is resized, cleared or unpacked.
const char* Samples::rowCells(long sample, std::vector<char>& scratch) const {
    if (layout != CellLayout::Bits) return data + sample * nNodes;
    scratch.resize(static_cast<size_t>(nNodes));
    getCells(scratch.data(), sample, 0, nNodes);
    return scratch.data();
}

void Samples::getSize(long& nNodes, long& nCases) {
    nNodes = this->nNodes;
    nCases = this->nCases;
}

void Samples::clear() {
    delete[] data;
    data = nullptr;
    delete[] bits;
    bits = nullptr;
    rowWords = 0;
    layout = CellLayout::Bytes;
    nNodes = nCases = 0;
    xSiz = ySiz = zSiz = 0;
    geometry = ImageGeometry{};
    nodeIds.clear();
    ns.clear();
    nodeOrder.clear();
}

void Samples::getOneSamp(char* out, long sample) {
    if (sample < 0 || sample >= nCases) {
        message_printf("Samples::getOneSamp sample index out of bound");
        return;
    }
    getCells(out, sample, 0, nNodes);
}

void Samples::setOneSamp(char* in, long sample) {
    if (sample < 0 || sample >= nCases) {
        message_printf("Samples::setOneSamp sample index out of bound");
        return;
    }
    // Without nodes the array pointer is null, so the copy is not reached.
    if (nNodes <= 0) return;
    if (layout == CellLayout::Bits) {
        if (twoStateCells(in, nNodes)) {
            pack_bit_row(bits + sample * rowWords, reinterpret_cast<const unsigned char*>(in), nNodes, rowWords);
            return;
        }
        unpack();
    }
    std::memcpy(data + sample * nNodes, in, static_cast<size_t>(nNodes));
}

void Samples::getOneNode(char* out, long node) {
    if (node < 0 || node >= nNodes) {
        message_printf("Samples::getOneNode: out of bound");
        return;
    }
    if (layout == CellLayout::Bits) {
        // A node keeps the same word offset and bit in every row, so stepping by rowWords walks
        // down its column.
        const std::uint64_t* word = bits + (node >> 6);
        const int shift = static_cast<int>(node & 63);
        for (long i = 0; i < nCases; ++i)
            out[i] = static_cast<char>('0' + ((word[i * rowWords] >> shift) & 1U));
        return;
    }
    for (long i = 0; i < nCases; ++i) out[i] = data[i * nNodes + node];
}

void Samples::setOneNode(char* in, long node) {
    if (node < 0 || node >= nNodes) {
        message_printf("Samples::setOneNode: out of bound");
        return;
    }
    if (layout == CellLayout::Bits) {
        // The whole column is tested before the first bit is written, so the matrix is either
        // updated in bits throughout or unpacked and written as bytes.
        if (twoStateCells(in, nCases)) {
            std::uint64_t* word = bits + (node >> 6);
            const std::uint64_t bit = std::uint64_t{1} << (node & 63);
            for (long i = 0; i < nCases; ++i) {
                std::uint64_t& w = word[i * rowWords];
                w = in[i] == '1' ? w | bit : w & ~bit;
            }
            return;
        }
        unpack();
    }
    for (long i = 0; i < nCases; ++i) data[i * nNodes + node] = in[i];
}

// Number of joint configurations of all nodes: prod_j ns[j] (1 without nodes).
void Samples::getConfLength(long& len) {
    len = 1;
    for (int s : ns) len *= s;
}

// Needs one size per node; a list of another length ends the program.
void Samples::setNs(std::vector<int> ns) {
    if (static_cast<long>(ns.size()) != nNodes) {
        message_printf("Samples::setNs error");
        std::exit(1);
    }
    this->ns = ns;
}

void Samples::getNs(std::vector<int>& out) {
    out.clear();
    out.insert(out.end(), ns.begin(), ns.end());
}

void Samples::setNodeOrder(std::vector<int> order) {
    if (static_cast<long>(order.size()) != nNodes) {
        message_printf("Samples::setNodeOrder error");
        std::exit(1);
    }
    nodeOrder = order;
}

void Samples::getNodeOrder(std::vector<int>& out) {
    out.clear();
    out.insert(out.end(), nodeOrder.begin(), nodeOrder.end());
}

void Samples::setNatureNodeOrder() {
    nodeOrder.clear();
    for (long i = 0; i < nNodes; ++i) nodeOrder.push_back(static_cast<int>(i));
}

void Samples::setXYZSiz(std::vector<int> xyz) {
    if (xyz.size() < 3) return;  // a lattice needs all three sizes
    xSiz = xyz[0];
    ySiz = xyz[1];
    zSiz = xyz[2];
}

void Samples::getXYZSiz(std::vector<int>& out) {
    out.clear();
    out.push_back(xSiz);
    out.push_back(ySiz);
    out.push_back(zSiz);
}

// Cells are printed as their character codes (48 for state 0).
void Samples::display() {
    for (long i = 0; i < nCases; ++i) {
        for (long j = 0; j < nNodes; ++j) trace_printf("%d ", cell(j, i));
        trace_printf("\n");
    }
}

void Samples::displayOneRecord(long sample) {
    if (sample < 0 || sample >= nCases) {
        message_printf("Samples::displayOneRecord, error - out of bound\n");
        return;
    }
    for (long j = 0; j < nNodes; ++j) trace_printf("%d ", cell(j, sample));
    trace_printf("\n");
}

void Samples::view() {
    trace_printf("Dataset Info\n");
    trace_printf("ns\n");
    for (long j = 0; j < nNodes; ++j) trace_printf("%d, %d\n", nodeIds[j], ns[j]);
    trace_printf("node order\n");
    for (int n : nodeOrder) trace_printf("%d ", n);
    trace_printf("\n");
    trace_printf("%ld cases, %ld nodes, (X,Y,Z)=(%d, %d, %d)\n", nCases, nNodes, xSiz, ySiz,
                 zSiz);
}

// Column k of dst is column nodes[k] of src; dst keeps src's geometry (not
// its lattice sizes). A node outside src is reported
// and its column keeps state 0.
void subset_node(Samples& dst, Samples& src, std::vector<int> nodes, CellLayout layout) {
    long n = static_cast<long>(nodes.size());
    // Sizing dst frees its cells before src is read, so the two must be different matrices. A node
    // listed twice simply gives two equal columns.
    dst.setSize(n, src.nCases, layout);
    dst.geometry = src.geometry;
    for (long k = 0; k < n; ++k) {
        if (nodes[k] < 0 || nodes[k] >= src.nNodes) {
            message_printf("subset_node: node %d out of bound\n", nodes[k]);
            continue;
        }
        dst.ns[k] = src.ns[nodes[k]];
    }
    if (n == 0) return;
    // A bit-layout source row is read as digits first when many of its
    // nodes are taken, else cell by cell; a bit-layout destination row is
    // gathered as digits, then packed.
    const bool wholeRows = !src.packed() || n * 8 >= src.nNodes;
    std::vector<char> fromRow;
    // Entries of nodes outside src are never written, so they keep this '0' in every row.
    std::vector<char> toRow(dst.packed() ? static_cast<size_t>(n) : 0, '0');
    for (long i = 0; i < src.nCases; ++i) {
        // The layout of dst is looked up again for each row: setOneSamp unpacks dst when a row
        // holds a state above 1, and the later rows then go straight into its byte cells.
        char* to = dst.packed() ? toRow.data() : dst.data + i * n;
        if (wholeRows) {
            const char* from = src.rowCells(i, fromRow);
            for (long k = 0; k < n; ++k)
                if (nodes[k] >= 0 && nodes[k] < src.nNodes) to[k] = from[nodes[k]];
        } else {
            for (long k = 0; k < n; ++k)
                if (nodes[k] >= 0 && nodes[k] < src.nNodes) to[k] = src.cell(nodes[k], i);
        }
        if (dst.packed()) dst.setOneSamp(toRow.data(), i);
    }
}

// Record k of dst is record samples[k] of src; a case index outside src is
// reported and that record keeps state 0.
void subset_samp(Samples& dst, Samples& src, std::vector<int> samples) {
    // Taking src's layout gives both matrices the same row width, so packed rows can be copied
    // word by word. The sizes and geometry are copied after this call because it resets them.
    dst.setSize(src.nNodes, static_cast<long>(samples.size()), src.layout);
    std::vector<int> xyz;
    src.getXYZSiz(xyz);
    dst.setXYZSiz(xyz);
    dst.geometry = src.geometry;
    dst.ns = src.ns;
    std::vector<char> record(static_cast<size_t>(src.nNodes));
    for (size_t k = 0; k < samples.size(); ++k) {
        if (samples[k] < 0 || samples[k] >= src.nCases) {
            src.getOneSamp(record.data(), samples[k]);  // reports the bad index
            continue;
        }
        if (src.packed()) {
            // A source without nodes has no bit rows to copy from.
            if (src.rowWords > 0)
                std::memcpy(dst.bitRow(static_cast<long>(k)), src.bitRow(samples[k]),
                            static_cast<size_t>(src.rowWords) * sizeof(std::uint64_t));
            continue;
        }
        src.getOneSamp(record.data(), samples[k]);
        dst.setOneSamp(record.data(), static_cast<long>(k));
    }
}

// Record j of dst is column j of src.
void sample_transpose(Samples& dst, Samples& src) {
    // The sizes swap: 3 nodes with 5 cases become 5 nodes with 3 cases. Each column read from src
    // therefore has exactly the length of one record of dst.
    dst.setSize(src.nCases, src.nNodes);
    std::vector<char> column(static_cast<size_t>(src.nCases));
    for (long j = 0; j < src.nNodes; ++j) {
        src.getOneNode(column.data(), j);
        dst.setOneSamp(column.data(), j);
    }
}
