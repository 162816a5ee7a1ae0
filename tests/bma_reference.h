// An independent re-computation of the BMA search and its clustering, for
// the tests: K2 scores from counts made here (ln Gamma by the Lanczos series,
// summed in the order the network scores sum), latent-class moves by the
// closed count formula, and the same draws from the C library stream as
// the library makes. It also builds the expected console trace.
#ifndef ZELTA_TEST_BMA_REFERENCE_H
#define ZELTA_TEST_BMA_REFERENCE_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace bmaref {

// Where RAND_MAX is 2147483647 the largest draw gives a value just above 1, so callers must not
// rely on 1 as a bound.
inline double unif_ref() { return std::rand() / 2147483646.0; }
inline int unif_ref(int a) {
    int k = (int)std::floor(std::rand() / 2147483646.0 * a);
    // The clamps run in this order so that a = 0 works: k = 0 becomes -1 in the first and 0 in the
    // second. A draw is used up even then.
    if (k >= a) k = a - 1;
    if (k < 0) k = 0;
    return k;
}

inline std::string num(double x) {
    std::ostringstream o;
    o << x;
    return o.str();
}

inline std::string states_line(const std::string& col) {
    std::string s;
    for (char c : col) {
        s += c;
        s += ' ';
    }
    return s + "\n";
}

// ln Gamma(x) by the Lanczos series the scores use (gamma = 5, six terms).
inline double gammaln_ref(double x) {
    static const double c[6] = {76.18009172947146,     -86.50532032941678,
                                24.01409824083091,     -1.231739572450155,
                                0.001208650973866179, -5.395239384953e-6};
    double t = x + 5.5;
    t -= (x + 0.5) * std::log(t);
    double ser = 1.000000000190015;
    for (int j = 0; j < 6; ++j) ser += c[j] / (x + j + 1);
    return -t + std::log(2.5066282746310005 * ser / x);
}

// K2 score of one node from its counts n[j + q k] (q parent configurations,
// r child states), summed as the network scores sum it:
//   sum_j [(ln G(r) - ln G(N_j + r)) + sum_k (ln G(N_jk + 1) - ln G(1))].
inline double k2_counts(const std::vector<double>& n, size_t q, size_t r) {
    // State k of configuration j sits at j + k * q. With q = 1, r = 2 and counts 2 and 1 the score
    // is ln(1! * 2! * 1! / 4!) = ln(1/12). A configuration with no cases adds 0.
    double score = 0;
    for (size_t j = 0; j < q; ++j) {
        double Nj = 0, A = 0, t = 0;
        for (size_t k = 0; k < r; ++k) {
            Nj += n[j + k * q];
            A += 1;
            t += gammaln_ref(n[j + k * q] + 1) - gammaln_ref(1);
        }
        score += (gammaln_ref(A) - gammaln_ref(Nj + A)) + t;
    }
    return score;
}

// K2 score of a two-state child given two-state parents (columns of state
// characters): sum_j [ln 1! - ln (N_j + 1)! + sum_k ln N_jk!].
inline double k2_family(const std::string& child, const std::vector<std::string>& parents) {
    const size_t q = (size_t)1 << parents.size();
    std::vector<double> n(2 * q, 0.0);
    for (size_t i = 0; i < child.size(); ++i) {
        // The first parent is the lowest bit: parent states 1, 0 give j = 1 and states 0, 1 give j
        // = 2. Without parents j stays 0.
        size_t j = 0, w = 1;
        for (const auto& p : parents) {
            j += (size_t)(p[i] - '0') * w;
            w *= 2;
        }
        n[j + q * (size_t)(child[i] - '0')] += 1;
    }
    return k2_counts(n, q, 2);
}

inline double corrcoef_ref(const std::string& a, const std::string& b) {
    const double n = (double)a.size();
    double sx = 0, sy = 0, sxy = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sx += a[i] - '0';
        sy += b[i] - '0';
        sxy += (double)(a[i] - '0') * (b[i] - '0');
    }
    const double mx = sx / n, my = sy / n;
    double vx = 0, vy = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        vx += (a[i] - '0' - mx) * (a[i] - '0' - mx);
        vy += (b[i] - '0' - my) * (b[i] - '0' - my);
    }
    const double dx = std::sqrt(vx / n), dy = std::sqrt(vy / n);
    // A constant column has no deviation, and 0 stands in for the undefined quotient.
    if (dx == 0 || dy == 0) return 0;
    return (sxy / n - mx * my) / (dx * dy);
}

