/*
 * Splits candidate voxels and one representative voxel (RV) into clusters by their similarity to
 * the RV, and hands back either the RV's cluster or every node's label. The two general entry
 * points build the message graph once and wrap the fixed-K segmentation in a callback; a shared
 * helper then decides which K values that callback is run for. The similarity values, graph and
 * message arrays are shared by all these runs. The RV is the last node throughout, so its label is
 * read from the back.
 */
#include "checkedFile.h"
#include "mrfClustering.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "clusterNumberSelection.h"
#include "dbnSamples.h"
#include "kclustering.h"
#include "lbpGraph.h"
#include "lbpInference.h"
#include "neighborhood.h"
#include "subjectShare.h"
#include "trace.h"

namespace {

// model_order >= 2: one run with that K; -2 (when the caller offers it): the
// best GVRC over 2..8; any other value: forward selection.
SegmentationRun segment_with_model_order(int model_order, bool offerBest,
                                         const SegmentationRunner& run)
{
    // A model_order of 3 calls the runner once with K = 3. Values such as 1, 0 or -1 end in
    // forward selection, and so does -2 when offerBest is false, as it is for lbp_seg.
    if (model_order >= 2) {
        SegmentationRun kept;
        run(model_order, kept);
        // The runner fills only labels, probs and gvrc, so K has to be recorded here.
        kept.K = model_order;
        return kept;
    }
    if (model_order == -2 && offerBest) return select_cluster_number_best(run);
    return select_cluster_number_forward(run);
}

// Summary of a region in the log: mean m and population standard deviation
//     d = sqrt( sum_j (P[j] - m)^2 / |J| )
// of the members' similarities, in member order.
void log_region(int Q, const std::vector<double>& P)
{
    double sum = 0.0;
    for (double p : P) sum += p;
    // P must not be empty, since its size is the divisor. For P = {0.5, 1.0} the mean is 0.75, the
    // squares add up to 0.125 and sd is sqrt(0.0625) = 0.25.
    double mean = sum / static_cast<double>(P.size());
    double squares = 0.0;
    for (double p : P) {
        double d = p - mean;
        squares += d * d;
    }
    double sd = std::sqrt(squares / static_cast<double>(P.size()));
    std::ostringstream log;
    log << "R=" << Q << " cluster mean= " << mean << " std= " << sd << std::endl;
    if (writes_analysis_files()) zelta_out::append_text_file("log.zelta", log.str());
}

// The message graph of the nodes of C and R: of the lists read from the
// neighbourhood file (fromFile) or of the lattice. `done` is traced once the
// neighbourhood system is known.
LbpGraph round_graph(int R, const std::vector<int>& C, const std::vector<int>& xyz, bool fromFile,
                     const char* done)
{
    // The lattice graph is built straight from the ids, without neighbour lists; only the file
    // route goes through them.
    if (!fromFile) {
        LbpGraph graph = build_lattice_lbp_graph(R, C, xyz);
        trace() << done << std::endl;
        return graph;
    }
    std::vector<std::vector<int>> nbhd;
    create_nbhd_system_fromfile(nbhd, R, C, xyz);
    trace() << done << std::endl;
    LbpGraph graph = build_lbp_graph(R, C, nbhd, xyz);
    release_nbhd_system(nbhd);
    return graph;
}

}  // namespace

