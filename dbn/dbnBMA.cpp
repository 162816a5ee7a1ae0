// The BMA search driver: its settings file, the BMA layout of a study, and
// the rounds that pick a representative voxel (RV) by the K2 gain of the
// function variable and grow its region by one of the clustering methods.
#include "dbnBMA.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dbnBitColumns.h"
#include "dbnDag.h"
#include "dbnExtra.h"
#include "dbnParentScan.h"
#include "parentScanReplay.h"
#include "parentScanRound.h"
#include "dbnSamples.h"
#include "settingsPairs.h"
#include "statesLine.h"
#include "trace.h"

namespace {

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
    subset_node(view, samples, order, samples.layout);
    view.setXYZSiz({(int)(nNodes - 1), 1, 1});
    view.pre_threshold(selected, type, th);
}

void print_settings_echo(int code, const BmaSettings& s) {
    if (code == 1) {
        trace() << "NC= " << s.nc << " optimization_method=" << s.optimization_method
                << " max_iter" << s.max_iter << std::endl;
    } else if (code == 2) {
        trace() << "NC= " << s.nc << " beta=" << s.beta
                << " optimization_method=" << s.optimization_method << " max_iter"
                << s.max_iter << std::endl;
    } else {
        trace() << "BT threshold= " << s.bt_threshold << std::endl;
    }
}

// Final report: every RV with its states, then the function variable.
void print_report(Samples& samples, const std::vector<int>& rvList) {
    long nNodes, nCases;
    samples.getSize(nNodes, nCases);
    std::vector<char> states(nCases);
    for (size_t i = 0; i < rvList.size(); ++i) {
        samples.getOneNode(states.data(), rvList[i]);
        trace() << "RV" << i << std::endl;
        traceStatesLine(states.data(), nCases);
    }
    samples.getOneNode(states.data(), 0);
    trace() << "function variable" << std::endl;
    traceStatesLine(states.data(), nCases);
}

// The opening lines: the method and the verbose mode.
void print_method_and_verbose(const char* method, int verbose) {
    trace() << "method= " << (method ? method : "") << std::endl;
    if (verbose == 1)
        trace_printf("verbose=%d, generate temporary results\n", verbose);
    else
        trace_printf("verbose=%d, don't generate temporary results\n", verbose);
}

// "bma.configure" read and echoed; a number of clusters that is not a digit
// 1..9 ends the program.
BmaSettings read_and_echo_settings(int code) {
    BmaSettings set;
    std::string error;
    if (!read_bma_settings(set, "bma.configure", error)) {
        if (!error.empty()) {
            trace().flush();
            messages() << "Error: " << error << std::endl;
            std::exit(1);
        }
        trace() << "No BMA configuration file, use default value" << std::endl;
    }
    print_settings_echo(code, set);
    if (set.nc < '1' || set.nc > '9') {
        trace() << "Error: nc MUST be a digit from 1 to 9" << std::endl;
        std::exit(1);
    }
    return set;
}

// Candidate set V (node ids, ascending): every voxel, or those passing the
// screen of the settings; each candidate's label becomes -1.
void select_candidates(std::vector<int>& V, std::vector<int>& labels, Samples& samples, const BmaSettings& set) {
    const long nNodes = samples.nNodes;
    V.clear();
    if (set.mask_type == -1) {
        trace() << "Don't use mask" << std::endl;
        for (long k = 1; k < nNodes; ++k) {
            V.push_back((int)k);
            labels[k - 1] = -1;
        }
        return;
    }
    trace() << "Use mask" << std::endl;
    if (set.mask_type == 0)
        trace() << "Remove all zero entries" << std::endl;
    else if (set.mask_type == 1)
        trace() << "Remove variables whose corrcoef(V, F)<" << set.mask_th << std::endl;
    else
        trace() << "**" << std::endl;
    std::vector<int> passed;
    screen_bma_voxels(passed, samples, set.mask_type, set.mask_th);
    for (int v : passed) {
        V.push_back(v + 1);
        labels[v] = -1;
    }
}

// The round's representative voxel: the candidate of V whose column, as
// one more parent of the fv (node 0), raises the fv's K2 score the most,
//   gain = K2(fv | RVs, candidate) - K2(fv | RVs),
// under the guards of the search and its tie rule (a tie is tried only
// when the candidate's K2(fv | RVs, c) exceeds the best own K2). The gains
// come from the parallel scan and are replayed in V order, with progress
// lines due at f = 0, 4000, 8000, ..., so the trace is that of the
// sequential scan. C: emptied, then every candidate with a positive gain.
// Returns the RV's node, or -1.
int search_round_rv(Samples& samples, const std::vector<int>& rvList, int r, const std::vector<int>& V,
                    const BitColumns& columns, std::vector<int>& C) {
    const long S = samples.nCases;
    ParentScanRound round(samples, rvList, V[0], 0);
    trace() << "**********" << std::endl;
    round.scoreBaseline();
    trace() << "K2 Score (before add new RV) = " << round.baseline << std::endl;

    std::vector<char> fv(S);
    samples.getOneNode(fv.data(), 0);
    trace() << "Searching r_n" << std::endl;

    ParentScan scan(samples, rvList, 0, V, round.ns, &columns);
    std::vector<ParentScanRecord> records;
    scan.run(round.baseline, records);

    size_t progressed = 0;
    auto progressUpTo = [&](size_t f) {
        for (; progressed <= f && progressed < V.size(); progressed += 4000)
            trace_printf("%7.4f\n", (float)progressed / (float)V.size());
    };
    ParentScanTrace events;
    events.reached = [&](long position) { progressUpTo((size_t)position); };
    events.newBest = [&](long position, double gain, double k2, const char* column) {
        const double c = corrcoef(fv.data(), column, (int)S);
        trace() << "Id=" << V[position] << " Diff=" << gain << " K2=" << k2 << " corrcoef=" << c << std::endl;
        traceStatesLine(column, S);
    };
    events.tieWon = [&](long position, double gain, double k2) {
        trace() << "Id=" << V[position] << " Diff=" << gain << " K2=" << k2 << std::endl;
    };
    std::vector<long> positives;
    const ParentScanChoice best =
        replayParentScan(records, RvGuards(r, (int)S, vector_norm(fv.data(), (int)S)), TieRule::FvScoreAboveBestK2,
                         round, samples, V, events, positives);
    progressUpTo(V.size());

    C.clear();
    for (long p : positives) C.push_back(V[p]);
    const int id = best.position < 0 ? -1 : V[best.position];
    trace() << std::endl;
    trace() << "RV Id= " << id << ", K2 Diff= " << best.gain << ", K2= " << best.k2 << std::endl;
    return id;
}

