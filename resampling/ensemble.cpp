#include "ensemble.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bml.h"
#include "dbnBN.h"
#include "dbnDag.h"
#include "dbnExtra.h"
#include "dbnSamples.h"
#include "dbnStudyList.h"
#include "dbnThreads.h"
#include "niftiWriter.h"
#include "orderedChildren.h"
#include "statesLine.h"

namespace {

namespace fs = std::filesystem;

const char* const kFileList = "zelta.prj.filelist";

// The temporary per-run label files written so far; removed at the end of
// the run, and by an exit handler when the program ends inside a run.
// Never destroyed, so that the exit handler can still read it.
std::vector<std::string>& pending_label_files() {
    static auto* files = new std::vector<std::string>;
    return *files;
}

void remove_pending_label_files() {
    for (const auto& f : pending_label_files()) std::remove(f.c_str());
    pending_label_files().clear();
}

void watch_label_file(const std::string& name) {
    static bool registered = false;
    if (!registered) {
        std::atexit(remove_pending_label_files);
        registered = true;
    }
    pending_label_files().push_back(name);
}

std::string label_file_name(int m) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "label%d.zelta", m);
    return buf;
}

void write_label_file(const std::string& name, const std::vector<int>& labels) {
    FILE* f = std::fopen(name.c_str(), "w");
    if (!f) return;
    for (int v : labels) std::fprintf(f, "%d ", v);
    std::fprintf(f, "\n");
    std::fclose(f);
}

bool read_label_file(const std::string& name, long nVoxels, std::vector<int>& labels) {
    labels.clear();
    std::ifstream in(name);
    int v;
    while (static_cast<long>(labels.size()) < nVoxels && in >> v) labels.push_back(v);
    return static_cast<long>(labels.size()) == nVoxels;
}

// The subjects of resample m: jackknife leaves subject m out; bootstrap
// draws S subjects with replacement (S draws of unif, in order).
std::vector<int> resample_subset(int method, int m, long S) {
    std::vector<int> subset;
    if (method == RESAMPLE_JACKKNIFE) {
        for (int i = 0; i < S; ++i)
            if (i != m) subset.push_back(i);
    } else if (method == RESAMPLE_BOOTSTRAP) {
        for (int i = 0; i < S; ++i) subset.push_back(unif(static_cast<int>(S)));
    } else {
        std::fprintf(stderr, "Unknown resampling method.\n");
    }
    return subset;
}

// One resample after the other in this process, each loading its subjects
// from the images.
void run_resamples_here(int method, int R, long S, const EnsembleProgress& progress,
                        std::vector<std::vector<int>>& runs) {
    Samples working;
    BN bn;
    std::vector<int> labels, rvs;
    std::vector<double> probs;
    for (int m = 0; m < R; ++m) {
        if (progress) progress(m, R);
        std::printf("resampling %d\n", m);
        std::vector<int> subset = resample_subset(method, m, S);
        std::printf("Read Dataset\n");
        std::fflush(stdout);
        working.readFilelistSubsetNifti(kFileList, subset);
        labels.clear();
        probs.clear();
        rvs.clear();
        bml(working, labels, probs, bn, rvs);
        std::fflush(stdout);
        const std::string name = label_file_name(m);
        watch_label_file(name);
        write_label_file(name, labels);
        runs.push_back(rvs);
        std::printf("*****************\n");
    }
}

// --- resamples in child processes ------------------------------------------
//
// With more than one thread, the study is loaded once and every resample
// runs in a forked child: it takes its subjects from the loaded study,
// prints the lines the subset loader would print, runs bml on one thread in
// a private directory (so that its "log.zelta" is its own), writes its
// label file and its RVs, and ends. This process prints the children's
// traces whole and in resample order. bml draws no random numbers, so the
// bootstrap subsets can all be drawn first, in resample order, from the
// same stream the one-process run draws them from.

// Bytes of available memory, 0 when unknown.
long available_memory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    long kb = 0;
    std::string unit;
    while (in >> key >> kb >> unit)
        if (key == "MemAvailable:") return kb * 1024;
    return 0;
}

// Children at a time: one per thread, as many as memory holds (each holds
// its resample's matrix and bml's working data, about twice the study).
int resample_process_count(int R, long S, long nodeCount) {
    long n = std::min<long>(thread_count(), R);
    const long perChild = 2 * std::max<long>(1, S) * std::max<long>(1, nodeCount);
    const long memory = available_memory();
    if (memory > 0) n = std::min<long>(n, std::max<long>(1, memory / perChild));
    return static_cast<int>(std::max<long>(1, n));
}

