// zelta_bench: timings of the whole-brain workloads, run in a study
// directory (one holding "zelta.prj.filelist"). Written against library
// calls that the code before the speed-ups has too, so that
// scripts/bench.sh can build this same program in both trees and compare.
//
//   zelta_bench load REPORT       load the study (its trace on stdout)
//   zelta_bench rv-round REPORT   load the study, build the candidate set,
//                                 time round 1 of the representative voxel
//                                 search (the whole trace on stdout)
//   zelta_bench lbp REPORT        belief propagation on a synthetic
//                                 whole-brain-sized field (trace on stdout)
//   zelta_bench permute REPORT    load the study, build the candidate set,
//                                 time the round-1 permutation null
//                                 distribution (ZELTA_BENCH_PERMUTATIONS
//                                 permutations, default 10000)
//   zelta_bench permute-dense REPORT
//                                 the same on a synthetic study of 300,000
//                                 voxels and 73 subjects, every voxel active
//                                 enough to be scanned in every permutation
//                                 (only in trees that have the permutation
//                                 tests)
//   zelta_bench machine REPORT    what the machine itself gives N threads
//                                 (N = ZELTA_BENCH_THREADS, else every
//                                 core) over one: the speed-up of
//                                 divisions alone (independent chains: the
//                                 divider's throughput, which bounds the
//                                 sweeps of belief propagation), and of
//                                 copying memory (the bound of any phase
//                                 that streams data), in plain threads of
//                                 its own
//   zelta_bench stamp REPORT TRACE
//                                 copy a bml trace from stdin to TRACE and
//                                 time its rounds by the arrival of the
//                                 "ROI searching round = " lines
//
// The environment variable ZELTA_BENCH_THREADS, when set, is passed to
// set_thread_count (the code before the speed-ups ignores it).
//
// REPORT receives "key value" lines: seconds, peak resident memory in KB
// (getrusage), and the results that both trees must agree on.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysisSettings.h"
#include "dbnSamples.h"
#include "dbnThreads.h"
#include "lbpInference.h"
#include "neighborhood.h"
#include "rvSearch.h"
// The code before the fast scan has no packed columns; the same benchmark
// builds against both.
#if __has_include("dbnBitColumns.h")
#include "dbnBitColumns.h"
#define ZELTA_BENCH_PACKED_COLUMNS 1
#else
#define ZELTA_BENCH_PACKED_COLUMNS 0
#endif
// Belief propagation on a graph built once (and its sweeps timed alone).
#if __has_include("lbpGraph.h")
#include "lbpGraph.h"
#define ZELTA_BENCH_LBP_GRAPH 1
#else
#define ZELTA_BENCH_LBP_GRAPH 0
#endif
#if __has_include("permutation.h")
#include "permutation.h"
#define ZELTA_BENCH_PERMUTATION 1
#else
#define ZELTA_BENCH_PERMUTATION 0
#endif

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long peak_rss_kb() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

class Report {
public:
    explicit Report(const char* path) : out_(path, std::ios::trunc) {}
    bool ok() const { return static_cast<bool>(out_); }
    template <typename T>
    void put(const std::string& key, const T& value) {
        out_ << key << ' ' << value << '\n';
        out_.flush();
    }
    void seconds(const std::string& key, double s) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.3f", s);
        put(key, buf);
    }

private:
    std::ofstream out_;
};

int bench_load(Report& report) {
    Samples s;
    const auto start = Clock::now();
    s.readFilelistNifti("zelta.prj.filelist");
    std::fflush(stdout);
    report.seconds("load_seconds", seconds_since(start));
    report.put("cases", s.nCases);
    report.put("nodes", s.nNodes);
    report.put("peak_rss_kb", peak_rss_kb());
    return 0;
}

// The round-1 candidate set of the loaded study, with the label field it
// starts (bml's first steps), reported as "candidates".
void round_one_candidates(Samples& s, Report& report, std::vector<int>& labels,
                          std::vector<int>& V) {
    std::vector<int> xyz;
    s.getXYZSiz(xyz);
    const long nVoxels = static_cast<long>(xyz[0]) * xyz[1] * xyz[2];
    labels.assign(static_cast<size_t>(nVoxels), -9);
    std::vector<double> probs(static_cast<size_t>(nVoxels), -1.0);
    AnalysisSettings settings;
    readAnalysisSettings(settings);
    buildCandidateSet(s, settings, V, labels, probs);
    report.put("candidates", V.size());
}

