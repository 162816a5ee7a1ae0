// Loopy belief propagation on the pairwise Markov random field of one
// segmentation round.
#ifndef MRF_LBP_INFERENCE_H
#define MRF_LBP_INFERENCE_H

#include <vector>

#include "lbpGraph.h"

// out: N*K beliefs, node-major, each node's K values summing to 1.
// E: N*K evidence values, node-major. T: K*K compatibilities, T[a + b*K] the
// compatibility of sender state b with receiver state a. T_lbp: the number
// of synchronous iterations (no convergence test). largest, when given,
// receives N values: node m's state of the largest belief, the lowest state
// among equal largest ones.
void lbp_inference(std::vector<double>& out, const LbpGraph& graph, const std::vector<double>& E,
                   const std::vector<double>& T, int T_lbp, LbpMessages& messages,
                   std::vector<int>* largest = nullptr);

// The same on the graph of C, R, nbhd and xyz, built for this call.
void lbp_inference(std::vector<double>& out, int R, const std::vector<int>& C,
                   std::vector<double>& E, const std::vector<double>& T,
                   std::vector<std::vector<int>>& nbhd, const std::vector<int>& xyz, int T_lbp);

#endif
