/*
 * Runs one round of the voxel search. It scores the fv with the RVs found so far as the baseline,
 * scans the candidates for their gain over it, then replays the scan's results to settle the best
 * one and print the trace. Two scans serve this path: one for a study held whole, one for subjects
 * shared among the ranks. Voxel ids are 1-based at the interface and become 0-based matrix nodes
 * inside. The gain functions compute the same baseline without a trace.
 */
#include "rvSearch.h"

#include <iostream>
#include <optional>

#include "dbnBitColumns.h"
#include "dbnExtra.h"
#include "dbnParentScan.h"
#include "dbnSamples.h"
#include "dbnThreads.h"
#include "parentScanReplay.h"
#include "parentScanRound.h"
#include "parentScanShared.h"
#include "roundGainScan.h"
#include "statesLine.h"
#include "subjectShare.h"
#include "trace.h"

namespace {

// Matrix nodes of 1-based voxel ids.
std::vector<int> nodesOf(const std::vector<int>& ids) {
    std::vector<int> nodes;
    fill_on_threads(nodes, ids.size(), [&](long k) { return ids[static_cast<size_t>(k)] - 1; });
    return nodes;
}

// vector_norm of the study's fv (over every block of a shared study).
int studyFvNorm(Samples& samples, long studyFv) {
    std::vector<char> fv(static_cast<size_t>(samples.nCases));
    samples.getOneNode(fv.data(), studyFv);
    const int mine = vector_norm(fv.data(), static_cast<int>(samples.nCases));
    // Each rank has counted only its own block, so the partial norms are added to give the guards
    // the whole study's number.
    return subjects_shared() ? static_cast<int>(sum_over_subjects(static_cast<long>(mine))) : mine;
}

// V must not be empty, since its first entry is read to set up the round. The baseline has to be
// scored before either scan runs, because both are given m.baseline.
RvSearchResult searchRound(Samples& samples, const std::vector<int>& F, int r, const std::vector<int>& V,
                           std::vector<int>& A, const BitColumns* columns, double minRvFraction) {
    A.clear();
    const long studyFv = samples.latticeVoxels();
    const int S = static_cast<int>(study_subjects(samples));
    const std::vector<int> rvNodes = nodesOf(F);

    ParentScanRound m(samples, rvNodes, V.front() - 1, static_cast<int>(studyFv));
    trace() << "DAG old" << std::endl;
    m.oldDag.display();
    trace() << "DAG new" << std::endl;
    m.newDag.display();
    trace() << "***************************" << std::endl;
    m.scoreBaseline();
    trace() << "K2 Score (before add new RV) = " << m.baseline << std::endl;

    const int fvNorm = studyFvNorm(samples, studyFv);
    trace() << "Searching the representative voxel" << std::endl;

    // A study shared among the ranks is scanned from the counts summed
    // over them.
    const bool shared = subjects_shared();
    // Exactly one of the two scans is constructed, as shared decides. It must outlive the replay,
    // because the count of equal columns is asked of it at the end.
    std::optional<ParentScan> scan;
    std::optional<SharedParentScan> sharedScan;
    std::vector<ParentScanRecord> records;
    std::vector<ParentScanPiece> pieces;
    const RvGuards guards(r, S, fvNorm, minRvFraction);
    // the shared scan takes matrix nodes; the other one reads the ids
    const std::vector<int> nodes = shared ? nodesOf(V) : std::vector<int>{};
    if (shared) {
        sharedScan.emplace(samples, rvNodes, static_cast<int>(studyFv), nodes, m.ns, columns);
        // This scan is given no guards, so its records are checked against them only in the
        // replay.
        sharedScan->run(m.baseline, records);
    } else {
        scan.emplace(samples, rvNodes, static_cast<int>(studyFv), V, m.ns, columns, 1);
        scan->run(m.baseline, guards, pieces);
    }

    // The replay reports positions in V, not voxel ids, so the callbacks map them back. With V =
    // {3, 8, 9}, position 1 prints Id=8.
    ParentScanTrace events;
    events.newBest = [&](long position, double gain, double k2, const char* column) {
        trace() << "Id=" << V[static_cast<size_t>(position)] << " Diff=" << gain << " K2=" << k2 << std::endl;
        if (shared) {
            // The column argument is not used here: a rank holds only its block, while the states
            // line covers all S subjects.
            const std::vector<char> whole = study_column(samples, nodes[static_cast<size_t>(position)]);
            writeStatesLine(trace(), whole.data(), S);
        } else {
            writeStatesLine(trace(), column, S);
        }
    };
    events.tieWon = [&](long position, double gain, double k2) {
        trace() << "Id=" << V[static_cast<size_t>(position)] << " Diff=" << gain << " K2=" << k2 << std::endl;
    };
    ParentScanChoice best;
    if (shared) {
        std::vector<long> positives;
        best = replayParentScan(records, guards, TieRule::OwnScore, m, samples, nodes, events, positives);
        for (long p : positives) A.push_back(V[static_cast<size_t>(p)]);
    } else {
        best = replayParentScan(pieces, guards, TieRule::OwnScore, m, samples, V, 1, events);
        // The positives are counted first so that A is allocated once. The pieces are then read in
        // their order, on which the V order of A depends.
        size_t positives = 0;
        for (const ParentScanPiece& piece : pieces) positives += piece.positives.size();
        A.reserve(positives);
        for (const ParentScanPiece& piece : pieces)
            for (long p : piece.positives) A.push_back(V[static_cast<size_t>(p)]);
    }

    RvSearchResult result;
    // A negative position means that no candidate qualified, so V must not be indexed with it.
    result.id = best.position < 0 ? -1 : V[static_cast<size_t>(best.position)];
    result.gain = best.gain;
    result.k2 = best.k2;
    trace() << std::endl;
    trace() << "RV Id= " << result.id << ", K2 Diff= " << result.gain << ", K2= " << result.k2 << std::endl;

    if (result.id != -1)
        trace() << "This representative pattern includes "
                  << (shared ? sharedScan->countSameColumn(best.position) : scan->countSameColumn(best.position))
                  << " voxels" << std::endl;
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
    const long studyFv = samples.latticeVoxels();
    const std::vector<int> rvNodes = nodesOf(F), nodes = nodesOf(V);
    // An empty V has no first entry to set up the round with, so the scan is built with a zero
    // baseline and an empty ns instead.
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
    columns.build(samples, V, 1);
}

// Round 1 has no earlier RVs, so the round and the scan both get an empty parent list. There is no
// replay: each record is tested on its own, not against a best found so far.
void sharedRoundOneGains(Samples& samples, const std::vector<int>& V, const BitColumns* columns,
                         std::vector<double>& values) {
    // Zero stands for every candidate not written below, so values has one entry per candidate
    // even on the early return.
    values.assign(V.size(), 0.0);
    if (V.empty() || study_subjects(samples) <= 0) return;
    const long studyFv = samples.latticeVoxels();
    const std::vector<int> nodes = nodesOf(V);
    ParentScanRound m(samples, {}, V.front() - 1, static_cast<int>(studyFv));
    m.scoreBaseline();
    SharedParentScan scan(samples, {}, static_cast<int>(studyFv), nodes, m.ns, columns);
    std::vector<ParentScanRecord> records;
    scan.run(m.baseline, records);
    const RvGuards guards(1, static_cast<int>(study_subjects(samples)), studyFvNorm(samples, studyFv));
    for (const ParentScanRecord& rec : records)
        if (rec.positive && guards.admitsBest(rec.norm, rec.fvDistance))
            values[static_cast<size_t>(rec.position)] = rec.gain;
}
