// Which subjects each resample holds: jackknife resamples leave one subject
// out each, bootstrap resamples draw the subjects with replacement.
#ifndef ZELTA_RESAMPLE_PLAN_H
#define ZELTA_RESAMPLE_PLAN_H

#include <string>
#include <vector>

enum ResampleMethod { RESAMPLE_UNKNOWN = 0, RESAMPLE_JACKKNIFE = 1, RESAMPLE_BOOTSTRAP = 2 };

// Method code of a method name: "jackknife" 1, "bootstrap" 2, otherwise 0.
int resample_method_code(const std::string& name);

// The resamples of a study of `subjects` subjects: jackknife leaves out each
// subject once (one resample per subject), bootstrap makes `size` resamples.
struct ResamplePlan {
    int method = RESAMPLE_UNKNOWN;
    int count = 0;      // resamples 0 .. count-1
    long subjects = 0;  // subjects of the study
    // Bootstrap: the subjects of every resample, drawn when the plan is made.
    std::vector<std::vector<int>> drawn;
};

// The plan; bootstrap resamples are drawn here, S draws of unif each, in
// resample order: the draws a run of the resamples one after the other
// would make, since the ROI search itself draws no random numbers.
ResamplePlan plan_resamples(int method, long subjects, int size);

// The subjects of resample m (positions in the study list, in draw order):
// jackknife all but subject m, bootstrap the drawn ones. An unknown method
// has none and says so on standard error.
std::vector<int> resample_subjects(const ResamplePlan& plan, int m);

#endif
