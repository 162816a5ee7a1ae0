#include "scoreTable.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace {

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool endsWith(const std::string& s, const std::string& tail) {
    if (s.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
    return true;
}

// Records of fields; `lines` the line each record starts on.
bool parse(const std::string& text, char delimiter, std::vector<std::vector<std::string>>& records,
           std::vector<long>& lines, std::string& error) {
    size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    long line = 1;
    std::vector<std::string> record;
    std::string field;
    bool any = false;  // the record has content
    long start = 1;
    auto endRecord = [&]() {
        record.push_back(field);
        field.clear();
        bool blank = record.size() == 1 && trim(record[0]).empty() && !any;
        if (!blank) {
            records.push_back(record);
            lines.push_back(start);
        }
        record.clear();
        any = false;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (field.empty() && c == '"') {
            // A quoted field.
            any = true;
            const long opened = line;
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    error = "a quote opened on line " + std::to_string(opened) + " is not closed";
                    return false;
                }
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (text[i] == '\n') ++line;
                field += text[i++];
            }
            while (i < text.size() && text[i] == ' ' && text[i] != delimiter) ++i;
            if (i < text.size() && text[i] != delimiter && text[i] != '\n' && text[i] != '\r') {
                error = "line " + std::to_string(line) + " has text after a closing quote";
                return false;
            }
            continue;
        }
        if (c == delimiter) {
            record.push_back(field);
            field.clear();
            any = true;
            ++i;
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++i;
            endRecord();
            ++line;
            start = line;
        } else {
            field += c;
            if (c != ' ') any = true;
            ++i;
        }
    }
    if (!record.empty() || !field.empty()) endRecord();
    return true;
}

bool missing(const std::string& cell) {
    const std::string t = trim(cell);
    return t.empty() || t == "NA" || t == "N/A" || t == "n/a" || t == "na" || t == "NaN" || t == "nan";
}

int columnIndex(const std::vector<std::string>& header, const std::string& name) {
    for (size_t c = 0; c < header.size(); ++c)
        if (header[c] == name) return static_cast<int>(c);
    for (size_t c = 0; c < header.size(); ++c)
        if (trim(header[c]) == trim(name)) return static_cast<int>(c);
    return -1;
}

}  // namespace

bool id_cell_names(const std::string& cell, int id) {
    std::string t = trim(cell);
    if (t.compare(0, 4, "sub-") == 0) t = t.substr(4);
    if (t.empty()) return false;
    size_t k = t[0] == '-' || t[0] == '+' ? 1 : 0;
    if (k == t.size()) return false;
    for (size_t j = k; j < t.size(); ++j)
        if (t[j] < '0' || t[j] > '9') return false;
    errno = 0;
    const long long v = std::strtoll(t.c_str(), nullptr, 10);
    return errno == 0 && v == id;
}

bool read_score_column(const std::string& path, const std::string& idColumn, const std::string& scoreColumn,
                       ScoreColumn& out, std::string& error) {
    out = ScoreColumn{};
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the score table " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const std::string content = text.str();
    char delimiter = '\t';
    if (endsWith(path, ".csv")) delimiter = ',';
    std::vector<std::vector<std::string>> records;
    std::vector<long> lines;
    std::string why;
    if (!parse(content, delimiter, records, lines, why)) {
        error = "the score table " + path + " is malformed: " + why;
        return false;
    }
    if (records.empty()) {
        error = "the score table " + path + " has no header line";
        return false;
    }
    const std::vector<std::string>& header = records[0];
    auto listed = [&header]() {
        std::string s;
        for (const std::string& h : header) s += (s.empty() ? "'" : ", '") + h + "'";
        return s;
    };
    const int idAt = columnIndex(header, idColumn), scoreAt = columnIndex(header, scoreColumn);
    if (idAt < 0 || scoreAt < 0) {
        error = "the score table " + path + " has no column '" + (idAt < 0 ? idColumn : scoreColumn) +
                "' (its columns: " + listed() + ")";
        return false;
    }
    std::set<std::string> seen;
    for (size_t r = 1; r < records.size(); ++r) {
        const std::vector<std::string>& row = records[r];
        const std::string where = path + ", line " + std::to_string(lines[r]);
        if (row.size() != header.size()) {
            error = "the score table " + where + " has " + std::to_string(row.size()) + " fields; the header has " +
                    std::to_string(header.size());
            return false;
        }
        const std::string id = trim(row[static_cast<size_t>(idAt)]);
        if (!seen.insert(id).second) {
            error = "the score table " + where + " repeats the id '" + id + "'";
            return false;
        }
        out.ids.push_back(id);
        const std::string& cell = row[static_cast<size_t>(scoreAt)];
        if (missing(cell)) {
            out.present.push_back(false);
            out.scores.push_back(0.0);
            continue;
        }
        const std::string t = trim(cell);
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(t.c_str(), &end);
        if (end == t.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(v) ||
            t.find_first_of("xXpP") != std::string::npos) {
            error = "the score table " + where + ", column '" + scoreColumn + "' holds '" + t +
                    "' where a number belongs";
            return false;
        }
        out.present.push_back(true);
        out.scores.push_back(v);
    }
    return true;
}
