#include "resampleSubjectBlocks.h"

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "cluster.h"
#include "dbnSamples.h"
#include "dbnStudyList.h"
#include "oneResample.h"
#include "runLabelFiles.h"
#include "subjectShare.h"
#include "trace.h"

namespace {

// The block loader's progress lines, held while it runs: printed only
// when it ends the program on a refused list or image. The stream lives
// in load_resample_block's frame, which exit() does not unwind.
std::ostringstream* g_held = nullptr;

void print_held_lines() {
    if (!g_held) return;
    std::cout << g_held->str();
    std::cout.flush();
}

// While it lives, the lines held are those of `held`.
struct Holding {
    explicit Holding(std::ostringstream& held) { g_held = &held; }
    ~Holding() { g_held = nullptr; }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;
};

}  // namespace

void load_resample_block(const char* listName, Samples& block) {
    static const bool registered = std::atexit(print_held_lines) == 0;
    (void)registered;
    std::ostringstream held;
    const Holding holding(held);
    const TraceRedirect quiet(held);
    load_study_block(listName, block);
}

void run_resamples_on_subject_blocks(const ResamplePlan& plan, const StudyList& list, Samples& block,
                                     const ResampleProgress& progress, std::vector<std::vector<int>>& runs) {
    const int P = cluster::size();
    std::vector<long> begins(static_cast<size_t>(P) + 1, 0);
    for (int r = 0; r < P; ++r) cluster::share(plan.subjects, r, P, begins[static_cast<size_t>(r)],
                                                begins[static_cast<size_t>(r) + 1]);

    // rank 0 alone reports
    const ResampleProgress shown = cluster::is_root() ? progress : ResampleProgress();
    // This block's part of the resample, in draw order, and the resample
    // row of every block's cells joined in rank order.
    const ResampleSubjects take = [&](const std::vector<int>& subset, Samples& working) {
        print_subset_lines(list, subset);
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
        return true;
    };
    const ResampleResults keep = [&runs](int m, const std::vector<int>& labels, const std::vector<int>& rvs) {
        if (cluster::is_root()) write_label_file(label_file_name(m), labels);
        runs.push_back(rvs);
    };
    ResampleBuffers buffers;
    for (int m = 0; m < plan.count; ++m) run_one_resample(plan, m, shown, buffers, take, keep);
    set_study_order({});
    set_study_subjects(plan.subjects);
}