int bench_rv_round(Report& report) {
    Samples s;
    auto start = Clock::now();
    s.readFilelistNifti("zelta.prj.filelist");
    std::fflush(stdout);
    report.seconds("load_seconds", seconds_since(start));

    std::vector<int> labels, V;
    round_one_candidates(s, report, labels, V);

    std::vector<int> F, A;
#if ZELTA_BENCH_PACKED_COLUMNS
    // As bml runs its rounds: the candidate columns packed once per search
    // (timed apart), then each round scans them.
    start = Clock::now();
    BitColumns columns;
    packCandidateColumns(columns, s, V);
    report.seconds("pack_seconds", seconds_since(start));
    start = Clock::now();
    const RvSearchResult rv = searchRepresentativeVoxel(s, F, 1, V, A, columns);
#else
    start = Clock::now();
    const RvSearchResult rv = searchRepresentativeVoxel(s, F, 1, V, A);
#endif
    std::cout.flush();
    std::fflush(stdout);
    report.seconds("rv_round_seconds", seconds_since(start));
    char buf[64];
    report.put("rv_id", rv.id);
    std::snprintf(buf, sizeof buf, "%.17g", rv.gain);
    report.put("rv_gain", buf);
    std::snprintf(buf, sizeof buf, "%.17g", rv.k2);
    report.put("rv_k2", buf);
    report.put("positive_gain_candidates", A.size());
    report.put("peak_rss_kb", peak_rss_kb());
    return 0;
}

// The value of the environment variable `name` when it is a positive
// number, else `fallback`.
long env_count(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && std::atol(v) > 0 ? std::atol(v) : fallback;
}

// A segmentation round of whole-brain size: 400,000 candidate voxels of a
// 91 x 109 x 91 lattice around the lattice centre, K = 3, five iterations.
// ZELTA_BENCH_LBP_NODES and ZELTA_BENCH_LBP_K change the number of
// candidates and of clusters (a round-1 segmentation of a 200-subject
// whole-brain study has about 114,000 and K = 2 or 3), ZELTA_BENCH_LBP_RUNS
// the number of timed runs on the prepared graph (3).
int bench_lbp(Report& report) {
    const std::vector<int> xyz = {91, 109, 91};
    const int nVoxels = xyz[0] * xyz[1] * xyz[2];
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> u(0.05, 1.0);
    const int R = nVoxels / 2 + 1;
    const size_t candidates = static_cast<size_t>(env_count("ZELTA_BENCH_LBP_NODES", 400000));
    std::vector<int> C;
    for (int id = 1; id <= nVoxels && C.size() < candidates; ++id)
        if (id != R && (id % 9) < 4) C.push_back(id);
    std::vector<std::vector<int>> nbhd;
    create_nbhd_system_kclustering(nbhd, R, C, xyz);
    const int K = static_cast<int>(env_count("ZELTA_BENCH_LBP_K", 3));
    std::vector<double> E((C.size() + 1) * K);
    for (double& e : E) e = u(gen);
    std::vector<double> T = {1.0, 0.3, 0.2, 0.3, 1.0, 0.4, 0.2, 0.4, 1.0};
    if (K != 3) {
        T.assign(static_cast<size_t>(K) * K, 0.0);
        for (int a = 0; a < K; ++a)
            for (int b = 0; b < K; ++b) T[a + b * K] = a == b ? 1.0 : 0.5 / (1 + (a > b ? a - b : b - a));
    }
    std::vector<double> out;
    const auto start = Clock::now();
    lbp_inference(out, R, C, E, T, nbhd, xyz, 5);
    report.seconds("lbp_seconds", seconds_since(start));
    double checksum = 0.0;
    for (size_t i = 0; i < out.size(); i += 97) checksum += out[i];
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", checksum);
    report.put("lbp_nodes", C.size() + 1);
    report.put("lbp_checksum", buf);
#if ZELTA_BENCH_LBP_GRAPH
    // The sweeps and beliefs alone, on a graph and message arrays built
    // once (as a segmentation runs them): the least of three runs, beside
    // the time of as many divisions as they make (K per message and per
    // belief) in independent chains, the bound no order-keeping update
    // can beat on this machine's threads.
    const LbpGraph graph = build_lbp_graph(R, C, nbhd, xyz);
    LbpMessages messages;
    std::vector<double> times;
    for (long run = 0; run < env_count("ZELTA_BENCH_LBP_RUNS", 3); ++run) {
        std::vector<double> again;
        const auto t0 = Clock::now();
        lbp_inference(again, graph, E, T, 5, messages);
        times.push_back(seconds_since(t0));
        if (again != out) report.put("lbp_graph_mismatch", 1);
    }
    std::sort(times.begin(), times.end());
    report.seconds("lbp_sweeps_seconds", times.front());
    report.seconds("lbp_sweeps_min_ms", 1e3 * times.front());
    report.seconds("lbp_sweeps_median_ms", 1e3 * times[times.size() / 2]);
    report.put("lbp_slots", graph.slots);
    const long divisions = (graph.slots * 5 + graph.nodes) * K;
    const int workers = thread_count();
    std::vector<double> sink(static_cast<size_t>(workers), 0.0);
    const auto d0 = Clock::now();
    parallel_for(workers, [&](long first, long last, int) {
        for (long w = first; w < last; ++w) {
            double x[8] = {1.5, 1.25, 1.125, 1.0625, 1.75, 1.375, 1.875, 1.625};
            const double y = 1.0000001;
            for (long i = 0; i < divisions / workers / 8; ++i)
                for (double& v : x) v = v / y;
            for (double v : x) sink[static_cast<size_t>(w)] += v;
        }
    });
    report.seconds("lbp_division_bound_seconds", seconds_since(d0));
    if (sink[0] == 0.0) report.put("never", 0);
#endif
    report.put("threads", thread_count());
    report.put("peak_rss_kb", peak_rss_kb());
    return 0;
}

