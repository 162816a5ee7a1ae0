/*
 * Reads a delimited text table with a header line into strings, finds its columns by name and
 * turns cells into numbers. read_participants_table settles the delimiter, has parse_delimited
 * split the whole text, then separates the header from the rows and checks their widths. The
 * lookups and number_in_cell work on the finished table, whose lines vector runs parallel to rows
 * so that messages can name the line in the file. Failures come back as false with a text in
 * error.
 */
#include "participantsTable.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>

#include "trimmed.h"
#include "wholeFile.h"

namespace {

std::string lowered(std::string s) {
    // The cast matters: std::tolower is undefined for negative values, which bytes above 127 have
    // where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string delimiterName(char d) {
    if (d == '\t') return "tab";
    if (d == ',') return "comma";
    if (d == ';') return "semicolon";
    return std::string("'") + d + "'";
}

}  // namespace

// Letter case is ignored, so "A.CSV" gives a comma. A result of 0 means the name does not tell.
char delimiter_for_name(const std::string& path) {
    const std::string name = lowered(path);
    if (name.ends_with(".tsv") || name.ends_with(".tab")) return '\t';
    if (name.ends_with(".csv")) return ',';
    return 0;
}

char delimiter_from_text(const std::string& text) {
    const std::string t = lowered(text);
    // A backslash followed by t is accepted beside a real tab, since a shell often passes on the
    // two characters as typed.
    if (t == "tab" || t == "\\t" || t == "\t") return '\t';
    if (t == "comma") return ',';
    if (t == "semicolon") return ';';
    // Quote and line breaks are refused because the parser gives them a meaning of their own. The
    // original text is used, not the lowered copy, so 'X' stays 'X'.
    if (text.size() == 1 && text[0] != '"' && text[0] != '\n' && text[0] != '\r') return text[0];
    return 0;
}

