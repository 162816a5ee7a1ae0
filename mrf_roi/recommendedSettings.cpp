/*
 * Fills in the recommended settings, with a lesion-count threshold that grows with the number of
 * subjects.
 */
#include "recommendedSettings.h"

AnalysisSettings recommendedAnalysisSettings(long nSubjects) {
    AnalysisSettings s;
    s.mask_type = 1;
    // Integer ceiling: 41 subjects give 50 / 10 = 5.
    const long count = (nSubjects + 9) / 10;
    s.mask_th = static_cast<double>(count < 1 ? 1 : count);
    s.beta = 0.1;
    s.max_roi = 5;
    s.ver = 0;
    return s;
}