// True when the resamples can run in children: more than one thread and
// one resample, a known method, and the whole study loads without a word
// of complaint. Anything else runs the one-process path, which reports
// every problem exactly where and how it always has.
bool resamples_in_children(int method, int R, long S, long nodeCount, StudyList& list,
                           Samples& study) {
    if (thread_count() <= 1 || R <= 1) return false;
    if (method != RESAMPLE_JACKKNIFE && method != RESAMPLE_BOOTSTRAP) return false;
    std::string error;
    if (!read_study_list(kFileList, list, error)) return false;
    if (list.nSubjects != S || list.nNodes != nodeCount) return false;
    return load_study_quietly(list, study);
}

// The child's working directory: links to the files the ROI search reads
// from the study directory (its settings, the mask image, the
// neighbourhood file), so that the "log.zelta" bml writes is its own.
bool enter_private_directory(const std::string& scratch, const fs::path& studyDir) {
    const fs::path work = fs::path(scratch) / "work";
    std::error_code ec;
    fs::create_directory(work, ec);
    if (ec) return false;
    for (const char* input : {"zelta.configure", "mask.img", "nbhd_system.zelta"}) {
        const fs::path source = studyDir / input;
        if (!fs::exists(source, ec)) continue;
        fs::create_symlink(source, work / input, ec);
        if (ec) return false;
    }
    fs::current_path(work, ec);
    return !ec;
}

void write_rvs(const std::string& path, const std::vector<int>& rvs) {
    std::ofstream out(path, std::ios::trunc);
    out << rvs.size();
    for (int id : rvs) out << ' ' << id;
    out << '\n';
}

bool read_rvs(const std::string& path, std::vector<int>& rvs) {
    rvs.clear();
    std::ifstream in(path);
    size_t n = 0;
    if (!(in >> n)) return false;
    for (size_t i = 0; i < n; ++i) {
        int id;
        if (!(in >> id)) return false;
        rvs.push_back(id);
    }
    return true;
}

int run_resamples_in_children(int method, int R, long S, const StudyList& list, Samples& study,
                              const EnsembleProgress& progress,
                              std::vector<std::vector<int>>& runs) {
    std::vector<std::vector<int>> bootstrap;
    if (method == RESAMPLE_BOOTSTRAP)
        for (int m = 0; m < R; ++m) bootstrap.push_back(resample_subset(method, m, S));
    const fs::path studyDir = fs::absolute(fs::current_path());
    for (int m = 0; m < R; ++m) watch_label_file(label_file_name(m));

    OrderedChildren work;
    work.items = R;
    work.width = resample_process_count(R, S, list.nNodes);
    work.child = [&](int m, const std::string& scratch) {
        pending_label_files().clear();  // this process's copy; the parent removes them
        set_thread_count(1);
        std::printf("resampling %d\n", m);
        const std::vector<int> subset =
            method == RESAMPLE_BOOTSTRAP ? bootstrap[static_cast<size_t>(m)]
                                         : resample_subset(method, m, S);
        std::printf("Read Dataset\n");
        for (int position : subset) print_subset_progress(list.records[static_cast<size_t>(position)]);
        Samples working;
        subset_samp(working, study, subset);
        if (!enter_private_directory(scratch, studyDir)) {
            std::fflush(stdout);
            std::fprintf(stderr, "Error: cannot prepare a private directory in %s\n",
                         scratch.c_str());
            return 1;
        }
        std::vector<int> labels, rvs;
        std::vector<double> probs;
        BN bn;
        bml(working, labels, probs, bn, rvs);
        std::fflush(stdout);
        write_label_file((studyDir / label_file_name(m)).string(), labels);
        write_rvs(scratch + "/rvs", rvs);
        std::printf("*****************\n");
        return 0;
    };
    work.before = [&](int m) {
        if (progress) progress(m, R);
    };
    bool lost = false;
    work.after = [&](int, const std::string& scratch, bool ok) {
        // the log of the latest resample that wrote one
        const fs::path log = fs::path(scratch) / "work" / "log.zelta";
        std::error_code ec;
        if (fs::is_regular_file(log, ec)) {
            fs::rename(log, studyDir / "log.zelta", ec);
            if (ec) fs::copy_file(log, studyDir / "log.zelta", fs::copy_options::overwrite_existing, ec);
        }
        if (!ok) return;
        std::vector<int> rvs;
        if (!read_rvs(scratch + "/rvs", rvs)) lost = true;
        runs.push_back(rvs);
    };
    int failed = -1;
    int status = run_ordered_children(work, failed);
    if (status == 0 && lost) {
        std::fprintf(stderr, "Error: a resample process lost its results\n");
        status = 1;
    }
    return status;
}

