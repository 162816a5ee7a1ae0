// The ten-neighbour lattice system: the eight in-plane neighbours of
// (x, y, z) and the two through-plane ones (x, y, z-1), (x, y, z+1).

#include "dbnExtra.h"
#include "dbnSamples.h"
#include "trace.h"

namespace {

const int kOutside = -1;

struct Candidates {
    int below;     // (x, y, z-1)
    int above;     // (x, y, z+1)
    int plane[8];  // (x-1,y-1) (x-1,y) (x-1,y+1) (x,y-1) (x,y+1) (x+1,y-1) (x+1,y) (x+1,y+1)
};

// Index of (x, y, z) = x + X*(y + Y*z) (the configuration index over the
// sizes X, Y, Z, written out so that no vector is built per candidate), or
// kOutside off the lattice.
int latticeIndex(int x, int y, int z, const std::vector<int>& xyz) {
    if (x < 0 || x >= xyz[0] || y < 0 || y >= xyz[1] || z < 0 || z >= xyz[2]) return kOutside;
    return x + xyz[0] * (y + xyz[1] * z);
}

bool onLattice(long voxel, const std::vector<int>& xyz) {
    return voxel >= 0 && voxel < lattice_voxels(xyz);
}

Candidates candidatesOf(long voxel, const std::vector<int>& xyz) {
    std::vector<int> c;
    ind2conf(c, voxel, xyz);
    int x = c[0], y = c[1], z = c[2];
    Candidates k;
    k.below = latticeIndex(x, y, z - 1, xyz);
    k.above = latticeIndex(x, y, z + 1, xyz);
    int p = 0;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            if (dx != 0 || dy != 0) k.plane[p++] = latticeIndex(x + dx, y + dy, z, xyz);
    return k;
}

}  // namespace

// Pairs (0, u) for the neighbours u inside the lattice and not masked ('9'),
// in the order z-1, the eight in-plane positions, z+1. A voxel off the
// lattice has no neighbours.
void voxel_get_neighbor_id(std::vector<int>& neighbours, long voxel, const char* mask,
                           std::vector<int> xyz, int /*order*/) {
    neighbours.clear();
    if (!onLattice(voxel, xyz)) {
        message_printf("voxel_get_neighbor_id: voxel %ld is outside the lattice\n", voxel);
        return;
    }
    Candidates k = candidatesOf(voxel, xyz);
    auto add = [&](int u) {
        if (u != kOutside && mask[u] != '9') {
            neighbours.push_back(0);
            neighbours.push_back(u);
        }
    };
    add(k.below);
    for (int u : k.plane) add(u);
    add(k.above);
}

// Ten characters: row[u] for each position in the order z-1, z+1, the eight
// in-plane positions, and '9' for a position off the lattice (all ten for a
// voxel off the lattice).
void voxel_get_neighbor(std::vector<char>& states, long voxel, const char* row,
                        std::vector<int> xyz, int /*order*/) {
    states.clear();
    if (!onLattice(voxel, xyz)) {
        message_printf("voxel_get_neighbor: voxel %ld is outside the lattice\n", voxel);
        states.assign(10, '9');
        return;
    }
    Candidates k = candidatesOf(voxel, xyz);
    auto add = [&](int u) { states.push_back(u == kOutside ? '9' : row[u]); };
    add(k.below);
    add(k.above);
    for (int u : k.plane) add(u);
}
