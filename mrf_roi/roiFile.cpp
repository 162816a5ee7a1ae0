// Reading and writing the ROI file (the label field of a region search).
#include "checkedFile.h"
#include "roiFile.h"
#include "trace.h"

#include <climits>
#include <fstream>
#include <sstream>

bool readRoiFile(const std::string& path, long studyVoxels, RoiFile& roi, std::string& message) {
    roi.nRoi = 0;
    roi.labels.clear();
    message.clear();
    std::ifstream in(path);
    if (!in) {
        message = "Error: cannot open the ROI file " + path;
        return false;
    }
    long nRoi = 0, nVox = 0;
    if (!(in >> nRoi >> nVox) || nRoi < 0 || nRoi > INT_MAX || nVox < 0) {
        message = "Error: the ROI file " + path +
                  " does not start with the region and voxel counts";
        return false;
    }
    trace() << nRoi << " regions, total " << nVox << " voxels" << std::endl;
    if (nVox != studyVoxels) {
        message = "Error: the ROI file " + path + " has " + std::to_string(nVox) +
                  " voxels, the study " + std::to_string(studyVoxels);
        return false;
    }
    std::vector<int> labels;
    labels.reserve(static_cast<size_t>(nVox));
    int v;
    while (static_cast<long>(labels.size()) < nVox && in >> v) labels.push_back(v);
    if (static_cast<long>(labels.size()) < nVox) {
        message = "Error: the ROI file " + path + " holds fewer than " + std::to_string(nVox) +
                  " labels";
        return false;
    }
    roi.nRoi = static_cast<int>(nRoi);
    roi.labels = std::move(labels);
    return true;
}

bool writeRoiFile(const std::string& path, int nRoi, const std::vector<int>& labels) {
    std::ostringstream out;
    out << nRoi << " " << labels.size() << "\n";
    for (int v : labels) out << v << " ";
    out << "\n";
    zelta_out::write_text_file(path, out.str());
    return true;
}
