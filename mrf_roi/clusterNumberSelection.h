// Choice of the number of clusters K of a round's segmentation by the GVRC
// of fixed-K runs.
#ifndef MRF_CLUSTER_NUMBER_SELECTION_H
#define MRF_CLUSTER_NUMBER_SELECTION_H

#include <functional>
#include <vector>

// The result of one fixed-K segmentation.
struct SegmentationRun {
    std::vector<int> labels;   // one cluster per node
    std::vector<double> probs; // one value per node
    double gvrc = 0.0;
    int K = 0;
};

// Runs the fixed-K segmentation for K and fills the run.
using SegmentationRunner = std::function<void(int K, SegmentationRun& run)>;

// Forward selection: K = 2, 3, ... while the GVRC rises, at most K = 8.
// Prints "Init. GVRC= " for K = 2 and "GVRC new= g GVRC old= old" for every
// later K; the first K whose GVRC does not rise (or K = 9) is run and
// printed but not kept. A value that is not a number never stops the search.
SegmentationRun select_cluster_number_forward(const SegmentationRunner& run);

// Best GVRC over K = 2..8 (ties keep the smaller K, K = 2 when no GVRC
// exceeds 0), printing "GVRC= g; GVRC*=best" per K, then one more run with
// the chosen K, which is kept.
SegmentationRun select_cluster_number_best(const SegmentationRunner& run);

#endif
