#include "statesLine.h"

#include "trace.h"

void writeStatesLine(std::ostream& out, const char* states, long n) {
    for (long i = 0; i < n; ++i) out << states[i] << ' ';
    out << '\n';
}

void traceStatesLine(const char* states, long n) {
    writeStatesLine(trace(), states, n);
    trace().flush();
}
