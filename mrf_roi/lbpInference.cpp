#include "lbpInference.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "dbnThreads.h"
#include "trace.h"

namespace {

// Work items (nodes or lane groups of nodes) per worker at the least: an
// item's update costs about a microsecond, so smaller problems stay on the
// calling thread.
constexpr long kMinNodesPerWorker = 1024;

int integer_sqrt(size_t n)
{
    long k = static_cast<long>(std::sqrt(static_cast<double>(n)));
    while (k > 0 && static_cast<size_t>(k * k) > n) k--;
    while (static_cast<size_t>((k + 1) * (k + 1)) <= n) k++;
    return static_cast<int>(k);
}

constexpr int kStatesAhead = 4;

// Readies the message arrays for a run: grows them when they are too small
// and sets to ones the places that no sweep writes (the all-ones slot of
// the pull layout, the places of unanswered slots in the push layout). The
// other places are written by the first sweep before anything reads them:
// it takes every incoming message as ones without reading the arrays.
// When they grow, they get room for kStatesAhead states at the least (the
// cluster-number selection runs K = 2, 3, ... on one graph; a page that no
// sweep writes takes no memory).
void prepare_messages(LbpMessages& messages, const LbpGraph& g, int K)
{
    const long n = (g.slots + 1) * K;
    if (messages.capacity < n) {
        const long room = (g.slots + 1) * std::max(K, kStatesAhead);
        messages.stored.reset();
        messages.fresh.reset();
        messages.stored.reset(new double[static_cast<size_t>(room)]);
        messages.fresh.reset(new double[static_cast<size_t>(room)]);
        advise_huge_pages(messages.stored.get(), static_cast<size_t>(room) * sizeof(double));
        advise_huge_pages(messages.fresh.get(), static_cast<size_t>(room) * sizeof(double));
        messages.capacity = room;
    }
    constexpr int L = LbpGraph::kLanes;
    for (double* a : {messages.stored.get(), messages.fresh.get()}) {
        std::fill(a + g.slots * K, a + n, 1.0);
        if (!g.push) continue;
        for (int r : g.unanswered) {
            const long m =
                std::upper_bound(g.offset.begin(), g.offset.end(), static_cast<long>(r)) -
                g.offset.begin() - 1;
            const long j = r - g.offset[static_cast<size_t>(m)];
            const long u = g.unit[static_cast<size_t>(m)];
            const int l = g.lane[static_cast<size_t>(m)];
            for (int s = 0; s < K; s++)
                a[l < L ? K * (u + L * j) + L * s + l : K * (u + j) + s] = 1.0;
        }
    }
}

// Four doubles that the arithmetic operators combine lane by lane: each
// lane is one node and sees the very operations of the one-node update.
typedef double Lanes __attribute__((vector_size(LbpGraph::kLanes * sizeof(double))));
static_assert(LbpGraph::kLanes == 4, "the lane type holds four nodes");

// Lanes kept in scratch arrays of doubles (which need no vector alignment).
__attribute__((target("avx2"))) inline Lanes load_lanes(const double* p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
__attribute__((target("avx2"))) inline void store_lanes(double* p, Lanes v)
{
    std::memcpy(p, &v, sizeof v);
}

// Scratch of one worker: prefix products, incoming messages and one
// message of the node (or the group of nodes) being updated.
struct Scratch {
    std::vector<double> prefix, p, msg;
    std::vector<const double*> in;  // the node's incoming messages, in slot order
    std::vector<double> lanePrefix;  // kLanes doubles per value
    std::vector<double> ones;        // incoming messages of the first sweep

    // at least n ones
    const double* ones_of(size_t n)
    {
        if (ones.size() < n) ones.assign(n, 1.0);
        return ones.data();
    }
};

// Where the sweeps find a node's incoming messages: message j's state s at
// first + j*step + s*stride.
struct Inbox {
    long first, step, stride;
};

Inbox inbox_of(const LbpGraph& g, long m, int K)
{
    constexpr int L = LbpGraph::kLanes;
    if (!g.push) return {0, 0, 1};  // read through g.source
    const long u = g.unit[static_cast<size_t>(m)];
    const int l = g.lane[static_cast<size_t>(m)];
    if (l < L) return {K * u + l, static_cast<long>(K) * L, L};
    return {K * u, K, 1};
}

// Where slot k's message goes: state s at first + s*stride; first < 0 when
// nobody reads it.
inline void outgoing_place(const LbpGraph& g, long k, int K, long& first, long& stride)
{
    constexpr int L = LbpGraph::kLanes;
    if (!g.push) {
        first = k * K;
        stride = 1;
        return;
    }
    const long u = g.destUnit[static_cast<size_t>(k)];
    const int l = g.destLane[static_cast<size_t>(k)];
    first = u < 0 ? -1 : (l < L ? K * u + l : K * u);
    stride = l < L ? L : 1;
}

// Fresh messages of node m from the stored messages of the previous
// iteration. Node m with evidence r and neighbours q_1..q_d sends to q_k
//     msg_{m->q_k}(x) = r(x) * sum_s T[x + s*K] * prod_{j != k} msg_{q_j->m}(s),
// normalised to sum 1 over x. The product runs over j in list order from
// 1.0: the factors before k are the shared prefix product of the node, the
// factors after k are multiplied onto it one by one, so every message is
// the same sequence of operations as a product of all j != k in order. The
// sum over s starts at 0.0 and runs in state order; the normalising sum
// too, and each value is divided by it. Each node reads only stored
// messages, and every fresh place has one writer (its sender), so the
// nodes may be updated in any order and split. KT > 0 fixes K at compile
// time.
template <int KT>
void update_node(long m, int Kr, const LbpGraph& g, const double* E, const double* T,
                 const double* stored, double* fresh, Scratch& scratch)
{
    const int K = KT > 0 ? KT : Kr;
    constexpr int kBuf = KT > 0 ? KT : 1;
    double pFixed[kBuf], msgFixed[kBuf];
    if (KT == 0) {
        scratch.p.resize(static_cast<size_t>(K));
        scratch.msg.resize(static_cast<size_t>(K));
    }
    double* p = KT > 0 ? pFixed : scratch.p.data();
    double* msg = KT > 0 ? msgFixed : scratch.msg.data();
    const long b = g.offset[m];
    const long d = g.offset[m + 1] - b;
    if (d == 0) return;
    const size_t need = static_cast<size_t>(d) * K;
    if (scratch.prefix.size() < need) scratch.prefix.resize(need);
    if (scratch.in.size() < static_cast<size_t>(d)) scratch.in.resize(static_cast<size_t>(d));
    double* pre = scratch.prefix.data();
    const double** in = scratch.in.data();
    const Inbox box = inbox_of(g, m, K);
    const long st = box.stride;
    if (!stored) {
        const double* one = scratch.ones_of(static_cast<size_t>(K) * LbpGraph::kLanes);
        for (long j = 0; j < d; j++) in[j] = one;
    } else {
        for (long j = 0; j < d; j++)
            in[j] = stored + (g.push ? box.first + j * box.step
                                     : static_cast<long>(g.source[static_cast<size_t>(b + j)]) * K);
    }
    // pre[j*K + s] = 1.0 * in_0(s) * ... * in_{j-1}(s), j = 0..d-1
    for (int s = 0; s < K; s++) pre[s] = 1.0;
    for (long j = 0; j + 1 < d; j++) {
        const double* a = pre + j * K;
        double* o = pre + (j + 1) * K;
        for (int s = 0; s < K; s++) o[s] = a[s] * in[j][s * st];
    }
    const double* r = E + m * K;
    for (long k = 0; k < d; k++) {
        long to, stride;
        outgoing_place(g, b + k, K, to, stride);
        if (to < 0) continue;  // a message nobody reads
        const double* a = pre + k * K;
        for (int s = 0; s < K; s++) p[s] = a[s];
        for (long j = k + 1; j < d; j++)
            for (int s = 0; s < K; s++) p[s] = p[s] * in[j][s * st];
        for (int x = 0; x < K; x++) {
            double h = 0.0;
            for (int s = 0; s < K; s++) h += T[x + s * K] * p[s];
            msg[x] = r[x] * h;
        }
        double sum = 0.0;
        for (int x = 0; x < K; x++) sum += msg[x];
        for (int x = 0; x < K; x++) fresh[to + x * stride] = msg[x] / sum;
    }
}

// update_node for the kLanes nodes of one lane group (all with the same
// number of slots, push layout), side by side: lane l of every value is
// node nodes[l]'s, and each message's values of one state are adjacent.
template <int K>
__attribute__((target("avx2"))) void update_group(const int* nodes, const LbpGraph& g,
                                                  const double* E, const double* T,
                                                  const double* stored, double* fresh,
                                                  Scratch& scratch)
{
    constexpr int L = LbpGraph::kLanes;
    long b[L];
    for (int l = 0; l < L; l++) b[l] = g.offset[nodes[l]];
    const long d = g.offset[nodes[0] + 1] - b[0];
    if (d == 0) return;
    const size_t need = static_cast<size_t>(d) * K * L;
    if (scratch.lanePrefix.size() < need) scratch.lanePrefix.resize(need);
    double* pre = scratch.lanePrefix.data();
    // message j's state s of the four nodes at in + (j*K + s)*L
    const long first = static_cast<long>(K) * g.unit[static_cast<size_t>(nodes[0])];
    const double* in = stored ? stored + first : scratch.ones_of(need);
    const Lanes one = {1.0, 1.0, 1.0, 1.0};
    const Lanes zero = {0.0, 0.0, 0.0, 0.0};
    for (int s = 0; s < K; s++) store_lanes(pre + s * L, one);
    for (long j = 0; j + 1 < d; j++)
        for (int s = 0; s < K; s++)
            store_lanes(pre + ((j + 1) * K + s) * L,
                        load_lanes(pre + (j * K + s) * L) * load_lanes(in + (j * K + s) * L));
    const int* destUnit = g.destUnit.data();
    const unsigned char* destLane = g.destLane.data();
    Lanes r[K], t[K * K];
    const double* e[L];
    for (int l = 0; l < L; l++) e[l] = E + static_cast<long>(nodes[l]) * K;
    for (int x = 0; x < K; x++) r[x] = Lanes{e[0][x], e[1][x], e[2][x], e[3][x]};
    for (int i = 0; i < K * K; i++) t[i] = Lanes{T[i], T[i], T[i], T[i]};
    for (long k = 0; k < d; k++) {
        Lanes p[K], msg[K];
        for (int s = 0; s < K; s++) p[s] = load_lanes(pre + (k * K + s) * L);
        for (long j = k + 1; j < d; j++)
            for (int s = 0; s < K; s++) p[s] = p[s] * load_lanes(in + (j * K + s) * L);
        for (int x = 0; x < K; x++) {
            Lanes h = zero;
            for (int s = 0; s < K; s++) h = h + t[x + s * K] * p[s];
            msg[x] = r[x] * h;
        }
        Lanes sum = zero;
        for (int x = 0; x < K; x++) sum = sum + msg[x];
        Lanes o[K];
        for (int x = 0; x < K; x++) o[x] = msg[x] / sum;
        // each lane's message into its receiver's place (push layout)
        for (int l = 0; l < L; l++) {
            const size_t slot = static_cast<size_t>(b[l] + k);
            const long u = destUnit[slot];
            if (u < 0) continue;  // a message nobody reads
            const int lane = destLane[slot];
            double* to = fresh + K * u + (lane < L ? lane : 0);
            const long stride = lane < L ? L : 1;
            for (int x = 0; x < K; x++) to[x * stride] = o[x][l];
        }
    }
}

// Whether the sweeps for K states update lane groups side by side
// (on a processor with AVX2; the results are the same without).
bool update_for_lanes(const LbpGraph& g, int K)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && g.push && K >= 2 && K <= 9;
}

// The work items first .. last-1 when the first `groups` lane groups are
// updated side by side: item i < groups is lane group i (group(nodes), its
// kLanes nodes), item groups + j the j-th node after the groups (node(m)).
template <class Group, class Node>
inline void for_work_items(long first, long last, long groups, const LbpGraph& g, Group group, Node node)
{
    const int* lanes = g.lanes.data();
    for (long i = first; i < last; i++) {
        if (i < groups)
            group(lanes + i * LbpGraph::kLanes);
        else
            node(static_cast<long>(lanes[(groups * LbpGraph::kLanes) + (i - groups)]));
    }
}

// Fresh messages of the work items first .. last-1 (see for_work_items).
template <int KT>
void update_messages(long first, long last, int Kr, const LbpGraph& g, const double* E,
                     const double* T, const double* stored, double* fresh, Scratch& scratch)
{
    const long groups = update_for_lanes(g, Kr) ? g.laneGroups : 0;
    for_work_items(
        first, last, groups, g,
        [&](const int* nodes) {
            if constexpr (KT > 0) update_group<KT>(nodes, g, E, T, stored, fresh, scratch);
        },
        [&](long m) { update_node<KT>(m, Kr, g, E, T, stored, fresh, scratch); });
}

// Work items of a sweep for K states (see update_messages).
long work_items(const LbpGraph& g, int K)
{
    return update_for_lanes(g, K) ? g.nodes - g.laneGroups * (LbpGraph::kLanes - 1) : g.nodes;
}

// The state of the largest of the K values b, the lowest among equal
// largest ones.
inline int largest_state(const double* b, int K)
{
    int best = 0;
    for (int k = 1; k < K; k++)
        if (b[k] > b[best]) best = k;
    return best;
}

// Belief of node m after the last iteration:
//     b_m(x) = r_m(x) * prod_k msg_{q_k->m}(x) / sum_x' (same at x'),
// the product from 1.0 in list order, the sum from 0.0 in state order.
void beliefs_of(long first, long last, int K, const LbpGraph& g, const double* E,
                const double* stored, double* out, int* largest, Scratch& scratch)
{
    scratch.p.resize(static_cast<size_t>(K));
    double* p = scratch.p.data();
    for (long m = first; m < last; m++) {
        const Inbox box = inbox_of(g, m, K);
        for (int s = 0; s < K; s++) p[s] = 1.0;
        const long d = g.offset[m + 1] - g.offset[m];
        for (long j = 0; j < d; j++) {
            const long slot = g.offset[m] + j;
            const double* in =
                !stored ? scratch.ones_of(static_cast<size_t>(K) * LbpGraph::kLanes)
                : stored + (g.push ? box.first + j * box.step
                                   : static_cast<long>(g.source[static_cast<size_t>(slot)]) * K);
            for (int s = 0; s < K; s++) p[s] = p[s] * in[s * box.stride];
        }
        const double* r = E + m * K;
        double* o = out + m * K;
        for (int x = 0; x < K; x++) o[x] = r[x] * p[x];
        double sum = 0.0;
        for (int x = 0; x < K; x++) sum += o[x];
        for (int x = 0; x < K; x++) o[x] = o[x] / sum;
        if (largest) largest[m] = largest_state(o, K);
    }
}

// beliefs_of for the kLanes nodes of one lane group (push layout), side by
// side: lane l is node nodes[l]'s, the very operations of the one-node
// belief.
template <int K>
__attribute__((target("avx2"))) void group_beliefs(const int* nodes, const LbpGraph& g,
                                                   const double* E, const double* stored,
                                                   double* out, int* largest, Scratch& scratch)
{
    constexpr int L = LbpGraph::kLanes;
    const long d = g.offset[nodes[0] + 1] - g.offset[nodes[0]];
    // message j's state s of the four nodes at in + (j*K + s)*L
    const double* in = stored ? stored + static_cast<long>(K) * g.unit[static_cast<size_t>(nodes[0])]
                              : scratch.ones_of(static_cast<size_t>(d > 0 ? d : 1) * K * L);
    Lanes p[K];
    for (int s = 0; s < K; s++) p[s] = Lanes{1.0, 1.0, 1.0, 1.0};
    for (long j = 0; j < d; j++)
        for (int s = 0; s < K; s++) p[s] = p[s] * load_lanes(in + (j * K + s) * L);
    const double* e[L];
    for (int l = 0; l < L; l++) e[l] = E + static_cast<long>(nodes[l]) * K;
    Lanes o[K];
    for (int x = 0; x < K; x++) o[x] = Lanes{e[0][x], e[1][x], e[2][x], e[3][x]} * p[x];
    Lanes sum = {0.0, 0.0, 0.0, 0.0};
    for (int x = 0; x < K; x++) sum = sum + o[x];
    for (int x = 0; x < K; x++) o[x] = o[x] / sum;
    for (int l = 0; l < L; l++) {
        double* to = out + static_cast<long>(nodes[l]) * K;
        for (int x = 0; x < K; x++) to[x] = o[x][l];
        if (largest) largest[nodes[l]] = largest_state(to, K);
    }
}

// Beliefs of the work items first .. last-1 (see for_work_items).
template <int KT>
void beliefs_of_items(long first, long last, int Kr, const LbpGraph& g, const double* E,
                      const double* stored, double* out, int* largest, Scratch& scratch)
{
    const long groups = update_for_lanes(g, Kr) ? g.laneGroups : 0;
    for_work_items(
        first, last, groups, g,
        [&](const int* nodes) {
            if constexpr (KT > 0) group_beliefs<KT>(nodes, g, E, stored, out, largest, scratch);
        },
        [&](long m) { beliefs_of(m, m + 1, Kr, g, E, stored, out, largest, scratch); });
}

// f.template operator()<KT>() with KT = K for the state counts 2 to 9 that
// have an update of their own, else KT = 0 (any K).
template <class F>
auto for_state_count(int K, F f)
{
    switch (K) {
    case 2: return f.template operator()<2>();
    case 3: return f.template operator()<3>();
    case 4: return f.template operator()<4>();
    case 5: return f.template operator()<5>();
    case 6: return f.template operator()<6>();
    case 7: return f.template operator()<7>();
    case 8: return f.template operator()<8>();
    case 9: return f.template operator()<9>();
    default: return f.template operator()<0>();
    }
}

using BeliefFn = void (*)(long, long, int, const LbpGraph&, const double*, const double*, double*,
                          int*, Scratch&);

BeliefFn beliefs_for(int K)
{
    return for_state_count(K, []<int KT>() -> BeliefFn { return beliefs_of_items<KT>; });
}

using UpdateFn = void (*)(long, long, int, const LbpGraph&, const double*, const double*,
                          const double*, double*, Scratch&);

UpdateFn update_for(int K)
{
    return for_state_count(K, []<int KT>() -> UpdateFn { return update_messages<KT>; });
}

// The sweeps and the belief pass of a run block by block (see LbpGraph):
// phase t of block b, once b and every block it is linked to are done with
// phase t-1, calls body(t, first, last, worker) for the work items of b
// (two ranges: its lane groups, then its nodes alone; grouped tells whether
// the items are lane groups or single nodes). Phase t of b reads what
// those blocks wrote in phase t-1 and writes where they read in phase t-1,
// and nothing else, so each message is computed from the same messages as
// in sweeps one after another over all nodes; but no worker waits for a
// whole sweep to end before it starts on the next. items: the work items
// of a sweep (work_items).
void run_in_blocks(const LbpGraph& g, int phases, bool grouped, long items,
                   const std::function<void(int, long, long, int)>& body)
{
    constexpr int L = LbpGraph::kLanes;
    const long blocks = static_cast<long>(g.blockGroups.size()) - 1;
    const long groups = grouped ? g.laneGroups : 0;
    const long scale = grouped ? 1 : L;  // items per group
    const long restFirst = grouped ? groups : L * g.laneGroups;
    auto run = [&](int t, long b, int worker) {
        const size_t i = static_cast<size_t>(b);
        body(t, scale * g.blockGroups[i], scale * g.blockGroups[i + 1], worker);
        body(t, restFirst + g.blockRest[i], restFirst + g.blockRest[i + 1], worker);
    };
    const int workers = static_cast<int>(std::clamp<long>((items + kMinNodesPerWorker - 1) / kMinNodesPerWorker, 1,
                                                          std::max(1, thread_count())));
    const long tasks = blocks * phases;  // task n: phase n / blocks of block n % blocks
    if (workers == 1) {
        for (long n = 0; n < tasks; n++) run(static_cast<int>(n / blocks), n % blocks, 0);
        return;
    }
    struct alignas(64) Progress {
        std::atomic<int> phases{0};  // phases done
    };
    std::unique_ptr<Progress[]> done(new Progress[static_cast<size_t>(blocks)]);
    std::atomic<long> next{0};
    FirstFailure failure;
    parallel_for(
        workers,
        [&](long, long, int worker) {
            for (;;) {
                const long n = next.fetch_add(1, std::memory_order_relaxed);
                if (n >= tasks) break;
                const int t = static_cast<int>(n / blocks);
                const long b = n % blocks;
                // the tasks it waits for were handed out before it, so the
                // earliest task waiting always has what it waits for
                if (t > 0) {
                    const size_t i = static_cast<size_t>(b);
                    wait_until_reached(done[i].phases, t);
                    for (long j = g.blockLinkStart[i]; j < g.blockLinkStart[i + 1]; j++)
                        wait_until_reached(done[static_cast<size_t>(g.blockLinks[static_cast<size_t>(j)])].phases, t);
                }
                failure.run([&] { run(t, b, worker); });
                done[static_cast<size_t>(b)].phases.store(t + 1, std::memory_order_release);
                done[static_cast<size_t>(b)].phases.notify_all();
            }
        },
        1);
    failure.rethrow();
}

}  // namespace

