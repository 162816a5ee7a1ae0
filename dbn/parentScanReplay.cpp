/*
 * Steps through the scan's records in candidate order and keeps one running choice, which guards
 * and tie rule may replace. Both overloads feed the same Replay::take; the first also gathers the
 * positions with positive gain. Where a record reports skipped cases, take goes back to the round
 * for a count, which overwrites the candidate slot of the round's working matrix.
 */
#include "parentScanReplay.h"

#include "dbnSamples.h"
#include "parentScanRound.h"

namespace {

// The replay's state and its step for one record.
class Replay {
public:
    // Apart from the tie rule and the offset, the arguments are held by reference and must outlive
    // the object; both callers keep it as a local variable.
    Replay(const RvGuards& guards, TieRule tieRule, ParentScanRound& round, Samples& study,
           const std::vector<int>& candidates, int offset, const ParentScanTrace& trace)
        : guards_(guards), tieRule_(tieRule), round_(round), study_(study), candidates_(candidates), offset_(offset),
          trace_(trace), column_(static_cast<size_t>(study.nCases)) {}

    // Returns whether the record's gain is positive.
    bool take(const ParentScanRecord& rec) {
        if (trace_.reached) trace_.reached(rec.position);
        const int node = candidates_[static_cast<size_t>(rec.position)] - offset_;
        // Comes before the gain test, so a candidate without gain still has its skipped cases
        // reported.
        if (rec.fvCountSkipped) {
            study_.getOneNode(column_.data(), node);
            round_.recountFv(column_.data());
        }
        if (!rec.positive) return false;

        if (rec.gain > best_.gain) {
            // A refused candidate leaves best_ as it was, so a later one with less gain can still
            // win: gains 5 (refused) and then 3 (admitted) end with 3. The return value is true
            // all the same, as it speaks of the gain and not of the guards.
            if (!guards_.admitsBest(rec.norm, rec.fvDistance)) return true;
            const double k2 = candidateOwnK2(round_, rec, study_, node, column_);
            best_.position = rec.position;
            best_.gain = rec.gain;
            best_.k2 = k2;
            if (trace_.newBest) {
                // candidateOwnK2 fills column_ only when it has to count again, so the column is
                // fetched here for the callback.
                study_.getOneNode(column_.data(), node);
                trace_.newBest(rec.position, rec.gain, k2, column_.data());
            }
        } else if (rec.gain == best_.gain && (tieRule_ == TieRule::OwnScore || rec.score > best_.k2)) {
            if (!guards_.admitsTie(rec.norm, rec.fvDistance)) return true;
            const double k2 = candidateOwnK2(round_, rec, study_, node, column_);
            // Strictly greater, so of two candidates equal in gain and own K2 the earlier one
            // stays. With a best K2 of -40, a tie at -38 wins and a second tie at -38 changes
            // nothing.
            if (k2 > best_.k2) {
                best_.position = rec.position;
                best_.k2 = k2;
                if (trace_.tieWon) trace_.tieWon(rec.position, best_.gain, k2);
            }
        }
        return true;
    }

    const ParentScanChoice& best() const { return best_; }

private:
    const RvGuards& guards_;
    TieRule tieRule_;
    ParentScanRound& round_;
    Samples& study_;
    const std::vector<int>& candidates_;
    int offset_;
    const ParentScanTrace& trace_;
    std::vector<char> column_;
    ParentScanChoice best_;
};

}  // namespace

ParentScanChoice replayParentScan(const std::vector<ParentScanRecord>& records, const RvGuards& guards,
                                  TieRule tieRule, ParentScanRound& round, Samples& study,
                                  const std::vector<int>& candidates, const ParentScanTrace& trace,
                                  std::vector<long>& positives) {
    positives.clear();
    Replay replay(guards, tieRule, round, study, candidates, 0, trace);
    for (const ParentScanRecord& rec : records)
        if (replay.take(rec)) positives.push_back(rec.position);
    return replay.best();
}

ParentScanChoice replayParentScan(const std::vector<ParentScanPiece>& pieces, const RvGuards& guards,
                                  TieRule tieRule, ParentScanRound& round, Samples& study,
                                  const std::vector<int>& candidates, int offset, const ParentScanTrace& trace) {
    // No list of positives is built here, so take's result is dropped. The pieces must stand in
    // scan order, because the outcome of a tie depends on what came before.
    Replay replay(guards, tieRule, round, study, candidates, offset, trace);
    for (const ParentScanPiece& piece : pieces)
        for (const ParentScanRecord& rec : piece.records) replay.take(rec);
    return replay.best();
}
