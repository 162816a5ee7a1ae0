// The candidate scan of a round (ParentScan's records) for a study whose
// subjects are shared among the ranks of a job (subjectShare.h): each rank
// counts, for every candidate, its ones in every (RV configuration, fv
// state) group of its own subjects, its ones and its distance to the fv;
// the counts are summed over the ranks and every rank scores every
// candidate from the sums with the arithmetic of ParentScan's two-state
// scan, so the records are those of one process holding every subject.
// The loaders admit only the states 0 and 1, so every family is counted in
// two-state form.
#ifndef DBN_PARENT_SCAN_SHARED_H
#define DBN_PARENT_SCAN_SHARED_H

#include <cstdint>
#include <vector>

#include "caseGroups.h"
#include "dbnBitColumns.h"
#include "dbnGammaTable.h"
#include "dbnParentScan.h"

class Samples;

class SharedParentScan {
public:
    // As ParentScan's; samples holds this rank's block of subjects and
    // columns, when given, its candidates' columns packed from it.
    SharedParentScan(Samples& samples, const std::vector<int>& rvNodes, int fvNode,
                     const std::vector<int>& candidates, const std::vector<int>& ns,
                     const BitColumns* columns = nullptr);

    // As ParentScan::run, on every rank.
    void run(double baseline, std::vector<ParentScanRecord>& records);

    // As ParentScan::countSameColumn: equal on every rank's subjects.
    long countSameColumn(long position);

private:
    const std::vector<int>& candidates_;
    long S_ = 0;  // the study's subjects
    GammaTable gamma_;
    // the groups (j, f) present in the study: their study sizes and this
    // block's case masks
    CaseGroups groups_;
    std::vector<std::uint64_t> fvBits_;
    BitColumns own_;
    const BitColumns* columns_ = nullptr;
};

#endif
