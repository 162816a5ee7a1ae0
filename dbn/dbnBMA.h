// BMA clustering: a second ROI search whose regions grow by latent-class
// clustering (ICM or annealed Gibbs sampling), the same with a Potts prior,
// or a conditional-probability threshold; and the latent-state sampler
// shared with the ROI state inference.
//
// The BMA layout: the function variable is node 0 and voxel v is node v+1.
#ifndef DBN_BMA_H
#define DBN_BMA_H

#include <string>
#include <vector>

class Samples;

// Builds the BMA layout of a loaded study (fv last): fv at node 0, voxel v
// at node v+1, lattice size copied, every node two-state.
void build_bma_layout(Samples& dst, Samples& study);

void bma(Samples& samples, std::vector<int>& labels, const char* method, int verbose);

// The BMA settings ("bma.configure"): nine (label, value) pairs in this order.
struct BmaSettings {
    int mask_type = 0;             // -1 none, 0 all-zero voxels out, else screen type
    double mask_th = 0.1;          // threshold of the screen
    double bt_threshold = 0.9;     // threshold of clustering_bt
    char nc = '3';                 // number of cluster states, as a digit
    double eTh = 0.001;            // passed on, unused
    int max_iter = 10;             // iterations of the latent-class clustering
    double beta = 0.3;             // Potts weight
    int optimization_method = 0;   // 0 ICM, else Gibbs sampling
    int max_roi = 3;               // round limit (max_roi + 1 rounds at most)
};

// Fills s from the settings file, pair by pair; a file that ends early
// keeps the defaults of the fields it does not reach. Returns false with
// all defaults and `error` empty when the file cannot be opened, false
// with `error` naming the file, label and value when a value is not a
// number of its field's type.
bool read_bma_settings(BmaSettings& s, const char* path, std::string& error);

// Method code of a method name: "bc" 1, "bcmrf" 2, anything else 0.
int bma_method_code(const char* method);

// Writes the label map of a clustering ("iteration<i>"): every voxel's
// label character followed by one blank, no line break.
void write_bma_label_map(const char* labelMap, long nVoxels, int iteration);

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
