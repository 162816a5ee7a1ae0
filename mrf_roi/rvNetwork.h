// The network a region search ends with: its representative voxels (RVs)
// as the parents of the function variable (fv), trained on the study.
#ifndef MRF_RV_NETWORK_H
#define MRF_RV_NETWORK_H

#include <vector>

class BN;
class Samples;

// Nodes 0..K-1 the RVs (1-based voxel ids, in the order given), node K the
// study's node fvNode, the arcs k -> K; counts and parameters learned from
// the study's cases.
void trainRvNetwork(Samples& samples, const std::vector<int>& rvs, long fvNode, BN& bn);

#endif
