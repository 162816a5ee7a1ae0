// The BMA search driver: its settings file, the BMA layout of a study, and
// the rounds that pick a representative voxel (RV) by the K2 gain of the
// function variable and grow its region by one of the clustering methods.
#include "dbnBMA.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "dbnBN.h"
#include "dbnDag.h"
#include "dbnExtra.h"
#include "dbnParentScan.h"
#include "dbnSamples.h"

namespace {

// The states line of a node: every stored state character followed by one
// blank, then a line break.
void print_states_line(const std::vector<char>& states) {
    for (char c : states) std::cout << c << ' ';
    std::cout << std::endl;
}

// Reads one "label value" pair; the value is stored only when it was read.
template <typename T>
bool read_pair(std::istream& in, T& value) {
    std::string label;
    T v{};
    if (!(in >> label >> v)) return false;
    value = v;
    return true;
}

// Voxel screen of the BMA layout (fv at node 0, voxel v at node v+1): the
// rule of Samples::pre_threshold, run on a study-layout view of the matrix
// (voxel v at node v, fv last). Returns the 0-based voxel indices that pass.
void screen_bma_voxels(std::vector<int>& selected, Samples& samples, int type, double th) {
    long nNodes, nCases;
    samples.getSize(nNodes, nCases);
    std::vector<int> order;
    order.reserve(nNodes);
    for (long k = 1; k < nNodes; ++k) order.push_back((int)k);
    order.push_back(0);
    Samples view;
    subset_node(view, samples, order);
    view.setXYZSiz({(int)(nNodes - 1), 1, 1});
    view.pre_threshold(selected, type, th);
}

void print_settings_echo(int code, const BmaSettings& s) {
    if (code == 1) {
        std::cout << "NC= " << s.nc << " optimization_method=" << s.optimization_method
                  << " max_iter" << s.max_iter << std::endl;
    } else if (code == 2) {
        std::cout << "NC= " << s.nc << " beta=" << s.beta
                  << " optimization_method=" << s.optimization_method << " max_iter"
                  << s.max_iter << std::endl;
    } else {
        std::cout << "BT threshold= " << s.bt_threshold << std::endl;
    }
}

// K2 score of candidate node v's own node (no parents): the scan's value,
// or the network's, counted from W's candidate slot, when that count must
// report cases whose states lie outside the node sizes.
double candidateOwnK2(const ParentScanRecord& rec, Samples& samples, int v, Samples& W, BN& newBn,
                      int slot, std::vector<char>& cand) {
    if (!rec.ownCountSkipped) return rec.ownK2;
    samples.getOneNode(cand.data(), v);
    W.setOneNode(cand.data(), slot);
    newBn.getSuffStatNode(W, slot);
    return newBn.K2ScoreNode(slot, 1);
}

// Final report: every RV with its states, then the function variable.
void print_report(Samples& samples, const std::vector<int>& rvList) {
    long nNodes, nCases;
    samples.getSize(nNodes, nCases);
    std::vector<char> states(nCases);
    for (size_t i = 0; i < rvList.size(); ++i) {
        samples.getOneNode(states.data(), rvList[i]);
        std::cout << "RV" << i << std::endl;
        print_states_line(states);
    }
    samples.getOneNode(states.data(), 0);
    std::cout << "function variable" << std::endl;
    print_states_line(states);
}

}  // namespace

bool read_bma_settings(BmaSettings& s, const char* path) {
    s = BmaSettings{};
    std::ifstream in(path);
    if (!in.is_open()) return false;
    // Each value in turn; the first one that fails ends the reading, and it
    // and every later setting keep their defaults.
    read_pair(in, s.mask_type) && read_pair(in, s.mask_th) && read_pair(in, s.bt_threshold) &&
        read_pair(in, s.nc) && read_pair(in, s.eTh) && read_pair(in, s.max_iter) &&
        read_pair(in, s.beta) && read_pair(in, s.optimization_method) &&
        read_pair(in, s.max_roi);
    return true;
}

int bma_method_code(const char* method) {
    std::string name = method ? method : "";
    if (name == "bc") return 1;
    if (name == "bcmrf") return 2;
    return 0;
}

