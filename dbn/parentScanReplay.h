// The replay of a parent scan in candidate order: the scan's records (all
// candidates scored in parallel, returned in scan order) are taken one by
// one, so that the guards, the tie-break and the trace see exactly the
// sequential scan. (Merging per-piece lists of local bests would not do: in
// round 1 a tie is guarded by a different fv bound than a new best, so a
// candidate that wins a tie against an earlier piece's best may fail as a
// local new best.)
//
// For every record in turn:
//   - the fv's count skipped cases: the network counts again, so that its
//     message is reported where the straightforward scan reports it;
//   - gain <= 0: nothing more;
//   - the candidate joins the positives;
//   - gain > best gain: a new best when the guards admit it (admitsBest);
//     its own K2 score becomes the best K2;
//   - gain == best gain (and, under the BMA rule, the candidate's fv score
//     K2(fv | RVs, c) > best K2): when the guards admit the tie (admitsTie)
//     and its own K2 score exceeds the best K2, it becomes the best with
//     that K2; the best gain is unchanged.
#ifndef DBN_PARENT_SCAN_REPLAY_H
#define DBN_PARENT_SCAN_REPLAY_H

#include <functional>
#include <vector>

#include "dbnParentScan.h"
#include "parentScanGuards.h"

class Samples;
struct ParentScanRound;

enum class TieRule {
    OwnScore,             // a tie is tried whenever the gains are equal
    FvScoreAboveBestK2,   // only when also K2(fv | RVs, c) > best K2 (the BMA search's rule)
};

struct ParentScanChoice {
    long position = -1;           // index in the scan list of the chosen candidate, -1 when none qualifies
    double gain = 0.0;            // its gain
    double k2 = -99999999999.0;   // its own K2 score (no parents)
};

// What the caller prints along the replay; each may be empty.
struct ParentScanTrace {
    // before the record of the candidate at `position`
    std::function<void(long position)> reached;
    // a new best: its position, gain and own K2, and its column
    std::function<void(long position, double gain, double k2, const char* column)> newBest;
    // a tie won: its position, the (unchanged) best gain and its own K2
    std::function<void(long position, double gain, double k2)> tieWon;
};

// records: ParentScan::run's, over `candidates` (the scan's node list) of
// `study`; round: the working matrix the scan's gains belong to.
// positives: emptied, then the positions of every candidate with a
// positive gain, in scan order.
ParentScanChoice replayParentScan(const std::vector<ParentScanRecord>& records, const RvGuards& guards,
                                  TieRule tieRule, ParentScanRound& round, Samples& study,
                                  const std::vector<int>& candidates, const ParentScanTrace& trace,
                                  std::vector<long>& positives);

// The same replay over the pieces of ParentScan::run under the same
// guards (the positives are the pieces' own lists). The records a piece
// left out could not have changed the choice, and no trace event is due at
// them, so the choice and the trace are those of the whole replay;
// trace.reached is called at the records kept alone. offset: the scan's
// (candidates hold node + offset).
ParentScanChoice replayParentScan(const std::vector<ParentScanPiece>& pieces, const RvGuards& guards,
                                  TieRule tieRule, ParentScanRound& round, Samples& study,
                                  const std::vector<int>& candidates, int offset, const ParentScanTrace& trace);

#endif
