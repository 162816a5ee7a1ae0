// Cluster number selection and region extraction around a representative
// voxel: the segmentation step of each round of the MRF ROI search.
#ifndef MRF_CLUSTERING_H
#define MRF_CLUSTERING_H

#include <vector>

class Samples;

// J: ids of the candidates in the RV's cluster (followed by the RV), P their
// similarities; A: candidate ids ascending, without Q; Q: the RV's id.
void clustering_lbp_new(std::vector<int>& J, std::vector<double>& P, std::vector<int> A, int Q,
                        Samples& samples, double beta, int T_gem, int T_lbp, int model_order,
                        int surf_flag, int ver);

#endif
