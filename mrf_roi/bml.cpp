#include "checkedFile.h"
#include "bml.h"

#include <fstream>
#include <sstream>
#include <string>

#include "analysisSettings.h"
#include "dbnBitColumns.h"
#include "dbnBN.h"
#include "dbnExtra.h"
#include "dbnSamples.h"
#include "dbnThreads.h"
#include "lbpGraph.h"
#include "mrfClustering.h"
#include "neighborhood.h"
#include "rvNetwork.h"
#include "rvSearch.h"
#include "statesLine.h"
#include "subjectShare.h"
#include "trace.h"

namespace {

const char* const kLogName = "log.zelta";

// The log is reopened for every write so that each round's lines are on
// disk before the next round starts. Of a study shared among the ranks,
// rank 0 alone writes it.
void appendLog(const std::string& text) {
    if (writes_analysis_files()) zelta_out::append_text_file(kLogName, text);
}

void startLog(long nSubjects) {
    if (!writes_analysis_files()) return;
    zelta_out::write_text_file(kLogName, "ZELTA Log\nsample_length " + std::to_string(nSubjects) + "\n");
}

// End of the log and of the trace: every RV's pattern, then the fv's
// (over every subject of a shared study).
void writeFinalPatterns(Samples& samples, const std::vector<int>& F, long studyFv) {
    const long S = study_subjects(samples);
    std::ostringstream log;
    log << "RV" << '\n' << F.size() + 1 << '\n';
    for (int id : F) {
        const std::vector<char> column = study_column(samples, id - 1);
        trace() << "Representative voxel " << id << std::endl;
        log << "RId= " << id << '\n';
        writeStatesLine(trace(), column.data(), S);
        writeStatesLine(log, column.data(), S);
    }
    const std::vector<char> column = study_column(samples, studyFv);
    trace() << "function variable" << std::endl;
    log << "fv" << '\n';
    writeStatesLine(trace(), column.data(), S);
    writeStatesLine(log, column.data(), S);
    appendLog(log.str());
}

}  // namespace

void bml(Samples& samples, std::vector<int>& labels, std::vector<double>& probs, BN& bn,
         std::vector<int>& rvs, BitColumns* searchColumns, LbpMessages* messages) {
    AnalysisSettings settings;
    readAnalysisSettings(settings);
    bml(samples, settings, labels, probs, bn, rvs, searchColumns, messages);
}

void bml(Samples& samples, const AnalysisSettings& settings, std::vector<int>& labels,
         std::vector<double>& probs, BN& bn, std::vector<int>& rvs, BitColumns* searchColumns,
         LbpMessages* keptMessages) {
    std::vector<int> xyz;
    samples.getXYZSiz(xyz);
    const long nVoxels = samples.latticeVoxels();
    const long studyFv = nVoxels;
    assign_on_threads(labels, static_cast<size_t>(nVoxels), -9);
    assign_on_threads(probs, static_cast<size_t>(nVoxels), -1.0);

    std::vector<int> V;
    buildCandidateSet(samples, settings, V, labels, probs);
    // A damaged neighbourhood file ends the search before the last run's log is replaced.
    if (settings.surf_flag != 0) check_nbhd_system_file(xyz);

    startLog(study_subjects(samples));

    // Every round's candidates are a subset of the first round's, and the
    // matrix does not change: their columns are packed once for all rounds.
    BitColumns packed;
    BitColumns& columns = searchColumns ? *searchColumns : packed;
    packCandidateColumns(columns, samples, V);

    // belief propagation's message arrays, for the segmentations of every round
    LbpMessages own;
    LbpMessages& messages = keptMessages ? *keptMessages : own;

    std::vector<int> F;
    bool vFlag = true, maxFlag = true, aFlag = true;
    for (int r = 1; vFlag && maxFlag; ++r) {
        trace() << "ROI searching round = " << r << std::endl;
        trace() << "Candidtate voxel set size = " << V.size() << std::endl;

        std::vector<int> A;
        const RvSearchResult rv = searchRepresentativeVoxel(samples, F, r, V, A, columns, settings.min_rv_fraction);
        {
            std::ostringstream log;
            log << "N=" << r << '\n'
                << "RId= " << rv.id << ", K2 Diff= " << rv.gain << ", K2= " << rv.k2 << '\n';
            appendLog(log.str());
        }

        if (rv.id == -1) {
            aFlag = false;
        } else {
            F.push_back(rv.id);
            erase_one(V, rv.id);
            erase_one(A, rv.id);
            trace() << "Clustering with centroid " << rv.id << std::endl;
            trace() << "Candidate set size= " << A.size() << std::endl;

            std::vector<int> J;
            std::vector<double> P;
            clustering_lbp_new(J, P, A, rv.id, samples, settings.beta, settings.T_gem, settings.T_lbp,
                               settings.model_order, settings.surf_flag, settings.ver, &columns,
                               &messages);
            trace() << "From " << V.size() << " voxels" << std::endl;
            trace() << J.size() << " voxels are in same cluster as " << rv.id << std::endl;

            for (size_t j = 0; j < J.size(); ++j) {
                labels[static_cast<size_t>(J[j] - 1)] = r;
                probs[static_cast<size_t>(J[j] - 1)] = P[j];
            }
            erase_all(V, J);
        }

        trace() << "Representative voxel Id" << std::endl;
        for (int id : F) trace() << id << ' ';
        trace() << std::endl;
        trace() << "__________________________________" << std::endl;

        if (V.empty()) vFlag = false;
        if (!(r < settings.max_roi)) maxFlag = false;
        if (!aFlag) {
            trace() << "End: A is empty" << std::endl;
            break;
        }
    }
    if (!vFlag) trace() << "End: V is empty" << std::endl;
    if (!maxFlag) trace() << "End: Maximum ROI number" << std::endl;

    trainRvNetwork(samples, F, studyFv, bn);
    writeFinalPatterns(samples, F, studyFv);
    set_copy(rvs, F);
}