void lbp_inference(std::vector<double>& out, const LbpGraph& g, const std::vector<double>& E,
                   const std::vector<double>& T, int T_lbp, LbpMessages& messages,
                   std::vector<int>* largest)
{
    const int K = integer_sqrt(T.size());
    const long N = g.nodes;
    if (!g.valid || static_cast<long>(E.size()) < N * K) {
        out.clear();
        if (largest) largest->clear();
        // the message sink; `messages` here are the belief-propagation messages
        ::messages() << "lbp_inference: evidence or neighbourhood system smaller than the nodes"
                     << std::endl;
        return;
    }
    prepare_messages(messages, g, K);
    // sweep t reads array t % 2 (the first sweep reads nothing: its incoming
    // messages are all ones) and writes the other: the synchronous schedule
    double* const arrays[2] = {messages.stored.get(), messages.fresh.get()};
    const UpdateFn update = update_for(K);
    const BeliefFn beliefs = beliefs_for(K);
    const int workers = thread_count();
    std::vector<Scratch> scratch(static_cast<size_t>(workers > 0 ? workers : 1));
    for (int t = 0; t < T_lbp; t++) trace() << "Iteration " << t << " ";
    // the belief pass writes every node's beliefs and state: the outputs
    // are only sized (new pages mapped on the threads), not cleared
    resize_on_threads(out, static_cast<size_t>(N) * K);
    if (largest) resize_on_threads(*largest, static_cast<size_t>(N));
    int* const largestOut = largest ? largest->data() : nullptr;
    const int sweeps = std::max(T_lbp, 0);
    // the sweeps, then the beliefs over the same work items
    auto phase = [&](int t, long first, long last, int worker) {
        Scratch& mine = scratch[static_cast<size_t>(worker)];
        if (t < sweeps) {
            update(first, last, K, g, E.data(), T.data(), t == 0 ? nullptr : arrays[t % 2],
                   arrays[(t + 1) % 2], mine);
        } else {
            beliefs(first, last, K, g, E.data(), sweeps > 0 ? arrays[sweeps % 2] : nullptr,
                    out.data(), largestOut, mine);
        }
    };
    run_in_blocks(g, sweeps + 1, update_for_lanes(g, K), work_items(g, K), phase);
    trace() << "Free Memory" << std::endl;
}

void lbp_inference(std::vector<double>& out, int R, const std::vector<int>& C,
                   std::vector<double>& E, const std::vector<double>& T,
                   std::vector<std::vector<int>>& nbhd, const std::vector<int>& xyz, int T_lbp)
{
    out.clear();
    const int K = integer_sqrt(T.size());
    const long N = static_cast<long>(C.size()) + 1;
    if (static_cast<long>(E.size()) < N * K || static_cast<long>(nbhd.size()) < N) {
        messages() << "lbp_inference: evidence or neighbourhood system smaller than the nodes"
                   << std::endl;
        return;
    }
    LbpMessages messages;
    lbp_inference(out, build_lbp_graph(R, C, nbhd, xyz), E, T, T_lbp, messages);
}