#if ZELTA_BENCH_PERMUTATION
long bench_permutations() {
    const char* n = std::getenv("ZELTA_BENCH_PERMUTATIONS");
    return n && std::atol(n) > 0 ? std::atol(n) : 10000;
}

// The round-1 null distribution of `s` over the candidates of `labels`
// (rounds of a search without RVs: round 1 alone).
int time_round_one_null(Report& report, Samples& s, const std::vector<int>& labels) {
    const long n = bench_permutations();
    std::vector<RoundSignificance> rounds;
    const auto start = Clock::now();
    permutationTest(s, {}, labels, n, 1, rounds);
    report.seconds("permute_seconds", seconds_since(start));
    report.put("permutations", n);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", rounds.front().gain);
    report.put("round1_gain", buf);
    std::snprintf(buf, sizeof buf, "%.17g", nullQuantile(rounds.front().nullMaxima, 95));
    report.put("null_95th_percentile", buf);
    report.put("threads", thread_count());
    report.put("peak_rss_kb", peak_rss_kb());
    return 0;
}

int bench_permute(Report& report) {
    Samples s;
    s.readFilelistNifti("zelta.prj.filelist");
    std::fflush(stdout);
    std::vector<int> labels, V;
    round_one_candidates(s, report, labels, V);
    return time_round_one_null(report, s, labels);
}

// 300,000 voxels (a 100 x 100 x 30 lattice) and 73 subjects, each voxel
// lesioned with chance 0.3, fv with chance 0.5: every candidate passes the
// activity guard, so every permutation scans all of them.
int bench_permute_dense(Report& report) {
    const std::vector<int> xyz = {100, 100, 30};
    const long nVoxels = 300000, S = 73;
    Samples s(nVoxels + 1, S);
    s.setXYZSiz(xyz);
    std::mt19937 gen(7);
    for (long i = 0; i < S; ++i)
        for (long v = 0; v <= nVoxels; ++v)
            s.setPoint(gen() < (v == nVoxels ? 0.5 : 0.3) * 4294967296.0 ? '1' : '0', v, i);
    std::vector<int> labels(static_cast<size_t>(nVoxels), -1);
    report.put("candidates", nVoxels);
    return time_round_one_null(report, s, labels);
}
#endif

int bench_stamp(Report& report, const char* tracePath) {
    std::ofstream trace(tracePath, std::ios::trunc | std::ios::binary);
    if (!trace) {
        std::fprintf(stderr, "zelta_bench: cannot write %s\n", tracePath);
        return 1;
    }
    const auto start = Clock::now();
    const std::string roundLine = "ROI searching round = ";
    std::vector<double> roundStart;
    double end = -1.0;
    std::string line;
    while (std::getline(std::cin, line)) {
        const double now = seconds_since(start);
        trace << line;
        if (!std::cin.eof()) trace << '\n';
        if (line.rfind(roundLine, 0) == 0) roundStart.push_back(now);
        else if (!roundStart.empty() && end < 0 && line.rfind("End: ", 0) == 0) end = now;
    }
    const double total = seconds_since(start);
    if (end < 0) end = total;
    report.put("rounds", roundStart.size());
    if (!roundStart.empty()) report.seconds("to_first_round_seconds", roundStart[0]);
    double sum = 0.0;
    for (size_t r = 0; r < roundStart.size(); ++r) {
        const double stop = r + 1 < roundStart.size() ? roundStart[r + 1] : end;
        report.seconds("round_" + std::to_string(r + 1) + "_seconds", stop - roundStart[r]);
        sum += stop - roundStart[r];
    }
    if (!roundStart.empty()) report.seconds("mean_round_seconds", sum / roundStart.size());
    report.seconds("trace_seconds", total);
    return 0;
}

