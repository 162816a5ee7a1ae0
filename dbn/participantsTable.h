// A participants table as researchers keep it beside their images: one row
// per subject, a header line of column names, cells separated by tabs or
// commas, as spreadsheets, pandas and R write them (RFC 4180: fields in
// double quotes may hold the delimiter, line breaks and "" for a quote;
// CRLF or LF line ends; a UTF-8 byte order mark is skipped).
//
// Every message names the file, and for a cell its row, line and column.
#ifndef DBN_PARTICIPANTS_TABLE_H
#define DBN_PARTICIPANTS_TABLE_H

#include <string>
#include <vector>

struct ParticipantsTable {
    std::string path;                            // the file it was read from
    char delimiter = '\t';
    std::vector<std::string> columns;            // the header's names, in order
    std::vector<std::vector<std::string>> rows;  // columns.size() cells each
    std::vector<long> lines;                     // line where each row starts (1 = header)
};

// The delimiter a file name implies: tab for ".tsv" and ".tab", comma for
// ".csv" (case-insensitive); 0 for any other name.
char delimiter_for_name(const std::string& path);

// A delimiter given by name: "tab" or "\t", "comma" or ",", "semicolon" or
// ";", or any other single character; 0 when `text` names none.
char delimiter_from_text(const std::string& text);

// Splits `text` into records of fields. Empty lines (outside quotes) are
// skipped; `lines` gets the line on which each record starts. False, with
// the reason (and its line) in `error`, for a quote left open or text after
// a closing quote.
bool parse_delimited(const std::string& text, char delimiter,
                     std::vector<std::vector<std::string>>& records, std::vector<long>& lines,
                     std::string& error);

// Reads the table at `path`; `delimiter` 0 takes it from the file name.
// False, with a message naming the file in `error`, when the file cannot be
// read, the delimiter is unknown, the header is missing or has a repeated
// or empty-but-needed name, or a row has another number of fields than the
// header.
bool read_participants_table(const std::string& path, char delimiter, ParticipantsTable& table,
                             std::string& error);

// Index of the column named `name` (exact, else ignoring surrounding blanks
// and letter case); -1 when there is none.
int column_index(const ParticipantsTable& table, const std::string& name);

// As column_index, but false with a message listing the table's columns.
bool find_column(const ParticipantsTable& table, const std::string& name, int& index,
                 std::string& error);

// True for a cell that holds no value: empty or blank, "NA", "N/A", "n/a",
// "na", "NaN", "nan" (R, pandas and BIDS write these).
bool is_missing_value(const std::string& cell);

// "FILE, row R (line L), column 'NAME'" for the cell of data row `row`
// (0-based; printed 1-based) and column `column`.
std::string cell_location(const ParticipantsTable& table, size_t row, int column);

// The number in a cell: a decimal or exponent form with a point as the
// decimal mark, blanks around it allowed, finite. False, with a message
// naming the cell in `error`, for a missing value or anything else.
bool number_in_cell(const ParticipantsTable& table, size_t row, int column, double& value,
                    std::string& error);

#endif
