// Reading and writing the ROI file (the label field of a region search).
#include "checkedFile.h"
#include "roiFile.h"
#include "trace.h"

#include <charconv>
#include <climits>
#include <fstream>

#include "dbnThreads.h"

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

namespace {

// Labels per worker at the least when the line is formatted in pieces.
constexpr long kMinLabelsPerWorker = 1L << 16;

// Every label of first .. last-1 in decimal, each followed by one blank.
std::string labelText(const int* first, const int* last) {
    std::string text(static_cast<size_t>(last - first) * 12, '\0');
    char* out = text.data();
    for (const int* v = first; v < last; ++v) {
        out = std::to_chars(out, text.data() + text.size(), *v).ptr;
        *out++ = ' ';
    }
    text.resize(static_cast<size_t>(out - text.data()));
    return text;
}

}  // namespace

std::string labelsLine(const std::vector<int>& labels) {
    const long n = static_cast<long>(labels.size());
    std::vector<std::string> pieces(static_cast<size_t>(thread_count()));
    const int used = parallel_for(
        n,
        [&](long first, long last, int piece) {
            pieces[static_cast<size_t>(piece)] = labelText(labels.data() + first, labels.data() + last);
        },
        kMinLabelsPerWorker);
    std::string line;
    for (int p = 0; p < used; ++p) line += pieces[static_cast<size_t>(p)];
    return line + "\n";
}

bool writeRoiFile(const std::string& path, int nRoi, const std::vector<int>& labels) {
    zelta_out::CheckedFile f(path);
    f.write(std::to_string(nRoi) + " " + std::to_string(labels.size()) + "\n");
    f.write(labelsLine(labels));
    f.close();
    return true;
}
