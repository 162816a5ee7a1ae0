#include "kclustering.h"

#include <cmath>
#include <limits>
#include <optional>

#include <bit>
#include <cstdint>

#include "dbnBitColumns.h"
#include "dbnSamples.h"
#include "dbnThreads.h"
#include "lbpInference.h"
#include "subjectShare.h"
#include "trace.h"

namespace {

// sum over the subjects of (c_id - c_R)^2 for candidate id: the popcount of
// the exclusive or of the two packed columns when both are two-state (R's
// column rvColumn, -1 when it is not packed), else from the state
// characters, read into `column`.
long squared_distance(int id, const std::vector<char>& rv, long rvColumn, Samples& samples,
                      const BitColumns* columns, std::vector<char>& column)
{
    const long k = rvColumn >= 0 ? columns->indexOf(id - 1) : -1;
    long sum = 0;
    if (k >= 0 && columns->twoState(k)) {
        const std::uint64_t* a = columns->column(k);
        const std::uint64_t* b = columns->column(rvColumn);
        for (long w = 0; w < columns->words(); w++) sum += std::popcount(a[w] ^ b[w]);
        return sum;
    }
    const long nCases = samples.nCases;
    column.assign(static_cast<size_t>(nCases), '0');
    samples.getOneNode(column.data(), id - 1);
    for (long j = 0; j < nCases; j++) {
        const int d = column[j] - rv[j];
        sum += d * d;
    }
    return sum;
}

// The similarity map of a study shared among the ranks (subjectShare.h):
// every rank's sums over its subjects, summed over the ranks, then the
// one-process arithmetic with the study's subjects. Every candidate lies
// in the matrix (the search's candidates do).
void compute_shared_smap(std::vector<double>& s, const std::vector<char>& rv, long rvColumn,
                         const std::vector<int>& C, Samples& samples, const BitColumns* columns)
{
    std::vector<std::int64_t> sums(C.size(), 0);
    parallel_for(
        static_cast<long>(C.size()),
        [&](long first, long last, int) {
            std::vector<char> column;
            for (long i = first; i < last; i++)
                sums[static_cast<size_t>(i)] =
                    squared_distance(C[static_cast<size_t>(i)], rv, rvColumn, samples, columns, column);
        },
        2048);
    sum_over_subjects(sums);
    const double S = static_cast<double>(study_subjects(samples));
    for (size_t i = 0; i < C.size(); i++)
        s[i] = 1.0 - static_cast<double>(static_cast<int>(sums[i])) / S;
}

}  // namespace

// Similarity of candidate C[i] to the representative voxel R over the S
// subjects, from the stored state characters c:
//     s[i] = 1.0 - sum / S,   sum = sum_subjects (c_{C[i]} - c_R)^2  (an integer),
// so for two-state data s[i] is the fraction of subjects in which the
// candidate has the RV's state. The RV's own value, appended last, is 1.0.
// When both columns are packed two-state columns, (c - c_R)^2 is 1 exactly
// where the bits differ and the sum is the popcount of their exclusive or.
void compute_smap_kclustering(std::vector<double>& s, int R, const std::vector<int>& C,
                              Samples& samples, const BitColumns* columns)
{
    s.clear();
    long nNodes = 0, nCases = 0;
    samples.getSize(nNodes, nCases);
    std::vector<char> rv(static_cast<size_t>(nCases), '0');
    samples.getOneNode(rv.data(), R - 1);
    long rvColumn = -1;
    if (columns && columns->cases() == nCases) {
        rvColumn = columns->indexOf(R - 1);
        if (rvColumn >= 0 && !columns->twoState(rvColumn)) rvColumn = -1;
    }
    s.assign(C.size() + 1, 1.0);
    if (subjects_shared()) {
        compute_shared_smap(s, rv, rvColumn, C, samples, columns);
        return;
    }
    auto similarity = [&](int sum) {
        return 1.0 - static_cast<double>(sum) / static_cast<double>(nCases);
    };
    parallel_for(
        static_cast<long>(C.size()),
        [&](long first, long last, int) {
            std::vector<char> column;
            for (long i = first; i < last; i++) {
                const int id = C[static_cast<size_t>(i)];
                if (id - 1L < 0 || id - 1L >= nNodes) continue;
                s[static_cast<size_t>(i)] = similarity(
                    static_cast<int>(squared_distance(id, rv, rvColumn, samples, columns, column)));
            }
        },
        2048);
    // A voxel outside the matrix is reported and, as a column read into the
    // previous candidate's buffer, takes the previous candidate's value (or
    // that of an all-'0' column).
    std::vector<char> zeros(static_cast<size_t>(nCases), '0');
    bool seen = false;
    double previous = 0.0;
    for (size_t i = 0; i < C.size(); i++) {
        if (C[i] - 1L >= 0 && C[i] - 1L < nNodes) {
            seen = true;
            previous = s[i];
            continue;
        }
        samples.getOneNode(zeros.data(), C[i] - 1);
        if (!seen) {
            int sum = 0;
            for (long j = 0; j < nCases; j++) {
                int d = zeros[j] - rv[j];
                sum += d * d;
            }
            previous = similarity(sum);
            seen = true;
        }
        s[i] = previous;
    }
}

