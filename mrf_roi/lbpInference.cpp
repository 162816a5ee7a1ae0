#include "lbpInference.h"

#include <cmath>
#include <iostream>

#include "LbpMessage.h"
#include "dbnThreads.h"

namespace {

// Nodes per worker at the least: a node's update costs about a microsecond,
// so smaller problems stay on the calling thread.
constexpr long kMinNodesPerWorker = 4096;

// Who sends into each slot of each node: for node m and its k-th neighbour
// pair, the neighbour's node q and the position of m in q's list (the last
// such position when q lists m more than once). -1 when the neighbour is
// not a node or does not list m back; that slot then receives a uniform
// message.
struct LbpSlots {
    std::vector<std::vector<int>> senderNode;
    std::vector<std::vector<int>> senderSlot;
};

int integer_sqrt(size_t n)
{
    long k = static_cast<long>(std::sqrt(static_cast<double>(n)));
    while (k > 0 && static_cast<size_t>(k * k) > n) k--;
    while (static_cast<size_t>((k + 1) * (k + 1)) <= n) k++;
    return static_cast<int>(k);
}

LbpSlots build_slots(const std::vector<int>& C, int R, const std::vector<std::vector<int>>& nbhd,
                     const std::vector<int>& xyz)
{
    int N = static_cast<int>(C.size()) + 1;
    long nVoxels = xyz.size() < 3 ? 0 : static_cast<long>(xyz[0]) * xyz[1] * xyz[2];
    // voxel-to-node table: -1 for voxels that are not nodes
    std::vector<int> nodeOf(static_cast<size_t>(nVoxels), -1);
    auto voxelOfNode = [&](int m) { return (m < N - 1 ? C[m] : R) - 1; };
    for (int m = 0; m < N; m++) {
        long u = voxelOfNode(m);
        if (u >= 0 && u < nVoxels) nodeOf[u] = m;
    }
    LbpSlots slots;
    slots.senderNode.resize(N);
    slots.senderSlot.resize(N);
    // each node's slots on its own; the table is only read
    parallel_for(
        N,
        [&](long first, long last, int) {
            for (int m = static_cast<int>(first); m < last; m++) {
                int u = voxelOfNode(m);
                int d = static_cast<int>(nbhd[m].size() / 2);
                for (int k = 0; k < d; k++) {
                    int v = nbhd[m][2 * k + 1];
                    int q = (v >= 0 && v < nVoxels) ? nodeOf[v] : -1;
                    int tq = -1;
                    if (q >= 0) {
                        int dq = static_cast<int>(nbhd[q].size() / 2);
                        for (int j = 0; j < dq; j++)
                            if (nbhd[q][2 * j + 1] == u) tq = j;
                    }
                    slots.senderNode[m].push_back(tq >= 0 ? q : -1);
                    slots.senderSlot[m].push_back(tq);
                }
            }
        },
        kMinNodesPerWorker);
    return slots;
}

// incoming slot k of node m = the message its k-th neighbour sent to m in
// the previous iteration.
void gather_incoming(LbpMessage& incoming, int m, int K, const LbpSlots& slots,
                     std::vector<LbpMessage>& stored)
{
    int d = static_cast<int>(slots.senderNode[m].size());
    incoming.setSize(K, d);
    std::vector<double> message;
    for (int k = 0; k < d; k++) {
        int q = slots.senderNode[m][k];
        if (q < 0) continue;
        stored[q].getMessage(message, slots.senderSlot[m][k]);
        incoming.setMessage(message, k);
    }
}

// Fresh messages of the nodes first .. last-1 from the stored messages of
// the previous iteration. Node m with evidence r and neighbours q_1..q_d
// sends to q_k
//     msg_{m->q_k}(x) = r(x) * sum_s T[x + s*K] * prod_{j != k} msg_{q_j->m}(s),
// normalised to sum 1 over x. The sender's evidence multiplies at the
// receiving state x, outside the sum over the sender's states s. Each node
// reads only stored messages and writes only its own fresh ones, so any
// split of the node range gives the same result.
void update_messages(int first, int last, int K, const std::vector<double>& E,
                     const std::vector<double>& T, const LbpSlots& slots,
                     std::vector<LbpMessage>& stored, std::vector<LbpMessage>& fresh)
{
    LbpMessage incoming, outgoing;
    std::vector<double> r, p, h, message;
    for (int m = first; m < last; m++) {
        int d = static_cast<int>(slots.senderNode[m].size());
        gather_incoming(incoming, m, K, slots, stored);
        outgoing.setSize(K, d);
        r.assign(E.begin() + static_cast<long>(m) * K, E.begin() + static_cast<long>(m + 1) * K);
        for (int k = 0; k < d; k++) {
            incoming.prod_without_i(p, k);
            matrix_prod_vector(T, p, h);
            vector_dot_vector(r, h, message);
            outgoing.setMessage(message, k);
        }
        outgoing.normalize();
        for (int k = 0; k < d; k++) {
            outgoing.getMessage(message, k);
            fresh[m].setMessage(message, k);
        }
    }
}

}  // namespace

// Belief of node m after the last iteration:
//     b_m(x) = r_m(x) * prod_k msg_{q_k->m}(x) / sum_x' (same at x').
void lbp_inference(std::vector<double>& out, int R, const std::vector<int>& C,
                   std::vector<double>& E, const std::vector<double>& T,
                   std::vector<std::vector<int>>& nbhd, const std::vector<int>& xyz, int T_lbp)
{
    out.clear();
    int K = integer_sqrt(T.size());
    int N = static_cast<int>(C.size()) + 1;
    if (static_cast<long>(E.size()) < static_cast<long>(N) * K ||
        static_cast<int>(nbhd.size()) < N) {
        std::cerr << "lbp_inference: evidence or neighbourhood system smaller than the nodes"
                  << std::endl;
        return;
    }
    LbpSlots slots = build_slots(C, R, nbhd, xyz);

    std::vector<LbpMessage> stored(N), fresh(N);
    parallel_for(
        N,
        [&](long first, long last, int) {
            for (long m = first; m < last; m++) {
                int d = static_cast<int>(slots.senderNode[m].size());
                stored[m].setSize(K, d);
                fresh[m].setSize(K, d);
            }
        },
        kMinNodesPerWorker);

    for (int t = 0; t < T_lbp; t++) {
        std::cout << "Iteration " << t << " ";
        parallel_for(
            N,
            [&](long first, long last, int) {
                update_messages(static_cast<int>(first), static_cast<int>(last), K, E, T, slots,
                                stored, fresh);
            },
            kMinNodesPerWorker);
        // synchronous schedule: this iteration's messages become the stored ones
        std::swap(stored, fresh);
    }

    out.assign(static_cast<size_t>(N) * K, 0.0);
    parallel_for(
        N,
        [&](long first, long last, int) {
            LbpMessage incoming;
            std::vector<double> r, p, b;
            for (int m = static_cast<int>(first); m < last; m++) {
                gather_incoming(incoming, m, K, slots, stored);
                r.assign(E.begin() + static_cast<long>(m) * K,
                         E.begin() + static_cast<long>(m + 1) * K);
                incoming.prod(p);
                vector_dot_vector(r, p, b);
                double sum = 0.0;
                for (int x = 0; x < K; x++) sum += b[x];
                for (int x = 0; x < K; x++) out[static_cast<size_t>(m) * K + x] = b[x] / sum;
            }
        },
        kMinNodesPerWorker);
    std::cout << "Free Memory" << std::endl;
}
