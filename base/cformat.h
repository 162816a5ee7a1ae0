// printf-style formatting into a std::string, so that lines with fixed
// printf templates go through the same stream as the rest of the trace.
#ifndef ZELTA_BASE_CFORMAT_H
#define ZELTA_BASE_CFORMAT_H

#include <cstdarg>
#include <string>

std::string cformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same for a caller's own variadic arguments.
std::string vcformat(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

#endif
