// The region-state table of "zelta structure": "K+1 N", then K+1 rows (the
// regions, then the fv) of N states each, one row per line.
#ifndef ZELTA_CLI_REGION_STATE_TABLE_H
#define ZELTA_CLI_REGION_STATE_TABLE_H

#include <string>
#include <vector>

struct StateTable {
    int rows = 0;
    int cases = 0;
    std::vector<std::vector<int>> values;  // rows x cases, states 0 to 9
};

// Reads the table at `path`; on a fault (missing file, counts line, short or
// long rows, words that are not whole numbers, states outside 0 to 9, rows
// beyond the count) sets `why` to a text naming the file and returns false.
bool readStateTable(const std::string& path, StateTable& t, std::string& why);

#endif