// Latent-class clustering of cases (each a column of S subject states):
// K2 of the latent star, fitness per iteration, labels after every sweep.
struct LatentRun {
    std::vector<double> fitness;
    std::vector<std::string> sweeps;  // labels after each sweep
    std::string initial, final;
    std::string trace;
};

// Scores the labels as a parentless node of K states, then each subject as a two-state child whose
// parent configurations are the classes. The counts run over cases, not over subjects.
inline double latent_k2(const std::vector<std::string>& cases, const std::string& lab, int K) {
    const size_t S = cases.empty() ? 0 : cases[0].size();
    std::vector<double> n0(K, 0.0);
    for (char c : lab) n0[c - '0'] += 1;
    double score = k2_counts(n0, 1, K);
    for (size_t i = 0; i < S; ++i) {
        std::vector<double> n(2 * K, 0.0);
        for (size_t c = 0; c < cases.size(); ++c) n[(lab[c] - '0') + K * (cases[c][i] - '0')] += 1;
        score += k2_counts(n, K, 2);
    }
    return score;
}

// Change of the latent-star K2 score when case c moves to each state.
inline std::vector<double> latent_moves(const std::vector<std::string>& cases,
                                        const std::string& lab, int K, size_t c) {
    // Finds the score differences from counts alone; the case's own state keeps 0. The counts
    // still include case c, so those at x0 are at least 1 and their logarithms are finite.
    const size_t S = cases[0].size();
    std::vector<double> d(K, 0.0);
    std::vector<double> n0(K, 0.0);
    for (char x : lab) n0[x - '0'] += 1;
    const int x0 = lab[c] - '0';
    // For the class node only factorial ratios remain: with counts 3 and 1, a move from the first
    // to the second gives ln 2 - ln 3.
    for (int v = 0; v < K; ++v)
        if (v != x0) d[v] += std::log(n0[v] + 1) - std::log(n0[x0]);
    for (size_t i = 0; i < S; ++i) {
        std::vector<double> n(2 * K, 0.0);
        for (size_t e = 0; e < cases.size(); ++e) n[(lab[e] - '0') + K * (cases[e][i] - '0')] += 1;
        const int xi = cases[c][i] - '0';
        auto C = [&](int j) { return n[j] + n[j + K]; };
        // Leaving x0 takes one case out of its total and its cell, joining v adds one to each.
        // With C(x0) = 3, n[x0] = 2, C(v) = 1 and n[v] = 1 at state xi, the subject adds ln 4 + ln
        // 2 - ln 2 - ln 3 = ln(4/3).
        for (int v = 0; v < K; ++v)
            if (v != x0)
                d[v] += std::log(C(x0) + 2 - 1) +
                        ((std::log(n[v + K * xi] + 1) - std::log(n[x0 + K * xi])) - std::log(C(v) + 2));
    }
    return d;
}

// Draws start labels, then in each iteration scores them, writes the trace and sweeps the cases.
// Fitness i belongs to the labels before sweep i, so the labels after the last sweep are not
// scored. The draws, one per case at the start and one per case in each Gibbs sweep, must keep
// this order to follow the library's stream.
inline LatentRun latent_class_ref(const std::vector<std::string>& cases, int nc, int maxIter,
                                  int method) {
    LatentRun run;
    const size_t M = cases.size();
    std::string lab(M, '0');
    // With nc = 4 the start labels are 0 to 2; with nc = 2 all are 0, yet each case still uses a
    // draw.
    for (size_t c = 0; c < M; ++c) lab[c] = (char)('0' + unif_ref(nc < 1 ? 0 : nc - 1));
    run.initial = lab;
    std::ostringstream t;
    t << "Total iteration number =" << maxIter << "\n";
    t << (method == 0 ? "optimization method =ICM" : "optimization method =Gibbs sampling") << "\n";
    double fit = 0, old = 0;
    for (int i = 0; i < maxIter; ++i) {
        t << "Iteration " << i << "\n";
        if (i > 0) old = fit;
        fit = latent_k2(cases, lab, nc);
        run.fitness.push_back(fit);
        if (i == 0)
            t << "Starting Fitness =" << fit << "\n";
        else
            t << "New Fitness= " << fit << ", Old Fitness= " << old << "\n"
              << "Change rate =" << std::fabs((fit - old) / old) << "\n";
        // Falls slowly, from about 4.16 at i = 0 to 2.08 at i = 2. Both methods print it, but only
        // Gibbs sampling uses it.
        const double T = (2.0 / std::log(2.0)) / std::log(i + 2.0);
        t << "cooling temprature= " << T << "\n";
        // New labels collect in next while latent_moves reads lab, so each case in a sweep is
        // judged against the same old labels.
        std::string next = lab;
        for (size_t c = 0; c < M; ++c) {
            std::vector<double> mv = latent_moves(cases, lab, nc, c);
            int s = 0;
            if (method == 0) {
                // The strict comparison gives ties to the lowest state, even when the case now
                // holds another.
                for (int v = 1; v < nc; ++v)
                    if (mv[v] > mv[s]) s = v;
            } else {
                std::vector<double> a(nc), w(nc);
                double m = 0;
                for (int v = 0; v < nc; ++v) {
                    a[v] = mv[v] / T;
                    if (v == 0 || a[v] < m) m = a[v];
                }
                double sum = 0;
                // Taking off the smallest exponent makes each weight at least 1, so the sum cannot
                // be 0. Scaled moves 0 and ln 3 give weights 1 and 3, shares 0.25 and 0.75, and u
                // = 0.5 picks state 1.
                for (int v = 0; v < nc; ++v) sum += (w[v] = std::exp(a[v] - m));
                const double u = unif_ref();
                double cum = 0;
                // Kept when rounding leaves the cumulative share below u, or u is above 1.
                s = nc - 1;
                for (int v = 0; v < nc; ++v) {
                    cum += w[v] / sum;
                    if (cum >= u) {
                        s = v;
                        break;
                    }
                }
            }
            next[c] = (char)('0' + s);
        }
        lab = next;
        run.sweeps.push_back(lab);
    }
    t << "+++++\n";
    run.final = lab;
    run.trace = t.str();
    return run;
}

