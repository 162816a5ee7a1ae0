// Region growing of a BMA round with a Potts prior: latent-class clustering
// of the round's voxels in which a voxel's move is scored by the change of
// the K2 score of the latent-star network plus beta times the number of its
// lattice neighbours that carry the proposed label; and the Potts energies.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <fstream>
#include <string>
#include <vector>

#include "checkedFile.h"
#include "dbnBMA.h"
#include "dbnBN.h"
#include "dbnDag.h"
#include "dbnExtra.h"
#include "dbnLatentStar.h"
#include "dbnSamples.h"
#include "trace.h"

namespace {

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
    const long lattice = lattice_voxels(xyz);
    const long limit = std::min(lattice, nVoxels);
    if (voxel < 0 || voxel >= limit) return 0;
    std::vector<int> neighbours;  // pairs (0, u)
    voxel_get_neighbor_id(neighbours, voxel, open_mask(lattice), xyz, 2);
    long count = 0;
    for (size_t k = 1; k < neighbours.size(); k += 2) {
        const long u = neighbours[k];
        if (u < limit && labelMap[u] == labelMap[voxel]) ++count;
    }
    return count;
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
    long nNodes, nSamples;
    samples.getSize(nNodes, nSamples);
    const long nVoxels = nNodes > 0 ? nNodes - 1 : 0;
    // The label map is the Potts field: every voxel index must be a lattice site.
    if (lattice_voxels(xyz) != nVoxels || nVoxels == 0) {
        message_printf("clustering_bc_mrf: the lattice size does not match the %ld voxels "
                       "of the matrix\n",
                       nVoxels);
        return;
    }
    std::string labelMap(static_cast<size_t>(nVoxels), '9');

    // A cluster variable of fewer than one state runs as a single cluster.
    const int K = nc < 1 ? 1 : nc;
    CaseClusterModel model;
    build_case_cluster(model, candidates, centroid, samples, K);
    const std::vector<int>& caseList = model.caseList;
    const long S = model.nSubjects, M = model.nCases;

    // Initial labels in 0..nc-1: every state may occur from the start.
    std::vector<char> label(static_cast<size_t>(M));
    for (long c = 0; c < M; ++c) label[c] = static_cast<char>('0' + unif(nc));
    start_case_cluster(model, label.data());
    Samples& working = model.working;
    BN& bn = model.bn;

    trace() << "Total iteration number =" << max_iter << std::endl;
    trace() << (optimization_method == 0 ? "optimization method =ICM"
                                         : "optimization method =Gibbs sampling")
            << std::endl;
    std::ostringstream score;

    double fitness = 0.0, oldFitness = 0.0;
    std::vector<char> record(static_cast<size_t>(S + 1));
    std::vector<char> newLabel(static_cast<size_t>(M));
    std::vector<double> moves, totals(static_cast<size_t>(K));
    for (int i = 0; i < max_iter; ++i) {
        trace() << "Iteration " << i << std::endl;
        working.getOneNode(label.data(), 0);
        mark_case_labels(labelMap, caseList, label);

        if (i > 0) oldFitness = fitness;
        fitness = latent_fitness(bn, working, i, oldFitness, score);
        if (i > 0) {
            trace() << "Improve rate =" << std::fabs((fitness - oldFitness) / oldFitness)
                    << std::endl;
        }
        trace() << "___________________" << std::endl;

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
                s = icm_choice(totals);
            else
                s = gibbs_choice(totals, 1.0);
            newLabel[c] = static_cast<char>('0' + s);
        }
        label = newLabel;
        working.setOneNode(label.data(), 0);

        if (i % 10 == 0 && verbose == 1) {
            mark_case_labels(labelMap, caseList, label);
            write_bma_label_map(labelMap.data(), nVoxels, i);
        }
    }
    zelta_out::write_text_file("score.txt", score.str());
    trace() << "+++++" << std::endl;

    for (long c = 0; c + 1 < M; ++c)
        if (label[c] == label[M - 1]) cluster.push_back(candidates[c]);
}
