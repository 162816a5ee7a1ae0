// A text as a JSON string literal, for the small JSON files zelta writes
// (the run manifest, a study's description).
#ifndef ZELTA_BASE_JSON_STRING_H
#define ZELTA_BASE_JSON_STRING_H

#include <string>

// `s` in double quotes, with '"', '\\', line ends and tabs escaped and
// other control characters as \u00XX; every other byte as it is.
std::string json_string(const std::string& s);

#endif