// The threshold test of a candidate against the centroid, add-one smoothed.
inline bool bt_accept_ref(const std::string& cand, const std::string& cent, double t) {
    double n00 = 0, n01 = 0, n10 = 0, n11 = 0;  // n<cand><cent>
    for (size_t i = 0; i < cand.size(); ++i) {
        const int x = cand[i] - '0', y = cent[i] - '0';
        (x == 0 ? (y == 0 ? n00 : n01) : (y == 0 ? n10 : n11)) += 1;
    }
    // a and b are the shares of centroid states 0 and 1 where the candidate is 0; c and d those of
    // candidate states 1 and 0 where the centroid is 1. With n00 = 3 and n01 = 1, a = 4/6 and b =
    // 2/6, so t = 0.8 rejects.
    const double a = (n00 + 1) / (n00 + n01 + 2), b = (n01 + 1) / (n00 + n01 + 2);
    const double c = (n11 + 1) / (n01 + n11 + 2), d = (n01 + 1) / (n01 + n11 + 2);
    if (b > 1 - t || t > a) return false;
    if (t > c || d > 1 - t) return false;
    return true;
}

inline std::string progress(size_t i, size_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%7.4f\n", (float)i / (float)n);
    return buf;
}

// The BMA search on a study in the BMA layout given as columns (col[0] the
// fv, col[k] voxel k-1), mask type 0 or -1; clustering "bc" (code 1) or
// the threshold test (code 0). Returns the expected trace after the
// masking lines, and the labels.
struct DriverRun {
    std::string trace;
    std::vector<int> labels;
};

