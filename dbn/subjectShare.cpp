/*
 * Holds three process-wide settings, the sharing switch, the study's subject count and the row
 * order, and turns one block's counts or cells into those of the whole study. Each summing or
 * joining function first asks subjects_shared(), so with sharing off it returns local data and
 * makes no cluster call. A loader has to set the subject count, and the order where there is one,
 * before results are asked for.
 */
#include "subjectShare.h"

#include <string>
#include <utility>

#include "cluster.h"
#include "dbnBN.h"
#include "dbnSamples.h"

namespace {

bool g_shared = false;
long g_subjects = 0;
std::vector<long> g_rows;  // set_study_order's; empty: as joined

}  // namespace

void set_subjects_shared(bool on) { g_shared = on; }

bool subjects_shared() { return g_shared && cluster::size() > 1; }

void set_study_subjects(long n) { g_subjects = n; }

long study_subjects(const Samples& samples) { return subjects_shared() ? g_subjects : samples.nCases; }

bool writes_analysis_files() { return !subjects_shared() || cluster::is_root(); }

void sum_over_subjects(std::vector<std::int64_t>& counts) {
    if (subjects_shared()) cluster::sum(counts);
}

long sum_over_subjects(long count) {
    std::vector<std::int64_t> one{count};
    sum_over_subjects(one);
    return static_cast<long>(one[0]);
}

// A table is [node, T, count...]; the counts are whole numbers held
// exactly in doubles.
void sum_counts_over_subjects(BN& bn, int node) {
    if (!subjects_shared()) return;
    std::vector<std::int64_t> counts;
    for (const std::vector<double>& cpd : bn.cpds) {
        // The same test stands in both loops, so that `at` meets the counts in the order they were
        // pushed; change both together.
        if (cpd.size() < 2 || (node >= 0 && static_cast<int>(cpd[0]) != node)) continue;
        for (size_t p = 2; p < cpd.size(); ++p) counts.push_back(static_cast<std::int64_t>(cpd[p]));
    }
    cluster::sum(counts);
    size_t at = 0;
    for (std::vector<double>& cpd : bn.cpds) {
        if (cpd.size() < 2 || (node >= 0 && static_cast<int>(cpd[0]) != node)) continue;
        for (size_t p = 2; p < cpd.size(); ++p) cpd[p] = static_cast<double>(counts[at++]);
    }
}

std::vector<char> study_column(Samples& samples, long node) {
    std::vector<char> mine(static_cast<size_t>(samples.nCases));
    samples.getOneNode(mine.data(), node);
    if (!subjects_shared()) return mine;
    std::string joined;
    for (const std::string& part : cluster::gather(std::string(mine.begin(), mine.end()))) joined += part;
    cluster::broadcast(joined);
    // An order of another length than the joined column, as the empty default is, leaves the cells
    // in rank order.
    if (g_rows.size() != joined.size()) return std::vector<char>(joined.begin(), joined.end());
    std::vector<char> column(joined.size());
    // With g_rows {2, 0, 1}, joined cells 5, 6, 7 become the column 6, 7, 5. The entries are used
    // as indexes, so they must be distinct rows below the column's length.
    for (size_t j = 0; j < joined.size(); ++j) column[static_cast<size_t>(g_rows[j])] = joined[j];
    return column;
}

void set_study_order(std::vector<long> rows) { g_rows = std::move(rows); }
