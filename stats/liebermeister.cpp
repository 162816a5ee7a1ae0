#include "liebermeister.h"

#include <algorithm>
#include <cmath>

#include "normalQuantile.h"

namespace {

double lnChoose(long n, long k) {
    return std::lgamma(static_cast<double>(n) + 1.0) - std::lgamma(static_cast<double>(k) + 1.0) -
           std::lgamma(static_cast<double>(n - k) + 1.0);
}

// ln(e^x + e^y).
double logAdd(double x, double y) {
    if (x == -INFINITY) return y;
    if (y == -INFINITY) return x;
    const double top = std::max(x, y);
    return top + std::log1p(std::exp(-std::fabs(x - y)));
}

// Both tails of the raised tables of one row: N cases, K with fv 1, m
// lesioned. For every a in [lo, hi] (the possible counts of lesioned cases
// with fv 1), lnGreater[a - lo] = ln P(X >= a + 1) and lnLess[a - lo] =
// ln P(X <= a), X the hypergeometric count of the raised table; each
// tail accumulated from its far end.
struct RowTails {
    long lo = 0, hi = 0;
    std::vector<double> lnGreater, lnLess;
};

RowTails rowTails(long N, long K, long m) {
    RowTails t;
    t.lo = std::max(0L, m - (N - K));
    t.hi = std::min(m, K);
    // X: total N + 2, K + 1 successes, m + 1 draws; support [lo, hi + 1].
    const long T = N + 2, S = K + 1, n = m + 1;
    const double lnTotal = lnChoose(T, n);
    auto lnP = [&](long x) { return lnChoose(S, x) + lnChoose(T - S, n - x) - lnTotal; };
    const long width = t.hi - t.lo + 1;
    t.lnGreater.assign(static_cast<size_t>(width), -INFINITY);
    t.lnLess.assign(static_cast<size_t>(width), -INFINITY);
    double acc = -INFINITY;
    for (long a = t.hi; a >= t.lo; --a) {  // P(X >= a + 1)
        acc = logAdd(acc, lnP(a + 1));
        t.lnGreater[static_cast<size_t>(a - t.lo)] = acc;
    }
    acc = -INFINITY;
    for (long a = t.lo; a <= t.hi; ++a) {  // P(X <= a)
        acc = logAdd(acc, lnP(a));
        t.lnLess[static_cast<size_t>(a - t.lo)] = acc;
    }
    return t;
}

double zOf(double lnGreater, double lnLess) {
    const double greater = std::min(1.0, std::exp(lnGreater)), less = std::min(1.0, std::exp(lnLess));
    return greater <= less ? upper_tail_z(greater) : -upper_tail_z(less);
}

}  // namespace

LiebermeisterP liebermeister(long a, long b, long c, long d) {
    const long N = a + b + c + d, K = a + c, m = a + b;
    const RowTails t = rowTails(N, K, m);
    LiebermeisterP p;
    p.greater = std::min(1.0, std::exp(t.lnGreater[static_cast<size_t>(a - t.lo)]));
    p.less = std::min(1.0, std::exp(t.lnLess[static_cast<size_t>(a - t.lo)]));
    return p;
}

double liebermeister_z(long a, long b, long c, long d) {
    const long N = a + b + c + d, K = a + c, m = a + b;
    const RowTails t = rowTails(N, K, m);
    return zOf(t.lnGreater[static_cast<size_t>(a - t.lo)], t.lnLess[static_cast<size_t>(a - t.lo)]);
}

LiebermeisterTable::LiebermeisterTable(long N, long K, const std::vector<long>& lesionCounts) {
    rows_.resize(static_cast<size_t>(N + 1));
    for (long m : lesionCounts) {
        if (m < 0 || m > N) continue;
        std::vector<double>& row = rows_[static_cast<size_t>(m)];
        if (!row.empty()) continue;
        const RowTails t = rowTails(N, K, m);
        row.assign(static_cast<size_t>(t.hi + 1), 0.0);
        for (long a = t.lo; a <= t.hi; ++a)
            row[static_cast<size_t>(a)] =
                zOf(t.lnGreater[static_cast<size_t>(a - t.lo)], t.lnLess[static_cast<size_t>(a - t.lo)]);
    }
}
