#include "neighborhood.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>

#include "cformat.h"
#include "dbnSamples.h"

const char* const NBHD_FILE_NAME = "nbhd_system.zelta";

namespace {

long lattice_voxels(const std::vector<int>& xyz)
{
    if (xyz.size() < 3) return 0;
    return static_cast<long>(xyz[0]) * xyz[1] * xyz[2];
}

// 1-based voxel id of node i: C[i] for a candidate, R for the last node.
int node_voxel_id(int i, int R, const std::vector<int>& C)
{
    return i < static_cast<int>(C.size()) ? C[i] : R;
}

// '0' for every node voxel, '9' for every other voxel of the lattice.
std::vector<char> build_node_mask(int R, const std::vector<int>& C, long nVoxels)
{
    std::vector<char> mask(static_cast<size_t>(nVoxels), '9');
    for (size_t i = 0; i <= C.size(); i++) {
        int id = node_voxel_id(static_cast<int>(i), R, C);
        if (id < 1 || id > nVoxels) {
            std::cerr << "Neighborhood system: voxel id " << id << " is outside 1.." << nVoxels
                      << std::endl;
            std::exit(1);
        }
        mask[id - 1] = '0';
    }
    return mask;
}

[[noreturn]] void refuse_nbhd_file(const std::string& why)
{
    std::cerr << "Neighborhood file " << NBHD_FILE_NAME << " " << why << std::endl;
    std::exit(1);
}

// One whole number of the file, read as part of the record of voxel id
// `voxelId`; a file that ends or holds anything else is refused.
long read_nbhd_number(std::istream& in, long voxelId)
{
    long value = 0;
    if (!(in >> value)) {
        if (in.eof())
            refuse_nbhd_file("ends before the record of voxel " + std::to_string(voxelId) +
                             " is complete");
        refuse_nbhd_file("holds a value that is not a whole number in the record of voxel " +
                         std::to_string(voxelId));
    }
    return value;
}

// Whenever node a lists node b, node b must list node a; belief propagation
// looks up the sender's slot in the receiver's list.
void check_nbhd_symmetry(const std::vector<std::vector<int>>& nbhd, const std::vector<int>& nodeOf,
                         int R, const std::vector<int>& C)
{
    std::vector<std::pair<int, int>> arcs;
    for (size_t a = 0; a < nbhd.size(); a++)
        for (size_t k = 1; k < nbhd[a].size(); k += 2)
            arcs.emplace_back(static_cast<int>(a), nodeOf[nbhd[a][k]]);
    std::vector<std::pair<int, int>> sorted = arcs;
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [a, b] : arcs) {
        if (std::binary_search(sorted.begin(), sorted.end(), std::make_pair(b, a))) continue;
        int idA = node_voxel_id(a, R, C);
        int idB = node_voxel_id(b, R, C);
        refuse_nbhd_file("is not symmetric: voxel " + std::to_string(idA) + " lists voxel " +
                         std::to_string(idB) + ", but voxel " + std::to_string(idB) +
                         " does not list voxel " + std::to_string(idA));
    }
}

}  // namespace

void create_nbhd_system_kclustering(std::vector<std::vector<int>>& nbhd, int R,
                                    const std::vector<int>& C, const std::vector<int>& xyz)
{
    nbhd.clear();
    long nVoxels = lattice_voxels(xyz);
    std::vector<char> mask = build_node_mask(R, C, nVoxels);
    std::vector<int> neighbours;
    for (size_t i = 0; i <= C.size(); i++) {
        long voxel = node_voxel_id(static_cast<int>(i), R, C) - 1;
        voxel_get_neighbor_id(neighbours, voxel, mask.data(), xyz, 2);
        nbhd.push_back(neighbours);
    }
}

void create_nbhd_system_fromfile(std::vector<std::vector<int>>& nbhd, int R,
                                 const std::vector<int>& C, const std::vector<int>& xyz)
{
    nbhd.clear();
    long nVoxels = lattice_voxels(xyz);
    int nNodes = static_cast<int>(C.size()) + 1;
    std::cout << cformat("Total %ld voxels, %d are used for clustering\n", nVoxels, nNodes);
    std::vector<char> mask = build_node_mask(R, C, nVoxels);

    std::ifstream in(NBHD_FILE_NAME);
    if (!in.is_open()) {
        std::cout << "File nhbd_system.zelta not exist" << std::endl;
        std::exit(1);
    }

    // Each list goes to its node, whatever the order of C; the RV's is last.
    std::vector<int> nodeOf(static_cast<size_t>(nVoxels), -1);
    for (int i = 0; i < nNodes; i++) nodeOf[node_voxel_id(i, R, C) - 1] = i;
    nbhd.assign(static_cast<size_t>(nNodes), std::vector<int>());

    std::vector<int> list;
    for (long p = 0; p < nVoxels; p++) {
        long count = read_nbhd_number(in, p + 1);
        if (count < 0)
            refuse_nbhd_file("gives a negative neighbour count for voxel " + std::to_string(p + 1));
        list.clear();
        for (long j = 0; j < count; j++) {
            long id = read_nbhd_number(in, p + 1);
            if (id < 1 || id > nVoxels)
                refuse_nbhd_file("names voxel " + std::to_string(id) + " in the record of voxel " +
                                 std::to_string(p + 1) + "; voxel ids run from 1 to " +
                                 std::to_string(nVoxels));
            if (mask[id - 1] != '9') {
                list.push_back(0);
                list.push_back(static_cast<int>(id - 1));
            }
        }
        if (nodeOf[p] >= 0) nbhd[nodeOf[p]] = list;
    }
    check_nbhd_symmetry(nbhd, nodeOf, R, C);
}
