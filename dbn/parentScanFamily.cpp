/*
 * Mixed-radix arithmetic for the fv's count table: a case's cells become one table index, and a
 * candidate's column is counted on such indices. fvFamilyLayout derives the weights, rvPositions
 * sums the RV share of each case, and countFamily adds the slot's share to a partial index and
 * tallies, so the fv's share must already be in that partial index. familyIsTwoState tells whether
 * rvConfigurations, which packs one bit per RV, may stand in for the weights.
 */
#include "parentScanFamily.h"

#include <algorithm>

#include "dbnSamples.h"

FvFamilyLayout fvFamilyLayout(const std::vector<int>& ns, int K) {
    FvFamilyLayout f;
    const size_t k = static_cast<size_t>(K);
    std::vector<long> w(1, 1L);
    // Running products of the sizes. With K = 1 and ns = {2, 3, 2}, w becomes 1, 2, 6, 12:
    // slotWeight is 2, fvWeight 6 and tableSize 12.
    for (size_t m = 0; m < k + 2 && m < ns.size(); ++m) w.push_back(w.back() * ns[m]);
    f.sizesKnown = ns.size() == k + 2;
    f.rvWeight.assign(w.begin(), w.begin() + static_cast<long>(std::min(k, w.size())));
    f.rFv = ns.size() > k + 1 ? ns[k + 1] : 0;
    f.rSlot = ns.size() > k ? ns[k] : 0;
    if (!f.sizesKnown) return f;
    f.slotWeight = w[k];
    f.fvWeight = w[k + 1];
    f.tableSize = w[k + 2];
    return f;
}

char familyCell(const Samples& samples, long node, long i) {
    return node >= 0 && node < samples.nNodes ? samples.cell(node, i) : '0';
}

void rvPositions(const Samples& samples, const std::vector<int>& rvNodes, const FvFamilyLayout& layout,
                 std::vector<long>& positions) {
    const long S = samples.nCases;
    positions.assign(static_cast<size_t>(S), 0);
    for (long i = 0; i < S; ++i) {
        long index = 0;
        for (size_t k = 0; k < rvNodes.size() && k < layout.rvWeight.size(); ++k)
            index += static_cast<long>(familyCell(samples, rvNodes[k], i) - '0') * layout.rvWeight[k];
        positions[static_cast<size_t>(i)] = index;
    }
}

namespace {
bool isTwoStateCell(char c) { return c == '0' || c == '1'; }
}  // namespace

bool familyIsTwoState(const Samples& samples, const std::vector<int>& rvNodes, const char* fv,
                      const std::vector<int>& ns) {
    // The bound on K keeps the bit shifts of rvConfigurations well inside a 64-bit long.
    bool two = ns.size() == rvNodes.size() + 2 && rvNodes.size() <= 40;
    for (int s : ns) two = two && s == 2;
    for (long i = 0; two && i < samples.nCases; ++i) {
        two = isTwoStateCell(fv[i]);
        for (size_t k = 0; two && k < rvNodes.size(); ++k) two = isTwoStateCell(familyCell(samples, rvNodes[k], i));
    }
    return two;
}

// Cells must have passed familyIsTwoState: the bits are joined by OR, so a '2' would set the next
// RV's bit. Cells '1', '0', '1' give 1 + 4 = 5.
void rvConfigurations(const Samples& samples, const std::vector<int>& rvNodes, std::vector<long>& j) {
    const long S = samples.nCases;
    j.assign(static_cast<size_t>(S), 0);
    for (long i = 0; i < S; ++i)
        for (size_t k = 0; k < rvNodes.size(); ++k)
            j[static_cast<size_t>(i)] |= static_cast<long>(familyCell(samples, rvNodes[k], i) - '0') << k;
}

long countFamily(const long* partial, const char* column, long cases, long slotWeight, long tableSize,
                 std::vector<long>& counts) {
    counts.assign(static_cast<size_t>(tableSize), 0);
    long skipped = 0;
    for (long i = 0; i < cases; ++i) {
        const long index = partial[i] + static_cast<long>(column[i] - '0') * slotWeight;
        // A cell outside its node's states can push the index below 0 or past the table, so the
        // test has to precede the increment.
        if (index < 0 || index >= tableSize) {
            ++skipped;
            continue;
        }
        ++counts[static_cast<size_t>(index)];
    }
    return skipped;
}
