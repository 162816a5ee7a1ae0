// The working matrix of one round of a parent scan and the two networks
// scored on it, as the MRF and the BMA searches build them. W's nodes:
// 0..K-1 the representative voxels (RVs) found so far, K the candidate
// slot (sized as the first candidate), K+1 the function variable (fv). The
// old graph has the arcs k -> K+1 for every k < K; the new graph adds the
// arc K -> K+1. The scan's gain of a candidate c is
//   gain = K2(fv | RVs, c) - K2(fv | RVs),
// the new network's score of the fv with c in the slot minus the baseline.
#ifndef DBN_PARENT_SCAN_ROUND_H
#define DBN_PARENT_SCAN_ROUND_H

#include <vector>

#include "dbnBN.h"
#include "dbnDag.h"
#include "dbnSamples.h"

struct ParentScanRecord;

struct ParentScanRound {
    Samples W;
    Dag oldDag, newDag;
    BN oldBn, newBn;
    int slot = 0;            // node K of W
    int fvNode = 0;          // node K+1 of W
    std::vector<int> ns;     // node sizes of W
    double baseline = 0.0;   // L = K2(fv | RVs), once scoreBaseline has run

    // study: the matrix; rvNodes: its nodes of the RVs in order;
    // firstCandidate, studyFv: its nodes of the first candidate and the fv.
    ParentScanRound(Samples& study, const std::vector<int>& rvNodes, int firstCandidate, int studyFv);

    // The old network's count and K2 score of the fv (its count reports
    // cases whose states lie outside the node sizes; of a study shared
    // among the ranks, subjectShare.h, the count is summed over them);
    // sets and returns L.
    double scoreBaseline();

    // The new network's own count of the fv with `column` in the slot, made
    // where the scan skipped cases, so that the count reports them as the
    // straightforward scan does.
    void recountFv(const char* column);

    // K2 score of the slot's own node (no parents) with `column` in it,
    // counted by the network.
    double ownK2(const char* column);
};

// K2 score of candidate `node`'s own node (no parents): the scan's value,
// or the network's, counted from the slot, when that count must report
// skipped cases. column: scratch of one cell per case.
double candidateOwnK2(ParentScanRound& round, const ParentScanRecord& rec, Samples& study, int node,
                      std::vector<char>& column);

#endif