void clustering_lbp_new(std::vector<int>& J, std::vector<double>& P, std::vector<int> A, int Q,
                        Samples& samples, double beta, int T_gem, int T_lbp, int model_order,
                        int surf_flag, int ver, const BitColumns* columns, LbpMessages* reused)
{
    (void)ver;
    J.clear();
    P.clear();
    std::vector<int> xyz;
    samples.getXYZSiz(xyz);

    std::vector<double> s;
    // The similarities do not depend on K, so one map serves every run that model selection makes.
    compute_smap_kclustering(s, Q, A, samples, columns);

    trace() << "Create Neighborhood System" << std::endl;
    // one message graph for every K and GEM iteration
    const LbpGraph graph = round_graph(Q, A, xyz, surf_flag != 0, "end****");
    LbpMessages own;
    // The reference binds to the caller's arrays when given, otherwise to the local ones, so the
    // callback needs no case distinction.
    LbpMessages& messages = reused ? *reused : own;
    // The callback captures locals by reference, so it may only be called while this function is
    // running.
    SegmentationRunner run = [&](int K, SegmentationRun& r) {
        kclustering_lbp_fixed_cluster_number(r.labels, r.probs, r.gvrc, A, Q, s, graph, messages, beta,
                                             T_gem, T_lbp, K);
    };
    SegmentationRun kept = segment_with_model_order(model_order, true, run);

    // the region is the cluster of the last node, the RV
    if (kept.labels.size() == A.size() + 1) {
        // The size test above guards the indexing: without a full set of labels the region is the
        // RV alone. With A = {4, 7, 9} and labels {0, 1, 1, 1}, B is 1 and J becomes {7, 9, Q}.
        int B = kept.labels.back();
        for (size_t i = 0; i < A.size(); i++)
            if (kept.labels[i] == B) {
                J.push_back(A[i]);
                P.push_back(kept.probs[i]);
            }
    }
    // The RV is added whatever the segmentation gave, so P has at least one entry when log_region
    // divides by its size.
    J.push_back(Q);
    P.push_back(1.0);
    log_region(Q, P);
}

void lbp_seg(std::vector<int>& labels, std::vector<double>& probs, std::vector<int> nodes,
             std::vector<double> s, std::vector<int> xyz, double beta, int T_gem, int T_lbp,
             int model_order, int surf_flag, int ver)
{
    (void)ver;
    labels.clear();
    probs.clear();
    // This test must come before nodes.back(), which is undefined on an empty vector. After a
    // refusal labels and probs stay empty.
    if (nodes.empty() || s.size() != nodes.size()) {
        messages() << "lbp_seg: needs one value per node and at least the RV" << std::endl;
        return;
    }
    int R = nodes.back();
    std::vector<int> C(nodes.begin(), nodes.end() - 1);

    trace() << "Create Neighborhood System" << std::endl;
    // Only the value 1 selects the file here, whereas clustering_lbp_new takes any nonzero
    // surf_flag.
    const LbpGraph graph = round_graph(R, C, xyz, surf_flag == 1, "End of creating neighborhood system");
    LbpMessages messages;
    SegmentationRunner run = [&](int K, SegmentationRun& r) {
        kclustering_lbp_fixed_cluster_number(r.labels, r.probs, r.gvrc, C, R, s, graph, messages, beta,
                                             T_gem, T_lbp, K);
    };
    SegmentationRun kept = segment_with_model_order(model_order, false, run);
    labels = kept.labels;
    probs = kept.probs;
}

void cr_test(Samples& samples)
{
    const int rv = 168;
    long nNodes = 0, nCases = 0;
    samples.getSize(nNodes, nCases);
    trace() << nNodes << " " << nCases << std::endl;
    std::vector<int> xyz;
    samples.getXYZSiz(xyz);
    long nVoxels = lattice_voxels(xyz);
    // The last node is not a voxel, hence nNodes - 1. The lattice must cover all those ids,
    // because the neighbourhood builder ends the program on an id outside it.
    if (nNodes - 1 < rv || nVoxels < nNodes - 1) {
        messages() << "cr_test: needs a loaded study of more than 168 voxels" << std::endl;
        return;
    }

    std::vector<int> C;
    // Ids are 1-based and ascending; the RV is left out because it is added as the last node.
    for (long id = 1; id <= nNodes - 1 && id <= 99999; id++)
        if (id != rv) C.push_back(static_cast<int>(id));

    std::vector<double> s;
    compute_smap_kclustering(s, rv, C, samples);
    trace() << "Create Neighborhood System" << std::endl;
    std::vector<std::vector<int>> nbhd;
    create_nbhd_system_kclustering(nbhd, rv, C, xyz);

    std::vector<int> labels;
    std::vector<double> probs;
    double gvrc = 0.0;
    kclustering_lbp_fixed_cluster_number(labels, probs, gvrc, C, rv, s, nbhd, xyz, 0.1, 5, 5, 2);
}
