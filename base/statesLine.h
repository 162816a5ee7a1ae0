// The states line of a voxel or of the function variable: every subject's
// stored state character followed by one blank, then a line break.
#ifndef ZELTA_BASE_STATES_LINE_H
#define ZELTA_BASE_STATES_LINE_H

#include <ostream>

void writeStatesLine(std::ostream& out, const char* states, long n);

#endif
