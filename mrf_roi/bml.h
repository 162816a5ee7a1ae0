// ROI search driver of the MRF segmentation: representative voxels found
// round by round, a region segmented around each, and the final network in
// which every representative voxel is a parent of the function variable.
#ifndef MRF_BML_H
#define MRF_BML_H

#include <vector>

class BitColumns;
class BN;
class Samples;
struct AnalysisSettings;
struct LbpMessages;

// samples: the loaded study (read only). Results, each emptied first:
// labels (one per voxel: -9 not a candidate, -1 in no region, r in the
// region of round r), probs (-1.0 outside the regions, else the similarity
// to the region's RV), bn (RV nodes 0..K-1, fv node K, arcs RV -> fv,
// trained on the study) and rvs (the RVs' 1-based ids in the order found).
// Reads "zelta.configure" and rewrites "log.zelta". searchColumns, when
// given, receives the candidates' columns packed for the search (for the
// gain map and the permutation test of the same study). messages, when
// given, holds the segmentations' message arrays and keeps them after the
// search, for the caller to free when it suits it (tens of megabytes for a
// whole-brain study, whose release takes a while).
void bml(Samples& samples, std::vector<int>& labels, std::vector<double>& probs, BN& bn,
         std::vector<int>& rvs, BitColumns* searchColumns = nullptr, LbpMessages* messages = nullptr);

// The same search with `settings` given by the caller instead of read from
// "zelta.configure" (they are not echoed here: the caller says where they
// come from, e.g. with echoAnalysisSettings). Everything else as above.
void bml(Samples& samples, const AnalysisSettings& settings, std::vector<int>& labels,
         std::vector<double>& probs, BN& bn, std::vector<int>& rvs, BitColumns* searchColumns = nullptr,
         LbpMessages* messages = nullptr);

#endif
