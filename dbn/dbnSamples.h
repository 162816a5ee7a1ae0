// The discrete sample matrix: one row per case (subject), one column per
// node (voxel, then the function variable). Cells hold state digits '0'+s.
#ifndef DBN_SAMPLES_H
#define DBN_SAMPLES_H

#include <vector>

#include "imageGeometry.h"

class Samples {
public:
    long nNodes;
    long nCases;
    int xSiz, ySiz, zSiz;
    char* data;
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

    void setSize(long nNodes, long nCases);
    void getSize(long& nNodes, long& nCases);
    void clear();

    // cell (node, sample) = data[sample * nNodes + node]; unchecked
    void getPoint(char& value, long node, long sample) { value = data[sample * nNodes + node]; }
    void setPoint(char value, long node, long sample) { data[sample * nNodes + node] = value; }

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

void subset_node(Samples& dst, Samples& src, std::vector<int> nodes);
void subset_samp(Samples& dst, Samples& src, std::vector<int> samples);
void sample_transpose(Samples& dst, Samples& src);

// Ten-neighbour lattice system: 8 in-plane neighbours and z-1, z+1.
void voxel_get_neighbor_id(std::vector<int>& neighbours, long voxel, const char* mask,
                           std::vector<int> xyz, int order);
void voxel_get_neighbor(std::vector<char>& states, long voxel, const char* row,
                        std::vector<int> xyz, int order);

#endif
