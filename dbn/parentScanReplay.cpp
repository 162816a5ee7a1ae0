#include "parentScanReplay.h"

#include "dbnSamples.h"
#include "parentScanRound.h"

ParentScanChoice replayParentScan(const std::vector<ParentScanRecord>& records, const RvGuards& guards,
                                  TieRule tieRule, ParentScanRound& round, Samples& study,
                                  const std::vector<int>& candidates, const ParentScanTrace& trace,
                                  std::vector<long>& positives) {
    positives.clear();
    ParentScanChoice best;
    std::vector<char> column(static_cast<size_t>(study.nCases));
    for (const ParentScanRecord& rec : records) {
        if (trace.reached) trace.reached(rec.position);
        const int node = candidates[static_cast<size_t>(rec.position)];
        if (rec.fvCountSkipped) {
            study.getOneNode(column.data(), node);
            round.recountFv(column.data());
        }
        if (!rec.positive) continue;
        positives.push_back(rec.position);

        if (rec.gain > best.gain) {
            if (!guards.admitsBest(rec.norm, rec.fvDistance)) continue;
            const double k2 = candidateOwnK2(round, rec, study, node, column);
            best.position = rec.position;
            best.gain = rec.gain;
            best.k2 = k2;
            if (trace.newBest) {
                study.getOneNode(column.data(), node);
                trace.newBest(rec.position, rec.gain, k2, column.data());
            }
        } else if (rec.gain == best.gain && (tieRule == TieRule::OwnScore || rec.score > best.k2)) {
            if (!guards.admitsTie(rec.norm, rec.fvDistance)) continue;
            const double k2 = candidateOwnK2(round, rec, study, node, column);
            if (k2 > best.k2) {
                best.position = rec.position;
                best.k2 = k2;
                if (trace.tieWon) trace.tieWon(rec.position, best.gain, k2);
            }
        }
    }
    return best;
}
