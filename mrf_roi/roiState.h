// ROI state inference on a loaded study: every region of a ROI file reduced
// to one state per subject (latent model or voting), the region table
// "roi_output_data.txt" read back and exported as "roi_res.arff"
// (attribute-relation form) and "roi_res.csv" (bare comma-separated rows).
#ifndef MRF_ROI_STATE_H
#define MRF_ROI_STATE_H

#include <string>

class Samples;

// Method codes of the reduction: 1 the latent model, any other voting.
const int kRoiStateLatent = 1;
const int kRoiStateVoting = 2;

// Runs the inference for the ROI file `roiFile` on `study` (a study loaded
// from its file list, fv last). Returns true when both exports are written;
// otherwise false with `message` holding the line to report: a refusal of
// the ROI file (nothing written then) or an unreadable region table.
bool inferRoiStates(Samples& study, const std::string& roiFile, int method,
                    std::string& message);

// Reads a region table ("<R> <S>", then R rows of S states) into a matrix
// of R nodes by S cases, node r holding row r as state characters. Returns
// false, `table` left empty, when the table is missing or short.
bool readRoiTable(const std::string& path, Samples& table);

#endif
