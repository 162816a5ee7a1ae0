#include "resampleSubjectBlocks.h"

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "bml.h"
#include "cluster.h"
#include "dbnBN.h"
#include "dbnSamples.h"
#include "dbnStudyList.h"
#include "runLabelFiles.h"
#include "subjectShare.h"
#include "trace.h"

namespace {

// The block loader's progress lines, held while it runs: printed only
// when it ends the program on a refused list or image.
std::ostringstream* g_held = nullptr;

void print_held_lines() {
    if (!g_held) return;
    std::cout << g_held->str();
    std::cout.flush();
}

}  // namespace

void load_resample_block(const char* listName, Samples& block) {
    static auto* held = new std::ostringstream;
    static const bool registered = std::atexit(print_held_lines) == 0;
    (void)registered;
    held->str("");
    g_held = held;
    {
        TraceRedirect quiet(*held);
        load_study_block(listName, block);
    }
    g_held = nullptr;
}

void run_resamples_on_subject_blocks(const ResamplePlan& plan, const StudyList& list, Samples& block,
                                     const ResampleProgress& progress, std::vector<std::vector<int>>& runs) {
    const int R = plan.count;
    const int P = cluster::size();
    std::vector<long> begins(static_cast<size_t>(P) + 1, 0);
    for (int r = 0; r < P; ++r) cluster::share(plan.subjects, r, P, begins[static_cast<size_t>(r)],
                                                begins[static_cast<size_t>(r) + 1]);

    Samples working;
    BN bn;
    std::vector<int> labels, rvs;
    std::vector<double> probs;
    for (int m = 0; m < R; ++m) {
        if (progress && cluster::is_root()) progress(m, R);
        trace_printf("resampling %d\n", m);
        const std::vector<int> subset = resample_subjects(plan, m);
        trace_printf("Read Dataset\n");
        for (int position : subset) print_subset_progress(list.records[static_cast<size_t>(position)]);
        // This block's part of the resample, in draw order, and the
        // resample row of every block's cells joined in rank order.
        std::vector<int> local;
        std::vector<long> rows;
        rows.reserve(subset.size());
        for (int r = 0; r < P; ++r) {
            const long b = begins[static_cast<size_t>(r)], e = begins[static_cast<size_t>(r) + 1];
            for (size_t k = 0; k < subset.size(); ++k) {
                if (subset[k] < b || subset[k] >= e) continue;
                rows.push_back(static_cast<long>(k));
                if (r == cluster::rank()) local.push_back(static_cast<int>(subset[k] - b));
            }
        }
        subset_samp(working, block, local);
        set_study_subjects(static_cast<long>(subset.size()));
        set_study_order(rows);
        trace().flush();
        labels.clear();
        probs.clear();
        rvs.clear();
        bml(working, labels, probs, bn, rvs);
        trace().flush();
        if (cluster::is_root()) write_label_file(label_file_name(m), labels);
        runs.push_back(rvs);
        trace_printf("*****************\n");
    }
    set_study_order({});
    set_study_subjects(plan.subjects);
}
