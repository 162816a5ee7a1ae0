// The ROI file: the label field of a region search as plain text, read by
// the ROI state inference. Whitespace-separated integers: the number of
// regions nROI, the number of voxels nVox, then nVox labels in voxel-index
// order (-9 not a candidate, -1 a candidate in no region, r >= 1 a member
// of region r).
#ifndef MRF_ROI_FILE_H
#define MRF_ROI_FILE_H

#include <string>
#include <vector>

struct RoiFile {
    int nRoi = 0;
    std::vector<int> labels;  // nVox entries, voxel order
};

// Reads the ROI file `path` for a study of `studyVoxels` voxels. Once both
// counts are read it prints "<nROI> regions, total <nVox> voxels" on
// standard output. Returns true with `roi` filled; on a refusal returns
// false with `message` holding the line to report (`roi` left empty):
//   "Error: cannot open the ROI file <path>"
//   "Error: the ROI file <path> does not start with the region and voxel counts"
//   "Error: the ROI file <path> has <nVox> voxels, the study <studyVoxels>"
//   "Error: the ROI file <path> holds fewer than <nVox> labels"
// (the last two after the counts line).
bool readRoiFile(const std::string& path, long studyVoxels, RoiFile& roi, std::string& message);

// Every label in decimal followed by one blank, then a line break: the
// labels line of ROI files and of an ensemble's label files.
std::string labelsLine(const std::vector<int>& labels);

// Writes a ROI file: "<nRoi> <nVox>" and a line break, then one line with
// every label followed by one blank. Returns true; a file that cannot be
// written throws zelta_out::WriteFailure (checkedFile.h).
bool writeRoiFile(const std::string& path, int nRoi, const std::vector<int>& labels);

#endif
