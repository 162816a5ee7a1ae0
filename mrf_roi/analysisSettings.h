// Analysis settings of the MRF ROI search ("zelta.configure") and the
// candidate voxel set they select.
#ifndef MRF_ANALYSIS_SETTINGS_H
#define MRF_ANALYSIS_SETTINGS_H

#include <istream>
#include <string>
#include <vector>

#include "parentScanGuards.h"

class Samples;

// One value per (label, value) pair of "zelta.configure", in file order.
struct AnalysisSettings {
    int mask_type = -1;     // masking method: -1 none, 0 non-zero voxels, 1 norm >= mask_th, 99 "mask.img"
    double mask_th = 0.2;   // threshold of masking method 1
    double beta = 1.0;      // MRF smoothing parameter
    int T_gem = 5;          // maximum number of GEM iterations
    int T_lbp = 5;          // number of loopy belief propagation iterations
    int max_roi = 3;        // maximum number of search rounds
    int model_order = -1;   // -1 forward GVRC selection, -2 best GVRC over 2..8, >= 2 fixed
    int surf_flag = 0;      // 0 second-order lattice, otherwise "nbhd_system.zelta"
    int ver = 0;            // verbose flag (echoed only)
    // Set by callers only (zelta analyse --min-rv-lesion-fraction), never
    // read from the file nor echoed: an RV must be lesioned in more than
    // (int)(S * min_rv_fraction) subjects (RvGuards).
    double min_rv_fraction = kRvMinLesionFraction;
};

// Fills `settings` with the defaults, overwrites them from "zelta.configure"
// as far as the file reaches, then echoes them and warns about unusual
// values on standard output. A missing file selects masking method 0. A
// value that is not a number of its field's type ends the program with a
// message naming the file, the label and the value (status 1).
void readAnalysisSettings(AnalysisSettings& settings);

// The settings echoed and their unusual values warned about on standard
// output, as readAnalysisSettings does after reading the file.
void echoAnalysisSettings(const AnalysisSettings& settings);

// The pairs of a settings file read into `settings` (which holds the
// defaults), silently; false with `error` set at a value that does not parse.
bool read_analysis_settings_from(std::istream& in, AnalysisSettings& settings,
                                 std::string& error);

// Builds the candidate set V (ascending 1-based voxel ids) by the masking
// method of `settings` and marks every candidate's label -1. `labels` and
// `probs` must already hold one entry per voxel. Ends the program with
// status -2 when no voxel is left.
void buildCandidateSet(Samples& samples, const AnalysisSettings& settings, std::vector<int>& V,
                       std::vector<int>& labels, std::vector<double>& probs);

// Voxels whose byte in the mask file `path` (one byte per voxel, voxel
// order) is a positive signed 8-bit value, as ascending 1-based ids. The file
// must hold at least nVoxels bytes, so that no voxel is selected by bytes
// that were never read; otherwise false with the message naming the file.
bool read_mask_file(const char* path, long nVoxels, std::vector<int>& V, std::string& message);

#endif
