// Cluster number selection and region extraction around a representative
// voxel: the segmentation step of each round of the MRF ROI search.
#ifndef MRF_CLUSTERING_H
#define MRF_CLUSTERING_H

#include <vector>

class BitColumns;
class Samples;
struct LbpMessages;

// Segments the candidates A and the RV Q and returns the RV's cluster.
// J: the ids of the candidates in the RV's cluster, in A order, then Q
// itself; P: the similarity to the RV of each member of J in the same order,
// the RV's 1.0 last. A: candidate ids ascending, without Q; Q: the RV's id.
// model_order: >= 2 that fixed number of clusters, -2 the best GVRC over
// 2..8, anything else forward selection. surf_flag: 0 the lattice, any
// other value "nbhd_system.zelta". ver has no effect. Appends the region's
// "R=" line to "log.zelta". columns: the search's packed voxel columns,
// when it has them, for the similarity map (the same result without).
// messages: belief propagation's message arrays kept by the caller for
// the segmentations of its rounds (they are grown as needed), or none.
void clustering_lbp_new(std::vector<int>& J, std::vector<double>& P, std::vector<int> A, int Q,
                        Samples& samples, double beta, int T_gem, int T_lbp, int model_order,
                        int surf_flag, int ver, const BitColumns* columns = nullptr,
                        LbpMessages* messages = nullptr);

// The same segmentation for caller-supplied node values. nodes: candidate
// ids followed by the RV's id last; s: one value per node in that order.
// labels, probs: every node's cluster and value, in node order. model_order
// >= 2 fixes K, any other value selects forward selection; surf_flag 1 reads
// "nbhd_system.zelta", any other value uses the lattice. Writes no log.
void lbp_seg(std::vector<int>& labels, std::vector<double>& probs, std::vector<int> nodes,
             std::vector<double> s, std::vector<int> xyz, double beta, int T_gem, int T_lbp,
             int model_order, int surf_flag, int ver);

// Fixed-parameter check of the segmentation on a loaded study of more than
// 168 voxels: RV voxel 168, every other voxel id up to 99999 a candidate,
// K = 2, beta 0.1, five GEM and five LBP iterations; results dropped.
void cr_test(Samples& samples);

#endif
