// Dataset::readCSV: loads a clinical table from a comma-separated file.
//
// Fields are split at every ',' (no quoting; a trailing ',' adds no field)
// and trimmed of white space. A column is numeric when the text of its first
// case passes checkNumeric, categorical otherwise; categorical texts are
// numbered by their rank among the column's distinct texts, "null" (or an
// empty cell) being recorded but stored as the missing value.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "cformat.h"
#include "dbnCsvReader.h"
#include "dbnDataset.h"
#include "dbnExtra.h"
#include "trace.h"

namespace {

// The fields of one line as repeated extraction up to ',' gives them,
// each trimmed of leading and trailing white space.
std::vector<std::string> split_fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) {
        btrim(field, std::locale::classic());
        fields.push_back(field);
    }
    return fields;
}

// The report of a file whose cells do not fill the table.
std::string corrupted_file_report() {
    return "Corrupted file.\n"
           "Possible solutions:\n"
           "1) file has missing values? \nReplace the missing value by null if a column is "
           "a categorical variable, or replace it by -999999999 if the column is "
           "numeric. \n"
           "2) file has hidden control characters?\nLoad csv file into excel and save it "
           "again. Or load csv using emacs and remove these characters.\n";
}

// A numeric cell: empty is missing, anything else is read by formatted
// float extraction (so "3.5kg" reads 3.5); false when nothing can be read.
bool read_numeric_cell(const std::string& text, float& value) {
    if (text.empty()) {
        value = kMissingValue;
        return true;
    }
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    float v;
    if (!(in >> v)) return false;
    value = v;
    return true;
}

}  // namespace

void Dataset::readCSV(const char* fileName, int header) {
    std::string report;
    if (!read_csv_checked(*this, fileName, header, report)) {
        trace() << report;
        std::exit(1);
    }
}

bool read_csv_checked(Dataset& d, const char* fileName, int header, std::string& report) {
    report.clear();
    // First pass: count the lines and the fields of the first line.
    std::ifstream in(fileName);
    if (!in) return false;
    long lines = 0;
    std::string line, firstLine;
    while (std::getline(in, line)) {
        if (lines == 0) firstLine = line;
        lines++;
    }
    in.close();
    const long V = (long)split_fields(firstLine).size();

    long N;
    if (header) {
        trace_printf("with header\n");
        N = lines > 0 ? lines - 1 : 0;
    } else {
        trace_printf("no header\n");
        N = lines;
    }
    trace_printf("%d cases, %d variables\n", (int)N, (int)V);
    if (N == 0) {
        report = "Error: the CSV file has no case\n";
        return false;
    }
    // A first line without any field is a blank line: there is nothing to
    // type the columns by, and each case would be empty.
    if (V == 0) {
        report = corrupted_file_report();
        return false;
    }

    d.setSize(V, N);

    // Second pass: names from the header, then every case's cells, row by
    // row. A line with a number of fields other than V would shift the
    // cells of all later cases into the wrong columns.
    in.open(fileName);
    if (!in) return false;
    std::vector<std::string> cells;
    cells.reserve(N * V);
    long lineNo = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> fields = split_fields(line);
        if (lineNo == 0 && header) {
            d.setNodeName(fields);
        } else {
            if ((long)fields.size() != V) {
                report = corrupted_file_report();
                return false;
            }
            cells.insert(cells.end(), fields.begin(), fields.end());
        }
        lineNo++;
    }
    in.close();
    if ((long)cells.size() != N * V) {
        report = corrupted_file_report();
        return false;
    }

    const long firstDataLine = header ? 2 : 1;  // 1-based line of case 0
    std::vector<int> states(V, -1);
    std::vector<float> column(N);

    // Numeric columns.
    for (long j = 0; j < V; j++) {
        if (!checkNumeric(cells[j])) continue;
        for (long i = 0; i < N; i++) {
            const std::string& text = cells[i * V + j];
            if (!read_numeric_cell(text, column[i])) {
                report = cformat("Error: line %d, column %d: \"%s\" is not a number\n",
                                   (int)(firstDataLine + i), (int)(j + 1), text.c_str());
                return false;
            }
        }
        d.setOneNode(column.data(), j);
    }

    // Categorical columns: state s = rank of the text among the distinct
    // texts in byte order; "null" keeps its rank but its cells are missing.
    for (long j = 0; j < V; j++) {
        if (checkNumeric(cells[j])) continue;
        std::vector<std::string> texts(N);
        for (long i = 0; i < N; i++) {
            texts[i] = cells[i * V + j];
            if (texts[i].empty()) texts[i] = "null";
        }
        std::vector<std::string> distinct = texts;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        states[j] = (int)distinct.size();
        for (std::size_t s = 0; s < distinct.size(); s++) {
            const bool isNull = distinct[s] == "null";
            d.stateMaps.push_back({(int)j, (int)s, distinct[s], isNull ? -999999999 : (int)s});
            for (long i = 0; i < N; i++)
                if (texts[i] == distinct[s]) column[i] = isNull ? kMissingValue : (float)s;
        }
        d.setOneNode(column.data(), j);
    }

    d.setNs(states);
    return true;
}
