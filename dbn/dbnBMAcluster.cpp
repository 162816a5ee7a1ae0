// Region growing of a BMA round around its centroid: latent-class
// clustering of the voxels (ICM or annealed Gibbs sampling on the K2 score
// of a latent-star network) and the conditional-probability threshold test.
#include <sstream>
#include <cmath>
#include <cstdio>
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

// Grows a region around a centroid voxel by two independent routes, both of which return the
// accepted candidates without adding the centroid itself. One treats voxels as cases of a
// latent-star network, relabels them sweep by sweep, and keeps the candidates that end with the
// centroid's label; on request it dumps the label map to a file as it goes. The other has no
// iteration: it fits a pair of two-node networks to each candidate and the centroid, one per
// direction, and thresholds the smoothed conditional probabilities.
void write_bma_label_map(const char* labelMap, long nVoxels, int iteration) {
    char name[32];
    std::snprintf(name, sizeof name, "iteration%d", iteration);
    zelta_out::CheckedFile file(name);
    for (long k = 0; k < nVoxels; ++k) std::fprintf(file.stream(), "%c ", labelMap[k]);
    file.close();
}


void clustering_bc(std::vector<int>& cluster, std::vector<int> candidates, int centroid,
                   Samples& samples, char nc, double eTh, int max_iter,
                   int optimization_method, int verbose) {
    (void)eTh;
    long nNodes, nSamples;
    samples.getSize(nNodes, nSamples);
    // Node 0 is not a voxel, so the map has one entry fewer than the matrix has nodes.
    const long nVoxels = nNodes > 0 ? nNodes - 1 : 0;
    // '9' marks voxels that take no part in this round.
    std::string labelMap(nVoxels, '9');

    // A cluster network with fewer than one state cannot count anything:
    // such a request runs as a single cluster.
    const int K = nc < 1 ? 1 : nc;
    // Voxels are the cases here and subjects the child nodes, so a record holds the label at
    // position 0 followed by S subject states.
    CaseClusterModel model;
    build_case_cluster(model, candidates, centroid, samples, K);
    const std::vector<int>& caseList = model.caseList;
    const long S = model.nSubjects, M = model.nCases;

    // Initial labels in 0..nc-2: the last state starts empty.
    std::vector<char> label(M);
    const int drawRange = nc < 1 ? 0 : nc - 1;
    for (long c = 0; c < M; ++c) label[c] = (char)('0' + unif(drawRange));
    start_case_cluster(model, label.data());
    Samples& working = model.working;
    BN& bn = model.bn;

    std::ostringstream score;
    trace() << "Total iteration number =" << max_iter << std::endl;
    trace() << (optimization_method == 0 ? "optimization method =ICM"
                                         : "optimization method =Gibbs sampling")
            << std::endl;

    double fitness = 0.0, oldFitness = 0.0;
    std::vector<char> record(S + 1);
    std::vector<char> newLabel(M);
    std::vector<double> moves;
    // With max_iter of 0 or less no sweep runs and the random initial labels decide the cluster.
    for (int i = 0; i < max_iter; ++i) {
        trace() << "Iteration " << i << std::endl;
        if (i > 0) oldFitness = fitness;
        fitness = latent_fitness(bn, working, i, oldFitness, score);
        if (i > 0) {
            trace() << "Change rate =" << std::fabs((fitness - oldFitness) / oldFitness)
                    << std::endl;
        }
        // T_i = (2 / ln 2) / ln(i + 2)
        const double T = (2.0 / std::log(2.0)) / std::log(i + 2.0);
        // T is about 4.16 at i = 0 and 2.08 at i = 2; only the Gibbs choice uses it.
        trace() << "cooling temprature= " << T << std::endl;

        // Synchronous sweep: every case against the previous sweep's counts.
        for (long c = 0; c < M; ++c) {
            working.getOneSamp(record.data(), c);
            bn.updateK2Score3(moves, K, record.data());
            int s;
            if (nc < 1)
                s = 0;
            else if (optimization_method == 0)
                s = icm_choice(moves);
            else
                s = gibbs_choice(moves, T);
            // Buffered apart from label, so that the cases still to be visited do not see this
            // sweep's choices.
            newLabel[c] = (char)('0' + s);
        }
        label = newLabel;
        // The label node must be rewritten before the next pass, which reads its records and
        // fitness from working.
        working.setOneNode(label.data(), 0);

        // Dumps need verbose to be exactly 1 and go to iteration0, iteration10, iteration20 and so
        // on.
        if (i % 10 == 0 && verbose == 1) {
            mark_case_labels(labelMap, caseList, label);
            write_bma_label_map(labelMap.data(), nVoxels, i);
        }
    }
    zelta_out::write_text_file("score.txt", score.str());
    trace() << "+++++" << std::endl;

    cluster.clear();
    // Case c is candidates[c] and the last case is the centroid, hence the bound c + 1 < M.
    for (long c = 0; c + 1 < M; ++c)
        if (label[c] == label[M - 1]) cluster.push_back(candidates[c]);
}

