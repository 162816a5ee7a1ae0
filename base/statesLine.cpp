#include "statesLine.h"

void writeStatesLine(std::ostream& out, const char* states, long n) {
    for (long i = 0; i < n; ++i) out << states[i] << ' ';
    out << '\n';
}
