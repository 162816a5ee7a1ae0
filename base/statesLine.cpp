#include "statesLine.h"

#include <string>

#include "trace.h"

void writeStatesLine(std::ostream& out, const char* states, long n) {
    // the line whole, in one write: a stream synced with stdio pays a
    // locked call per character otherwise
    std::string line(static_cast<size_t>(n > 0 ? n : 0) * 2 + 1, ' ');
    for (long i = 0; i < n; ++i) line[static_cast<size_t>(i) * 2] = states[i];
    line.back() = '\n';
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void traceStatesLine(const char* states, long n) {
    writeStatesLine(trace(), states, n);
    trace().flush();
}
