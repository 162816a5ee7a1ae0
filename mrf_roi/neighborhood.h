// Neighbourhood systems of one segmentation round: which nodes (the
// candidate voxels and the representative voxel) exchange messages in
// loopy belief propagation.
//
// Node numbering: for candidate ids C (n of them, 1-based) and the
// representative voxel id R there are n + 1 nodes; node i < n is voxel C[i]
// and node n is R. nbhd[i] is node i's neighbour list: a flat vector of
// pairs (0, 0-based voxel index of a neighbour). Only nodes appear as
// neighbours, and the relation is symmetric among the nodes.
#ifndef MRF_NEIGHBORHOOD_H
#define MRF_NEIGHBORHOOD_H

#include <string>
#include <vector>

// Name of the neighbourhood file read when the settings ask for it.
extern const char* const NBHD_FILE_NAME;

// Empties nbhd, its lists freed on several threads (in the blocks that
// create_nbhd_system_kclustering fills them in).
void release_nbhd_system(std::vector<std::vector<int>>& nbhd);

// 1-based voxel id of node i of a segmentation of the candidates C and the
// RV R: C[i] for a candidate, R for the last node.
int node_voxel_id(int i, int R, const std::vector<int>& C);

// Second-order voxel lattice (eight in-plane neighbours, one below and one
// above in z), restricted to the nodes. xyz: the lattice size.
void create_nbhd_system_kclustering(std::vector<std::vector<int>>& nbhd, int R,
                                    const std::vector<int>& C, const std::vector<int>& xyz);

// Neighbour lists read from "nbhd_system.zelta": one record per voxel of the
// lattice in voxel order, a count c followed by c 1-based voxel ids.
// Neighbours that are not nodes are dropped; repeats are kept. A missing
// file, a file that ends early or holds something other than a count and
// ids, an id outside 1..X*Y*Z, and a relation that is not symmetric among
// the nodes each end the program with a message and status 1.
void create_nbhd_system_fromfile(std::vector<std::vector<int>>& nbhd, int R,
                                 const std::vector<int>& C, const std::vector<int>& xyz);

enum class NbhdFileStatus { Ok, Missing, Refused };

// The checked core of create_nbhd_system_fromfile: the same lists, but a
// missing file (Missing: `message` is the line the reader writes to
// standard output) or a refused one (Refused: the line it writes to
// standard error) returns instead of ending the program; `nbhd` is then
// empty. Prints nothing.
NbhdFileStatus read_nbhd_system_file(std::vector<std::vector<int>>& nbhd, int R,
                                     const std::vector<int>& C, const std::vector<int>& xyz,
                                     std::string& message);

// Checks "nbhd_system.zelta" for a lattice of size xyz before an analysis
// starts: the file must exist and hold one well-formed record per voxel
// with ids inside the lattice. Ends the program as
// create_nbhd_system_fromfile does otherwise. (Whether the relation is
// symmetric among the nodes is known only once the nodes are.)
void check_nbhd_system_file(const std::vector<int>& xyz);

#endif
