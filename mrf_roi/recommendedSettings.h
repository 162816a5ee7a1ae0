// The settings of the recommended pipeline (`zelta analyse`), chosen on the
// validation study in validation/ (docs/validation.md gives the evidence).
#ifndef MRF_RECOMMENDED_SETTINGS_H
#define MRF_RECOMMENDED_SETTINGS_H

#include "analysisSettings.h"

// Screening by lesion count: candidates are the voxels lesioned in at
// least ceil(nSubjects / 10) subjects (masking method 1, mask_th that
// count, at least 1); beta 0.1; at most 5 rounds; every other field its
// default (T_gem 5, T_lbp 5, forward GVRC selection, second-order lattice,
// not verbose).
AnalysisSettings recommendedAnalysisSettings(long nSubjects);

#endif
