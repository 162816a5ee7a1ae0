// The discrete sample matrix: one row per case (subject), one column per
// node (voxel, then the function variable). Cells hold state digits '0'+s.
//
// Two layouts hold the cells. Bytes: one char per cell, data[sample *
// nNodes + node], any state. Bits: cells of state 0 and 1 only, one bit
// each; the row of case i is the rowWords words at bits + i * rowWords, the
// cell of node v bit v % 64 of word v / 64, the bits past the last node 0.
// The study loader fills the bit layout (a loaded study is two-state);
// matrices built in memory use bytes. Every accessor reads and writes both
// alike; writing a state other than 0 or 1 into the bit layout turns the
// matrix into bytes first. The bit layout's rows are whole words, so whole
// rows may be written from several threads at once; cells of one row may
// not.
#ifndef DBN_SAMPLES_H
#define DBN_SAMPLES_H

#include <cstdint>
#include <vector>

#include "imageGeometry.h"

enum class CellLayout { Bytes, Bits };

// The voxels of a lattice of sizes xyz = {X, Y, Z}: X * Y * Z, 0 when xyz
// holds fewer than three sizes or one below 1.
inline long lattice_voxels(const std::vector<int>& xyz) {
    if (xyz.size() < 3 || xyz[0] < 1 || xyz[1] < 1 || xyz[2] < 1) return 0;
    return static_cast<long>(xyz[0]) * xyz[1] * xyz[2];
}

class Samples {
public:
    long nNodes;
    long nCases;
    int xSiz, ySiz, zSiz;
    char* data;              // Bytes: the cells (null in Bits or without cells)
    std::uint64_t* bits;     // Bits: the rows (null in Bytes or without cells)
    long rowWords;           // Bits: words per row, (nNodes + 63) / 64
    CellLayout layout;
    std::vector<int> nodeIds;
    std::vector<int> ns;
    std::vector<int> nodeOrder;
    // Where the voxels lie in the world: the first loaded image's header
    // fields, kept by subset_node and subset_samp, reset by setSize and
    // clear. Result images are written with it.
    ImageGeometry geometry;

    Samples();
    Samples(long nNodes, long nCases);
    ~Samples();
    Samples(const Samples&) = delete;
    Samples& operator=(const Samples&) = delete;

    // Every cell in state 0, in the layout asked for.
    void setSize(long nNodes, long nCases, CellLayout layout = CellLayout::Bytes);
    void getSize(long& nNodes, long& nCases);
    void clear();
    bool packed() const { return layout == CellLayout::Bits; }
    // Turns a bit-layout matrix into bytes (nothing happens to a byte one).
    void unpack();
    // Bytes the cells take.
    long cellBytes() const;

    // cell (node, sample); unchecked
    char cell(long node, long sample) const {
        if (layout == CellLayout::Bits)
            return static_cast<char>('0' + ((bits[sample * rowWords + (node >> 6)] >> (node & 63)) & 1U));
        return data[sample * nNodes + node];
    }
    const std::uint64_t* bitRow(long sample) const { return bits + sample * rowWords; }
    std::uint64_t* bitRow(long sample) { return bits + sample * rowWords; }
    void getPoint(char& value, long node, long sample) { value = cell(node, sample); }
    void setPoint(char value, long node, long sample);
    // Cells first .. first + count - 1 of a case (unchecked).
    void getCells(char* out, long sample, long first, long count) const;
    // The nNodes cells of a case: in the matrix (bytes) or written into
    // `scratch` (bits), valid until the next call with the same scratch.
    const char* rowCells(long sample, std::vector<char>& scratch) const;

    void getOneSamp(char* out, long sample);
    void setOneSamp(char* in, long sample);
    void getOneNode(char* out, long node);
    void setOneNode(char* in, long node);

    void getConfLength(long& len);
    void setNs(std::vector<int> ns);
    void getNs(std::vector<int>& out);
    void setNodeOrder(std::vector<int> order);
    void getNodeOrder(std::vector<int>& out);
    void setNatureNodeOrder();
    void setXYZSiz(std::vector<int> xyz);
    void getXYZSiz(std::vector<int>& out);
    // The voxels of the lattice, xSiz * ySiz * zSiz: also the node of the
    // function variable in a loaded study.
    long latticeVoxels() const { return static_cast<long>(xSiz) * ySiz * zSiz; }

    void display();
    void displayOneRecord(long sample);
    void view();

    // study loading
    void readFilelistNifti(const char* listName);
    void readFilelistSubsetNifti(const char* listName, std::vector<int> subset);

    // distributions and screening
    void getDistribution(std::vector<double>& counts, std::vector<int> nodes);
    void getDistribution(std::vector<double>& counts);
    void pre_threshold(std::vector<int>& selected, int type, double th);
    void permute_fv();

    // ROI state extraction and export
    void create_roi(std::vector<int> labels, int nRoi, int method);
    double voting(long sample, std::vector<int> voxels);
    void write(const char* fileName, int format);

    void test();
};

// Column k of dst is column nodes[k] of src, in the layout asked for (a
// node in a state other than 0 and 1 makes a bit-layout dst bytes).
void subset_node(Samples& dst, Samples& src, std::vector<int> nodes,
                 CellLayout layout = CellLayout::Bytes);
// Record k of dst is record samples[k] of src, in src's layout.
void subset_samp(Samples& dst, Samples& src, std::vector<int> samples);
void sample_transpose(Samples& dst, Samples& src);
// Bit layout: count cells of state 0 and 1 from node 0 on, packed into
// `row` (whose bits past them are cleared); a cell's state is the low bit of
// its byte in `cells` (values 0 and 1, or the digits '0' and '1').
void pack_bit_row(std::uint64_t* row, const unsigned char* cells, long count, long rowWords);

// Ten-neighbour lattice system: 8 in-plane neighbours and z-1, z+1.
void voxel_get_neighbor_id(std::vector<int>& neighbours, long voxel, const char* mask,
                           std::vector<int> xyz, int order);
void voxel_get_neighbor(std::vector<char>& states, long voxel, const char* row,
                        std::vector<int> xyz, int order);

#endif
