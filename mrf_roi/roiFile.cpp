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
    // Both counts are read as long, so the region count can be compared with INT_MAX before it is
    // narrowed to int.
    if (!(in >> nRoi >> nVox) || nRoi < 0 || nRoi > INT_MAX || nVox < 0) {
        message = "Error: the ROI file " + path +
                  " does not start with the region and voxel counts";
        return false;
    }
    trace() << nRoi << " regions, total " << nVox << " voxels" << std::endl;
    // This comes before the reserve below, so the memory asked for follows the study's size and
    // not whatever count the file states.
    if (nVox != studyVoxels) {
        message = "Error: the ROI file " + path + " has " + std::to_string(nVox) +
                  " voxels, the study " + std::to_string(studyVoxels);
        return false;
    }
    std::vector<int> labels;
    labels.reserve(static_cast<size_t>(nVox));
    // The loop tests the size before it reads, so it stops after nVox labels and leaves further
    // text unread. A token that is not an int also ends it, and the file then counts as short.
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

// Characters of v in decimal (as std::to_chars writes it).
int decimalLength(int v) {
    // The negation is done in unsigned arithmetic because -v would overflow for the smallest int.
    unsigned long magnitude = v < 0 ? 0UL - static_cast<unsigned long>(static_cast<long>(v)) : static_cast<unsigned long>(v);
    // The start value counts the first digit and a minus sign if there is one: -12 starts at 2 and
    // one division makes it 3.
    int length = v < 0 ? 2 : 1;
    while (magnitude >= 10) {
        magnitude /= 10;
        ++length;
    }
    return length;
}

}  // namespace

std::string labelsLine(const std::vector<int>& labels) {
    // The length of every chunk's text first, then each chunk written in
    // its place of the line.
    const long n = static_cast<long>(labels.size());
    // Chunk c stores its length in slot c + 1, so slot 0 stays 0 as the start of the first chunk.
    std::vector<size_t> at(static_cast<size_t>(thread_count()) + 1, 0);
    const int used = parallel_for(
        n,
        [&](long first, long last, int chunk) {
            size_t length = 0;
            for (long v = first; v < last; ++v) length += static_cast<size_t>(decimalLength(labels[static_cast<size_t>(v)])) + 1;
            at[static_cast<size_t>(chunk) + 1] = length;
        },
        kMinLabelsPerWorker);
    // The running sum turns lengths into start positions: lengths 5, 3 and 4 become 0, 5, 8, 12.
    for (int c = 0; c < used; ++c) at[static_cast<size_t>(c) + 1] += at[static_cast<size_t>(c)];
    // The one extra character is never overwritten, so the fill value itself is the closing line
    // break.
    std::string line(at[static_cast<size_t>(used)] + 1, '\n');
    // This pass must use the same n and the same minimum as the first, so that chunk numbers stand
    // for the same labels and the offsets fit.
    parallel_for(
        n,
        [&](long first, long last, int chunk) {
            char* out = line.data() + at[static_cast<size_t>(chunk)];
            char* const end = line.data() + at[static_cast<size_t>(chunk) + 1];
            for (long v = first; v < last; ++v) {
                // decimalLength must agree with std::to_chars for every int, otherwise a chunk
                // would not fill its place exactly.
                out = std::to_chars(out, end, labels[static_cast<size_t>(v)]).ptr;
                *out++ = ' ';
            }
        },
        kMinLabelsPerWorker);
    return line;
}

bool writeRoiFile(const std::string& path, int nRoi, const std::vector<int>& labels) {
    zelta_out::CheckedFile f(path);
    f.write(std::to_string(nRoi) + " " + std::to_string(labels.size()) + "\n");
    f.write(labelsLine(labels));
    f.close();
    return true;
}
