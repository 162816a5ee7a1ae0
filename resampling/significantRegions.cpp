/*
 * Reduces permutation results to an ascending list of kept rounds, then uses that list to mask a
 * label field into one byte per voxel.
 */
#include "significantRegions.h"

#include <algorithm>

std::vector<int> significantRounds(const std::vector<RoundSignificance>& rounds, double alpha) {
    std::vector<int> kept;
    for (const RoundSignificance& s : rounds)
        if (s.id != -1 && s.p <= alpha) kept.push_back(s.round);
    std::sort(kept.begin(), kept.end());
    return kept;
}

void significantLabelBytes(const std::vector<int>& labels, const std::vector<int>& kept,
                           std::vector<std::uint8_t>& out) {
    out.assign(labels.size(), 0);
    for (size_t v = 0; v < labels.size(); ++v) {
        const int r = labels[v];
        // The binary search relies on `kept` being ascending, as significantRounds returns it.
        if (r < 1 || !std::binary_search(kept.begin(), kept.end(), r)) continue;
        out[v] = static_cast<std::uint8_t>(std::min(r, 255));
    }
}
