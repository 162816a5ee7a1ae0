// The scores of the voxelwise analysis read from a participants table
// (dbn/participantsTable.h: a header line of column names, one row per
// subject, RFC 4180 quoting), tab-separated unless the name ends in ".csv".
#ifndef STATS_SCORE_TABLE_H
#define STATS_SCORE_TABLE_H

#include <string>
#include <vector>

struct ScoreColumn {
    std::vector<std::string> ids;  // the id column's cells, in row order
    std::vector<bool> present;     // false: the score is missing
    std::vector<double> scores;    // per row (0 where missing)
};

// Reads column `scoreColumn` keyed by column `idColumn` of the table at
// `path`. Missing values: empty or blank cells, "NA", "N/A", "n/a", "na",
// "NaN", "nan". False, with a message naming the file (and for a cell its
// line and column) in `error`, when the file cannot be read or is
// malformed, a column is absent, an id repeats, or a score is not a finite
// number.
bool read_score_column(const std::string& path, const std::string& idColumn, const std::string& scoreColumn,
                       ScoreColumn& out, std::string& error);

// The subject number an id cell names: the cell, blanks trimmed and an
// optional "sub-" prefix removed, read as a decimal integer ("7", "007" and
// "sub-07" all give 7). False when the cell is no such integer.
bool id_cell_number(const std::string& cell, long long& number);

// True when the table's id cell names the study subject `id`
// (id_cell_number of the cell is id).
bool id_cell_names(const std::string& cell, int id);

#endif
