// A file's bytes in one string, for readers that parse a whole file at once
// (tables, manifests, a worker's log or transcript).
#ifndef ZELTA_BASE_WHOLE_FILE_H
#define ZELTA_BASE_WHOLE_FILE_H

#include <string>

// The bytes of the file at `path`; empty when it cannot be opened (callers
// that must tell an empty file from a missing one check it first).
std::string read_whole_file(const std::string& path);

#endif
