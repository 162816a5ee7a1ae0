// The regions of an MRF ROI search that its permutation test keeps.
#ifndef MRF_SIGNIFICANT_REGIONS_H
#define MRF_SIGNIFICANT_REGIONS_H

#include <cstdint>
#include <vector>

#include "permutation.h"

// The rounds (ascending) with an RV whose permutation p is at most alpha.
std::vector<int> significantRounds(const std::vector<RoundSignificance>& rounds, double alpha);

// One byte per voxel: r where the search's label is r and round r is one of
// `kept`, 0 elsewhere. Region numbers above 255 are stored as 255.
void significantLabelBytes(const std::vector<int>& labels, const std::vector<int>& kept,
                           std::vector<std::uint8_t>& out);

#endif