namespace {

// The evidence of the nodes first .. last-1 (E already sized), as
// create_evidence_kclustering gives it.
void evidence_of(std::vector<double>& E, const std::vector<double>& x,
                 const std::vector<double>& mu, long first, long last)
{
    const size_t K = mu.size();
    for (long i = first; i < last; i++)
        for (size_t k = 0; k < K; k++) {
            double d = x[static_cast<size_t>(i)] - mu[k];
            E[static_cast<size_t>(i) * K + k] = std::exp(-(d * d));
        }
}

}  // namespace

// Gaussian-shaped evidence of unit variance, without normalising constant:
//     E[i*K + k] = exp(-(d*d)),   d = x[i] - mu[k].
void create_evidence_kclustering(std::vector<double>& E, const std::vector<double>& x,
                                 const std::vector<double>& mu)
{
    resize_on_threads(E, x.size() * mu.size());
    parallel_for(
        static_cast<long>(x.size()),
        [&](long first, long last, int) { evidence_of(E, x, mu, first, last); }, 8192);
}

// Compatibility of neighbouring clusters a and b, symmetric with ones on
// the diagonal:
//     T[a*K + b] = exp(-(beta * (d*d))),   d = mu[a] - mu[b].
void create_transition_matrix_kclsutering(std::vector<double>& T, const std::vector<double>& mu,
                                          double beta)
{
    T.clear();
    for (double ma : mu)
        for (double mb : mu) {
            double d = ma - mb;
            T.push_back(std::exp(-(beta * (d * d))));
        }
}

namespace {

// The parts of the GVRC that the labelling does not change.
struct Spread {
    double xbar = 0.0;  // (sum_i x[i]) / n
    double tss = 0.0;   // sum_i (x[i] - xbar)^2
};

Spread spread_of(const std::vector<double>& x)
{
    const int n = static_cast<int>(x.size());
    Spread r;
    double sum = 0.0;
    for (int i = 0; i < n; i++) sum += x[i];
    r.xbar = sum / n;
    for (int i = 0; i < n; i++) {
        double d = x[i] - r.xbar;
        r.tss += d * d;
    }
    return r;
}

// WSS of the labelling (labels.size() == x.size()).
double within_sum(const std::vector<double>& x, const std::vector<int>& labels,
                  const std::vector<double>& mu)
{
    const int n = static_cast<int>(x.size());
    const int K = static_cast<int>(mu.size());
    double wss = 0.0;
    for (int i = 0; i < n; i++) {
        int l = labels[i];
        double m = (l >= 0 && l < K) ? mu[l] : std::numeric_limits<double>::quiet_NaN();
        double d = x[i] - m;
        wss += d * d;
    }
    return wss;
}

double gvrc_of(const Spread& spread, double wss, int n, int K)
{
    int q = (n - K) / (K - 1);
    return q * (spread.tss - wss) / wss;
}

}  // namespace

