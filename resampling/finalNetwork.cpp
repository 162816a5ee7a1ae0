#include "checkedFile.h"
#include "finalNetwork.h"

#include <fstream>
#include <sstream>

#include "dbnBN.h"
#include "dbnSamples.h"
#include "rvNetwork.h"
#include "statesLine.h"

void write_final_network(Samples& study, const std::vector<int>& rvs, long nodeCount) {
    const long fvNode = nodeCount - 1;
    BN bn;
    trainRvNetwork(study, rvs, fvNode, bn);
    bn.toFileBNT("bn.el.zelta");
    bn.toFileXDSL("bn.el.xdsl");

    std::ostringstream log;
    log << "Variable_list\n";
    std::vector<char> column(static_cast<size_t>(study.nCases));
    for (int id : rvs) {
        log << id - 1 << '\n';
        study.getOneNode(column.data(), id - 1);
        writeStatesLine(log, column.data(), study.nCases);
    }
    log << "fv\n";
    study.getOneNode(column.data(), fvNode);
    writeStatesLine(log, column.data(), study.nCases);
    log << "R-SET\n" << rvs.size() << ' ';
    for (int id : rvs) log << id - 1 << ' ';
    log << '\n';
    zelta_out::write_text_file("log.el.zelta", log.str());
}