// The whole study must load before the first resample replaces a file of
// the last run ("log.zelta" among them): a resample leaves subjects out, so
// a refused image could otherwise be met only after some resamples ran.
// A list or image the loaders refuse ends the program here, with the whole
// study's loader and its messages.
void check_study_loads() {
    StudyList list;
    std::string error;
    Samples probe;
    if (read_study_list(kFileList, list, error) && load_study_quietly(list, probe)) return;
    probe.readFilelistNifti(kFileList);  // ends the program on a refusal
}

// The first two entries of the file list: subject count and node count.
bool read_study_size(long& subjects, long& nodes) {
    std::ifstream in(kFileList);
    std::string label;
    return static_cast<bool>(in >> label >> subjects >> label >> nodes);
}

void write_model_summary(const std::vector<std::vector<int>>& models, int mode, int R) {
    FILE* f = std::fopen("model.el.zelta", "w");
    if (!f) return;
    std::fprintf(f, "model ensemble includes\n%d \ndifferent models\n", static_cast<int>(models.size()));
    std::fprintf(f, "model with highest frequency is model \n%d \nfreq=\n%f\n", models[mode][0],
                 static_cast<double>(models[mode].size()) / R);
    std::fprintf(f, "model freq=\n");
    std::vector<double> freqs;
    for (const auto& m : models) freqs.push_back(static_cast<double>(m.size()) / R);
    std::sort(freqs.begin(), freqs.end());
    for (double q : freqs) std::fprintf(f, "%f ", q);
    std::fprintf(f, "\n");
    std::fclose(f);
}

// Trains the network of the mode's RVs (parents) and the fv on the full
// study and writes it, with "log.el.zelta".
void write_final_network(Samples& study, const std::vector<int>& rvs, long nodeCount) {
    std::vector<int> nodes;
    for (int id : rvs) nodes.push_back(id - 1);
    nodes.push_back(static_cast<int>(nodeCount - 1));
    Samples W;
    subset_node(W, study, nodes);
    int K = static_cast<int>(rvs.size());
    Dag dag(K + 1);
    for (int k = 0; k < K; ++k) dag.set(k, K, 1);
    std::vector<int> ns;
    W.getNs(ns);
    BN bn;
    bn.setSize(K + 1, ns);
    bn.setDag(dag);
    bn.getSuffStat(W);
    bn.paramLearning(W);
    bn.toFileBNT("bn.el.zelta");
    bn.toFileXDSL("bn.el.xdsl");

    std::ofstream log("log.el.zelta", std::ios::trunc);
    log << "Variable_list\n";
    std::vector<char> column(static_cast<size_t>(W.nCases));
    for (int k = 0; k <= K; ++k) {
        if (k < K) log << nodes[k] << '\n';
        else log << "fv\n";
        W.getOneNode(column.data(), k);
        writeStatesLine(log, column.data(), W.nCases);
    }
    log << "R-SET\n" << K << ' ';
    for (int k = 0; k < K; ++k) log << nodes[k] << ' ';
    log << '\n';
}

}  // namespace

int resample_method_code(const std::string& name) {
    if (name == "jackknife") return RESAMPLE_JACKKNIFE;
    if (name == "bootstrap") return RESAMPLE_BOOTSTRAP;
    return RESAMPLE_UNKNOWN;
}

std::vector<std::vector<int>> group_models(const std::vector<std::vector<int>>& runs) {
    std::vector<std::vector<int>> keys;
    for (const auto& r : runs) {
        std::vector<int> k = r;
        std::sort(k.begin(), k.end());
        keys.push_back(k);
    }
    std::vector<std::vector<int>> models;
    std::vector<bool> assigned(runs.size(), false);
    for (size_t i = 0; i < runs.size(); ++i) {
        if (assigned[i]) continue;
        std::vector<int> members;
        for (size_t j = i; j < runs.size(); ++j) {
            if (!assigned[j] && keys[j] == keys[i]) {
                assigned[j] = true;
                members.push_back(static_cast<int>(j));
            }
        }
        models.push_back(members);
    }
    return models;
}

int mode_model(const std::vector<std::vector<int>>& models) {
    int best = 0;
    for (size_t i = 1; i < models.size(); ++i)
        if (models[i].size() > models[best].size()) best = static_cast<int>(i);
    return best;
}

VoteTable::VoteTable(int regions, long voxels)
    : nRegions(regions), nVoxels(voxels),
      counts(static_cast<size_t>(voxels) * static_cast<size_t>(regions + 1), 0) {}

void VoteTable::add(const std::vector<int>& labels) {
    const size_t width = static_cast<size_t>(nRegions) + 1;
    for (long v = 0; v < nVoxels && v < static_cast<long>(labels.size()); ++v) {
        int k = labels[v] >= 1 ? labels[v] : 0;
        if (k > nRegions) k = 0;  // cannot happen within one model
        ++counts[static_cast<size_t>(v) * width + static_cast<size_t>(k)];
    }
    ++nRuns;
}

