// Graph and working matrix of the latent-star model.
#include "dbnLatentStar.h"

#include <cstddef>

#include "dbnDag.h"
#include "dbnSamples.h"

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
