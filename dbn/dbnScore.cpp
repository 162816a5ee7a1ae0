// K2 and BDeu scores of a counted network and their incremental forms.
//
// Notation for node i: r = ns[i] child states, T = table size (CPD vector
// length - 2), q = T / r parent configurations, N_jk = count of child state
// k in parent configuration j (CPD position 2 + j + k*q), N_j = sum_k N_jk,
// alpha = prior count per cell, A = alpha_j = sum_k alpha.
#include <cmath>

#include "dbnBN.h"
#include "dbnExtra.h"
#include "dbnFamily.h"

namespace {

// Dirichlet marginal likelihood of one node's counts, uniform cell prior:
//   score = sum_j [ lnG(A) - lnG(N_j + A) + sum_k ( lnG(N_jk + alpha) - lnG(alpha) ) ]
// accumulated configuration by configuration, A by r additions of alpha.
double dirichletScore(const std::vector<double>& cpd, long r, long q, double alpha) {
    double score = 0;
    for (long j = 0; j < q; ++j) {
        double nj = 0, a = 0, t = 0;
        for (long k = 0; k < r; ++k) {
            double njk = cpd[2 + j + k * q];
            nj = nj + njk;
            a = a + alpha;
            t = t + (gammaln(njk + alpha) - gammaln(alpha));
        }
        score = score + ((gammaln(a) - gammaln(nj + a)) + t);
    }
    return score;
}

// N_j = sum_k N_jk over the r child states of configuration j
double configurationTotal(const std::vector<double>& cpd, long r, long q, long j) {
    double total = 0;
    for (long k = 0; k < r; ++k) total += cpd[2 + j + k * q];
    return total;
}

// Change of a node's score when one counted case moves from cell b to cell a
// (cells are table positions; configurations j_a = a mod q, j_b = b mod q):
//   same configuration:  ln(N_a + alpha) - ln(N_b + alpha - 1)
//   otherwise:           ln(N_jb + R - 1) + (ln(N_a + alpha) - ln(N_b + alpha - 1)) - ln(N_ja + R)
// with R = alpha_j (r for K2, r*alpha for BDeu). These are the ratios of the
// Gamma functions of the two changed cells and configuration totals.
double moveDelta(const std::vector<double>& cpd, long r, long a, long b, double alpha, double bigR) {
    const long q = static_cast<long>(cpd.size() - 2) / r;
    const double na = cpd[2 + a], nb = cpd[2 + b];
    const long ja = a % q, jb = b % q;
    if (ja == jb) return std::log(na + alpha) - std::log(nb + alpha - 1);
    const double nja = configurationTotal(cpd, r, q, ja);
    const double njb = configurationTotal(cpd, r, q, jb);
    return std::log(njb + bigR - 1) + ((std::log(na + alpha) - std::log(nb + alpha - 1)) - std::log(nja + bigR));
}

// the node's table, or false when it has none (or it cannot be read with
// r child states)
bool nodeTable(BN& bn, int node, std::vector<double>& cpd, long& r, long& q) {
    if (node < 0 || node >= bn.nNodes || bn.ns[node] <= 0) return false;
    long k = dbn_family::tableOf(bn, node);
    if (k < 0) return false;
    cpd = bn.cpds[k];
    r = bn.ns[node];
    q = static_cast<long>(cpd.size() - 2) / r;
    return true;
}

bool inTable(const std::vector<double>& cpd, long p) { return p >= 0 && static_cast<size_t>(p) + 2 < cpd.size(); }

enum class Prior { K2, BDeu };

// sum over nodes of moveDelta for the replacement of oldCase by newCase
double replacementDelta(BN& bn, const char* newCase, const char* oldCase, Prior prior, double ess) {
    double total = 0;
    std::vector<double> cpd;
    for (int i = 0; i < bn.nNodes; ++i) {
        std::vector<int> family = dbn_family::members(bn, i);
        std::vector<long> w = dbn_family::weights(bn.ns, family);
        long a = dbn_family::position(newCase, family, w);
        long b = dbn_family::position(oldCase, family, w);
        if (a == b) continue;
        long r = 0, q = 0;
        if (!nodeTable(bn, i, cpd, r, q) || q == 0 || !inTable(cpd, a) || !inTable(cpd, b)) continue;
        double alpha = 1, bigR = static_cast<double>(r);
        if (prior == Prior::BDeu) {
            alpha = ess / static_cast<int>(r * q);
            bigR = r * alpha;
        }
        total += moveDelta(cpd, r, a, b, alpha, bigR);
    }
    return total;
}

}  // namespace

// K2 (mode != 2): alpha = 1, A = r, i.e. the K2 metric
//   sum_j [ ln (r-1)! - ln (N_j + r - 1)! + sum_k ln N_jk! ].
// mode 2: BDeu with equivalent sample size 1, alpha = 1 / (r*q), A = 1/q.
// A node without a table scores 0.
double BN::K2ScoreNode(int node, int mode) {
    std::vector<double> cpd;
    long r = 0, q = 0;
    if (!nodeTable(*this, node, cpd, r, q) || q == 0) return 0;
    double alpha = mode == 2 ? 1.0 / static_cast<int>(r * q) : 1.0;
    return dirichletScore(cpd, r, q, alpha);
}

