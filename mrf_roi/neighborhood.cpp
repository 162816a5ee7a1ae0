/*
 * Builds, for each node of a segmentation, the list of neighbouring nodes, either from the voxel
 * lattice or from a text file. Both routes first make a mask of the lattice that marks the node
 * voxels and ends the program on an id outside it, so later steps can index by voxel without
 * testing again. The file route parses every record, keeps only neighbours that are nodes, and
 * checks that the relation is symmetric before handing the lists over. Its core returns a status
 * and a message, which the wrappers turn into program exit.
 */
#include "neighborhood.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "dbnSamples.h"
#include "dbnThreads.h"
#include "trace.h"

const char* const NBHD_FILE_NAME = "nbhd_system.zelta";

// An index equal to C.size() means the RV, so loops over all nodes run up to and including that
// value.
int node_voxel_id(int i, int R, const std::vector<int>& C)
{
    return i < static_cast<int>(C.size()) ? C[i] : R;
}

namespace {

// '0' for every node voxel, '9' for every other voxel of the lattice.
std::vector<char> build_node_mask(int R, const std::vector<int>& C, long nVoxels)
{
    std::vector<char> mask(static_cast<size_t>(nVoxels), '9');
    for (size_t i = 0; i <= C.size(); i++) {
        int id = node_voxel_id(static_cast<int>(i), R, C);
        // The test stands before the write to the mask, which uses id - 1 as its index. Ids 1 to
        // nVoxels map to 0 to nVoxels - 1.
        if (id < 1 || id > nVoxels) {
            messages() << "Neighborhood system: voxel id " << id << " is outside 1.." << nVoxels
                       << std::endl;
            std::exit(1);
        }
        mask[id - 1] = '0';
    }
    return mask;
}

// The refusal of the file: false with `message` set.
bool refuse_nbhd_file(std::string& message, const std::string& why)
{
    message = std::string("Neighborhood file ") + NBHD_FILE_NAME + " " + why;
    return false;
}

// One whole number of the file, read as part of the record of voxel id
// `voxelId`; a file that ends or holds anything else is refused.
bool read_nbhd_number(std::istream& in, long voxelId, long& value, std::string& message)
{
    value = 0;
    if (in >> value) return true;
    // Running out of input sets the end-of-file state, while a stray letter sets only the failure
    // state; this tells the two messages apart.
    if (in.eof())
        return refuse_nbhd_file(message, "ends before the record of voxel " +
                                             std::to_string(voxelId) + " is complete");
    return refuse_nbhd_file(message,
                            "holds a value that is not a whole number in the record of voxel " +
                                std::to_string(voxelId));
}

// Whenever node a lists node b, node b must list node a; belief propagation
// looks up the sender's slot in the receiver's list.
bool check_nbhd_symmetry(const std::vector<std::vector<int>>& nbhd, const std::vector<int>& nodeOf,
                         int R, const std::vector<int>& C, std::string& message)
{
    // The lists hold pairs (0, voxel index), so the index sits at k = 1, 3, 5 and so on. Each kept
    // neighbour is a node, so nodeOf gives a valid node number here.
    std::vector<std::pair<int, int>> arcs;
    for (size_t a = 0; a < nbhd.size(); a++)
        for (size_t k = 1; k < nbhd[a].size(); k += 2)
            arcs.emplace_back(static_cast<int>(a), nodeOf[nbhd[a][k]]);
    // The sorted copy allows a binary search for each reverse arc, while arcs keeps node order, so
    // the first mismatch in that order is the one reported.
    std::vector<std::pair<int, int>> sorted = arcs;
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [a, b] : arcs) {
        // If node 0 lists node 1 but node 1 lists nothing, arcs is {(0, 1)} and the search for (1,
        // 0) fails. A node that lists itself finds its own arc, and repeated arcs do no harm.
        if (std::binary_search(sorted.begin(), sorted.end(), std::make_pair(b, a))) continue;
        int idA = node_voxel_id(a, R, C);
        int idB = node_voxel_id(b, R, C);
        return refuse_nbhd_file(message, "is not symmetric: voxel " + std::to_string(idA) +
                                             " lists voxel " + std::to_string(idB) + ", but voxel " +
                                             std::to_string(idB) + " does not list voxel " +
                                             std::to_string(idA));
    }
    return true;
}

// A missing file is reported on standard output, a refused one on
// standard error; status 1.
[[noreturn]] void end_with_nbhd_refusal(NbhdFileStatus status, const std::string& message)
{
    (status == NbhdFileStatus::Missing ? trace() : messages()) << message << std::endl;
    std::exit(1);
}

}  // namespace

namespace {

// Nodes per worker at the least when the lists are made or freed.
constexpr long kMinListsPerWorker = 4096;

}  // namespace

void release_nbhd_system(std::vector<std::vector<int>>& nbhd)
{
    // Each worker touches only the lists in its own index range; the outer vector is emptied after
    // the loop.
    parallel_for(
        static_cast<long>(nbhd.size()),
        [&](long first, long last, int) {
            for (long i = first; i < last; i++) nbhd[static_cast<size_t>(i)] = {};
        },
        kMinListsPerWorker);
    nbhd = {};
}

