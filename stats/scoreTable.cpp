/*
 * Parses subject ids and reads one score column, with its id column, from a participants table.
 * Ids, presence flags and scores are appended together, so one index addresses the same row in all
 * three. A failure stops at the first bad row and may leave earlier rows in the output.
 */
#include "scoreTable.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>

#include "participantsTable.h"
#include "trimmed.h"

bool id_cell_number(const std::string& cell, long long& number) {
    std::string t = trimmed(cell);
    // The prefix is optional and leading zeros are accepted, so "sub-007" gives 7, while "sub-"
    // alone is refused.
    if (t.compare(0, 4, "sub-") == 0) t = t.substr(4);
    if (t.empty()) return false;
    size_t k = t[0] == '-' || t[0] == '+' ? 1 : 0;
    if (k == t.size()) return false;
    for (size_t j = k; j < t.size(); ++j)
        if (t[j] < '0' || t[j] > '9') return false;
    // strtoll reports overflow through errno but does not clear it on success, so an older error
    // would reject a good number.
    errno = 0;
    const long long v = std::strtoll(t.c_str(), nullptr, 10);
    if (errno != 0) return false;
    number = v;
    return true;
}

bool id_cell_names(const std::string& cell, int id) {
    long long v = 0;
    return id_cell_number(cell, v) && v == id;
}

bool read_score_column(const std::string& path, const std::string& idColumn, const std::string& scoreColumn,
                       ScoreColumn& out, std::string& error) {
    out = ScoreColumn{};
    std::ifstream probe(path, std::ios::binary);
    if (!probe) {
        error = "cannot read the score table " + path;
        return false;
    }
    probe.close();
    // Tab-separated unless the name says comma-separated.
    const char delimiter = delimiter_for_name(path) ? delimiter_for_name(path) : '\t';
    ParticipantsTable table;
    if (!read_participants_table(path, delimiter, table, error)) return false;
    int idAt = -1, scoreAt = -1;
    if (!find_column(table, idColumn, idAt, error) || !find_column(table, scoreColumn, scoreAt, error))
        return false;
    std::set<std::string> seen;
    for (size_t r = 0; r < table.rows.size(); ++r) {
        const std::string id = trimmed(table.rows[r][static_cast<size_t>(idAt)]);
        // Ids are compared as trimmed text, before the score is looked at, so a repeat fails even
        // if its score is missing.
        if (!seen.insert(id).second) {
            error = cell_location(table, r, idAt) + " repeats the id '" + id + "'";
            return false;
        }
        out.ids.push_back(id);
        if (is_missing_value(table.rows[r][static_cast<size_t>(scoreAt)])) {
            out.present.push_back(false);
            // The 0.0 only keeps the vectors aligned; present tells it from a real zero.
            out.scores.push_back(0.0);
            continue;
        }
        double v = 0.0;
        if (!number_in_cell(table, r, scoreAt, v, error)) return false;
        out.present.push_back(true);
        out.scores.push_back(v);
    }
    return true;
}
