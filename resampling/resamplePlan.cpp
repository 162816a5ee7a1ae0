/*
 * Turns a method name into a code, the code into a plan, and the plan into the subject positions
 * of one resample. Bootstrap lists are stored in the plan, while jackknife lists are rebuilt on
 * each request.
 */
#include "resamplePlan.h"


#include "dbnExtra.h"
#include "trace.h"

int resample_method_code(const std::string& name) {
    if (name == "jackknife") return RESAMPLE_JACKKNIFE;
    if (name == "bootstrap") return RESAMPLE_BOOTSTRAP;
    return RESAMPLE_UNKNOWN;
}

ResamplePlan plan_resamples(int method, long subjects, int size) {
    ResamplePlan plan;
    plan.method = method;
    plan.subjects = subjects;
    // Jackknife ignores size: 20 subjects give 20 resamples of 19 subjects each.
    plan.count = method == RESAMPLE_JACKKNIFE ? static_cast<int>(subjects) : size;
    if (method == RESAMPLE_BOOTSTRAP) {
        for (int m = 0; m < plan.count; ++m) {
            std::vector<int> drawn;
            // Later lookups draw nothing, so asking for resamples in another order cannot change
            // their subjects.
            for (long i = 0; i < subjects; ++i) drawn.push_back(unif(static_cast<int>(subjects)));
            plan.drawn.push_back(drawn);
        }
    }
    return plan;
}

std::vector<int> resample_subjects(const ResamplePlan& plan, int m) {
    if (plan.method == RESAMPLE_BOOTSTRAP) return plan.drawn[static_cast<size_t>(m)];
    std::vector<int> subset;
    if (plan.method == RESAMPLE_JACKKNIFE) {
        for (int i = 0; i < plan.subjects; ++i)
            if (i != m) subset.push_back(i);
    } else {
        message_printf("Unknown resampling method.\n");
    }
    return subset;
}
