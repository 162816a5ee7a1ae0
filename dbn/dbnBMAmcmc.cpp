// Latent state of a region per subject: a two-state latent node, the only
// parent of every voxel node of the region, sampled for all subjects by
// annealed Gibbs sampling on the K2 score of the latent-star network; and
// the table of latent states of every region of a BMA label vector.
#include <sstream>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

#include "checkedFile.h"
#include "dbnBMA.h"
#include "dbnBN.h"
#include "dbnDag.h"
#include "dbnExtra.h"
#include "dbnLatentStar.h"
#include "dbnSamples.h"
#include "statesLine.h"
#include "trace.h"

namespace {

const int kLatentStates = 2;
const int kMaxIterations = 100;
const int kWindow = 10;            // change rates summed by the convergence test
const double kConverged = 1e-5;    // bound of that sum
const double kWeightCap = 9e15;    // cap of an unnormalised move weight

// The label line: the states line of the labels, flushed.
void print_label_line(const std::vector<char>& label) {
    traceStatesLine(label.data(), static_cast<long>(label.size()));
}

// Sum of |rate| over the last kWindow entries of the history (all when fewer).
double recent_change(const std::vector<double>& history) {
    const size_t n = history.size();
    const size_t from = n > static_cast<size_t>(kWindow) ? n - kWindow : 0;
    double sum = 0.0;
    for (size_t k = from; k < n; ++k) sum += std::fabs(history[k]);
    return sum;
}

// New label of one subject at temperature T from its two move scores:
//   a_s = score_s / T,  w_s = min(exp(a_s - min(a_0, a_1)), 9e15),
//   p_0 = w_0 / (w_0 + w_1);  '0' when u = unif() <= p_0, else '1'.
char draw_label(const std::vector<double>& moves, double T) {
    const double a0 = moves[0] / T;
    const double a1 = moves[1] / T;
    const double m = std::min(a0, a1);
    double w0 = std::exp(a0 - m);
    double w1 = std::exp(a1 - m);
    if (w0 > kWeightCap) w0 = kWeightCap;
    if (w1 > kWeightCap) w1 = kWeightCap;
    const double p0 = w0 / (w0 + w1);
    const double u = unif();
    return u <= p0 ? '0' : '1';
}

}  // namespace

void mcmc_clustering(std::vector<int>& labels, std::vector<int> voxels, Samples& samples) {
    labels.clear();
    Samples voxelMatrix;
    subset_node(voxelMatrix, samples, voxels);
    voxelMatrix.setNatureNodeOrder();
    long V, N;
    voxelMatrix.getSize(V, N);

    Dag graph;
    latent_star_dag(graph, static_cast<int>(V + 1));
    const std::vector<int> sizes(static_cast<size_t>(V + 1), kLatentStates);

    trace() << "Init. label" << std::endl;
    std::vector<char> label(static_cast<size_t>(N));
    for (long k = 0; k < N; ++k) label[k] = static_cast<char>('0' + unif(kLatentStates));

    Samples working;
    latent_star_matrix(working, label.data(), voxelMatrix, sizes);
    BN bn;
    bn.setSize(static_cast<int>(V + 1), sizes);
    bn.setDag(graph);

    trace() << "Old Label &&&" << std::endl;
    print_label_line(label);

    std::ostringstream score;
    trace() << "Total iteration number =" << kMaxIterations << std::endl;
    trace() << "optimization method =Gibbs sampling" << std::endl;
    double fitness = 0.0, oldFitness = 0.0;
    std::vector<double> history;
    std::vector<char> record(static_cast<size_t>(V + 1));
    std::vector<char> newLabel(static_cast<size_t>(N));
    std::vector<double> moves;
    // Without subjects there is nothing to sample: the loop is skipped.
    const int iterations = N > 0 ? kMaxIterations : 0;
    for (int i = 0; i < iterations; ++i) {
        trace() << "Iteration " << i << std::endl;
        if (i > 0) oldFitness = fitness;
        fitness = latent_fitness(bn, working, i, oldFitness, score);
        if (i > 0) {
            // signed change rate: (f - f_old) / |f_old|
            const double rate = (fitness - oldFitness) / std::fabs(oldFitness);
            trace() << "Change rate =" << rate << std::endl;
            history.push_back(rate);
            if (i > kWindow && recent_change(history) < kConverged) {
                trace() << "Converged" << std::endl;
                break;
            }
        }
        // T_i = 2 * 0.95^i
        const double T = 2.0 * std::pow(0.95, i);
        trace() << "cooling temprature= " << T << std::endl;

        // Synchronous sweep: every subject against the previous sweep's counts.
        for (long k = 0; k < N; ++k) {
            working.getOneSamp(record.data(), k);
            bn.updateK2Score3(moves, kLatentStates, record.data());
            newLabel[k] = draw_label(moves, T);
        }
        label = newLabel;
        working.setOneNode(label.data(), 0);
        trace() << "End label =" << std::endl;
        print_label_line(label);
    }
    zelta_out::write_text_file("score.txt", score.str());
    trace() << "New Label" << std::endl;
    print_label_line(label);
    for (char c : label) labels.push_back(c - '0');
    trace() << "+++++" << std::endl;
}

void get_roi_data(std::vector<int> labels, int nROI, Samples& samples) {
    std::ostringstream table;
    std::vector<int> states;
    for (int r = 1; r <= nROI; ++r) {
        trace_printf("ROI %d\n", r - 1);
        // Position j of a BMA label vector describes node j + 1 (node 0 is the fv).
        std::vector<int> nodes;
        for (size_t j = 0; j < labels.size(); ++j)
            if (labels[j] == r) nodes.push_back(static_cast<int>(j) + 1);
        trace_printf("%d voxels in this region\n", static_cast<int>(nodes.size()));
        mcmc_clustering(states, nodes, samples);
        for (int s : states) table << s << " ";
        table << "\n";
    }
    zelta_out::write_text_file("roi_data.txt", table.str());
}
