// The latent-star model of the BMA samplers: a latent node 0 that is the
// only parent of every feature node 1..F. One place for its graph and its
// working matrix, so the Potts clustering and the ROI state sampler build
// the same model.
#ifndef DBN_LATENT_STAR_H
#define DBN_LATENT_STAR_H

#include <ostream>
#include <string>
#include <vector>

#include "dbnBN.h"
#include "dbnDag.h"
#include "dbnSamples.h"

// Graph of n nodes with the arcs 0 -> j for j = 1..n-1 and no others.
void latent_star_dag(Dag& graph, int n);

// Working matrix of F + 1 nodes by the samples of `features` (F nodes):
// node 0 holds `labels` (one state character per sample), node j holds
// node j - 1 of `features`; node sizes `sizes` (F + 1 entries, the latent
// size first), natural node order.
void latent_star_matrix(Samples& working, char* labels, Samples& features,
                        const std::vector<int>& sizes);

// The voxel clustering of a BMA round (latent-class clustering with or
// without a Potts prior): the candidates and then the centroid become the
// cases, the subjects their features, and a latent cluster node of K states
// is the only parent of every subject node.
struct CaseClusterModel {
    std::vector<int> caseList;  // candidate ids, then the centroid's
    Samples caseMatrix;         // one node per subject, one case per voxel
    long nCases = 0;            // M = number of candidates + 1
    long nSubjects = 0;         // S
    Dag graph;                  // latent star over S + 1 nodes
    std::vector<int> sizes;     // K, then 2 per subject
    Samples working;            // node 0 the labels, node j subject j - 1
    BN bn;
};

// Builds the cases, the graph and the node sizes (K states for the cluster).
void build_case_cluster(CaseClusterModel& m, const std::vector<int>& candidates, int centroid,
                        Samples& samples, int K);
// Installs the initial labels (one state character per case) in the working
// matrix and sizes the network.
void start_case_cluster(CaseClusterModel& m, char* labels);

// One iteration's fitness: the present labels counted afresh and the K2
// score (prior 1) of the latent-star network. Writes "i fitness" to the
// score trace and reports "Starting Fitness =f" at i = 0, otherwise
// "New Fitness= f, Old Fitness= old" (the caller adds its rate line).
double latent_fitness(BN& bn, Samples& working, int i, double old, std::ostream& score);

// ICM: the state with the largest score, the lowest on equal scores.
int icm_choice(const std::vector<double>& scores);
// Gibbs draw at temperature T:
//   a_s = score_s / T,  w_s = exp(a_s - min_t a_t),  p_s = w_s / sum_t w_t;
// the new state is the first s with p_0 + ... + p_s >= u, u = unif() (one
// draw), or the last state when the cumulative sum never reaches u.
int gibbs_choice(const std::vector<double>& scores, double T);

// Writes every case's label into the label map at its voxel index (id - 1).
void mark_case_labels(std::string& labelMap, const std::vector<int>& caseList,
                      const std::vector<char>& label);

#endif
