// Dataset::test: built-in cases for the console self-check. Each check
// prints the expected beside the computed value; a mismatch ends the
// program with status 1.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dbnDataset.h"
#include "dbnExtra.h"
#include "trace.h"

namespace {

// Runs a fixed sequence on one Dataset: sizing defaults, the summary of a small column, then a CSV
// file written to a scratch path and read back. The two check helpers print each comparison and
// add to this shared counter, so a mismatch doesn't stop the checks after it; test() looks at the
// total only at the end. The dataset it is called on is resized and loses its contents.
int failures = 0;

void check(const char* what, double expected, double computed, double tol = 0.0) {
    // The default tolerance of 0 demands exact equality. A NaN result fails the comparison and so
    // counts as a mismatch.
    bool ok = std::fabs(expected - computed) <= tol;
    trace_printf("Dataset::test %-34s expected %-12g computed %-12g %s\n", what, expected,
                 computed, ok ? "ok" : "MISMATCH");
    if (!ok) failures++;
}

void check_text(const char* what, const std::string& expected, const std::string& computed) {
    bool ok = expected == computed;
    trace_printf("Dataset::test %-34s expected %-12s computed %-12s %s\n", what, expected.c_str(),
                 computed.c_str(), ok ? "ok" : "MISMATCH");
    if (!ok) failures++;
}

}  // namespace

void Dataset::test() {
    failures = 0;

    // Sizing defaults.
    setSize(10, 20);
    long nn, nc;
    getSize(nn, nc);
    check("setSize(10, 20) nodes", 10, (double)nn);
    check("setSize(10, 20) cases", 20, (double)nc);
    check("default target variable", 9, (double)targetVar);
    check_text("default name of variable 9", "n9", nodeNames[9]);
    check("default states of variable 0", -1, ns[0]);
    check("default order of variable 7", 7, nodeOrder[7]);
    // The last of the 10 * 20 cells, variable 9 of case 19.
    check("values after sizing", 0, data[199]);

    // Summary of one column 1, 2, 3, 4 (one value missing in a second).
    setSize(2, 5);
    float a[5] = {1, 2, 3, 4, kMissingValue};
    // The same values as a, shuffled and with the missing one first, so the results can't depend
    // on order or on where the gap lies.
    float b[5] = {kMissingValue, 1, 4, 2, 3};
    setOneNode(a, 0);
    setOneNode(b, 1);
    float col[5];
    getOneNode(col, 1);
    float mean, sd, min, max, median;
    int missing;
    variable_summary(col, 5, mean, sd, min, max, median, missing);
    check("summary mean of 1,2,3,4", 2.5, mean);
    // The squared deviations from 2.5 sum to 2.25 + 0.25 + 0.25 + 2.25 = 5, divided by n - 1 = 3.
    // The root is not exact in a float, hence the tolerance.
    check("summary sd of 1,2,3,4", std::sqrt(5.0 / 3.0), sd, 1e-6);
    check("summary min", 1, min);
    check("summary max", 4, max);
    check("summary median", 2.5, median);
    check("summary missing", 1, missing);

    // A small table read back from a file: a header, a categorical column
    // with an empty cell, a numeric column with an empty cell.
    char path[] = "/tmp/zelta_dataset_testXXXXXX";
    // mkstemp fills in the X characters, so path must be a writable array and afterwards names the
    // real file.
    int fd = mkstemp(path);
    if (fd < 0) {
        trace_printf("Dataset::test cannot create a scratch file\n");
        std::exit(1);
    }
    // The blank after the last comma of case 1 matters: it yields a third field that trims to
    // empty, whereas a line ending in the comma itself would have two fields and be refused.
    const char csv[] = "id,group,score\n1,patient,3.5\n2, control , \n3,,7\n";
    bool written = write(fd, csv, sizeof csv - 1) == (ssize_t)(sizeof csv - 1);
    close(fd);
    if (written) readCSV(path, 1);
    std::remove(path);
    check("csv cases", 3, (double)nCases);
    check("csv variables", 3, (double)nNodes);
    check_text("csv name of variable 1", "group", nodeNames[1]);
    // In byte order control is 0, null 1 and patient 2. The null rank counts as a state although
    // its cell is stored as missing.
    check("csv states of group", 3, ns[1]);
    check("csv states of score", -1, ns[2]);
    check("csv group of case 0 (patient)", 2, data[0 * 3 + 1]);
    check("csv group of case 1 (control)", 0, data[1 * 3 + 1]);
    check("csv group of case 2 (null)", kMissingValue, data[2 * 3 + 1]);
    check("csv score of case 1 (empty)", kMissingValue, data[1 * 3 + 2]);
    check("csv score of case 2", 7, data[2 * 3 + 2]);
    check("csv state maps", 3, (double)stateMaps.size());
    // Entry 1 is the null text, because the maps are appended in rank order and only the group
    // column adds any.
    check("csv transformed value of null", -999999999, stateMaps[1].transformedValue);

    if (failures > 0) {
        trace_printf("Dataset::test: %d mismatches\n", failures);
        std::exit(1);
    }
    trace_printf("Dataset::test: all checks passed\n");
}
