// Region growing of a BMA round with a Potts prior: latent-class clustering
// of the round's voxels in which a voxel's move is scored by the change of
// the K2 score of the latent-star network plus beta times the number of its
// lattice neighbours that carry the proposed label; and the Potts energies.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "dbnBMA.h"
#include "dbnBN.h"
#include "dbnDag.h"
#include "dbnExtra.h"
#include "dbnLatentStar.h"
#include "dbnSamples.h"

namespace {

// Number of voxels of the lattice [X, Y, Z]; 0 for a vector too short.
long lattice_size(const std::vector<int>& xyz) {
    if (xyz.size() < 3 || xyz[0] <= 0 || xyz[1] <= 0 || xyz[2] <= 0) return 0;
    return static_cast<long>(xyz[0]) * xyz[1] * xyz[2];
}

// A mask of n voxels that excludes none, kept between calls (the energies
// are evaluated nc times per case and sweep).
const char* open_mask(long n) {
    static thread_local std::vector<char> mask;
    if (static_cast<long>(mask.size()) < n) mask.assign(static_cast<size_t>(n), '0');
    return mask.data();
}

// Number of lattice neighbours u of `voxel` with labelMap[u] equal to
// labelMap[voxel]. Only positions inside the image (and inside the map's
// nVoxels entries) count: a position outside the image carries no label,
// so it never agrees, whatever the label of the voxel.
long agreeing_neighbours(long voxel, const char* labelMap, long nVoxels,
                         const std::vector<int>& xyz) {
    long limit = lattice_size(xyz);
    if (nVoxels < limit) limit = nVoxels;
    if (voxel < 0 || voxel >= limit) return 0;
    std::vector<int> neighbours;  // pairs (0, u)
    voxel_get_neighbor_id(neighbours, voxel, open_mask(lattice_size(xyz)), xyz, 2);
    long count = 0;
    for (size_t k = 1; k < neighbours.size(); k += 2) {
        const long u = neighbours[k];
        if (u < limit && labelMap[u] == labelMap[voxel]) ++count;
    }
    return count;
}

// ICM: the state with the largest total, the lowest on equal totals.
int icm_state(const std::vector<double>& totals) {
    int best = 0;
    for (size_t s = 1; s < totals.size(); ++s)
        if (totals[s] > totals[best]) best = static_cast<int>(s);
    return best;
}

// Gibbs draw without temperature:
//   w_s = exp(total_s - min_t total_t),  p_s = w_s / sum_t w_t;
// the new state is the first s with p_0 + ... + p_s >= u, u = unif(), or
// the last state when the cumulative sum never reaches u.
int gibbs_state(const std::vector<double>& totals) {
    const int K = static_cast<int>(totals.size());
    double m = totals[0];
    for (int s = 1; s < K; ++s)
        if (totals[s] < m) m = totals[s];
    std::vector<double> w(K);
    double sum = 0.0;
    for (int s = 0; s < K; ++s) {
        w[s] = std::exp(totals[s] - m);
        sum += w[s];
    }
    const double u = unif();
    double cumulative = 0.0;
    for (int s = 0; s < K; ++s) {
        cumulative += w[s] / sum;
        if (cumulative >= u) return s;
    }
    return K - 1;
}

// Writes every case's label into the label map at its voxel index (node id - 1).
void mark_cases(std::string& labelMap, const std::vector<int>& caseList,
                const std::vector<char>& label) {
    for (size_t c = 0; c < caseList.size(); ++c) {
        const long p = caseList[c] - 1L;
        if (p >= 0 && p < static_cast<long>(labelMap.size())) labelMap[p] = label[c];
    }
}

}  // namespace

// E(voxel) = -beta * #{u in N(voxel) : label(u) = label(voxel)}
double mrf_energy_potts_voxel(int voxel, const char* labelMap, long nVoxels,
                              std::vector<int> xyz, double beta) {
    const long count = agreeing_neighbours(voxel, labelMap, nVoxels, xyz);
    return -beta * static_cast<double>(count);
}

// E = sum_i -beta * #{u in N(i) : label(u) = label(i)}, i = 0..nVoxels-1,
// accumulated as total = total - beta * count in voxel order.
double mrf_energy_potts(const char* labelMap, long nVoxels, std::vector<int> xyz, double beta) {
    double total = 0.0;
    for (long i = 0; i < nVoxels; ++i) {
        const long count = agreeing_neighbours(i, labelMap, nVoxels, xyz);
        total -= beta * static_cast<double>(count);
    }
    return total;
}

