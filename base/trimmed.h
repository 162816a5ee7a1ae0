// Text without the blanks around it, as table cells and typed values are read.
#ifndef ZELTA_BASE_TRIMMED_H
#define ZELTA_BASE_TRIMMED_H

#include <string>

// `s` without leading and trailing spaces, tabs, carriage returns and line
// feeds; empty when it holds nothing else.
std::string trimmed(const std::string& s);

#endif
