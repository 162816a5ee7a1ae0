/*
 * Trains the final network on the study it is given, then writes it in two formats and logs the
 * states of its variables over all subjects.
 */
#include "checkedFile.h"
#include "finalNetwork.h"

#include <fstream>
#include <sstream>

#include "dbnBN.h"
#include "dbnSamples.h"
#include "rvNetwork.h"
#include "statesLine.h"
#include "subjectShare.h"

void write_final_network(Samples& study, const std::vector<int>& rvs, long nodeCount) {
    const long fvNode = nodeCount - 1;
    BN bn;
    trainRvNetwork(study, rvs, fvNode, bn);
    // the columns of every subject (of every block of a shared study)
    std::vector<std::vector<char>> columns;
    for (int id : rvs) columns.push_back(study_column(study, id - 1));
    columns.push_back(study_column(study, fvNode));
    // Training and collecting the columns come before this return because ranks that write nothing
    // still take part in both.
    if (!writes_analysis_files()) return;
    bn.toFileBNT("bn.el.zelta");
    bn.toFileXDSL("bn.el.xdsl");

    const long S = study_subjects(study);
    std::ostringstream log;
    log << "Variable_list\n";
    for (size_t k = 0; k < rvs.size(); ++k) {
        // The log names voxels by their 0-based node, so id 12 appears as 11.
        log << rvs[k] - 1 << '\n';
        writeStatesLine(log, columns[k].data(), S);
    }
    log << "fv\n";
    writeStatesLine(log, columns.back().data(), S);
    log << "R-SET\n" << rvs.size() << ' ';
    for (int id : rvs) log << id - 1 << ' ';
    log << '\n';
    zelta_out::write_text_file("log.el.zelta", log.str());
}
