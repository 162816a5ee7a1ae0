#include "lbpGraph.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <limits>
#include <memory>

#include "dbnSamples.h"
#include "dbnThreads.h"
#include "neighborhood.h"

namespace {

// Nodes per worker at the least.
constexpr long kMinNodesPerWorker = 4096;
constexpr long kBlockNodes = LbpGraph::kBlockNodes;
// Slots and lattice voxels per worker at the least (simple stores).
constexpr long kMinSlotsPerWorker = 1L << 15;
constexpr long kMinVoxelsPerWorker = 1L << 16;

// Voxel-to-node table of a lattice of nVoxels voxels, -1 everywhere (for
// voxels that are not nodes), filled on the threads.
std::unique_ptr<int[]> unassigned_voxels(long nVoxels)
{
    std::unique_ptr<int[]> nodeOf(new int[static_cast<size_t>(nVoxels)]);
    parallel_for(
        nVoxels,
        [&](long first, long last, int) { std::fill(nodeOf.get() + first, nodeOf.get() + last, -1); },
        kMinVoxelsPerWorker);
    return nodeOf;
}

// Push layout: the unit of the place of message j of node q.
long message_unit(const LbpGraph& g, long q, long j)
{
    const unsigned char l = g.lane[static_cast<size_t>(q)];
    return g.unit[static_cast<size_t>(q)] + (l < LbpGraph::kLanes ? LbpGraph::kLanes * j : j);
}

// The blocks each block exchanges messages with (linked[b]: the blocks of
// the nodes that b's nodes read from, each once, see link_block), made
// symmetric (a block also waits for those that read from it), sorted and
// without the block itself, into g's block links.
void set_block_links(LbpGraph& g, std::vector<std::vector<int>>& linked)
{
    const size_t blocks = linked.size();
    for (std::vector<int>& to : linked) std::sort(to.begin(), to.end());
    std::vector<std::vector<int>> back(blocks);
    for (size_t b = 0; b < blocks; b++)
        for (int a : linked[b]) back[static_cast<size_t>(a)].push_back(static_cast<int>(b));
    g.blockLinkStart.assign(1, 0);
    g.blockLinks.clear();
    for (size_t b = 0; b < blocks; b++) {
        std::vector<int> all;
        std::merge(linked[b].begin(), linked[b].end(), back[b].begin(), back[b].end(), std::back_inserter(all));
        all.erase(std::unique(all.begin(), all.end()), all.end());
        for (int a : all)
            if (a != static_cast<int>(b)) g.blockLinks.push_back(a);
        g.blockLinkStart.push_back(static_cast<long>(g.blockLinks.size()));
    }
}

// Adds the block of node q to linked, the blocks that block b's nodes read
// from, once: seen[a] == b marks the blocks already there (seen: one entry
// per block, for the blocks one worker goes through in turn).
inline void link_block(std::vector<int>& linked, std::vector<int>& seen, long b, long q)
{
    const int a = static_cast<int>(q / kBlockNodes);
    if (seen[static_cast<size_t>(a)] == static_cast<int>(b)) return;
    seen[static_cast<size_t>(a)] = static_cast<int>(b);
    linked.push_back(a);
}

}  // namespace

