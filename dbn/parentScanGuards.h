// The rules a candidate of a parent scan must pass to become the round's
// representative voxel (RV), shared by the MRF search, the BMA search, the
// gain map and the permutation scan.
#ifndef DBN_PARENT_SCAN_GUARDS_H
#define DBN_PARENT_SCAN_GUARDS_H

// A new best must be active in more than a fifth of the subjects
//   vector_norm(candidate) > (int)(S * 0.2)
// and, in round 1 only, stay close to the fv:
//   sum_i |fv_i - candidate_i| <= vector_norm(fv);
// a candidate tying the best gain must be as active, and in round 1 within
//   sum_i |fv_i - candidate_i| <= (int)(S * 0.5).
// (hamming_threshold(fv, candidate, S, t) is the distance exceeding t.)
// The fifth is the search's rule; a caller may lower or raise it with
// minFraction (minActivity = (int)(S * minFraction)) to let less often
// lesioned voxels be RVs.
constexpr double kRvMinLesionFraction = 0.2;

struct RvGuards {
    int round = 1;
    int minActivity = 0;  // (int)(S * 0.2)
    int fvNorm = 0;       // vector_norm of the fv
    int tieBound = 0;     // (int)(S * 0.5)

    RvGuards(int r, int S, int fvNormValue, double minFraction = kRvMinLesionFraction)
        : round(r), minActivity(static_cast<int>(S * minFraction)), fvNorm(fvNormValue),
          tieBound(static_cast<int>(S * 0.5)) {}
    bool admitsBest(int norm, int fvDistance) const {
        return norm > minActivity && !(round == 1 && fvDistance > fvNorm);
    }
    bool admitsTie(int norm, int fvDistance) const {
        return norm > minActivity && !(round == 1 && fvDistance > tieBound);
    }
};

#endif
