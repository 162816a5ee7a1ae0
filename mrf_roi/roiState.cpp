// ROI state inference: ROI file -> region table -> exports.
#include "checkedFile.h"
#include "outputTransaction.h"
#include "roiState.h"

#include <sstream>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <vector>

#include "dbnSamples.h"
#include "roiFile.h"

namespace {

const char* const kTableName = "roi_output_data.txt";
const char* const kArffName = "roi_res.arff";
const char* const kCsvName = "roi_res.csv";
const char* const kTidyName = "roi_states.tsv";
const char* const kKeyName = "roi_state_key.tsv";

std::string fraction(double v) {
    char buf[32];
    // The values passed in are mean fractions between 0 and 1, so 32 characters are ample; 0.5
    // becomes "0.500000".
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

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
            // The state is stored as its distance from '0': 1 becomes '1' and 10 becomes ':'.
            // Subtracting '0' later gives the number back.
            states.push_back(static_cast<char>(static_cast<unsigned>(v) + '0'));  // no int overflow
        }
    }
    table.setSize(R, S);
    // The states lie row after row, so with S = 3 the state of row 1, case 2 is element 1 * 3 + 2
    // = 5.
    for (long r = 0; r < R; ++r)
        for (long i = 0; i < S; ++i) table.setPoint(states[static_cast<size_t>(r * S + i)], r, i);
    return true;
}

bool inferRoiStates(Samples& study, const std::string& roiFile, int method,
                    std::string& message, const std::vector<int>* subjectIds) {
    long nNodes, nCases;
    study.getSize(nNodes, nCases);
    RoiFile roi;
    // The last node of the study is fv and not a voxel, so the file must hold nNodes - 1 labels.
    if (!readRoiFile(roiFile, nNodes - 1, roi, message)) return false;

    // The states are not taken from this call directly; they come back through the region table
    // file read below.
    study.create_roi(roi.labels, roi.nRoi, method);

    Samples table;
    // In a run, only the table this run wrote is read back.
    if ((zelta_out::active() && !zelta_out::written(kTableName)) ||
        !readRoiTable(zelta_out::read_path(kTableName), table)) {
        message = std::string("Error: cannot read the region table ") + kTableName;
        return false;
    }
    // The second argument picks the format. Both exports are written before the tidy step, so they
    // exist even if that step then returns false.
    table.write(kArffName, 1);
    table.write(kCsvName, 2);
    if (subjectIds)
        return writeTidyRoiStates(study, roi.labels, roi.nRoi, table, *subjectIds, message);
    return true;
}

bool writeTidyRoiStates(Samples& study, const std::vector<int>& labels, int nRoi, Samples& table,
                        const std::vector<int>& subjectIds, std::string& message) {
    long nNodes, nCases, rows, cases;
    study.getSize(nNodes, nCases);
    table.getSize(rows, cases);
    // The table has one row per region plus the fv row, so 3 regions and 40 subjects need 4 rows
    // by 40 cases. The loops below index by these sizes without further tests.
    if (rows != nRoi + 1 || cases != nCases || static_cast<long>(subjectIds.size()) != nCases) {
        message = std::string("Error: the region table ") + kTableName +
                  " does not match the study and its regions";
        return false;
    }
    std::ostringstream tidy;
    tidy << "subject";
    for (int b = 0; b < nRoi; ++b) tidy << "\tregion" << b + 1;
    tidy << "\tfv\n";
    for (long i = 0; i < nCases; ++i) {
        tidy << subjectIds[static_cast<size_t>(i)];
        // The bound includes nRoi because the row after the last region holds fv.
        for (long r = 0; r <= nRoi; ++r) {
            char state;
            table.getPoint(state, r, i);
            // The subtraction gives an int, so the stream prints a number and not a character.
            tidy << '\t' << state - '0';
        }
        tidy << '\n';
    }

    const long voxels = nNodes - 1;
    // The smaller of the two sizes keeps p valid both as a label index and as a voxel of the
    // study.
    const long nLabels = std::min(static_cast<long>(labels.size()), voxels);
    std::ostringstream key;
    key << "region\tvoxels\tlesioned_state\tsubjects_state0\tsubjects_state1"
           "\tmean_lesion_fraction_state0\tmean_lesion_fraction_state1\n";
    for (int b = 0; b < nRoi; ++b) {
        std::vector<long> region;
        for (long p = 0; p < nLabels; ++p)
            if (labels[static_cast<size_t>(p)] == b + 1) region.push_back(p);
        long count[2] = {0, 0};
        double sum[2] = {0, 0};
        for (long i = 0; i < nCases; ++i) {
            char state;
            table.getPoint(state, b, i);
            const int s = state - '0';
            // Subjects with another state are left out of the counts and means, so the two counts
            // may add up to less than nCases.
            if (s != 0 && s != 1) continue;
            long lesioned = 0;
            for (long v : region) {
                char cell;
                study.getPoint(cell, v, i);
                if (cell != '0') ++lesioned;
            }
            ++count[s];
            // Each subject adds its own fraction, so the result is a mean over subjects. An empty
            // region adds 0 instead of dividing by zero.
            sum[s] += region.empty() ? 0.0 : static_cast<double>(lesioned) / region.size();
        }
        std::string mean[2];
        const char* lesionedState = "NA";
        // A state without subjects has no mean, and "NA" also avoids a division by zero.
        for (int s = 0; s < 2; ++s) mean[s] = count[s] ? fraction(sum[s] / count[s]) : "NA";
        if (count[0] && count[1]) {
            // The state numbers alone do not say which one means lesioned, so the means decide. If
            // state 0 has fractions 0.2 and 0.4 and state 1 has 0.7, then m0 = 0.3, m1 = 0.7 and
            // the result is "1". The unrounded values are compared, so two means printed alike can
            // still differ.
            const double m0 = sum[0] / count[0], m1 = sum[1] / count[1];
            if (m0 != m1) lesionedState = m1 > m0 ? "1" : "0";
        }
        key << "region" << b + 1 << '\t' << region.size() << '\t' << lesionedState << '\t'
            << count[0] << '\t' << count[1] << '\t' << mean[0] << '\t' << mean[1] << '\n';
    }
    // a failed write throws WriteFailure, which names the file
    zelta_out::write_text_file(kTidyName, tidy.str());
    // The key is written second, so it is not reached if writing the states table throws.
    zelta_out::write_text_file(kKeyName, key.str());
    return true;
}