// Slot k of node m (voxel u) faces the voxel v of its k-th pair; when v is a
// node q (the last node of that voxel) that lists u, m receives q's message
// of the last such position in q's list.
LbpGraph build_lbp_graph(int R, const std::vector<int>& C,
                         const std::vector<std::vector<int>>& nbhd, const std::vector<int>& xyz)
{
    LbpGraph g;
    const int N = static_cast<int>(C.size()) + 1;
    g.nodes = N;
    g.lists = static_cast<long>(nbhd.size());
    if (static_cast<int>(nbhd.size()) < N) return g;
    g.valid = true;
    g.offset.assign(static_cast<size_t>(N) + 1, 0);
    for (int m = 0; m < N; m++)
        g.offset[m + 1] = g.offset[m] + static_cast<long>(nbhd[m].size() / 2);
    g.slots = g.offset[N];
    if (g.slots >= std::numeric_limits<int>::max()) {
        g.valid = false;
        return g;
    }
    g.source.resize(static_cast<size_t>(g.slots));

    const long nVoxels = lattice_voxels(xyz);
    const std::unique_ptr<int[]> nodeOf = unassigned_voxels(nVoxels);
    auto voxelOfNode = [&](int m) { return node_voxel_id(m, R, C) - 1; };
    for (int m = 0; m < N; m++) {
        long u = voxelOfNode(m);
        if (u >= 0 && u < nVoxels) nodeOf[static_cast<size_t>(u)] = m;
    }
    // each node's slots on its own, block by block; the table is only read
    const long blocks = (N + kBlockNodes - 1) / kBlockNodes;
    std::vector<std::vector<int>> linked(static_cast<size_t>(blocks));
    parallel_for(
        blocks,
        [&](long firstBlock, long lastBlock, int) {
            std::vector<int> seen(static_cast<size_t>(blocks), -1);
            for (long b = firstBlock; b < lastBlock; b++)
                for (long m = b * kBlockNodes; m < std::min<long>(N, (b + 1) * kBlockNodes); m++) {
                    const int u = voxelOfNode(static_cast<int>(m));
                    const std::vector<int>& list = nbhd[static_cast<size_t>(m)];
                    const long d = g.offset[m + 1] - g.offset[m];
                    for (long k = 0; k < d; k++) {
                        g.source[static_cast<size_t>(g.offset[m] + k)] = static_cast<int>(g.slots);
                        const int v = list[static_cast<size_t>(2 * k + 1)];
                        const int q = (v >= 0 && v < nVoxels) ? nodeOf[static_cast<size_t>(v)] : -1;
                        if (q < 0) continue;
                        const std::vector<int>& back = nbhd[static_cast<size_t>(q)];
                        const long dq = g.offset[q + 1] - g.offset[q];
                        long tq = -1;
                        for (long j = 0; j < dq; j++)
                            if (back[static_cast<size_t>(2 * j + 1)] == u) tq = j;
                        if (tq < 0) continue;
                        g.source[static_cast<size_t>(g.offset[m] + k)] = static_cast<int>(g.offset[q] + tq);
                        link_block(linked[static_cast<size_t>(b)], seen, b, q);
                    }
                }
        },
        std::max(1L, kMinNodesPerWorker / kBlockNodes));
    set_block_links(g, linked);

    // block by block (kBlockNodes nodes each), nodes by number of slots, ascending
    // node order within each count: the lane groups of every block, then
    // the nodes left over, block by block
    long most = 0;
    for (int m = 0; m < N; m++) most = std::max(most, g.offset[m + 1] - g.offset[m]);
    std::vector<std::vector<int>> byDegree(static_cast<size_t>(most) + 1);
    g.lanes.reserve(static_cast<size_t>(N));
    std::vector<int> rest;
    for (long first = 0; first < N; first += kBlockNodes) {
        g.blockGroups.push_back(static_cast<long>(g.lanes.size()) / LbpGraph::kLanes);
        g.blockRest.push_back(static_cast<long>(rest.size()));
        for (std::vector<int>& same : byDegree) same.clear();
        for (long m = first; m < std::min<long>(N, first + kBlockNodes); m++)
            byDegree[static_cast<size_t>(g.offset[m + 1] - g.offset[m])].push_back(static_cast<int>(m));
        for (const std::vector<int>& same : byDegree) {
            const size_t full = same.size() / LbpGraph::kLanes * LbpGraph::kLanes;
            g.lanes.insert(g.lanes.end(), same.begin(), same.begin() + static_cast<long>(full));
            rest.insert(rest.end(), same.begin() + static_cast<long>(full), same.end());
        }
    }
    g.blockGroups.push_back(static_cast<long>(g.lanes.size()) / LbpGraph::kLanes);
    g.blockRest.push_back(static_cast<long>(rest.size()));
    g.laneGroups = static_cast<long>(g.lanes.size()) / LbpGraph::kLanes;
    g.lanes.insert(g.lanes.end(), rest.begin(), rest.end());

    // push layout, when every slot's message has at most one reader
    // (reader[k]: the slot that reads slot k's message; which one of
    // several is kept does not matter, as then there is no push layout)
    std::vector<int> reader(static_cast<size_t>(g.slots));
    parallel_for(
        g.slots,
        [&](long first, long last, int) { std::fill(reader.begin() + first, reader.begin() + last, -1); },
        kMinSlotsPerWorker);
    std::atomic<bool> shared{false};
    std::vector<std::vector<int>> unanswered(static_cast<size_t>(thread_count()));
    parallel_for(
        g.slots,
        [&](long first, long last, int chunk) {
            std::vector<int>& none = unanswered[static_cast<size_t>(chunk)];
            for (long j = first; j < last; j++) {
                const int from = g.source[static_cast<size_t>(j)];
                if (from == g.slots) {
                    none.push_back(static_cast<int>(j));
                    continue;
                }
                std::atomic_ref<int> r(reader[static_cast<size_t>(from)]);
                int expected = -1;
                if (!r.compare_exchange_strong(expected, static_cast<int>(j), std::memory_order_relaxed))
                    shared.store(true, std::memory_order_relaxed);
            }
        },
        kMinSlotsPerWorker);
    g.push = !shared.load();
    if (!g.push) return g;
    for (const std::vector<int>& none : unanswered)
        g.unanswered.insert(g.unanswered.end(), none.begin(), none.end());
    const int L = LbpGraph::kLanes;
    g.unit.assign(static_cast<size_t>(N), 0);
    g.lane.assign(static_cast<size_t>(N), static_cast<unsigned char>(L));
    long next = 0;
    for (long i = 0; i < static_cast<long>(g.lanes.size()); i++) {
        const int m = g.lanes[static_cast<size_t>(i)];
        const long d = g.offset[m + 1] - g.offset[m];
        g.unit[static_cast<size_t>(m)] = static_cast<int>(next);
        if (i < g.laneGroups * L) {
            g.lane[static_cast<size_t>(m)] = static_cast<unsigned char>(i % L);
            if (i % L == L - 1) next += L * d;
        } else {
            next += d;
        }
    }
    // slot number -> its node
    std::vector<int> owner(static_cast<size_t>(g.slots));
    parallel_for(
        N,
        [&](long first, long last, int) {
            for (long m = first; m < last; m++)
                std::fill(owner.begin() + g.offset[m], owner.begin() + g.offset[m + 1], static_cast<int>(m));
        },
        kMinNodesPerWorker);
    g.destUnit.resize(static_cast<size_t>(g.slots));
    g.destLane.resize(static_cast<size_t>(g.slots));
    parallel_for(
        g.slots,
        [&](long first, long last, int) {
            for (long k = first; k < last; k++) {
                const int r = reader[static_cast<size_t>(k)];
                if (r < 0) {
                    g.destUnit[static_cast<size_t>(k)] = -1;
                    g.destLane[static_cast<size_t>(k)] = static_cast<unsigned char>(L);
                    continue;
                }
                const int q = owner[static_cast<size_t>(r)];
                g.destUnit[static_cast<size_t>(k)] = static_cast<int>(message_unit(g, q, r - g.offset[q]));
                g.destLane[static_cast<size_t>(k)] = g.lane[static_cast<size_t>(q)];
            }
        },
        kMinSlotsPerWorker);
    return g;
}

