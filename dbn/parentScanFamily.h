// The family of the function variable (fv) in the working matrix of a
// parent scan, [RVs..., candidate slot, fv]: where a case falls in the
// fv's table of counts, the configurations of the RVs, and the counting of
// a candidate's column in byte layout. Shared by the scan of the study's
// fv (ParentScan) and the scan of rearranged fvs (RoundGainScan), so that
// both count the cells the network counts, in its order.
#ifndef DBN_PARENT_SCAN_FAMILY_H
#define DBN_PARENT_SCAN_FAMILY_H

#include <vector>

class Samples;

// Positions in the fv's table over [RVs..., slot, fv], the first member
// fastest: w_0 = 1, w_{k+1} = w_k * ns[k]; a case at
//   sum_k (x_k - '0') * w_k + (c - '0') * w_K + (f - '0') * w_{K+1},
// in a table of w_{K+2} entries. Without the K + 2 node sizes (the working
// matrix could not be built) every weight and the table are 0.
struct FvFamilyLayout {
    bool sizesKnown = false;
    std::vector<long> rvWeight;  // w_0 .. w_{K-1}
    long slotWeight = 0;         // w_K
    long fvWeight = 0;           // w_{K+1}
    long tableSize = 0;          // w_{K+2}
    long rFv = 0;                // ns[K + 1], 0 when unknown
    long rSlot = 0;              // ns[K], 0 when unknown
};
FvFamilyLayout fvFamilyLayout(const std::vector<int>& ns, int K);

// Cell of `node` in case i; a node outside the matrix reads as '0', as in
// the working matrix.
char familyCell(const Samples& samples, long node, long i);

// Every case's position from its RV cells alone: sum_k (x_k - '0') * w_k.
void rvPositions(const Samples& samples, const std::vector<int>& rvNodes, const FvFamilyLayout& layout,
                 std::vector<long>& positions);

// Whether the family can be counted in two-state form: K <= 40, every
// node size 2, every RV and fv cell '0' or '1'.
bool familyIsTwoState(const Samples& samples, const std::vector<int>& rvNodes, const char* fv,
                      const std::vector<int>& ns);

// Every case's RV configuration j = sum_k x_k 2^k (two-state cells).
void rvConfigurations(const Samples& samples, const std::vector<int>& rvNodes, std::vector<long>& j);

// The fv's family table of one candidate counted case by case as the
// matrix's joint distribution does it: case i at
//   partial[i] + (column[i] - '0') * slotWeight,
// a position outside [0, tableSize) skipped. counts: tableSize entries.
// Returns the number of skipped cases.
long countFamily(const long* partial, const char* column, long cases, long slotWeight, long tableSize,
                 std::vector<long>& counts);

#endif
