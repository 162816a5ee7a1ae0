// Graph and working matrix of the latent-star model.
#include "dbnLatentStar.h"

#include <cmath>
#include <cstddef>

#include "dbnExtra.h"
#include "trace.h"

void latent_star_dag(Dag& graph, int n) {
    graph.setSize(n);
    for (int j = 1; j < n; ++j) graph.set(0, j, 1);
}

void latent_star_matrix(Samples& working, char* labels, Samples& features,
                        const std::vector<int>& sizes) {
    long nFeatures, nSamples;
    features.getSize(nFeatures, nSamples);
    working.setSize(nFeatures + 1, nSamples);
    working.setNs(sizes);
    working.setNatureNodeOrder();
    working.setOneNode(labels, 0);
    std::vector<char> column(static_cast<std::size_t>(nSamples));
    for (long j = 1; j <= nFeatures; ++j) {
        features.getOneNode(column.data(), j - 1);
        working.setOneNode(column.data(), j);
    }
}

void build_case_cluster(CaseClusterModel& m, const std::vector<int>& candidates, int centroid,
                        Samples& samples, int K) {
    long nNodes;
    samples.getSize(nNodes, m.nSubjects);
    m.caseList = candidates;
    // The centroid goes last, so its label sits at index nCases - 1.
    m.caseList.push_back(centroid);
    Samples voxelMatrix;
    subset_node(voxelMatrix, samples, m.caseList);
    // The subset holds voxels as nodes and subjects as samples; the transpose swaps them, since
    // the voxels are what gets clustered.
    sample_transpose(m.caseMatrix, voxelMatrix);
    long nFeatures;
    m.caseMatrix.getSize(nFeatures, m.nCases);
    latent_star_dag(m.graph, static_cast<int>(m.nSubjects + 1));
    m.sizes.assign(static_cast<std::size_t>(m.nSubjects + 1), 2);
    // With K = 3 and two subjects the sizes are 3, 2, 2, in the graph's node order.
    m.sizes[0] = K;
}

// Needs build_case_cluster first, because the case matrix, sizes and graph it leaves in m are used
// here; labels must hold nCases characters.
void start_case_cluster(CaseClusterModel& m, char* labels) {
    latent_star_matrix(m.working, labels, m.caseMatrix, m.sizes);
    m.bn.setSize(static_cast<int>(m.nSubjects + 1), m.sizes);
    m.bn.setDag(m.graph);
}

int icm_choice(const std::vector<double>& scores) {
    int best = 0;
    for (std::size_t s = 1; s < scores.size(); ++s)
        if (scores[s] > scores[best]) best = static_cast<int>(s);
    return best;
}

int gibbs_choice(const std::vector<double>& scores, double T) {
    const int K = static_cast<int>(scores.size());
    // Returns before the draw, so an empty list leaves the random stream where it was.
    if (K < 1) return 0;
    std::vector<double> a(static_cast<std::size_t>(K)), w(static_cast<std::size_t>(K));
    for (int s = 0; s < K; ++s) a[s] = scores[s] / T;
    double m = a[0];
    for (int s = 1; s < K; ++s)
        if (a[s] < m) m = a[s];
    double sum = 0.0;
    for (int s = 0; s < K; ++s) {
        // Only differences between scores matter, as the shift by m cancels in w[s] / sum. Scores
        // -10 and -12 at T = 2 give a = -5 and -6, weights 2.718 and 1, probabilities 0.731 and
        // 0.269; u = 0.8 then picks state 1.
        w[s] = std::exp(a[s] - m);
        sum += w[s];
    }
    const double u = unif();
    double cum = 0.0;
    for (int s = 0; s < K; ++s) {
        cum += w[s] / sum;
        if (cum >= u) return s;
    }
    // Reached when rounding leaves the sum just below 1 and u lies above it, or when unif()
    // returns slightly more than 1.
    return K - 1;
}

void mark_case_labels(std::string& labelMap, const std::vector<int>& caseList,
                      const std::vector<char>& label) {
    for (std::size_t c = 0; c < caseList.size(); ++c) {
        // Ids count from 1, so id 1 marks position 0; id 0 and ids past the map's end are skipped.
        const long p = caseList[c] - 1L;
        if (p >= 0 && p < static_cast<long>(labelMap.size())) labelMap[p] = label[c];
    }
}

double latent_fitness(BN& bn, Samples& working, int i, double old, std::ostream& score) {
    bn.resetCPD();
    bn.getSuffStat_latent(working);
    const double fitness = bn.K2Score(1);
    score << i << " " << fitness << "\n";
    if (i == 0)
        trace() << "Starting Fitness =" << fitness << std::endl;
    else
        trace() << "New Fitness= " << fitness << ", Old Fitness= " << old << std::endl;
    return fitness;
}