// Each round picks the voxel in V whose addition to the parents of column 0 raises the K2 score
// most, then takes it and the voxels clustered with it out of V. V, C, rv and region hold column
// numbers from 1, while labels start at 0, hence the - 1 on writing. A round that goes on removes
// at least the chosen voxel, so the loop ends.
inline DriverRun bma_ref(const std::vector<std::string>& col, int code, int maskType,
                         int nc, int maxIter, int method, double bt, int maxRoi) {
    DriverRun out;
    std::ostringstream t;
    const size_t nVox = col.size() - 1, S = col[0].size();
    // -9 marks a voxel outside the mask and -1 one inside it that no round has claimed; a claimed
    // voxel gets its round number.
    out.labels.assign(nVox, -9);
    std::vector<int> V;
    for (size_t k = 1; k <= nVox; ++k) {
        bool keep = maskType == -1;
        if (maskType == 0)
            for (char c : col[k]) keep = keep || c != '0';
        if (keep) {
            V.push_back((int)k);
            out.labels[k - 1] = -1;
        }
    }
    auto norm = [](const std::string& s) {
        int n = 0;
        for (char c : s) n += c - '0';
        return n;
    };
    auto ham = [](const std::string& a, const std::string& b) {
        int n = 0;
        for (size_t i = 0; i < a.size(); ++i) n += std::abs(a[i] - b[i]);
        return n;
    };
    std::vector<int> rv;
    bool found = true;
    int r = 1;
    if (V.empty()) t << "End: V is empty\n";
    while (!V.empty()) {
        t << "Clustering round= " << r << "\nV set size= " << V.size() << "\n**********\n";
        std::vector<std::string> parents;
        for (int p : rv) parents.push_back(col[p]);
        const double L = k2_family(col[0], parents);
        t << "K2 Score (before add new RV) = " << L << "\nSearching r_n\n";
        double bestGain = 0, bestK2 = -99999999999.0;
        int id = -1;
        std::vector<int> C;
        for (size_t f = 0; f < V.size(); ++f) {
            if (f % 4000 == 0) t << progress(f, V.size());
            const std::string& cand = col[V[f]];
            std::vector<std::string> ps = parents;
            ps.push_back(cand);
            const double K = k2_family(col[0], ps);
            const double gain = K - L;
            if (!(gain > 0)) continue;
            // Added before the activity and distance tests, so a voxel barred as centroid can
            // still join a region.
            C.push_back(V[f]);
            // The cast rounds down: for S = 12 the limit is 2, so at least 3 subjects must be
            // active.
            const bool active = norm(cand) > (int)(S * 0.2);
            if (gain > bestGain) {
                // A voxel skipped here leaves bestGain alone, so a later one with a smaller gain
                // can still be chosen.
                if (!active || (r == 1 && ham(col[0], cand) > norm(col[0]))) continue;
                id = V[f];
                const double k2 = k2_family(cand, {});
                t << "Id=" << id << " Diff=" << gain << " K2=" << k2
                  << " corrcoef=" << corrcoef_ref(col[0], cand) << "\n"
                  << states_line(cand);
                bestGain = gain;
                bestK2 = k2;
            } else if (gain == bestGain && K > bestK2) {
                if (!active || (r == 1 && ham(col[0], cand) > (int)(S * 0.5))) continue;
                const double k2 = k2_family(cand, {});
                // Equal gains go to the voxel with the higher parentless score; bestGain needs no
                // update.
                if (k2 > bestK2) {
                    id = V[f];
                    t << "Id=" << id << " Diff=" << bestGain << " K2=" << k2 << "\n";
                    bestK2 = k2;
                }
            }
        }
        t << "\nRV Id= " << id << ", K2 Diff= " << bestGain << ", K2= " << bestK2 << "\n";
        if (id == -1) {
            found = false;
        } else {
            rv.push_back(id);
            std::vector<int> keepV, keepC;
            for (int v : V)
                if (v != id) keepV.push_back(v);
            for (int v : C)
                if (v != id) keepC.push_back(v);
            V = keepV;
            C = keepC;
            t << "Clustering with centroid " << id << "\nC set size= " << C.size() << "\n";
            std::vector<int> region;
            if (code == 1) {
                std::vector<std::string> cases;
                for (int c : C) cases.push_back(col[c]);
                // The centroid goes last, so its label is at index C.size(), and the voxels
                // sharing that final label form the region.
                cases.push_back(col[id]);
                LatentRun lr = latent_class_ref(cases, nc, maxIter, method);
                t << lr.trace;
                for (size_t c = 0; c < C.size(); ++c)
                    if (lr.final[c] == lr.final[C.size()]) region.push_back(C[c]);
            } else {
                t << "Threshold= " << bt << "\n";
                for (size_t c = 0; c < C.size(); ++c) {
                    if (c % 2000 == 0) t << progress(c, C.size());
                    if (bt_accept_ref(col[C[c]], col[id], bt)) region.push_back(C[c]);
                }
            }
            t << "From " << C.size() << " voxels\n"
              << region.size() << " voxels are in same cluster as " << id << "\n";
            out.labels[id - 1] = r;
            for (int x : region) out.labels[x - 1] = r;
            std::vector<int> rest;
            for (int v : V) {
                bool in = false;
                for (int x : region) in = in || x == v;
                if (!in) rest.push_back(v);
            }
            V = rest;
        }
        t << "R Id\n";
        for (int x : rv) t << x << ' ';
        t << "\n__________________________________\n";
        if (!found) {
            t << "End: A is empty\n";
            break;
        }
        if (V.empty()) {
            t << "End: V is empty\n";
            break;
        }
        // Tested before r grows, so maxRoi = 2 lets a third round run. This exit writes no End
        // line.
        if (r > maxRoi) break;
        ++r;
    }
    for (size_t i = 0; i < rv.size(); ++i) t << "RV" << i << "\n" << states_line(col[rv[i]]);
    t << "function variable\n" << states_line(col[0]);
    out.trace = t.str();
    return out;
}

}  // namespace bmaref

#endif
