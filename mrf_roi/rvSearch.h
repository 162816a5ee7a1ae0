// Representative voxel search of one round of the MRF ROI search: the
// candidate whose pattern, added as one more parent of the function
// variable, raises the function variable's K2 score the most.
#ifndef MRF_RV_SEARCH_H
#define MRF_RV_SEARCH_H

#include <vector>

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
// matrix share them; the result and the trace are the same.
RvSearchResult searchRepresentativeVoxel(Samples& samples, const std::vector<int>& F, int r,
                                         const std::vector<int>& V, std::vector<int>& A,
                                         const BitColumns& columns);

// The rules a candidate must pass to become the round's RV. A new best
// must be active in more than a fifth of the subjects
//   vector_norm(candidate) > (int)(S * 0.2)
// and, in round 1 only, stay close to the fv:
//   sum_i |fv_i - candidate_i| <= vector_norm(fv);
// a candidate tying the best gain must be as active, and in round 1 within
//   sum_i |fv_i - candidate_i| <= (int)(S * 0.5).
// (hamming_threshold(fv, candidate, S, t) is the distance exceeding t.)
struct RvGuards {
    int round = 1;
    int minActivity = 0;  // (int)(S * 0.2)
    int fvNorm = 0;       // vector_norm of the fv
    int tieBound = 0;     // (int)(S * 0.5)

    RvGuards(int r, int S, int fvNormValue)
        : round(r), minActivity(static_cast<int>(S * 0.2)), fvNorm(fvNormValue),
          tieBound(static_cast<int>(S * 0.5)) {}
    bool admitsBest(int norm, int fvDistance) const {
        return norm > minActivity && !(round == 1 && fvDistance > fvNorm);
    }
    bool admitsTie(int norm, int fvDistance) const {
        return norm > minActivity && !(round == 1 && fvDistance > tieBound);
    }
};

// The round's baseline as the search computes it, without its trace: L,
// the K2 score of the fv with the earlier RVs F as its parents, and the
// node sizes of the working matrix [RVs..., candidate slot, fv] (the slot
// sized as the first candidate, firstCandidate a 1-based id).
struct RoundBaseline {
    double score = 0.0;
    std::vector<int> ns;
};
RoundBaseline roundBaseline(Samples& samples, const std::vector<int>& F, int firstCandidate);

// Packs the columns of the candidate voxels V (1-based ids) of samples in
// the scan layout; later rounds' candidate sets are subsets of V.
void packCandidateColumns(BitColumns& columns, Samples& samples, const std::vector<int>& V);

#endif
