// The statistic of one round of the representative voxel search, for any
// arrangement of the function variable (fv) among the subjects that keeps
// the strata of the earlier RVs: every candidate's gain as the search sees
// it, and their maximum, which is the gain of the RV the search picks.
// Used for the gain map of round 1 and for the permutation null
// distributions, without the search's trace.
#ifndef DBN_ROUND_GAIN_SCAN_H
#define DBN_ROUND_GAIN_SCAN_H

#include <cstdint>
#include <vector>

#include "dbnBitColumns.h"
#include "dbnGammaTable.h"
#include "parentScanGuards.h"

class Samples;

class RoundGainScan {
public:
    // samples: the study; rvNodes: its nodes of the RVs of the rounds before
    // r, in the order found; fvNode: its fv node; r: the round (1-based);
    // candidates: its nodes of the round's candidates, ascending; baseline:
    // the round's K2(fv | RVs) and ns the node sizes of the working matrix
    // [RVs..., candidate slot, fv] (ParentScanRound's; no sizes: nothing
    // qualifies); columns: the candidates' columns packed from samples as it
    // is now (a superset will do), or null to pack them here;
    // minRvFraction: the RV guards' minimum share of lesioned subjects.
    RoundGainScan(Samples& samples, const std::vector<int>& rvNodes, int fvNode, int r,
                  const std::vector<int>& candidates, double baseline, const std::vector<int>& ns,
                  const BitColumns* columns = nullptr, double minRvFraction = kRvMinLesionFraction);

    // The fv column of the study (one state character per subject).
    const std::vector<char>& studyFv() const { return fv_; }

    // fv: one state character per subject, the study's fv rearranged among
    // subjects with the same configuration of the RVs (so that the
    // baseline score of the round is unchanged); studyFv() itself will do.
    // The candidate's value is its K2 gain
    //   gain = K2(fv | RVs, c) - K2(fv | RVs)
    // when the gain is positive and the candidate passes the guards of a new
    // best RV (RvGuards::admitsBest), otherwise 0. values: one per candidate
    // of the candidates, in their order.
    void values(const char* fv, std::vector<double>& values) const;
    // The largest value over the candidates (0 when none qualifies): the
    // search's best gain for this fv. Safe to call from several threads.
    double maxGain(const char* fv) const;

private:
    struct Candidate {
        long position;   // index in the candidate list
        int norm;        // vector_norm of its column
        long bitColumn;  // its packed column, or -1: counted from bytes
        long byteOffset; // its cells in bytes_, when counted from bytes
    };
    struct Arrangement;

    void arrange(const char* fv, Arrangement& a) const;
    double value(const Candidate& c, const Arrangement& a, std::vector<long>& scratch) const;
    double oneStratumScore(const Arrangement& a, long ones0, long ones1) const;
    double scoreTwoState(const std::uint64_t* bits, int norm, const Arrangement& a, long& fvDistance) const;
    double scoreGeneral(const char* column, const Arrangement& a, std::vector<long>& counts,
                        long& fvDistance) const;

    long S_ = 0;
    long words_ = 0;
    std::vector<char> fv_;
    RvGuards guards_;
    double baseline_ = 0.0;
    GammaTable gamma_;
    std::vector<Candidate> candidates_;  // the active ones only (the others never qualify)
    long nCandidates_ = 0;               // number of candidates
    const BitColumns* columns_ = nullptr;
    BitColumns own_;                     // the columns when packed here
    std::vector<char> bytes_;            // cells of the candidates counted from bytes

    // Two-state counting: the strata (configurations j of the RVs present,
    // ascending) and every subject's stratum.
    bool twoState_ = false;
    std::vector<long> stratumOf_;
    long nStrata_ = 0;
    // The configuration terms of two fv states, term(n0, n1) for n0, n1 up
    // to S (tabled unless S is too large).
    TwoStateTermTable terms_;
    // One stratum (round 1): a two-state candidate's value depends only on
    // its norm and its ones among the fv-1 cases (the fv's counts are those
    // of every arrangement): oneStratum_[norm * (S + 1) + ones1].
    std::vector<double> oneStratum_;
    std::vector<long> fastColumn_;  // the two-state candidates' columns and norms, for the table
    std::vector<int> fastNorm_;

    // General counting, as the fv's family table of the working matrix:
    // case i at rvPartial_[i] + (fv_i - '0') * fvWeight_ + (c_i - '0') *
    // slotWeight_, positions outside the table of tableSize_ skipped.
    std::vector<long> rvPartial_;
    long fvWeight_ = 0, slotWeight_ = 0, tableSize_ = 0, rFv_ = 0;
};

#endif
