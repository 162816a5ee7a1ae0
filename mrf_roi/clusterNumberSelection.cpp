/*
 * Compares fixed-K segmentation runs by their GVRC and hands back one of them. Both searches call
 * the supplied runner anew for each K, then set the run's K themselves.
 */
#include "clusterNumberSelection.h"
#include "trace.h"


SegmentationRun select_cluster_number_forward(const SegmentationRunner& run)
{
    SegmentationRun kept;
    run(2, kept);
    kept.K = 2;
    trace() << "Init. GVRC= " << kept.gvrc << std::endl;
    double old = kept.gvrc;
    for (int K = 3;; K++) {
        SegmentationRun next;
        run(K, next);
        next.K = K;
        double g = next.gvrc;
        trace() << "GVRC new= " << g << " GVRC old= " << old << std::endl;
        // GVRCs of 10, 14 and 12 for K = 2, 3 and 4 stop here at K = 4 and leave the K = 3 run in
        // kept.
        if (K == 9 || old >= g) break;
        kept = std::move(next);
        old = g;
    }
    return kept;
}

SegmentationRun select_cluster_number_best(const SegmentationRunner& run)
{
    double best = 0.0;
    int bestK = 2;
    for (int K = 2; K <= 8; K++) {
        SegmentationRun trial;
        run(K, trial);
        trace() << "GVRC= " << trial.gvrc << "; GVRC*=" << best << std::endl;
        if (trial.gvrc > best) {
            best = trial.gvrc;
            bestK = K;
        }
    }
    SegmentationRun kept;
    run(bestK, kept);
    kept.K = bestK;
    return kept;
}
