// Segmentation of a round's nodes (candidates and the representative voxel)
// into K clusters of their similarity to the representative voxel: a
// generalised EM loop of loopy belief propagation and re-estimated cluster
// means, each labelling scored by the GVRC variance ratio.
#ifndef MRF_KCLUSTERING_H
#define MRF_KCLUSTERING_H

#include <vector>

class BitColumns;
class Samples;
struct LbpGraph;
struct LbpMessages;

// s[i] = similarity of candidate C[i] to the representative voxel R over the
// subjects; s[|C|] = 1.0 for R itself. columns: packed columns of (some of)
// the voxels, used for the two-state ones they hold (the others are read
// from the matrix); the result is the same with or without them.
void compute_smap_kclustering(std::vector<double>& s, int R, const std::vector<int>& C,
                              Samples& samples, const BitColumns* columns = nullptr);

// E[i*K + k] = exp(-(x[i] - mu[k])^2), K = |mu|.
void create_evidence_kclustering(std::vector<double>& E, const std::vector<double>& x,
                                 const std::vector<double>& mu);

// T[a*K + b] = exp(-beta * (mu[a] - mu[b])^2).
void create_transition_matrix_kclsutering(std::vector<double>& T, const std::vector<double>& mu,
                                          double beta);

// Between-to-within variance ratio of the labelling (see the definition).
double gvrc_kclustering(const std::vector<double>& x, const std::vector<int>& labels,
                        const std::vector<double>& mu);

// Fixed-K segmentation of the nodes of C and R with node values s and the
// neighbourhood system nbhd. labels: the best labelling (one cluster per
// node); probs: s; gvrc: its GVRC. K >= 2.
void kclustering_lbp_fixed_cluster_number(std::vector<int>& labels, std::vector<double>& probs,
                                          double& gvrc, const std::vector<int>& C, int R,
                                          const std::vector<double>& s,
                                          std::vector<std::vector<int>>& nbhd,
                                          const std::vector<int>& xyz, double beta, int T_gem,
                                          int T_lbp, int K);

// The same on the message graph of C, R and nbhd (build_lbp_graph) and its
// message arrays, both kept by the caller for every K it tries.
void kclustering_lbp_fixed_cluster_number(std::vector<int>& labels, std::vector<double>& probs,
                                          double& gvrc, const std::vector<int>& C, int R,
                                          const std::vector<double>& s, const LbpGraph& graph,
                                          LbpMessages& messages, double beta, int T_gem,
                                          int T_lbp, int K);

#endif