// The region of the round's RV `id`, grown from its positive candidates C
// (without the RV) by the method's clustering; the RV and the region get
// label r and leave V.
void grow_region(Samples& samples, const BmaSettings& set, int code, int flag, int id, int r,
                 std::vector<int>& V, std::vector<int>& C, std::vector<int>& labels) {
    std::vector<int> one{id}, scratch;
    set_minus(scratch, V, one);
    set_copy(V, scratch);
    set_minus(scratch, C, one);
    set_copy(C, scratch);
    trace() << "Clustering with centroid " << id << std::endl;
    trace() << "C set size= " << C.size() << std::endl;

    std::vector<int> region;
    if (code == 1) {
        clustering_bc(region, C, id, samples, (char)(set.nc - '0'), set.eTh, set.max_iter,
                      set.optimization_method, flag);
    } else if (code == 2) {
        trace() << "beta=" << set.beta << " eTh=" << set.eTh << std::endl;
        clustering_bc_mrf(region, C, id, samples, (char)(set.nc - '0'), set.eTh, set.max_iter, set.beta,
                          set.optimization_method, flag);
    } else {
        trace() << "Threshold= " << set.bt_threshold << std::endl;
        clustering_bt(region, C, id, samples, set.bt_threshold);
    }
    trace() << "From " << C.size() << " voxels" << std::endl;
    trace() << region.size() << " voxels are in same cluster as " << id << std::endl;
    labels[id - 1] = r;
    for (int x : region) labels[x - 1] = r;
    set_minus2(scratch, V, region);
    set_copy(V, scratch);
}

// The end of a round: the RVs so far.
void print_round_end(const std::vector<int>& rvList) {
    trace() << "R Id" << std::endl;
    for (int rv : rvList) trace() << rv << ' ';
    trace() << std::endl;
    trace() << "__________________________________" << std::endl;
}

}  // namespace

bool read_bma_settings(BmaSettings& s, const char* path, std::string& error) {
    s = BmaSettings{};
    error.clear();
    std::ifstream in(path);
    if (!in.is_open()) return false;
    const std::vector<SettingPair> pairs = read_setting_pairs(in);
    SettingFields fields(path, pairs);
    fields.read(s.mask_type).read(s.mask_th).read(s.bt_threshold).read(s.nc).read(s.eTh)
        .read(s.max_iter).read(s.beta).read(s.optimization_method).read(s.max_roi);
    error = fields.error();
    return error.empty();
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
    subset_node(dst, study, order, study.layout);
    std::vector<int> xyz;
    study.getXYZSiz(xyz);
    dst.setXYZSiz(xyz);
    dst.setNs(std::vector<int>(nNodes, 2));
    dst.setNatureNodeOrder();
}

// The search: rounds that each pick an RV and grow its region, until no
// candidate qualifies, V is empty, or max_roi + 1 rounds have run.
void bma(Samples& samples, std::vector<int>& labels, const char* method, int verbose) {
    const long nNodes = samples.nNodes;
    labels.assign(nNodes > 1 ? (size_t)(nNodes - 1) : 0, -9);
    const int code = bma_method_code(method);
    print_method_and_verbose(method, verbose);
    const int flag = verbose == 1 ? 1 : 0;
    const BmaSettings set = read_and_echo_settings(code);

    std::vector<int> V;
    select_candidates(V, labels, samples, set);
    // The candidates' columns in the scan layout, packed once: every later
    // V is a subset of this one and the matrix is not changed.
    BitColumns columns;
    columns.build(samples, V);

    std::vector<int> rvList;
    bool rvFound = true, vNotEmpty = !V.empty(), underLimit = true;
    for (int r = 1; rvFound && vNotEmpty && underLimit; ++r) {
        trace() << "Clustering round= " << r << std::endl;
        trace() << "V set size= " << V.size() << std::endl;
        std::vector<int> C;
        const int id = search_round_rv(samples, rvList, r, V, columns, C);
        if (id == -1) {
            rvFound = false;
        } else {
            rvList.push_back(id);
            grow_region(samples, set, code, flag, id, r, V, C, labels);
        }
        print_round_end(rvList);
        vNotEmpty = !V.empty();
        underLimit = !(r > set.max_roi);
        if (!rvFound) trace() << "End: A is empty" << std::endl;
    }

    if (!vNotEmpty) trace() << "End: V is empty" << std::endl;
    print_report(samples, rvList);
}
