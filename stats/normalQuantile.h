// The standard normal distribution's quantile, used to put p-values on the
// z scale.
#ifndef STATS_NORMAL_QUANTILE_H
#define STATS_NORMAL_QUANTILE_H

// z with P(Z <= z) = p for a standard normal Z, 0 < p < 1 (Wichura's
// algorithm AS 241, relative accuracy about 1e-16 over the whole range);
// -infinity for p <= 0, +infinity for p >= 1.
double normal_quantile(double p);

// z with P(Z >= z) = q: the z score of an upper-tail p-value q, accurate for
// tiny q (no 1 - q is formed).
inline double upper_tail_z(double q) { return -normal_quantile(q); }

#endif
