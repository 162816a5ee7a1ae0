// The latent-star model of the BMA samplers: a latent node 0 that is the
// only parent of every feature node 1..F. One place for its graph and its
// working matrix, so the Potts clustering and the ROI state sampler build
// the same model.
#ifndef DBN_LATENT_STAR_H
#define DBN_LATENT_STAR_H

#include <vector>

class Dag;
class Samples;

// Graph of n nodes with the arcs 0 -> j for j = 1..n-1 and no others.
void latent_star_dag(Dag& graph, int n);

// Working matrix of F + 1 nodes by the samples of `features` (F nodes):
// node 0 holds `labels` (one state character per sample), node j holds
// node j - 1 of `features`; node sizes `sizes` (F + 1 entries, the latent
// size first), natural node order.
void latent_star_matrix(Samples& working, char* labels, Samples& features,
                        const std::vector<int>& sizes);

#endif