// GVRC of n node values x with labels l and K cluster means mu:
//     xbar = (sum_i x[i]) / n
//     TSS  = sum_i (x[i] - xbar)^2
//     WSS  = sum_i (x[i] - mu[l[i]])^2
//     q    = (n - K) / (K - 1)        (integer division, truncated toward zero)
//     GVRC = q * (TSS - WSS) / WSS
// Sums run in node order. WSS = 0 gives an infinite value, or not a number
// when TSS is 0 too; such values are returned as they are.
double gvrc_kclustering(const std::vector<double>& x, const std::vector<int>& labels,
                        const std::vector<double>& mu)
{
    int n = static_cast<int>(x.size());
    int K = static_cast<int>(mu.size());
    if (K < 2 || labels.size() != x.size()) {
        messages() << "gvrc_kclustering: needs two or more clusters and one label per value"
                   << std::endl;
        return std::numeric_limits<double>::quiet_NaN();
    }
    return gvrc_of(spread_of(x), within_sum(x, labels, mu), n, K);
}

namespace {

// Nodes per worker at the least in the loops over the nodes.
constexpr long kMinNodesPerWorker = 8192;

// M-step: mu[k] = mean of s over the nodes labelled k, -1.0 for a cluster
// without members; prints one line per cluster. Each cluster's sum runs in
// node order.
void estimate_means(std::vector<double>& mu, const std::vector<double>& s,
                    const std::vector<int>& labels)
{
    const int K = static_cast<int>(mu.size());
    std::vector<double> sum(static_cast<size_t>(K), 0.0);
    std::vector<int> size(static_cast<size_t>(K), 0);
    // each cluster's sum in node order is a chain of its own: the clusters
    // side by side on the threads, or all in one pass on one
    const long n = static_cast<long>(labels.size());
    if (thread_count() <= 1 || n < kMinNodesPerWorker) {
        for (long i = 0; i < n; i++) {
            const int k = labels[static_cast<size_t>(i)];
            if (k < 0 || k >= K) continue;
            sum[static_cast<size_t>(k)] += s[static_cast<size_t>(i)];
            size[static_cast<size_t>(k)]++;
        }
    } else {
        for_pieces_in_turn(
            K,
            [&](long piece, int) {
                const int k = static_cast<int>(piece);
                double total = 0.0;
                int members = 0;
                for (long i = 0; i < n; i++)
                    if (labels[static_cast<size_t>(i)] == k) {
                        total += s[static_cast<size_t>(i)];
                        members++;
                    }
                sum[static_cast<size_t>(k)] = total;
                size[static_cast<size_t>(k)] = members;
            },
            K);
    }
    for (int k = 0; k < K; k++) {
        mu[k] = size[k] > 0 ? sum[k] / size[k] : -1.0;
        trace_printf("cluster=%d, mean=%f, size=%d\n", k, mu[k], size[k]);
    }
}

// Evidence values a worker computes at a time.
constexpr long kEvidenceBlock = 4096;

// The GVRC of the labelling and the evidence of the new means, side by
// side: WSS (and, when spread is not yet known, TSS) are chains in node
// order that one worker each runs, while the others compute E. labels
// holds one label per value.
double gvrc_and_evidence(std::vector<double>& E, std::optional<Spread>& spread,
                         const std::vector<double>& s, const std::vector<int>& labels,
                         const std::vector<double>& mu)
{
    const long n = static_cast<long>(s.size());
    const int K = static_cast<int>(mu.size());
    E.resize(static_cast<size_t>(n) * K);
    const long chains = spread ? 1 : 2;
    const long tasks = chains + (n + kEvidenceBlock - 1) / kEvidenceBlock;
    double wss = 0.0;
    Spread fresh;
    for_pieces_in_turn(
        tasks,
        [&](long task, int) {
            if (task == 0) {
                wss = within_sum(s, labels, mu);
            } else if (task < chains) {
                fresh = spread_of(s);
            } else {
                const long first = (task - chains) * kEvidenceBlock;
                evidence_of(E, s, mu, first, std::min(n, first + kEvidenceBlock));
            }
        },
        std::max<long>(1, n / kMinNodesPerWorker));
    if (!spread) spread = fresh;
    return gvrc_of(*spread, wss, static_cast<int>(n), K);
}

}  // namespace

