#include "lbpGraph.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "dbnThreads.h"

namespace {

// Nodes per worker at the least.
constexpr long kMinNodesPerWorker = 4096;
// Slots and lattice voxels per worker at the least (simple stores).
constexpr long kMinSlotsPerWorker = 1L << 15;
constexpr long kMinVoxelsPerWorker = 1L << 16;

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

    const long nVoxels = xyz.size() < 3 ? 0 : static_cast<long>(xyz[0]) * xyz[1] * xyz[2];
    // voxel-to-node table: -1 for voxels that are not nodes
    std::vector<int> nodeOf(static_cast<size_t>(nVoxels));
    parallel_for(
        nVoxels,
        [&](long first, long last, int) { std::fill(nodeOf.begin() + first, nodeOf.begin() + last, -1); },
        kMinVoxelsPerWorker);
    auto voxelOfNode = [&](int m) { return (m < N - 1 ? C[m] : R) - 1; };
    for (int m = 0; m < N; m++) {
        long u = voxelOfNode(m);
        if (u >= 0 && u < nVoxels) nodeOf[static_cast<size_t>(u)] = m;
    }
    // each node's slots on its own; the table is only read
    parallel_for(
        N,
        [&](long first, long last, int) {
            for (long m = first; m < last; m++) {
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
                    if (tq >= 0)
                        g.source[static_cast<size_t>(g.offset[m] + k)] =
                            static_cast<int>(g.offset[q] + tq);
                }
            }
        },
        kMinNodesPerWorker);

    // nodes by number of slots, ascending node order within each count
    long most = 0;
    for (int m = 0; m < N; m++) most = std::max(most, g.offset[m + 1] - g.offset[m]);
    std::vector<std::vector<int>> byDegree(static_cast<size_t>(most) + 1);
    for (int m = 0; m < N; m++)
        byDegree[static_cast<size_t>(g.offset[m + 1] - g.offset[m])].push_back(m);
    g.lanes.reserve(static_cast<size_t>(N));
    std::vector<int> rest;
    for (const std::vector<int>& same : byDegree) {
        const size_t full = same.size() / LbpGraph::kLanes * LbpGraph::kLanes;
        g.lanes.insert(g.lanes.end(), same.begin(), same.begin() + static_cast<long>(full));
        rest.insert(rest.end(), same.begin() + static_cast<long>(full), same.end());
    }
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
                const long j = r - g.offset[q];
                const unsigned char l = g.lane[static_cast<size_t>(q)];
                g.destUnit[static_cast<size_t>(k)] =
                    static_cast<int>(g.unit[static_cast<size_t>(q)] + (l < L ? L * j : j));
                g.destLane[static_cast<size_t>(k)] = l;
            }
        },
        kMinSlotsPerWorker);
    return g;
}