void VoteTable::consensus(std::vector<int>& labels, std::vector<float>& percent) const {
    labels.assign(static_cast<size_t>(nVoxels), 0);
    percent.assign(static_cast<size_t>(nVoxels), 0.0f);
    const size_t width = static_cast<size_t>(nRegions) + 1;
    for (long v = 0; v < nVoxels; ++v) {
        const int* c = &counts[static_cast<size_t>(v) * width];
        int best = 0;
        for (int k = 1; k <= nRegions; ++k)
            if (c[k] > c[best]) best = k;
        labels[v] = best;
        if (best != 0) percent[v] = static_cast<float>(static_cast<int>(100.0 / nRuns * c[best]));
    }
}

int run_ensemble(int method, int size, const EnsembleProgress& progress, std::string& error) {
    if (method == RESAMPLE_BOOTSTRAP && size <= 0) {
        error = "Error: resampling size MUST be a positive integer";
        return 1;
    }
    srand(0);
    long S = 0, nodeCount = 0;
    if (!read_study_size(S, nodeCount)) {
        error = "Error: cannot read the subject and node counts of zelta.prj.filelist";
        return 1;
    }
    const int R = method == RESAMPLE_JACKKNIFE ? static_cast<int>(S) : size;

    std::vector<std::vector<int>> runs;
    Samples study;
    StudyList list;
    const bool inChildren = resamples_in_children(method, R, S, nodeCount, list, study);
    if (inChildren) {
        const int status = run_resamples_in_children(method, R, S, list, study, progress, runs);
        if (status != 0) {
            remove_pending_label_files();
            std::fflush(stdout);
            std::exit(status);
        }
    } else {
        check_study_loads();
        run_resamples_here(method, R, S, progress, runs);
    }

    const auto models = group_models(runs);
    for (const auto& model : models)
        std::printf("model=%d, frq=%d\n", model[0], static_cast<int>(model.size()));
    if (models.empty()) {
        remove_pending_label_files();
        error = "Error: no resample was run";
        return 1;
    }
    const int mode = mode_model(models);
    std::printf("the model mode is #%d, including ", models[mode][0]);
    for (int run : models[mode]) std::printf("%d ", run);
    std::printf("\n");
    write_model_summary(models, mode, R);

    std::fflush(stdout);
    if (inChildren) {
        // the study is in memory already: the lines its loading prints
        for (const StudyRecord& rec : list.records) print_study_progress(rec);
    } else {
        study.readFilelistNifti(kFileList);
    }
    const std::vector<int>& modeRvs = runs[static_cast<size_t>(models[mode][0])];
    write_final_network(study, modeRvs, nodeCount);

    std::vector<int> xyz;
    study.getXYZSiz(xyz);
    const long nVoxels = static_cast<long>(xyz[0]) * xyz[1] * xyz[2];
    VoteTable votes(static_cast<int>(modeRvs.size()), nVoxels);
    std::vector<int> runLabels;
    for (int run : models[mode]) {
        read_label_file(label_file_name(run), nVoxels, runLabels);
        votes.add(runLabels);
    }
    std::vector<int> consensus;
    std::vector<float> percent;
    votes.consensus(consensus, percent);

    {
        std::ofstream roi("roi.el.zelta", std::ios::trunc);
        roi << modeRvs.size() << ' ' << nVoxels << '\n';
        for (int v : consensus) roi << v << ' ';
        roi << '\n';
    }
    std::vector<unsigned char> bytes(consensus.begin(), consensus.end());
    writeNiftiFile("label_field_zeltael.hdr", "label_field_zeltael.img", bytes.data(),
                   "NIFTI_TYPE_UINT8", xyz[0], xyz[1], xyz[2], 1, study.geometry);
    writeNiftiFile("label_field_zeltael.nii", "label_field_zeltael.nii", bytes.data(),
                   "NIFTI_TYPE_UINT8", xyz[0], xyz[1], xyz[2], 1, study.geometry);
    writeNiftiFile("prob_map_zeltael.hdr", "prob_map_zeltael.img", percent.data(),
                   "NIFTI_TYPE_FLOAT32", xyz[0], xyz[1], xyz[2], 1, study.geometry);
    writeNiftiFile("prob_map_zeltael.nii", "prob_map_zeltael.nii", percent.data(),
                   "NIFTI_TYPE_FLOAT32", xyz[0], xyz[1], xyz[2], 1, study.geometry);

    remove_pending_label_files();
    std::fflush(stdout);
    return 0;
}