namespace {

bool refuse_segmentation(int K, const std::vector<double>& s, const std::vector<int>& C,
                         size_t lists)
{
    if (K < 2 || s.size() != C.size() + 1 || lists != C.size() + 1) {
        messages() << "kclustering_lbp_fixed_cluster_number: needs two or more clusters and one "
                      "value and one neighbour list per node"
                   << std::endl;
        return true;
    }
    return false;
}

}  // namespace

void kclustering_lbp_fixed_cluster_number(std::vector<int>& labels, std::vector<double>& probs,
                                          double& gvrc, const std::vector<int>& C, int R,
                                          const std::vector<double>& s,
                                          std::vector<std::vector<int>>& nbhd,
                                          const std::vector<int>& xyz, double beta, int T_gem,
                                          int T_lbp, int K)
{
    if (refuse_segmentation(K, s, C, nbhd.size())) {
        labels.clear();
        probs.clear();
        gvrc = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    LbpMessages messages;
    kclustering_lbp_fixed_cluster_number(labels, probs, gvrc, C, R, s,
                                         build_lbp_graph(R, C, nbhd, xyz), messages, beta, T_gem,
                                         T_lbp, K);
}

void kclustering_lbp_fixed_cluster_number(std::vector<int>& labels, std::vector<double>& probs,
                                          double& gvrc, const std::vector<int>& C, int R,
                                          const std::vector<double>& s, const LbpGraph& graph,
                                          LbpMessages& messages, double beta, int T_gem,
                                          int T_lbp, int K)
{
    (void)R;
    labels.clear();
    probs.clear();
    gvrc = std::numeric_limits<double>::quiet_NaN();
    const bool whole = graph.valid && static_cast<size_t>(graph.nodes) == C.size() + 1;
    if (refuse_segmentation(K, s, C, whole ? static_cast<size_t>(graph.lists) : 0)) return;

    double lo = s[0], hi = s[0];
    for (double v : s) {
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
    trace() << lo << " " << hi << std::endl;

    // initial means spread evenly over [lo, hi]
    std::vector<double> mu(K);
    for (int k = 0; k < K; k++) mu[k] = lo + (k * (hi - lo)) / (K - 1);
    for (int k = 0; k < K; k++) trace() << mu[k] << " ";
    trace() << std::endl;

    std::vector<double> T, E, beliefs;
    create_transition_matrix_kclsutering(T, mu, beta);
    create_evidence_kclustering(E, s, mu);

    std::vector<int> current, best;
    std::optional<Spread> spread;  // the labelling's GVRC terms that stay
    double bestGvrc = 0.0, previous = 0.0;
    for (int t = 0;; t++) {
        trace() << "_______________" << std::endl;
        trace() << "GEM Iteration= " << t << std::endl;
        // E-step: every node takes the cluster of its largest belief, the
        // lowest cluster number among equal largest beliefs
        lbp_inference(beliefs, graph, E, T, T_lbp, messages, &current);
        estimate_means(mu, s, current);
        // the GVRC of this labelling, and the next iteration's potentials
        create_transition_matrix_kclsutering(T, mu, beta);
        double g;
        if (current.size() == s.size()) {
            g = gvrc_and_evidence(E, spread, s, current, mu);
        } else {
            g = gvrc_kclustering(s, current, mu);
            create_evidence_kclustering(E, s, mu);
        }
        trace() << "GVRC= " << g << std::endl;
        // a labelling is kept unless it fails to raise the GVRC; a value
        // that is not a number on either side counts as a rise
        bool accepted = t == 0 || !(previous >= g);
        if (accepted) {
            // the next iteration's belief pass writes every label of current
            best.swap(current);
            bestGvrc = g;
        }
        previous = g;
        if (!accepted || t + 1 >= T_gem) break;
    }

    gvrc = bestGvrc;
    trace() << "***********" << std::endl;
    trace_printf("Summary: number of cluster=%d, gvrc=%f\n", K, bestGvrc);
    trace() << "***********" << std::endl;
    fill_on_threads(probs, s.size(), [&](long i) { return s[static_cast<size_t>(i)]; });
    labels = std::move(best);
}