// Seconds for `threads` threads each running work(t) once, side by side.
template <class Work>
double side_by_side_seconds(int threads, Work work) {
    const auto start = Clock::now();
    std::vector<std::thread> running;
    for (int t = 1; t < threads; ++t) running.emplace_back([&work, t] { work(t); });
    work(0);
    for (std::thread& r : running) r.join();
    return seconds_since(start);
}

int bench_machine(Report& report) {
    const char* asked = std::getenv("ZELTA_BENCH_THREADS");
    int n = asked ? std::atoi(asked) : 0;
    if (n <= 0) n = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    // arithmetic: the same divisions on every thread, in eight independent
    // chains (as many as the divider takes at once: its throughput, as in
    // the sweeps of belief propagation, not its latency)
    constexpr long kSteps = 20000000;
    std::vector<double> sink(static_cast<size_t>(n));
    const auto chain = [&](int t) {
        double a[8];
        for (int k = 0; k < 8; ++k) a[k] = 1.0 + t + k;
        for (long i = 0; i < kSteps; ++i)
            for (int k = 0; k < 8; ++k) a[k] = 1.0 / (a[k] + 1e-9);
        double sum = 0.0;
        for (int k = 0; k < 8; ++k) sum += a[k];
        sink[static_cast<size_t>(t)] = sum;
    };
    double one = 1e300, all = 1e300;
    for (int rep = 0; rep < 3; ++rep) {
        one = std::min(one, side_by_side_seconds(1, chain));
        all = std::min(all, side_by_side_seconds(n, chain));
    }
    report.put("threads", n);
    report.seconds("compute_one_thread_seconds", one);
    report.seconds("compute_all_threads_seconds", all);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", n * one / all);
    report.put("compute_speedup", buf);
    // memory: 512 MB copied, shared out among the threads
    constexpr size_t kBytes = size_t{512} << 20;
    std::vector<char> from(kBytes, 1), to(kBytes, 0);
    double copyOne = 1e300, copyAll = 1e300;
    for (int rep = 0; rep < 3; ++rep) {
        copyOne = std::min(copyOne, side_by_side_seconds(1, [&](int) { std::memcpy(to.data(), from.data(), kBytes); }));
        copyAll = std::min(copyAll, side_by_side_seconds(n, [&](int t) {
            const size_t a = kBytes * static_cast<size_t>(t) / static_cast<size_t>(n);
            const size_t b = kBytes * static_cast<size_t>(t + 1) / static_cast<size_t>(n);
            std::memcpy(to.data() + a, from.data() + a, b - a);
        }));
    }
    std::snprintf(buf, sizeof buf, "%.1f", 2.0 * kBytes / copyOne / 1e9);
    report.put("copy_one_thread_gb_per_second", buf);
    std::snprintf(buf, sizeof buf, "%.1f", 2.0 * kBytes / copyAll / 1e9);
    report.put("copy_all_threads_gb_per_second", buf);
    std::snprintf(buf, sizeof buf, "%.1f", copyOne / copyAll);
    report.put("copy_speedup", buf);
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: zelta_bench load REPORT | rv-round REPORT | lbp REPORT | permute REPORT | "
                 "permute-dense REPORT | machine REPORT | stamp REPORT TRACE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string mode = argv[1];
    if (const char* threads = std::getenv("ZELTA_BENCH_THREADS")) set_thread_count(std::atoi(threads));
    Report report(argv[2]);
    if (!report.ok()) {
        std::fprintf(stderr, "zelta_bench: cannot write %s\n", argv[2]);
        return 1;
    }
    if (mode == "load") return bench_load(report);
    if (mode == "rv-round") return bench_rv_round(report);
    if (mode == "lbp") return bench_lbp(report);
#if ZELTA_BENCH_PERMUTATION
    if (mode == "permute") return bench_permute(report);
    if (mode == "permute-dense") return bench_permute_dense(report);
#endif
    if (mode == "machine") return bench_machine(report);
    if (mode == "stamp" && argc >= 4) return bench_stamp(report, argv[3]);
    return usage();
}
