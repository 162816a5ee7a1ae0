// The candidate scan of the ROI searches: for every candidate voxel, the K2
// score of the function variable (fv) with the candidate as one more parent
// next to the representative voxels found so far, computed from counts of
// the study's columns in a scan layout, on several threads. The counts and
// scores are exactly those that the network would take from the working
// matrix [RVs..., candidate slot, fv] (getSuffStatNode, then K2ScoreNode
// with the K2 prior): the same cells, the same sums in the same order.
#ifndef DBN_PARENT_SCAN_H
#define DBN_PARENT_SCAN_H

#include <cstdint>
#include <vector>

#include "caseGroups.h"
#include "dbnBitColumns.h"
#include "dbnGammaTable.h"
#include "parentScanGuards.h"

class Samples;

// What the round's trace needs of one candidate.
struct ParentScanRecord {
    long position = 0;           // index of the candidate in the scan list
    bool positive = false;       // gain > 0
    bool fvCountSkipped = false; // counting the fv's family skipped cases (states outside the node sizes)
    bool ownCountSkipped = false;// counting the candidate's own node skipped cases
    int norm = 0;                // vector_norm of the candidate's column
    int fvDistance = 0;          // sum over the cases of |fv state - candidate state|
    double score = 0;            // K2 score of the fv with the candidate as its last parent
    double gain = 0;             // score - baseline
    double ownK2 = 0;            // K2 score of the candidate's own node (no parents)
};

// One piece of a scan's candidate list (the pieces are consecutive, in
// order) as the replay of the search needs it: the positions of its
// candidates with a positive gain, and of its records only those that can
// change the round's choice or must be counted again (parentScanReplay.h):
// a record whose fv count skipped cases, and a positive one whose gain is
// at least the largest gain of the piece's earlier positive records that
// the guards admit as a new best. (The best gain the replay holds before a
// candidate is the largest admitted gain before it in the whole list, so
// the records left out can neither be a new best nor tie.)
struct ParentScanPiece {
    std::vector<long> positives;
    std::vector<ParentScanRecord> records;
};

class ParentScan {
public:
    // samples: the study; rvNodes: its nodes of the RVs so far, in the
    // working matrix's order; fvNode: its fv node; candidates: its nodes to
    // scan, in scan order (ascending for the best speed); ns: the node sizes
    // of the working matrix [RVs..., candidate slot, fv] (candidates must
    // outlive the scan); columns: the bit
    // columns of the candidates packed from `samples` as it is now, or null
    // to pack them here (candidates missing from them are read in byte
    // layout). With an offset the candidate list holds node + offset
    // (1-based voxel ids with offset 1).
    ParentScan(Samples& samples, const std::vector<int>& rvNodes, int fvNode,
               const std::vector<int>& candidates, const std::vector<int>& ns,
               const BitColumns* columns = nullptr, int offset = 0);

    // Scans every candidate on thread_count() threads. records: emptied, then
    // in candidate order one record for every candidate whose gain is
    // positive or whose fv count skipped cases; norm, fvDistance and ownK2
    // are filled only for the positive ones.
    void run(double baseline, std::vector<ParentScanRecord>& records);

    // The same scan kept in pieces for the replay under `guards`: pieces
    // emptied, then one per piece of the candidate list, in order (several
    // per thread, taken by the threads as they become free). Nothing is
    // joined, so no step runs on one thread over every candidate.
    void run(double baseline, const RvGuards& guards, std::vector<ParentScanPiece>& pieces);

    // Number of candidates whose column equals, in every case, the column
    // of the candidate at `position` (itself included); 0 without cases.
    long countSameColumn(long position);

    // The fv's family table of the candidate at `position` as the scan counts
    // it: the cells [RVs..., candidate slot, fv], the first member fastest
    // (empty for a candidate outside the matrix).
    void familyCounts(long position, std::vector<long>& counts);

private:
    long groupOnes(const std::uint64_t* bits, std::vector<long>& ones) const;
    long countGeneral(const char* column, std::vector<long>& counts) const;
    // Scores the candidates begin .. end - 1 and hands keep(rec) every
    // record that is positive or whose fv count skipped cases, in order.
    template <typename Keep>
    void scanRange(long begin, long end, double baseline, Keep&& keep);
    long pieceCount() const;
    long nodeAt(long position) const { return static_cast<long>(candidates_[static_cast<size_t>(position)]) - offset_; }
    void scanGeneral(const char* column, double baseline, ParentScanRecord& rec, std::vector<long>& counts);
    void scanTwoState(const std::uint64_t* bits, double baseline, ParentScanRecord& rec, std::vector<long>& ones);
    long twoStateColumn(long node) const;

    Samples& samples_;
    const std::vector<int>& candidates_;
    int offset_ = 0;
    long S_ = 0;
    int K_ = 0;                  // number of RVs
    long rFv_ = 0, rSlot_ = 0;   // node sizes of the fv and the candidate slot
    GammaTable gamma_;

    // General counting (any states): case i of the fv's family is counted at
    // partial_[i] + (candidate state) * slotWeight_, in a table of
    // tableSize_ entries; positions outside it are skipped.
    std::vector<long> partial_;
    std::vector<char> fvColumn_;
    long slotWeight_ = 0, tableSize_ = 0;

    // Two-state counting: the cases in groups by (RV configuration j, fv
    // state f), each a case mask.
    bool twoState_ = false;
    CaseGroups groups_;
    long derivedGroup_ = -1;   // the group whose ones are the total minus the others'
    std::vector<std::uint64_t> fvBits_;
    // When cheaper than computing them for every candidate: the
    // configuration terms term(n0, n1) for n0 up to the largest (j, 0)
    // group and n1 up to the largest (j, 1) group, and the candidate's own
    // K2 score by its ones; the very values the functions return.
    TwoStateTermTable terms_;
    std::vector<double> ownK2Table_;
    BitColumns ownColumns_;
    const BitColumns* columns_ = nullptr;
};

#endif
