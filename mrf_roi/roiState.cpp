// ROI state inference: ROI file -> region table -> exports.
#include "roiState.h"

#include <climits>
#include <fstream>
#include <vector>

#include "dbnSamples.h"
#include "roiFile.h"

namespace {

const char* const kTableName = "roi_output_data.txt";
const char* const kArffName = "roi_res.arff";
const char* const kCsvName = "roi_res.csv";

}  // namespace

bool readRoiTable(const std::string& path, Samples& table) {
    table.clear();
    std::ifstream in(path);
    long R = 0, S = 0;
    if (!(in >> R >> S) || R < 1 || S < 1 || R > INT_MAX || S > INT_MAX) return false;
    // The states are read before the matrix is sized, so that counts a short
    // file cannot back allocate nothing.
    std::vector<char> states;
    for (long r = 0; r < R; ++r) {
        for (long i = 0; i < S; ++i) {
            int v;
            if (!(in >> v)) return false;
            states.push_back(static_cast<char>(static_cast<unsigned>(v) + '0'));  // no int overflow
        }
    }
    table.setSize(R, S);
    for (long r = 0; r < R; ++r)
        for (long i = 0; i < S; ++i) table.setPoint(states[static_cast<size_t>(r * S + i)], r, i);
    return true;
}

bool inferRoiStates(Samples& study, const std::string& roiFile, int method,
                    std::string& message) {
    long nNodes, nCases;
    study.getSize(nNodes, nCases);
    RoiFile roi;
    if (!readRoiFile(roiFile, nNodes - 1, roi, message)) return false;

    study.create_roi(roi.labels, roi.nRoi, method);

    Samples table;
    if (!readRoiTable(kTableName, table)) {
        message = std::string("Error: cannot read the region table ") + kTableName;
        return false;
    }
    table.write(kArffName, 1);
    table.write(kCsvName, 2);
    return true;
}
