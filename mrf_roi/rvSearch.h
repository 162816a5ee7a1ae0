// Representative voxel search of one round of the MRF ROI search: the
// candidate whose pattern, added as one more parent of the function
// variable, raises the function variable's K2 score the most.
#ifndef MRF_RV_SEARCH_H
#define MRF_RV_SEARCH_H

#include <memory>
#include <vector>

#include "parentScanGuards.h"
#include "roundGainScan.h"

class BitColumns;
class Samples;

struct RvSearchResult {
    int id = -1;                  // 1-based voxel id of the chosen RV, -1 when none qualifies
    double gain = 0.0;            // K2 gain of the function variable for the chosen RV
    double k2 = -99999999999.0;   // K2 score of the chosen RV's own node (no parents)
};

// samples: the study; F: the RVs of the earlier rounds (1-based ids, in the
// order found); r: the round number (1-based); V: the candidate set
// (ascending 1-based ids, not empty); A: emptied, then every candidate with
// a positive gain, in V order. Prints the round's search trace.
RvSearchResult searchRepresentativeVoxel(Samples& samples, const std::vector<int>& F, int r,
                                         const std::vector<int>& V, std::vector<int>& A);

// The same round with the candidates' columns packed beforehand by
// packCandidateColumns, so that the rounds of one search over an unchanged
// matrix share them; the result and the trace are the same. minRvFraction:
// the least share of subjects an RV must exceed in lesioned state (RvGuards).
RvSearchResult searchRepresentativeVoxel(Samples& samples, const std::vector<int>& F, int r,
                                         const std::vector<int>& V, std::vector<int>& A,
                                         const BitColumns& columns,
                                         double minRvFraction = kRvMinLesionFraction);

// The round's scan of the gains for any arrangement of the fv among the
// subjects that keeps the strata of F (the gain map, the permutation test):
// F, r and V as above (V may be empty), columns as packed by
// packCandidateColumns (a superset of V will do) or null to pack them here.
// The baseline is the search's, computed without its trace; minRvFraction
// as the search's.
std::unique_ptr<RoundGainScan> roundGainScan(Samples& samples, const std::vector<int>& F, int r,
                                             const std::vector<int>& V, const BitColumns* columns = nullptr,
                                             double minRvFraction = kRvMinLesionFraction);

// Round 1's gains of a study whose subjects are shared among the ranks
// (subjectShare.h), as roundGainScan's values for the study's fv: one per
// candidate of V, the K2 gain when positive and admitted as a new best,
// else 0. Every rank calls it.
void sharedRoundOneGains(Samples& samples, const std::vector<int>& V, const BitColumns* columns,
                         std::vector<double>& values);

// Packs the columns of the candidate voxels V (1-based ids) of samples in
// the scan layout; later rounds' candidate sets are subsets of V.
void packCandidateColumns(BitColumns& columns, Samples& samples, const std::vector<int>& V);

#endif
