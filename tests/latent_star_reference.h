// Independent reference of the latent-star model for the sampler tests:
// K2 scores from the closed formula with lgamma, move scores as full score
// differences, and the C library draws of unif() written out again.
#ifndef ZELTA_TEST_LATENT_STAR_REFERENCE_H
#define ZELTA_TEST_LATENT_STAR_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace ref {

// unif() = rand() / 2147483646;  unif(a) = floor(rand() / 2147483646 * a) in 0..a-1
inline double unif() { return std::rand() / 2147483646.0; }
inline int unif(int a) {
    int k = static_cast<int>(std::floor(std::rand() / 2147483646.0 * a));
    if (k >= a) k = a - 1;
    if (k < 0) k = 0;
    return k;
}

// One row per case: the two-state features of the case (the children of
// the latent node).
using Features = std::vector<std::vector<int>>;

// K2 score (prior count 1) of the latent star with K latent states:
//   node 0:   ln G(K) - ln G(N + K) + sum_v ln G(N_v + 1)
//   node i:   sum_j [ln G(2) - ln G(C_j + 2) + sum_k ln G(N_jk + 1)]
inline double k2Latent(const std::vector<int>& labels, int K, const Features& f) {
    const size_t N = labels.size();
    const size_t F = N ? f[0].size() : 0;
    std::vector<double> n0(K, 0.0);
    for (int l : labels) n0[l] += 1;
    double score = std::lgamma(K) - std::lgamma(N + K);
    for (int v = 0; v < K; ++v) score += std::lgamma(n0[v] + 1);
    for (size_t i = 0; i < F; ++i) {
        std::vector<double> c(2 * K, 0.0);
        for (size_t k = 0; k < N; ++k) c[labels[k] + K * f[k][i]] += 1;
        for (int j = 0; j < K; ++j)
            score += std::lgamma(2) - std::lgamma(c[j] + c[j + K] + 2) + std::lgamma(c[j] + 1) +
                     std::lgamma(c[j + K] + 1);
    }
    return score;
}

// Change of the score when case c takes each latent state.
inline std::vector<double> moveScores(const std::vector<int>& labels, int K, const Features& f,
                                      size_t c) {
    const double base = k2Latent(labels, K, f);
    std::vector<double> d(K, 0.0);
    std::vector<int> moved = labels;
    for (int v = 0; v < K; ++v) {
        if (v == labels[c]) continue;
        moved[c] = v;
        d[v] = k2Latent(moved, K, f) - base;
    }
    return d;
}

inline std::string labelLine(const std::vector<int>& labels) {
    std::string s;
    for (int l : labels) {
        s += static_cast<char>('0' + l);
        s += ' ';
    }
    return s;
}

// The latent-state sampler of one region, f[subject][voxel].
struct McmcRun {
    std::vector<std::vector<int>> labelsBefore;  // labels counted in iteration i
    std::vector<double> fitness;                 // fitness of iteration i
    int convergedAt = -1;                        // iteration that found convergence
    std::vector<int> final;
};

inline McmcRun mcmc(const Features& f, size_t N) {
    McmcRun run;
    std::vector<int> labels(N);
    for (size_t k = 0; k < N; ++k) labels[k] = unif(2);
    std::vector<double> history;
    for (int i = 0; i < 100 && N > 0; ++i) {
        const double fit = k2Latent(labels, 2, f);
        run.labelsBefore.push_back(labels);
        run.fitness.push_back(fit);
        if (i > 0) {
            const double old = run.fitness[i - 1];
            history.push_back((fit - old) / std::fabs(old));
            if (i > 10) {
                double sum = 0;
                for (size_t k = history.size() > 10 ? history.size() - 10 : 0; k < history.size(); ++k)
                    sum += std::fabs(history[k]);
                if (sum < 1e-5) {
                    run.convergedAt = i;
                    break;
                }
            }
        }
        const double T = 2.0 * std::pow(0.95, i);
        std::vector<int> next(N);
        for (size_t k = 0; k < N; ++k) {
            std::vector<double> m = moveScores(labels, 2, f, k);
            const double a0 = m[0] / T, a1 = m[1] / T, lo = std::min(a0, a1);
            const double w0 = std::min(std::exp(a0 - lo), 9e15);
            const double w1 = std::min(std::exp(a1 - lo), 9e15);
            next[k] = unif() <= w0 / (w0 + w1) ? 0 : 1;
        }
        labels = next;
    }
    run.final = labels;
    return run;
}

// Parses "<i> <value>" lines.
inline std::vector<std::pair<int, double>> scoreLines(const std::string& text) {
    std::vector<std::pair<int, double>> out;
    std::istringstream in(text);
    int i;
    double v;
    while (in >> i >> v) out.emplace_back(i, v);
    return out;
}

// Agreement to the six significant digits of the stream's default format.
inline bool sameTo6(double printed, double exact) {
    return std::fabs(printed - exact) <= 5e-6 * std::fabs(exact) + 1e-12;
}

}  // namespace ref

#endif