void clustering_bc_mrf(std::vector<int>& cluster, std::vector<int> candidates, int centroid,
                       Samples& samples, char nc, double eTh, int max_iter, double beta,
                       int optimization_method, int verbose) {
    (void)eTh;
    cluster.clear();
    std::vector<int> xyz;
    samples.getXYZSiz(xyz);
    long nNodes, S;
    samples.getSize(nNodes, S);
    const long nVoxels = nNodes > 0 ? nNodes - 1 : 0;
    // The label map is the Potts field: every voxel index must be a lattice site.
    if (lattice_size(xyz) != nVoxels || nVoxels == 0) {
        std::fprintf(stderr,
                     "clustering_bc_mrf: the lattice size does not match the %ld voxels "
                     "of the matrix\n",
                     nVoxels);
        return;
    }
    std::string labelMap(static_cast<size_t>(nVoxels), '9');

    // Cases: the candidates, then the centroid; subjects become features.
    std::vector<int> caseList = candidates;
    caseList.push_back(centroid);
    Samples voxelMatrix;
    subset_node(voxelMatrix, samples, caseList);
    Samples caseMatrix;
    sample_transpose(caseMatrix, voxelMatrix);
    long nFeatures, M;
    caseMatrix.getSize(nFeatures, M);

    // A cluster variable of fewer than one state runs as a single cluster.
    const int K = nc < 1 ? 1 : nc;
    Dag graph;
    latent_star_dag(graph, static_cast<int>(S + 1));
    std::vector<int> sizes(static_cast<size_t>(S + 1), 2);
    sizes[0] = K;

    // Initial labels in 0..nc-1: every state may occur from the start.
    std::vector<char> label(static_cast<size_t>(M));
    for (long c = 0; c < M; ++c) label[c] = static_cast<char>('0' + unif(nc));

    Samples working;
    latent_star_matrix(working, label.data(), caseMatrix, sizes);
    BN bn;
    bn.setSize(static_cast<int>(S + 1), sizes);
    bn.setDag(graph);

    std::cout << "Total iteration number =" << max_iter << std::endl;
    std::cout << (optimization_method == 0 ? "optimization method =ICM"
                                           : "optimization method =Gibbs sampling")
              << std::endl;
    std::ofstream score("score.txt", std::ios::trunc);

    double fitness = 0.0, oldFitness = 0.0;
    std::vector<char> record(static_cast<size_t>(S + 1));
    std::vector<char> newLabel(static_cast<size_t>(M));
    std::vector<double> moves, totals(static_cast<size_t>(K));
    for (int i = 0; i < max_iter; ++i) {
        std::cout << "Iteration " << i << std::endl;
        working.getOneNode(label.data(), 0);
        mark_cases(labelMap, caseList, label);

        bn.resetCPD();
        bn.getSuffStat_latent(working);
        if (i > 0) oldFitness = fitness;
        fitness = bn.K2Score(1);
        score << i << " " << fitness << "\n";
        if (i == 0) {
            std::cout << "Starting Fitness =" << fitness << std::endl;
        } else {
            std::cout << "New Fitness= " << fitness << ", Old Fitness= " << oldFitness
                      << std::endl;
            std::cout << "Improve rate =" << std::fabs((fitness - oldFitness) / oldFitness)
                      << std::endl;
        }
        std::cout << "___________________" << std::endl;

        // Synchronous sweep: the counts and the label map stay those of the
        // previous sweep; only the proposal at the case's own voxel changes.
        for (long c = 0; c < M; ++c) {
            working.getOneSamp(record.data(), c);
            bn.updateK2Score3(moves, K, record.data());
            const long p = caseList[c] - 1L;
            const bool inImage = p >= 0 && p < nVoxels;
            const char saved = inImage ? labelMap[p] : '9';
            // total_s = (K2 move score of s) + beta * #{neighbours labelled s}
            for (int s = 0; s < K; ++s) {
                double potts = 0.0;
                if (inImage) {
                    labelMap[p] = static_cast<char>('0' + s);
                    const double e = mrf_energy_potts_voxel(static_cast<int>(p), labelMap.data(),
                                                            nVoxels, xyz, beta);
                    potts = -e;
                }
                totals[s] = moves[s] + potts;
            }
            if (inImage) labelMap[p] = saved;

            int s;
            if (nc < 1)
                s = 0;
            else if (optimization_method == 0)
                s = icm_state(totals);
            else
                s = gibbs_state(totals);
            newLabel[c] = static_cast<char>('0' + s);
        }
        label = newLabel;
        working.setOneNode(label.data(), 0);

        if (i % 10 == 0 && verbose == 1) {
            mark_cases(labelMap, caseList, label);
            write_bma_label_map(labelMap.data(), nVoxels, i);
        }
    }
    score.close();
    std::cout << "+++++" << std::endl;

    for (long c = 0; c + 1 < M; ++c)
        if (label[c] == label[M - 1]) cluster.push_back(candidates[c]);
}