namespace {

// The lattice neighbours of a voxel (x, y, z) in the order of its list
// (voxel_get_neighbor_id): z-1, the eight in-plane ones, x-1 before x
// before x+1 and y-1 before y+1 within each, then z+1. Direction 9 - d is
// the opposite of direction d.
constexpr int kDirections = 10;
struct Step {
    int dx, dy, dz;
};
constexpr Step kSteps[kDirections] = {{0, 0, -1}, {-1, -1, 0}, {-1, 0, 0}, {-1, 1, 0}, {0, -1, 0},
                                      {0, 1, 0},  {1, -1, 0},  {1, 0, 0},  {1, 1, 0},  {0, 0, 1}};

// Number of set bits of each set of directions (a table: the build targets
// processors without a population-count instruction).
constexpr std::array<unsigned char, 1u << kDirections> kBitsSet = [] {
    std::array<unsigned char, 1u << kDirections> n{};
    for (unsigned b = 1; b < n.size(); b++) n[b] = static_cast<unsigned char>(n[b >> 1] + (b & 1));
    return n;
}();

// The directions with a step of -1 or +1 along x, y and z.
constexpr unsigned directions_with(int Step::*axis, int step)
{
    unsigned bits = 0;
    for (int d = 0; d < kDirections; d++)
        if (kSteps[d].*axis == step) bits |= 1u << d;
    return bits;
}

// What one block of nodes holds: its slots and its nodes of each degree.
struct BlockTally {
    long slots = 0;
    std::array<long, kDirections + 1> degree{};
};

}  // namespace

