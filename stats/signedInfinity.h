// The value of a statistic whose spread is 0: +infinity, -infinity or 0
// after the sign of the difference it would divide.
#ifndef STATS_SIGNED_INFINITY_H
#define STATS_SIGNED_INFINITY_H

#include <cmath>

inline double signed_infinity(double difference) {
    return difference > 0.0 ? INFINITY : difference < 0.0 ? -INFINITY : 0.0;
}

#endif