void clustering_bt(std::vector<int>& cluster, std::vector<int> candidates, int centroid,
                   Samples& samples, double t) {
    cluster.clear();
    // Must precede the read of candidates[0] below, whose state count then serves for every
    // candidate.
    if (candidates.empty()) return;
    long nNodes, S;
    samples.getSize(nNodes, S);
    std::vector<int> studyNs;
    samples.getNs(studyNs);
    const std::vector<int> pairNs{studyNs[candidates[0]], studyNs[centroid]};

    Samples pair;
    pair.setSize(2, S);
    Dag forwardDag, backwardDag;
    forwardDag.setSize(2);
    forwardDag.set(0, 1, 1);
    backwardDag.setSize(2);
    backwardDag.set(1, 0, 1);
    BN forward, backward;
    forward.setSize(2, pairNs);
    // setDag needs the size set first and creates the zeroed tables; learning only replaces tables
    // that already exist.
    forward.setDag(forwardDag);
    backward.setSize(2, pairNs);
    backward.setDag(backwardDag);

    std::vector<char> states(S);
    std::vector<double> cpd;
    const size_t n = candidates.size();
    for (size_t i = 0; i < n; ++i) {
        if (i % 2000 == 0) trace_printf("%7.4f\n", (float)i / (float)n);
        samples.getOneNode(states.data(), candidates[i]);
        pair.setOneNode(states.data(), 0);
        // The centroid is reloaded each time because both nodes share the states buffer.
        samples.getOneNode(states.data(), centroid);
        pair.setOneNode(states.data(), 1);
        pair.setNs(pairNs);

        // Table entry 2 + j + 2k holds P(node = k | parent = j), add-one
        // smoothed: (N_jk + 1) / (N_j + 2).
        forward.paramLearningNode(pair, 1);
        // Learning recounts the node from the pair, so nothing carries over from the previous
        // candidate.
        forward.getCPDVector(cpd, 1);
        if (cpd.size() < 6) continue;  // not a pair of two-state nodes
        const double a = cpd[2];  // P(centroid = 0 | candidate = 0)
        const double b = cpd[4];  // P(centroid = 1 | candidate = 0)
        // With t = 0.75, if the centroid is 0 in all 8 subjects where the candidate is 0, a = 9/10
        // and b = 1/10, which passes.
        if (b > 1 - t || t > a) continue;

        backward.paramLearningNode(pair, 0);
        backward.getCPDVector(cpd, 0);
        if (cpd.size() < 6) continue;
        const double c = cpd[5];  // P(candidate = 1 | centroid = 1)
        const double d = cpd[3];  // P(candidate = 0 | centroid = 1)
        // With t = 0.75, 3 matches among 3 active centroid subjects give c = 4/5 and pass; 2 of 3
        // give 3/5 and fail.
        if (t > c || d > 1 - t) continue;

        cluster.push_back(candidates[i]);
    }
}
