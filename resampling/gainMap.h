// Voxelwise maps of the round-1 statistic of the MRF ROI search: the K2
// gain of every candidate voxel, and the voxels whose gain is significant
// against the permutation null distribution of the round's best gain.
#ifndef MRF_GAIN_MAP_H
#define MRF_GAIN_MAP_H

#include <cstdint>
#include <vector>

class BitColumns;
class Samples;

// map: one value per voxel (voxel-index order). A candidate of round 1
// (label not -9 in the search's label field) gets the quantity the RV
// search maximises in round 1: its K2 gain
//   K2(fv | c) - K2(fv)
// when the gain is positive and the candidate passes the guards of a new
// best RV (active in more than a fifth of the subjects, no farther from the
// fv than the fv's norm); a candidate the search would skip, or whose gain
// is not positive, gets 0, and so does every voxel outside the candidates.
// The largest value is the gain of round 1's RV. columns: the candidates'
// columns the search packed (bml's), or null to pack them here.
void roundOneGainMap(Samples& samples, const std::vector<int>& labels, std::vector<double>& map,
                     const BitColumns* columns = nullptr);

// The same map as the float image a result file holds (each value narrowed
// to float), made without the map of doubles.
void roundOneGainImage(Samples& samples, const std::vector<int>& labels, std::vector<float>& image,
                       const BitColumns* columns = nullptr);

// out: 1 where gainMap exceeds threshold (strictly), else 0.
void thresholdMap(const std::vector<double>& gainMap, double threshold, std::vector<std::uint8_t>& out);

#endif