void build_bma_layout(Samples& dst, Samples& study) {
    long nNodes, nCases;
    study.getSize(nNodes, nCases);
    std::vector<int> order;
    if (nNodes > 0) {
        order.reserve(nNodes);
        order.push_back((int)(nNodes - 1));
        for (long v = 0; v + 1 < nNodes; ++v) order.push_back((int)v);
    }
    subset_node(dst, study, order);
    std::vector<int> xyz;
    study.getXYZSiz(xyz);
    dst.setXYZSiz(xyz);
    dst.setNs(std::vector<int>(nNodes, 2));
    dst.setNatureNodeOrder();
}

void bma(Samples& samples, std::vector<int>& labels, const char* method, int verbose) {
    long nNodes, S;
    samples.getSize(nNodes, S);
    labels.clear();
    for (long k = 1; k < nNodes; ++k) labels.push_back(-9);

    const int code = bma_method_code(method);
    std::cout << "method= " << (method ? method : "") << std::endl;
    if (verbose == 1)
        std::printf("verbose=%d, generate temporary results\n", verbose);
    else
        std::printf("verbose=%d, don't generate temporary results\n", verbose);
    const int flag = verbose == 1 ? 1 : 0;

    BmaSettings set;
    if (!read_bma_settings(set, "bma.configure"))
        std::cout << "No BMA configuration file, use default value" << std::endl;
    print_settings_echo(code, set);
    if (set.nc < '1' || set.nc > '9') {
        std::cout << "Error: nc MUST be a digit from 1 to 9" << std::endl;
        std::exit(1);
    }

    // Candidate set V: node ids, ascending.
    std::vector<int> V;
    if (set.mask_type == -1) {
        std::cout << "Don't use mask" << std::endl;
        for (long k = 1; k < nNodes; ++k) {
            V.push_back((int)k);
            labels[k - 1] = -1;
        }
    } else {
        std::cout << "Use mask" << std::endl;
        if (set.mask_type == 0)
            std::cout << "Remove all zero entries" << std::endl;
        else if (set.mask_type == 1)
            std::cout << "Remove variables whose corrcoef(V, F)<" << set.mask_th << std::endl;
        else
            std::cout << "**" << std::endl;
        std::vector<int> passed;
        screen_bma_voxels(passed, samples, set.mask_type, set.mask_th);
        for (int v : passed) {
            V.push_back(v + 1);
            labels[v] = -1;
        }
    }

    std::vector<int> rvList;
    bool rvFound = true, vNotEmpty = !V.empty(), underLimit = true;
    std::vector<char> fv(S), cand(S);
    const int activityFloor = (int)(S * 0.2);
    // The candidates' columns in the scan layout, packed once: every later
    // V is a subset of this one and the matrix is not changed.
    BitColumns columns;
    columns.build(samples, V);

    for (int r = 1; rvFound && vNotEmpty && underLimit; ++r) {
        std::cout << "Clustering round= " << r << std::endl;
        std::cout << "V set size= " << V.size() << std::endl;
        int id = -1;
        std::vector<int> C;

        // W: the RVs so far, the candidate slot (node r-1), the fv (node r).
        std::vector<int> wNodes = rvList;
        wNodes.push_back(V[0]);
        wNodes.push_back(0);
        Samples W;
        subset_node(W, samples, wNodes);
        Dag oldDag;
        oldDag.setSize(r + 1);
        for (int j = 0; j < r - 1; ++j) oldDag.set(j, r, 1);
        Dag newDag;
        copy_dag(newDag, oldDag);
        newDag.set(r - 1, r, 1);
        std::vector<int> ns;
        W.getNs(ns);
        BN oldBn, newBn;
        oldBn.setSize(r + 1, ns);
        oldBn.setDag(oldDag);
        newBn.setSize(r + 1, ns);
        newBn.setDag(newDag);
        std::cout << "**********" << std::endl;

        // Baseline: K2 score of the fv given the RVs found so far.
        oldBn.getSuffStatNode(W, r);
        const double L = oldBn.K2ScoreNode(r, 1);
        std::cout << "K2 Score (before add new RV) = " << L << std::endl;

        samples.getOneNode(fv.data(), 0);
        std::cout << "Searching r_n" << std::endl;
        double bestGain = 0.0;
        double bestK2 = -99999999999.0;
        const int fvNorm = vector_norm(fv.data(), (int)S);

        // The gains of all candidates, computed in parallel, come back in V
        // order; the positive ones are replayed here in turn, with the
        // progress lines at their indices, so the trace is that of the
        // sequential scan.
        //   gain = K2(fv | RVs, candidate) - K2(fv | RVs)
        ParentScan scan(samples, rvList, 0, V, ns, &columns);
        std::vector<ParentScanRecord> records;
        scan.run(L, records);
        size_t progressed = 0;  // progress lines are due at f = 0, 4000, 8000, ...
        auto progressUpTo = [&](size_t f) {
            for (; progressed <= f && progressed < V.size(); progressed += 4000)
                std::printf("%7.4f\n", (float)progressed / (float)V.size());
        };
        for (const ParentScanRecord& rec : records) {
            const size_t f = (size_t)rec.position;
            progressUpTo(f);
            const int v = V[f];
            if (rec.fvCountSkipped) {
                // the network's count reports the skipped cases
                samples.getOneNode(cand.data(), v);
                W.setOneNode(cand.data(), r - 1);
                newBn.getSuffStatNode(W, r);
            }
            if (!rec.positive) continue;
            const double K = rec.score;
            const double gain = rec.gain;
            C.push_back(v);
            // hamming_threshold(fv, candidate, S, t) is fvDistance > t
            if (gain > bestGain) {
                if (rec.norm <= activityFloor) continue;
                if (r == 1 && rec.fvDistance > fvNorm) continue;
                id = v;
                samples.getOneNode(cand.data(), v);
                const double k2 = candidateOwnK2(rec, samples, v, W, newBn, r - 1, cand);
                const double c = corrcoef(fv.data(), cand.data(), (int)S);
                std::cout << "Id=" << id << " Diff=" << gain << " K2=" << k2
                          << " corrcoef=" << c << std::endl;
                print_states_line(cand);
                bestGain = gain;
                bestK2 = k2;
            } else if (gain == bestGain && K > bestK2) {
                if (rec.norm <= activityFloor) continue;
                if (r == 1 && rec.fvDistance > (int)(S * 0.5)) continue;
                const double k2 = candidateOwnK2(rec, samples, v, W, newBn, r - 1, cand);
                if (k2 > bestK2) {
                    id = v;
                    std::cout << "Id=" << id << " Diff=" << bestGain << " K2=" << k2
                              << std::endl;
                    bestK2 = k2;
                }
            }
        }
        progressUpTo(V.size());
        std::cout << std::endl;
        std::cout << "RV Id= " << id << ", K2 Diff= " << bestGain << ", K2= " << bestK2
                  << std::endl;

        if (id == -1) {
            rvFound = false;
        } else {
            rvList.push_back(id);
            std::vector<int> one{id}, scratch;
            set_minus(scratch, V, one);
            set_copy(V, scratch);
            set_minus(scratch, C, one);
            set_copy(C, scratch);
            std::cout << "Clustering with centroid " << id << std::endl;
            std::cout << "C set size= " << C.size() << std::endl;

            std::vector<int> region;
            if (code == 1) {
                clustering_bc(region, C, id, samples, (char)(set.nc - '0'), set.eTh,
                              set.max_iter, set.optimization_method, flag);
            } else if (code == 2) {
                std::cout << "beta=" << set.beta << " eTh=" << set.eTh << std::endl;
                clustering_bc_mrf(region, C, id, samples, (char)(set.nc - '0'), set.eTh,
                                  set.max_iter, set.beta, set.optimization_method, flag);
            } else {
                std::cout << "Threshold= " << set.bt_threshold << std::endl;
                clustering_bt(region, C, id, samples, set.bt_threshold);
            }
            std::cout << "From " << C.size() << " voxels" << std::endl;
            std::cout << region.size() << " voxels are in same cluster as " << id << std::endl;
            labels[id - 1] = r;
            for (int x : region) labels[x - 1] = r;
            set_minus2(scratch, V, region);
            set_copy(V, scratch);
        }

        std::cout << "R Id" << std::endl;
        for (int rv : rvList) std::cout << rv << ' ';
        std::cout << std::endl;
        std::cout << "__________________________________" << std::endl;

        vNotEmpty = !V.empty();
        underLimit = !(r > set.max_roi);
        if (!rvFound) std::cout << "End: A is empty" << std::endl;
    }

    if (!vNotEmpty) std::cout << "End: V is empty" << std::endl;
    print_report(samples, rvList);
}
