// The message graph of belief propagation on one segmentation round, and
// the message arrays that the runs on it reuse.
#ifndef MRF_LBP_GRAPH_H
#define MRF_LBP_GRAPH_H

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "dbnThreads.h"

// Allocator of the graph's arrays: a resize leaves the new elements
// uninitialised, so that the builder's threads are the first to touch
// (and so to fault in) the pages of the parts they fill; large arrays ask
// for huge pages (advise_huge_pages).
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n)
    {
        T* p = std::allocator<T>::allocate(n);
        advise_huge_pages(p, n * sizeof(T));
        return p;
    }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <class T>
using GraphArray = std::vector<T, UninitialisedAllocator<T>>;

// The message graph of one segmentation, in flat (CSR) form: node m owns the
// slots offset[m] .. offset[m+1]-1, one per neighbour pair of its list, in
// list order. Slot j of node m holds the message m sends to its j-th
// neighbour; source[j] is the slot whose message m receives from that
// neighbour (the neighbour's slot of m, the last one when it lists m more
// than once), or `slots` (one past the last slot) when the neighbour is not
// a node or does not list m back, a slot whose message stays all ones.
// Built once per segmentation and read by every belief propagation on it.
struct LbpGraph {
    int nodes = 0;              // N = |C| + 1
    long lists = 0;             // the neighbour lists it was built from
    long slots = 0;             // total number of slots
    GraphArray<long> offset;    // N + 1 entries
    GraphArray<int> source;     // one per slot
    bool valid = false;         // false when nbhd has fewer lists than nodes
                                // (or 2^31 - 1 slots or more)
    // Every node once, in the order the sweeps update them: first
    // laneGroups groups of kLanes nodes with the same number of slots
    // (updated side by side, one node per vector lane), then the others.
    // The groups are formed within blocks of kBlockNodes consecutive nodes
    // (node order), block after block, and so are the others: block b's
    // groups are groups blockGroups[b] .. blockGroups[b+1]-1, its other
    // nodes lanes[kLanes*laneGroups + blockRest[b] ..
    // kLanes*laneGroups + blockRest[b+1] - 1]. The messages of block b's
    // nodes come from and go to nodes of b and of the blocks
    // blockLinks[blockLinkStart[b] .. blockLinkStart[b+1] - 1] (ascending,
    // without b), so the sweeps may run block by block, each as soon as
    // those blocks are done with the sweep before.
    static constexpr int kLanes = 4;
    static constexpr long kBlockNodes = 1024;
    GraphArray<int> lanes;
    long laneGroups = 0;
    std::vector<long> blockGroups, blockRest, blockLinkStart;  // one more entry than blocks
    std::vector<int> blockLinks;
    // Push layout, when every slot's message reaches at most one slot (no
    // node listed twice, no two nodes of one voxel): the sweeps write each
    // message straight into its receiver's place, and a node's incoming
    // messages lie side by side. Node m's incoming messages start at unit
    // unit[m]; a node alone (lane[m] == kLanes) holds message j's state s at
    // K*(unit + j) + s; a node of a lane group (lane[m] = its lane l, unit
    // the group's) at K*(unit + kLanes*j) + kLanes*s + l, so that the group's
    // values of one message and state are adjacent. destUnit[k] and
    // destLane[k]: the unit and lane of the receiver's place of slot k's
    // message in that form, destUnit -1 when nobody reads it. Without push
    // (these arrays empty) the sweeps read every incoming message at its
    // sender's slot through `source`: slot j's state s at K*j + s.
    bool push = false;
    GraphArray<int> unit, destUnit;
    std::vector<int> unanswered;  // push layout: the slots nobody sends to
    GraphArray<unsigned char> lane, destLane;
};

// The message arrays of belief propagation on one graph (the stored and the
// fresh iteration, K values per slot and the all-ones slot). Kept by the
// caller across the runs on a graph so that each run refills them instead
// of allocating and freeing them.
struct LbpMessages {
    std::unique_ptr<double[]> stored, fresh;
    long capacity = 0;  // doubles in each array
};

// Graph of the nodes of C and R (node i < |C| is voxel C[i], node |C| is R)
// and the neighbourhood system nbhd on a lattice of size xyz.
LbpGraph build_lbp_graph(int R, const std::vector<int>& C,
                         const std::vector<std::vector<int>>& nbhd, const std::vector<int>& xyz);

// The same graph for the second-order lattice system of
// create_nbhd_system_kclustering, made from the lattice itself without the
// neighbour lists. Ends the program as that function does when a node lies
// off the lattice.
LbpGraph build_lattice_lbp_graph(int R, const std::vector<int>& C, const std::vector<int>& xyz);

#endif