// Node m's list holds the directions whose neighbour is a node, bit d of
// present[m] for direction d. With one node per voxel the relation is
// symmetric and each message has one reader: slot k of m facing node q is
// answered by q's slot facing m (the rank of the opposite direction among
// q's), which is also where k's message goes. Every pass runs on blocks of
// nodes whose tallies are combined in block order, so the graph does not
// depend on the number of threads. Two nodes of one voxel (or a node off the
// lattice) take the lists' way.
LbpGraph build_lattice_lbp_graph(int R, const std::vector<int>& C, const std::vector<int>& xyz)
{
    const int N = static_cast<int>(C.size()) + 1;
    auto from_lists = [&] {
        std::vector<std::vector<int>> nbhd;
        create_nbhd_system_kclustering(nbhd, R, C, xyz);
        LbpGraph g = build_lbp_graph(R, C, nbhd, xyz);
        release_nbhd_system(nbhd);
        return g;
    };
    const long nVoxels = lattice_voxels(xyz);
    if (nVoxels == 0) return from_lists();
    const int X = xyz[0], Y = xyz[1], Z = xyz[2];
    auto voxelOfNode = [&](long m) { return static_cast<long>(node_voxel_id(static_cast<int>(m), R, C)) - 1; };

    const long blocks = (N + kBlockNodes - 1) / kBlockNodes;
    auto block_begin = [&](long b) { return std::min<long>(N, b * kBlockNodes); };
    // body(b, first node, end node, chunk): the blocks of one chunk one
    // after another on one thread
    auto for_blocks = [&](auto&& body) {
        parallel_for(
            blocks,
            [&](long first, long last, int chunk) {
                for (long b = first; b < last; b++) body(b, block_begin(b), block_begin(b + 1), chunk);
            },
            std::max(1L, kMinNodesPerWorker / kBlockNodes));
    };

    std::unique_ptr<int[]> nodeOf = unassigned_voxels(nVoxels);
    std::atomic<bool> listsWay{false};
    for_blocks([&](long, long first, long last, int) {
        for (long m = first; m < last; m++) {
            const long u = voxelOfNode(m);
            if (u < 0 || u >= nVoxels ||
                std::atomic_ref<int>(nodeOf[static_cast<size_t>(u)])
                        .exchange(static_cast<int>(m), std::memory_order_relaxed) != -1) {
                listsWay.store(true, std::memory_order_relaxed);
                return;
            }
        }
    });
    if (listsWay.load()) {
        nodeOf.reset();
        return from_lists();
    }

    long delta[kDirections];
    for (int d = 0; d < kDirections; d++)
        delta[d] = kSteps[d].dx + static_cast<long>(X) * (kSteps[d].dy + static_cast<long>(Y) * kSteps[d].dz);
    std::unique_ptr<unsigned short[]> present(new unsigned short[static_cast<size_t>(N)]);
    std::vector<BlockTally> tally(static_cast<size_t>(blocks));
    for_blocks([&](long b, long first, long last, int) {
        BlockTally& t = tally[static_cast<size_t>(b)];
        for (long m = first; m < last; m++) {
            const long u = voxelOfNode(m);
            const int x = static_cast<int>(u % X), y = static_cast<int>(u / X % Y),
                      z = static_cast<int>(u / X / Y);
            // the directions inside the lattice, then those that are nodes
            unsigned inside = (1u << kDirections) - 1;
            if (x == 0) inside &= ~directions_with(&Step::dx, -1);
            if (x == X - 1) inside &= ~directions_with(&Step::dx, 1);
            if (y == 0) inside &= ~directions_with(&Step::dy, -1);
            if (y == Y - 1) inside &= ~directions_with(&Step::dy, 1);
            if (z == 0) inside &= ~directions_with(&Step::dz, -1);
            if (z == Z - 1) inside &= ~directions_with(&Step::dz, 1);
            unsigned bits = 0;
            for (int d = 0; d < kDirections; d++)
                if ((inside >> d & 1u) && nodeOf[static_cast<size_t>(u + delta[d])] >= 0) bits |= 1u << d;
            present[static_cast<size_t>(m)] = static_cast<unsigned short>(bits);
            const int degree = kBitsSet[bits];
            t.slots += degree;
            t.degree[static_cast<size_t>(degree)]++;
        }
    });

    // where each block starts: its first slot
    std::vector<long> slotStart(static_cast<size_t>(blocks));
    long allSlots = 0;
    for (long b = 0; b < blocks; b++) {
        slotStart[static_cast<size_t>(b)] = allSlots;
        allSlots += tally[static_cast<size_t>(b)].slots;
    }
    if (allSlots >= std::numeric_limits<int>::max()) {
        nodeOf.reset();
        return from_lists();
    }
    // block by block, nodes by degree, ascending node order within each: of
    // degree d in block b, the first full make lane groups (laneFirst on,
    // their units from laneUnit), the others follow every group (restFirst,
    // restUnit)
    constexpr int L = LbpGraph::kLanes;
    struct Place {
        long full, laneFirst, laneUnit, restFirst, restUnit;
    };
    std::vector<std::array<Place, kDirections + 1>> place(static_cast<size_t>(blocks));
    long grouped = 0, groupedUnits = 0;
    for (long b = 0; b < blocks; b++)
        for (int d = 0; d <= kDirections; d++) {
            Place& p = place[static_cast<size_t>(b)][static_cast<size_t>(d)];
            p.full = tally[static_cast<size_t>(b)].degree[static_cast<size_t>(d)] / L * L;
            p.laneFirst = grouped;
            p.laneUnit = groupedUnits;
            grouped += p.full;
            groupedUnits += p.full * d;
        }
    std::vector<long> blockGroups(static_cast<size_t>(blocks) + 1), blockRest(static_cast<size_t>(blocks) + 1);
    for (long b = 0; b <= blocks; b++)
        blockGroups[static_cast<size_t>(b)] = b < blocks ? place[static_cast<size_t>(b)][0].laneFirst / L : grouped / L;
    long alone = grouped, aloneUnits = groupedUnits;
    for (long b = 0; b < blocks; b++) {
        blockRest[static_cast<size_t>(b)] = alone - grouped;
        for (int d = 0; d <= kDirections; d++) {
            Place& p = place[static_cast<size_t>(b)][static_cast<size_t>(d)];
            const long rest = tally[static_cast<size_t>(b)].degree[static_cast<size_t>(d)] - p.full;
            p.restFirst = alone;
            p.restUnit = aloneUnits;
            alone += rest;
            aloneUnits += rest * d;
        }
    }
    blockRest[static_cast<size_t>(blocks)] = alone - grouped;

    LbpGraph g;
    g.nodes = N;
    g.lists = N;
    g.valid = true;
    g.push = true;
    g.slots = allSlots;
    g.laneGroups = grouped / L;
    g.blockGroups = std::move(blockGroups);
    g.blockRest = std::move(blockRest);
    g.offset.resize(static_cast<size_t>(N) + 1);
    g.lanes.resize(static_cast<size_t>(N));
    g.unit.resize(static_cast<size_t>(N));
    g.lane.resize(static_cast<size_t>(N));
    g.source.resize(static_cast<size_t>(g.slots));
    g.destUnit.resize(static_cast<size_t>(g.slots));
    g.destLane.resize(static_cast<size_t>(g.slots));
    g.offset[0] = 0;
    for_blocks([&](long b, long first, long last, int) {
        long slot = slotStart[static_cast<size_t>(b)];
        std::array<long, kDirections + 1> rank{};
        const std::array<Place, kDirections + 1>& here = place[static_cast<size_t>(b)];
        for (long m = first; m < last; m++) {
            const int d = kBitsSet[present[static_cast<size_t>(m)]];
            slot += d;
            g.offset[static_cast<size_t>(m) + 1] = slot;
            const long r = rank[static_cast<size_t>(d)]++;
            const Place& p = here[static_cast<size_t>(d)];
            long at, unit;
            int lane;
            if (r < p.full) {
                at = p.laneFirst + r;
                unit = p.laneUnit + (r - r % L) * d;
                lane = static_cast<int>(r % L);
            } else {
                at = p.restFirst + (r - p.full);
                unit = p.restUnit + (r - p.full) * d;
                lane = L;
            }
            g.lanes[static_cast<size_t>(at)] = static_cast<int>(m);
            g.unit[static_cast<size_t>(m)] = static_cast<int>(unit);
            g.lane[static_cast<size_t>(m)] = static_cast<unsigned char>(lane);
        }
    });
    std::vector<std::vector<int>> linked(static_cast<size_t>(blocks));
    // one table of the blocks seen per run of consecutive blocks
    std::vector<std::vector<int>> seenOf(static_cast<size_t>(std::max(1, thread_count())));
    for_blocks([&](long b, long first, long last, int chunk) {
        std::vector<int>& seen = seenOf[static_cast<size_t>(chunk)];
        if (seen.empty()) seen.assign(static_cast<size_t>(blocks), -1);
        for (long m = first; m < last; m++) {
            const long u = voxelOfNode(m);
            long k = g.offset[static_cast<size_t>(m)];
            for (unsigned bits = present[static_cast<size_t>(m)]; bits != 0; bits &= bits - 1) {
                const int d = __builtin_ctz(bits);
                const size_t q = static_cast<size_t>(nodeOf[static_cast<size_t>(u + delta[d])]);
                link_block(linked[static_cast<size_t>(b)], seen, b, static_cast<long>(q));
                const int tq = kBitsSet[present[q] & ((1u << (kDirections - 1 - d)) - 1)];
                g.source[static_cast<size_t>(k)] = static_cast<int>(g.offset[q] + tq);
                g.destUnit[static_cast<size_t>(k)] = static_cast<int>(message_unit(g, static_cast<long>(q), tq));
                g.destLane[static_cast<size_t>(k)] = g.lane[q];
                k++;
            }
        }
    });
    set_block_links(g, linked);
    return g;
}
