// ln Gamma of whole numbers from a table, and the K2 score of a node's
// counts computed with it. The table is filled with gammaln itself, so a
// score computed from the table equals, bit for bit, the network's node
// score of the same counts.
#ifndef DBN_GAMMA_TABLE_H
#define DBN_GAMMA_TABLE_H

#include <cstddef>
#include <vector>

class GammaTable {
public:
    // Holds gammaln(m) for the whole numbers m = 1 .. maxArg.
    explicit GammaTable(long maxArg);

    // gammaln(m) for a whole m >= 1; outside the table it is computed.
    double lnGamma(long m) const {
        return m >= 1 && static_cast<std::size_t>(m) < values_.size() ? values_[static_cast<std::size_t>(m)] : computed(m);
    }

private:
    static double computed(long m);
    std::vector<double> values_;  // values_[m] = gammaln(m); values_[0] unused
};

// Largest ln Gamma argument the K2 scores of a family reach: counts up to
// the number of cases, plus a node size (node sizes capped at 4096, beyond
// which the values are computed).
long gammaTableSize(long cases, const std::vector<int>& ns);

// One parent configuration's part of a node's K2 score (prior count 1 per
// cell) from the child-state counts n[0], n[stride], ..., n[(r-1)*stride]:
//   term = ( lnG(A) - lnG(N_j + A) ) + sum_k ( lnG(N_jk + 1) - lnG(1) )
// with N_j = sum_k N_jk and A = r, accumulated in the network's order (k
// ascending, A by r additions of 1), so that the node score is
//   score = 0; for j = 0 .. q-1: score = score + term_j.
// A configuration without counts gives exactly +0 and may be left out.
inline double k2_configuration_term(const GammaTable& g, const long* n, long r, long stride) {
    double nj = 0, a = 0, t = 0;
    const double lnGammaPrior = g.lnGamma(1);
    for (long k = 0; k < r; ++k) {
        const long njk = n[k * stride];
        nj = nj + static_cast<double>(njk);
        a = a + 1.0;
        t = t + (g.lnGamma(njk + 1) - lnGammaPrior);
    }
    // a and nj + a are whole numbers held exactly, so their ln Gamma is a
    // table entry.
    return (g.lnGamma(r) - g.lnGamma(static_cast<long>(nj) + r)) + t;
}

// The configuration term of two child states with the counts n0 and n1.
inline double k2_two_state_term(const GammaTable& g, long n0, long n1) {
    const long n[2] = {n0, n1};
    return k2_configuration_term(g, n, 2, 1);
}

// Most entries of a TwoStateTermTable: (S + 1)^2 for up to 2047 subjects
// (32 MB).
constexpr long kMostTwoStateTerms = 2048L * 2048L;

// The terms k2_two_state_term(g, n0, n1) for n0 = 0 .. most0 and n1 = 0 ..
// most1, made on the threads: the very values the function returns. With
// more than kMostTwoStateTerms entries no table is made (nor by the default
// constructor), and term() computes every value.
class TwoStateTermTable {
public:
    TwoStateTermTable() = default;
    TwoStateTermTable(const GammaTable& g, long most0, long most1);

    bool tabled() const { return !values_.empty(); }
    // The tabled term; only when tabled(), for n0 <= most0 and n1 <= most1.
    double at(long n0, long n1) const { return values_[static_cast<std::size_t>(n0 * stride_ + n1)]; }
    // The term of (n0, n1) within the bounds, from the table when there is
    // one, otherwise computed with g (the table's own).
    double term(const GammaTable& g, long n0, long n1) const {
        return tabled() ? at(n0, n1) : k2_two_state_term(g, n0, n1);
    }

private:
    std::vector<double> values_;  // values_[n0 * stride_ + n1], stride_ = most1 + 1
    long stride_ = 0;
};

// K2 score of a two-state fv whose parents are the RVs and a two-state
// candidate c (the family [RVs..., c, fv] with every node size 2), from the
// counts N(j, c, f) of the RV configurations j present, ascending (absent
// ones add exactly +0): the configurations j + c * 2^K in ascending order
// are every j with c = 0, then every j with c = 1, so
//   score = sum_j term(N(j,0,0), N(j,0,1)) + sum_j term(N(j,1,0), N(j,1,1))
// added in that order, term(n0, n1) being the configuration term of two
// child states (k2_two_state_term, or a TwoStateTermTable of its values).
// n(j, c, f) gives the counts.
template <typename Counts, typename Term>
inline double k2_two_state_family(long configurations, Counts n, Term term) {
    double score = 0;
    for (long j = 0; j < configurations; ++j) score = score + term(n(j, 0, 0), n(j, 0, 1));
    for (long j = 0; j < configurations; ++j) score = score + term(n(j, 1, 0), n(j, 1, 1));
    return score;
}

// K2 score of a node from its whole table of counts (T = r*q entries, the
// parent configuration fastest): the sum of the configuration terms.
double k2_score_of_counts(const GammaTable& g, const long* counts, long r, long q);

#endif
