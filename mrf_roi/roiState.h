// ROI state inference on a loaded study: every region of a ROI file reduced
// to one state per subject (latent model or voting), the region table
// "roi_output_data.txt" read back and exported as "roi_res.arff"
// (attribute-relation form) and "roi_res.csv" (bare comma-separated rows).
#ifndef MRF_ROI_STATE_H
#define MRF_ROI_STATE_H

#include <string>
#include <vector>

class Samples;

// Method codes of the reduction: 1 the latent model, any other voting.
const int kRoiStateLatent = 1;
const int kRoiStateVoting = 2;

// Runs the inference for the ROI file `roiFile` on `study` (a study loaded
// from its file list, fv last). Returns true when both exports are written;
// otherwise false with `message` holding the line to report: a refusal of
// the ROI file (nothing written then) or an unreadable region table.
//
// With `subjectIds` (one per case: the ids of the file list) it also writes
// the tidy tables (see writeTidyRoiStates); false when the region table
// does not fit the study. A table that cannot be written throws
// zelta_out::WriteFailure (checkedFile.h), which names the file.
bool inferRoiStates(Samples& study, const std::string& roiFile, int method,
                    std::string& message, const std::vector<int>* subjectIds = nullptr);

// The tidy tables of a region table beside the specified exports:
//   "roi_states.tsv": a header "subject<TAB>region1...regionK<TAB>fv", then
//   one row per subject: its id, its state in every region, its fv;
//   "roi_state_key.tsv": one row per region saying which state means
//   "lesioned": the state whose subjects have the larger mean lesion
//   fraction (the share of the region's voxels whose state is not 0), with
//   the subject counts and mean fractions of states 0 and 1 ("NA" for a
//   state no subject has; lesioned_state "NA" when they do not differ).
// `labels` are the region labels of the voxels (region b has label b+1),
// `table` the region table as readRoiTable returns it. False, with
// `message`, when the table does not fit the study; a failed write throws
// zelta_out::WriteFailure.
bool writeTidyRoiStates(Samples& study, const std::vector<int>& labels, int nRoi, Samples& table,
                        const std::vector<int>& subjectIds, std::string& message);

// Reads a region table ("<R> <S>", then R rows of S states) into a matrix
// of R nodes by S cases, node r holding row r as state characters. Returns
// false, `table` left empty, when the table is missing or short.
bool readRoiTable(const std::string& path, Samples& table);

#endif
