#include "rvSearch.h"


#include "dbnBitColumns.h"
#include "dbnExtra.h"
#include "dbnParentScan.h"
#include "dbnSamples.h"
#include "parentScanReplay.h"
#include "parentScanRound.h"
#include "roundGainScan.h"
#include "statesLine.h"
#include "trace.h"

namespace {

long studyFvNode(Samples& samples) {
    std::vector<int> xyz;
    samples.getXYZSiz(xyz);
    return static_cast<long>(xyz[0]) * xyz[1] * xyz[2];
}

// Matrix nodes of 1-based voxel ids.
std::vector<int> nodesOf(const std::vector<int>& ids) {
    std::vector<int> nodes;
    nodes.reserve(ids.size());
    for (int id : ids) nodes.push_back(id - 1);
    return nodes;
}

RvSearchResult searchRound(Samples& samples, const std::vector<int>& F, int r, const std::vector<int>& V,
                           std::vector<int>& A, const BitColumns* columns, double minRvFraction) {
    A.clear();
    const long studyFv = studyFvNode(samples);
    const int S = static_cast<int>(samples.nCases);
    const std::vector<int> rvNodes = nodesOf(F), nodes = nodesOf(V);

    ParentScanRound m(samples, rvNodes, V.front() - 1, static_cast<int>(studyFv));
    trace() << "DAG old" << std::endl;
    m.oldDag.display();
    trace() << "DAG new" << std::endl;
    m.newDag.display();
    trace() << "***************************" << std::endl;
    m.scoreBaseline();
    trace() << "K2 Score (before add new RV) = " << m.baseline << std::endl;

    std::vector<char> fv(static_cast<size_t>(S));
    samples.getOneNode(fv.data(), studyFv);
    trace() << "Searching the representative voxel" << std::endl;

    ParentScan scan(samples, rvNodes, static_cast<int>(studyFv), nodes, m.ns, columns);
    std::vector<ParentScanRecord> records;
    scan.run(m.baseline, records);

    ParentScanTrace events;
    events.newBest = [&](long position, double gain, double k2, const char* column) {
        trace() << "Id=" << V[static_cast<size_t>(position)] << " Diff=" << gain << " K2=" << k2 << std::endl;
        writeStatesLine(trace(), column, S);
    };
    events.tieWon = [&](long position, double gain, double k2) {
        trace() << "Id=" << V[static_cast<size_t>(position)] << " Diff=" << gain << " K2=" << k2 << std::endl;
    };
    std::vector<long> positives;
    const ParentScanChoice best = replayParentScan(records, RvGuards(r, S, vector_norm(fv.data(), S), minRvFraction),
                                                   TieRule::OwnScore, m, samples, nodes, events, positives);
    for (long p : positives) A.push_back(V[static_cast<size_t>(p)]);

    RvSearchResult result;
    result.id = best.position < 0 ? -1 : V[static_cast<size_t>(best.position)];
    result.gain = best.gain;
    result.k2 = best.k2;
    trace() << std::endl;
    trace() << "RV Id= " << result.id << ", K2 Diff= " << result.gain << ", K2= " << result.k2 << std::endl;

    if (result.id != -1)
        trace() << "This representative pattern includes " << scan.countSameColumn(best.position) << " voxels"
                << std::endl;
    return result;
}

}  // namespace

RvSearchResult searchRepresentativeVoxel(Samples& samples, const std::vector<int>& F, int r,
                                         const std::vector<int>& V, std::vector<int>& A) {
    return searchRound(samples, F, r, V, A, nullptr, kRvMinLesionFraction);
}

RvSearchResult searchRepresentativeVoxel(Samples& samples, const std::vector<int>& F, int r,
                                         const std::vector<int>& V, std::vector<int>& A,
                                         const BitColumns& columns, double minRvFraction) {
    return searchRound(samples, F, r, V, A, &columns, minRvFraction);
}

std::unique_ptr<RoundGainScan> roundGainScan(Samples& samples, const std::vector<int>& F, int r,
                                             const std::vector<int>& V, const BitColumns* columns,
                                             double minRvFraction) {
    const long studyFv = studyFvNode(samples);
    const std::vector<int> rvNodes = nodesOf(F), nodes = nodesOf(V);
    if (V.empty() || samples.nCases <= 0)
        return std::make_unique<RoundGainScan>(samples, rvNodes, static_cast<int>(studyFv), r, nodes, 0.0,
                                               std::vector<int>{}, columns, minRvFraction);
    // the round's baseline as the search computes it, without its trace
    ParentScanRound m(samples, rvNodes, V.front() - 1, static_cast<int>(studyFv));
    m.scoreBaseline();
    return std::make_unique<RoundGainScan>(samples, rvNodes, static_cast<int>(studyFv), r, nodes, m.baseline,
                                           m.ns, columns, minRvFraction);
}

void packCandidateColumns(BitColumns& columns, Samples& samples, const std::vector<int>& V) {
    columns.build(samples, nodesOf(V));
}