void create_nbhd_system_kclustering(std::vector<std::vector<int>>& nbhd, int R,
                                    const std::vector<int>& C, const std::vector<int>& xyz)
{
    nbhd.clear();
    long nVoxels = lattice_voxels(xyz);
    // The mask is made before the workers start, since it is the step that can end the program.
    std::vector<char> mask = build_node_mask(R, C, nVoxels);
    // every node voxel lies on the lattice (the mask checked it): the lists
    // are made independently of each other
    nbhd.resize(C.size() + 1);
    // The outer vector already has its final size, so workers fill separate elements and nothing
    // is reallocated under them.
    parallel_for(
        static_cast<long>(C.size()) + 1,
        [&](long first, long last, int) {
            for (long i = first; i < last; i++) {
                long voxel = node_voxel_id(static_cast<int>(i), R, C) - 1;
                voxel_get_neighbor_id(nbhd[static_cast<size_t>(i)], voxel, mask.data(), xyz, 2);
            }
        },
        kMinListsPerWorker);
}

NbhdFileStatus read_nbhd_system_file(std::vector<std::vector<int>>& nbhd, int R,
                                     const std::vector<int>& C, const std::vector<int>& xyz,
                                     std::string& message)
{
    // Clearing first, and filling a local set of lists that is moved out only at the end, keeps
    // nbhd empty on every refusal.
    nbhd.clear();
    message.clear();
    long nVoxels = lattice_voxels(xyz);
    int nNodes = static_cast<int>(C.size()) + 1;
    std::vector<char> mask = build_node_mask(R, C, nVoxels);

    std::ifstream in(NBHD_FILE_NAME);
    if (!in.is_open()) {
        message = "File nhbd_system.zelta not exist";
        return NbhdFileStatus::Missing;
    }

    // Each list goes to its node, whatever the order of C; the RV's is last.
    std::vector<int> nodeOf(static_cast<size_t>(nVoxels), -1);
    // This is the inverse of node_voxel_id. With C = {5, 9} and R = 7, entries 4, 8 and 6 become
    // 0, 1 and 2, and all others stay -1.
    for (int i = 0; i < nNodes; i++) nodeOf[node_voxel_id(i, R, C) - 1] = i;
    std::vector<std::vector<int>> lists(static_cast<size_t>(nNodes));

    std::vector<int> list;
    // Records carry no voxel id, only their position, so those of voxels that are not nodes must
    // be read too, and they are checked just as strictly.
    for (long p = 0; p < nVoxels; p++) {
        long count = 0;
        if (!read_nbhd_number(in, p + 1, count, message)) return NbhdFileStatus::Refused;
        // Without this test a negative count would skip the loop below and pass as an empty
        // record.
        if (count < 0) {
            refuse_nbhd_file(message, "gives a negative neighbour count for voxel " +
                                          std::to_string(p + 1));
            return NbhdFileStatus::Refused;
        }
        list.clear();
        for (long j = 0; j < count; j++) {
            long id = 0;
            if (!read_nbhd_number(in, p + 1, id, message)) return NbhdFileStatus::Refused;
            // The range test must precede the mask lookup, which uses id - 1 as its index.
            if (id < 1 || id > nVoxels) {
                refuse_nbhd_file(message, "names voxel " + std::to_string(id) +
                                              " in the record of voxel " + std::to_string(p + 1) +
                                              "; voxel ids run from 1 to " + std::to_string(nVoxels));
                return NbhdFileStatus::Refused;
            }
            // If voxel 9 is a node and voxel 6 is not, the record "2 6 9" gives the list {0, 8}.
            if (mask[id - 1] != '9') {
                list.push_back(0);
                list.push_back(static_cast<int>(id - 1));
            }
        }
        if (nodeOf[p] >= 0) lists[nodeOf[p]] = list;
    }
    // Symmetry can be tested only once all lists are in place, because a record may name a voxel
    // whose own record comes later.
    if (!check_nbhd_symmetry(lists, nodeOf, R, C, message)) return NbhdFileStatus::Refused;
    nbhd = std::move(lists);
    return NbhdFileStatus::Ok;
}

void create_nbhd_system_fromfile(std::vector<std::vector<int>>& nbhd, int R,
                                 const std::vector<int>& C, const std::vector<int>& xyz)
{
    long nVoxels = lattice_voxels(xyz);
    int nNodes = static_cast<int>(C.size()) + 1;
    trace_printf("Total %ld voxels, %d are used for clustering\n", nVoxels, nNodes);
    std::string message;
    NbhdFileStatus status = read_nbhd_system_file(nbhd, R, C, xyz, message);
    if (status != NbhdFileStatus::Ok) end_with_nbhd_refusal(status, message);
}

void check_nbhd_system_file(const std::vector<int>& xyz)
{
    std::vector<std::vector<int>> nbhd;
    std::string message;
    // A lone RV at voxel 1 with no candidates is enough to have every record parsed and
    // range-checked. The symmetry test then passes trivially, as voxel 1 can only list itself.
    NbhdFileStatus status = read_nbhd_system_file(nbhd, 1, {}, xyz, message);
    if (status != NbhdFileStatus::Ok) end_with_nbhd_refusal(status, message);
}