// Splits the text in one pass, with quoted fields that may hold delimiters, line breaks and
// doubled quotes: a,"b ""x"", c" yields the two fields a and b "x", c. Records may differ in width
// here; the caller checks that. lines gets the line on which each record starts. After a failure,
// records and lines still hold what was read before it.
bool parse_delimited(const std::string& text, char delimiter,
                     std::vector<std::vector<std::string>>& records, std::vector<long>& lines,
                     std::string& error) {
    records.clear();
    lines.clear();
    size_t i = 0;
    const size_t n = text.size();
    // Left in place, the mark would become part of the first column's name, and a quote after it
    // would not open a field.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;  // byte order mark
    long line = 1;
    std::vector<std::string> record;
    std::string field;
    long recordLine = 1;
    // A quote opens a quoted field only at the field's start; in 5"x it is an ordinary character.
    bool inField = false;     // the current field has begun (a character or a quote)
    // Delimiters and an empty pair of quotes count as content, so a line of bare commas is a
    // record of empty fields, while a blank line is dropped.
    bool hasContent = false;  // the current record holds anything at all
    auto endField = [&] {
        record.push_back(field);
        field.clear();
        inField = false;
    };
    auto endRecord = [&] {
        endField();
        if (hasContent) {  // a line holding nothing at all is no record
            records.push_back(record);
            lines.push_back(recordLine);
        }
        record.clear();
        hasContent = false;
    };
    while (i < n) {
        char c = text[i];
        if (c == '"' && !inField) {
            // a quoted field
            const long opened = line;
            ++i;
            bool closed = false;
            while (i < n) {
                char q = text[i];
                if (q == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                // A line break inside quotes belongs to the field, but it must be counted or later
                // records would carry wrong line numbers.
                if (q == '\n') ++line;
                field += q;
                ++i;
            }
            if (!closed) {
                error = "a quoted field opened on line " + std::to_string(opened) +
                        " is not closed";
                return false;
            }
            inField = hasContent = true;
            // After the closing quote just a delimiter, a line end or the end of the text may
            // follow, so "ab"c is refused rather than joined.
            if (i < n && text[i] != delimiter && text[i] != '\n' && text[i] != '\r') {
                error = "line " + std::to_string(line) + " holds text after a closing quote";
                return false;
            }
            continue;
        }
        if (c == delimiter) {
            endField();
            hasContent = true;
            ++i;
        } else if (c == '\r' || c == '\n') {
            endRecord();
            // Takes a carriage return and line feed as one line end; otherwise each such line
            // would be counted twice.
            if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
            ++i;
            ++line;
            recordLine = line;
        } else {
            field += c;
            inField = hasContent = true;
            ++i;
        }
    }
    // Keeps a last line that has no line break after it.
    if (hasContent) endRecord();
    return true;
}

bool read_participants_table(const std::string& path, char delimiter, ParticipantsTable& table,
                             std::string& error) {
    // The table is emptied first, so its earlier contents are gone even when reading fails, and a
    // failure further down can leave it partly filled.
    table = ParticipantsTable{};
    table.path = path;
    if (delimiter == 0) delimiter = delimiter_for_name(path);
    if (delimiter == 0) {
        error = "cannot tell the delimiter of " + path +
                " from its name (.tsv, .tab or .csv); give it with --delimiter";
        return false;
    }
    table.delimiter = delimiter;
    // A separate trial opening, so that a file that cannot be opened gets its own message instead
    // of one about its contents.
    if (!std::ifstream(path, std::ios::binary)) {
        error = "cannot open the table " + path;
        return false;
    }
    std::vector<std::vector<std::string>> records;
    std::string why;
    if (!parse_delimited(read_whole_file(path), delimiter, records, table.lines, why)) {
        error = "the table " + path + " cannot be read: " + why;
        return false;
    }
    if (records.empty()) {
        error = "the table " + path + " is empty; it needs a header line of column names";
        return false;
    }
    table.columns = records.front();
    std::set<std::string> seen;
    for (const auto& name : table.columns) {
        // Names are compared trimmed but with their letter case: "Age" and " Age " clash, "Age"
        // and "age" do not. Unnamed columns may repeat.
        if (!trimmed(name).empty() && !seen.insert(trimmed(name)).second) {
            error = "the table " + path + " names the column '" + trimmed(name) + "' twice";
            return false;
        }
    }
    // A tab-separated file read with another delimiter usually shows up as a single column.
    // Without this test the rows would be accepted as one wide field each.
    if (table.columns.size() == 1 && delimiter != '\t' &&
        table.columns[0].find('\t') != std::string::npos) {
        error = "the table " + path + " has one column with " + delimiterName(delimiter) +
                " as the delimiter, but its header holds tabs; give --delimiter tab";
        return false;
    }
    // r indexes records and table.lines alike, because both still have the header at 0.
    for (size_t r = 1; r < records.size(); ++r) {
        if (records[r].size() != table.columns.size()) {
            error = "the table " + path + ": line " + std::to_string(table.lines[r]) + " has " +
                    std::to_string(records[r].size()) + " fields, the header " +
                    std::to_string(table.columns.size()) + " (delimiter: " +
                    delimiterName(delimiter) + ")";
            return false;
        }
        table.rows.push_back(std::move(records[r]));
    }
    table.lines.erase(table.lines.begin());
    return true;
}

// An exact match anywhere beats a loose one, so "Age" and "age" can both be reached in one table.
// The second pass ignores case and outer spaces and takes the leftmost match; -1 means none.
int column_index(const ParticipantsTable& table, const std::string& name) {
    for (size_t c = 0; c < table.columns.size(); ++c)
        if (table.columns[c] == name) return static_cast<int>(c);
    const std::string wanted = lowered(trimmed(name));
    for (size_t c = 0; c < table.columns.size(); ++c)
        if (lowered(trimmed(table.columns[c])) == wanted) return static_cast<int>(c);
    return -1;
}

// On failure index is left at -1, and the message lists the existing columns.
bool find_column(const ParticipantsTable& table, const std::string& name, int& index,
                 std::string& error) {
    index = column_index(table, name);
    if (index >= 0) return true;
    std::string names;
    for (const auto& c : table.columns) names += (names.empty() ? "'" : ", '") + c + "'";
    error = "the table " + table.path + " has no column '" + name + "'; its columns: " + names;
    return false;
}

bool is_missing_value(const std::string& cell) {
    static const char* const kMissing[] = {"", "NA", "N/A", "n/a", "na", "NaN", "nan"};
    // Outer spaces are ignored but letter case is not: " NA " is missing, "Na" is not.
    const std::string t = trimmed(cell);
    return std::any_of(std::begin(kMissing), std::end(kMissing),
                       [&](const char* m) { return t == m; });
}

// row counts from 0 and is shown from 1, without the header. A row lacking a line number or a
// column out of range, such as -1, just leaves that part out.
std::string cell_location(const ParticipantsTable& table, size_t row, int column) {
    std::string where = table.path + ", row " + std::to_string(row + 1);
    if (row < table.lines.size()) where += " (line " + std::to_string(table.lines[row]) + ")";
    if (column >= 0 && static_cast<size_t>(column) < table.columns.size())
        where += ", column '" + table.columns[static_cast<size_t>(column)] + "'";
    return where;
}

bool number_in_cell(const ParticipantsTable& table, size_t row, int column, double& value,
                    std::string& error) {
    // at() throws for a row or column outside the table; a negative column turns into a huge index
    // and throws too.
    const std::string& cell = table.rows.at(row).at(static_cast<size_t>(column));
    if (is_missing_value(cell)) {
        error = cell_location(table, row, column) + ": no value";
        return false;
    }
    const std::string t = trimmed(cell);
    const char* s = t.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an old ERANGE would reject a
    // good number.
    errno = 0;
    double v = std::strtod(s, &end);
    // strtod also takes hexadecimal, "inf" and "nan": a table's number is
    // decimal digits with an optional point and exponent
    bool plain = t.find_first_not_of("0123456789+-.eE") == std::string::npos;
    // end == s means nothing was converted, and a leftover character rejects input such as
    // "1.5.2", where conversion stops at the second point. "1e999" fails by ERANGE, "0x10" by the
    // character test. value is left unchanged in these cases.
    if (end == s || *end != '\0' || !plain || errno == ERANGE || !std::isfinite(v)) {
        error = cell_location(table, row, column) + ": '" + cell + "' is not a number";
        if (t.find(',') != std::string::npos)
            error += " (the decimal mark must be a point)";
        return false;
    }
    value = v;
    return true;
}
