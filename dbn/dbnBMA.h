// BMA clustering: a second ROI search whose regions grow by latent-class
// clustering (ICM or annealed Gibbs sampling), the same with a Potts prior,
// or a conditional-probability threshold; and the latent-state sampler
// shared with the ROI state inference.
//
// The BMA layout: the function variable is node 0 and voxel v is node v+1.
#ifndef DBN_BMA_H
#define DBN_BMA_H

#include <vector>

class Samples;

// Builds the BMA layout of a loaded study (fv last): fv at node 0, voxel v
// at node v+1, lattice size copied, every node two-state.
void build_bma_layout(Samples& dst, Samples& study);

void bma(Samples& samples, std::vector<int>& labels, const char* method, int verbose);

void clustering_bc(std::vector<int>& cluster, std::vector<int> candidates, int centroid,
                   Samples& samples, char nc, double eTh, int max_iter,
                   int optimization_method, int verbose);
void clustering_bt(std::vector<int>& cluster, std::vector<int> candidates, int centroid,
                   Samples& samples, double t);
void clustering_bc_mrf(std::vector<int>& cluster, std::vector<int> candidates, int centroid,
                       Samples& samples, char nc, double eTh, int max_iter, double beta,
                       int optimization_method, int verbose);
double mrf_energy_potts_voxel(int voxel, const char* labelMap, long nVoxels,
                              std::vector<int> xyz, double beta);
double mrf_energy_potts(const char* labelMap, long nVoxels, std::vector<int> xyz, double beta);

void mcmc_clustering(std::vector<int>& labels, std::vector<int> voxels, Samples& samples);
void get_roi_data(std::vector<int> labels, int nROI, Samples& samples);

#endif
