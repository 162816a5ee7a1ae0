// The states line of a voxel or of the function variable: every subject's
// stored state character followed by one blank, then a line break.
#ifndef ZELTA_BASE_STATES_LINE_H
#define ZELTA_BASE_STATES_LINE_H

#include <ostream>

void writeStatesLine(std::ostream& out, const char* states, long n);

// The states line on the trace, flushed, so that it is out before what the
// next step prints (the analyses that print a line per RV as they go).
void traceStatesLine(const char* states, long n);

#endif