// sum_i K2ScoreNode(i, mode)
double BN::K2Score(int mode) {
    double score = 0;
    for (int i = 0; i < nNodes; ++i) score += K2ScoreNode(i, mode);
    return score;
}

// BDeu with equivalent sample size e: alpha = e / (r*q), A = e / q.
double BN::BDeuScoreNode(int node, double ess) {
    std::vector<double> cpd;
    long r = 0, q = 0;
    if (!nodeTable(*this, node, cpd, r, q) || q == 0) return 0;
    return dirichletScore(cpd, r, q, ess / static_cast<int>(r * q));
}

// sum_i BDeuScoreNode(i, ess)
double BN::BDeuScore(double ess) {
    double score = 0;
    for (int i = 0; i < nNodes; ++i) score += BDeuScoreNode(i, ess);
    return score;
}

// K2Score(1) after replacing the counted case oldCase by newCase, minus
// K2Score(1) before: sum over nodes of moveDelta with alpha = 1, R = r.
double BN::updateK2Score(const char* newCase, const char* oldCase) {
    return replacementDelta(*this, newCase, oldCase, Prior::K2, 1.0);
}

// The same for BDeuScore(ess): alpha = ess / (r*q), R = r * alpha.
double BN::updateBDeuScore(const char* newCase, const char* oldCase, double ess) {
    return replacementDelta(*this, newCase, oldCase, Prior::BDeu, ess);
}

// deltas[v] = change of K2Score(1) if node 0 of the counted case took state
// v: for every node whose family position moves from cur to cand, the K2
// moveDelta(cand, cur); 0 for the case's present state.
void BN::updateK2Score2(std::vector<double>& deltas, int K, const char* c, int len) {
    deltas.assign(K > 0 ? K : 0, 0.0);
    std::vector<char> moved(c, c + (len > 0 ? len : 0));
    if (moved.size() < static_cast<size_t>(nNodes)) moved.resize(nNodes, '0');
    std::vector<char> record(moved);
    std::vector<double> cpd;
    for (int i = 0; i < nNodes; ++i) {
        std::vector<int> family = dbn_family::members(*this, i);
        std::vector<long> w = dbn_family::weights(ns, family);
        long cur = dbn_family::position(record.data(), family, w);
        long r = 0, q = 0;
        bool have = nodeTable(*this, i, cpd, r, q) && q > 0 && inTable(cpd, cur);
        for (int v = 0; v < K; ++v) {
            if (moved.empty()) break;
            moved[0] = static_cast<char>('0' + v);
            long cand = dbn_family::position(moved.data(), family, w);
            if (cand == cur || !have || !inTable(cpd, cand)) continue;
            deltas[v] = deltas[v] + moveDelta(cpd, r, cand, cur, 1.0, static_cast<double>(r));
        }
    }
}

// Latent star (node 0 the only parent of every other node, K = ns[0]),
// x0 = state of node 0, x_i = state of node i, N_i[p] = table entry p:
//   node 0, v != x0:  ln(N_0[v] + 1) - ln(N_0[x0])
//   node i, v != x0:  ln(C_i(x0) + r_i - 1) + (ln(N_i[v + K x_i] + 1) - ln(N_i[x0 + K x_i])) - ln(C_i(v) + r_i)
// with C_i(j) = sum_k N_i[j + K k] over the r_i child states. The graph is
// not read.
void BN::updateK2Score3(std::vector<double>& deltas, int K, const char* c) {
    deltas.assign(K > 0 ? K : 0, 0.0);
    if (nNodes == 0 || K <= 0) return;
    const long x0 = c[0] - '0';
    std::vector<double> t;
    getCPDVector(t, 0);
    if (static_cast<long>(t.size()) >= 2 + K && x0 >= 0 && x0 < K) {
        for (int v = 0; v < K; ++v)
            if (v != x0) deltas[v] += std::log(t[2 + v] + 1) - std::log(t[2 + x0]);
    }
    for (int i = 1; i < nNodes; ++i) {
        const long ri = ns[i];
        const long xi = c[i] - '0';
        getCPDVector(t, i);
        if (static_cast<long>(t.size()) < 2 + K * ri || x0 < 0 || x0 >= K || xi < 0 || xi >= ri) continue;
        auto total = [&](long j) {
            double s = 0;
            for (long k = 0; k < ri; ++k) s += t[2 + j + K * k];
            return s;
        };
        const double cx0 = total(x0);
        for (int v = 0; v < K; ++v) {
            if (v == x0) continue;
            deltas[v] += std::log(cx0 + ri - 1) +
                         ((std::log(t[2 + v + K * xi] + 1) - std::log(t[2 + x0 + K * xi])) - std::log(total(v) + ri));
        }
    }
}
