/*
 * Repeats the ROI search on resampled subject lists and reduces the runs to one network and one
 * label map. Each run leaves its labels in a temporary file and its RV list in memory, and runs
 * with the same set of RVs form one model. The most frequent model is trained again on the full
 * study, and the label files of its runs then vote voxel by voxel. The run index ties the steps
 * together, as it names the label file, indexes the RV lists and fills the models. The label files
 * must therefore stay on disk until the vote is over.
 */
#include "ensemble.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bml.h"
#include "dbnBN.h"
#include "dbnDag.h"
#include "dbnExtra.h"
#include "dbnSamples.h"
#include "niftiWriter.h"
#include "statesLine.h"

namespace {

const char* const kFileList = "zelta.prj.filelist";

// The temporary per-run label files written so far; removed at the end of
// the run, and by an exit handler when the program ends inside a run.
// Never destroyed, so that the exit handler can still read it.
std::vector<std::string>& pending_label_files() {
    static auto* files = new std::vector<std::string>;
    return *files;
}

// Emptying the list makes a second call harmless, so the exit handler finds nothing to do after a
// run that has already cleaned up.
void remove_pending_label_files() {
    for (const auto& f : pending_label_files()) std::remove(f.c_str());
    pending_label_files().clear();
}

// Registers the exit handler once, however many files are added.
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

// Reading stops after nVoxels values, so later ones are ignored. A short file gives false and
// leaves the values read so far in labels.
bool read_label_file(const std::string& name, long nVoxels, std::vector<int>& labels) {
    labels.clear();
    std::ifstream in(name);
    int v;
    while (static_cast<long>(labels.size()) < nVoxels && in >> v) labels.push_back(v);
    return static_cast<long>(labels.size()) == nVoxels;
}

// The first two entries of the file list: subject count and node count.
bool read_study_size(long& subjects, long& nodes) {
    std::ifstream in(kFileList);
    std::string label;
    // Each count follows a word in the file, which is read into label and dropped.
    return static_cast<bool>(in >> label >> subjects >> label >> nodes);
}

// A frequency is the model's share of the R runs: 3 runs out of 5 print as 0.600000.
// models[mode][0] is the index of the mode's first run, which serves as the model's number.
void write_model_summary(const std::vector<std::vector<int>>& models, int mode, int R) {
    FILE* f = std::fopen("model.el.zelta", "w");
    if (!f) return;
    std::fprintf(f, "model ensemble includes\n%d \ndifferent models\n", static_cast<int>(models.size()));
    std::fprintf(f, "model with highest frequency is model \n%d \nfreq=\n%f\n", models[mode][0],
                 static_cast<double>(models[mode].size()) / R);
    std::fprintf(f, "model freq=\n");
    std::vector<double> freqs;
    for (const auto& m : models) freqs.push_back(static_cast<double>(m.size()) / R);
    // The list is printed in ascending order, so a position in it does not tell which model it
    // belongs to.
    std::sort(freqs.begin(), freqs.end());
    for (double q : freqs) std::fprintf(f, "%f ", q);
    std::fprintf(f, "\n");
    std::fclose(f);
}

// Trains the network of the mode's RVs (parents) and the fv on the full
// study and writes it, with "log.el.zelta".
void write_final_network(Samples& study, const std::vector<int>& rvs, long nodeCount) {
    std::vector<int> nodes;
    // RV ids are 1-based and matrix columns 0-based. The fv is the study's last column and is
    // appended last, because the arcs and the log below take it to be node K.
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
        // The log gives 0-based columns, one less than the ids that the search prints as RId.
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

// Sorted copies serve as keys, so the order in which a run found its RVs does not matter. Runs
// {5,9}, {7} and {9,5} give the models {0,2} and {1}. Models come in the order of their first run,
// and each lists its run indices in ascending order.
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

// Among equally frequent models the earliest wins, since only a larger size replaces it. An empty
// list also gives 0, so the caller has to rule that out before using the index.
int mode_model(const std::vector<std::vector<int>>& models) {
    int best = 0;
    for (size_t i = 1; i < models.size(); ++i)
        if (models[i].size() > models[best].size()) best = static_cast<int>(i);
    return best;
}

// One row per voxel with regions + 1 counters, where column 0 collects the votes for no region.
VoteTable::VoteTable(int regions, long voxels)
    : nRegions(regions), nVoxels(voxels),
      counts(static_cast<size_t>(voxels) * static_cast<size_t>(regions + 1), 0) {}

void VoteTable::add(const std::vector<int>& labels) {
    const size_t width = static_cast<size_t>(nRegions) + 1;
    for (long v = 0; v < nVoxels && v < static_cast<long>(labels.size()); ++v) {
        // The search's negative labels, -9 for a voxel outside the candidates and -1 for a
        // candidate in no region, both vote for column 0.
        int k = labels[v] >= 1 ? labels[v] : 0;
        if (k > nRegions) k = 0;  // cannot happen within one model
        ++counts[static_cast<size_t>(v) * width + static_cast<size_t>(k)];
    }
    ++nRuns;
}

// Takes the column with the most votes. The scan starts at 0 and needs a strictly larger count, so
// a tie with no region stays 0 and a tie between regions goes to the lower number. The percentage
// is cut to a whole number: 2 votes of 3 runs give 66. Voxels without a region keep 0.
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
    // The jackknife takes its number of runs from the study, so size is checked for the bootstrap
    // alone.
    if (method == RESAMPLE_BOOTSTRAP && size <= 0) {
        error = "Error: resampling size MUST be a positive integer";
        return 1;
    }
    // A fixed seed restarts the sequence of rand at each call, so draws taken from it repeat.
    srand(0);
    long S = 0, nodeCount = 0;
    if (!read_study_size(S, nodeCount)) {
        error = "Error: cannot read the subject and node counts of zelta.prj.filelist";
        return 1;
    }
    const int R = method == RESAMPLE_JACKKNIFE ? static_cast<int>(S) : size;

    std::vector<std::vector<int>> runs;
    Samples working;
    BN bn;
    std::vector<int> labels, rvs;
    std::vector<double> probs;
    for (int m = 0; m < R; ++m) {
        if (progress) progress(m, R);
        std::printf("resampling %d\n", m);
        std::vector<int> subset;
        if (method == RESAMPLE_JACKKNIFE) {
            // Run m leaves out subject m: with S = 4, run 1 uses subjects 0, 2 and 3.
            for (int i = 0; i < S; ++i)
                if (i != m) subset.push_back(i);
        } else if (method == RESAMPLE_BOOTSTRAP) {
            // Takes S separate draws, and nothing here stops a subject from being picked more than
            // once.
            for (int i = 0; i < S; ++i) subset.push_back(unif(static_cast<int>(S)));
        } else {
            std::fprintf(stderr, "Unknown resampling method.\n");
        }
        std::printf("Read Dataset\n");
        std::fflush(stdout);
        working.readFilelistSubsetNifti(kFileList, subset);
        labels.clear();
        probs.clear();
        rvs.clear();
        // This overload reads the settings file again and rewrites the search log on each call, so
        // after the loop that log describes the last resample.
        bml(working, labels, probs, bn, rvs);
        std::fflush(stdout);
        const std::string name = label_file_name(m);
        // The name is noted before the file is opened, so that a program end during the write
        // still removes a partial file.
        watch_label_file(name);
        write_label_file(name, labels);
        runs.push_back(rvs);
        std::printf("*****************\n");
    }

    const auto models = group_models(runs);
    for (const auto& model : models)
        std::printf("model=%d, frq=%d\n", model[0], static_cast<int>(model.size()));
    // Reached when R is 0, as for a jackknife on a study with a subject count of 0. The code below
    // needs at least one model to index.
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
    Samples study;
    // Reads the whole study, since working still holds the last resample.
    study.readFilelistNifti(kFileList);
    // The RV order of the mode's first run sets the order of the parents in the final network.
    const std::vector<int>& modeRvs = runs[static_cast<size_t>(models[mode][0])];
    write_final_network(study, modeRvs, nodeCount);

    std::vector<int> xyz;
    study.getXYZSiz(xyz);
    // The cast comes first so that the product is computed in long rather than int.
    const long nVoxels = static_cast<long>(xyz[0]) * xyz[1] * xyz[2];
    VoteTable votes(static_cast<int>(modeRvs.size()), nVoxels);
    std::vector<int> runLabels;
    // Only the mode's runs vote, because the table has just as many region columns as that model
    // has RVs.
    for (int run : models[mode]) {
        read_label_file(label_file_name(run), nVoxels, runLabels);
        votes.add(runLabels);
    }
    std::vector<int> consensus;
    std::vector<float> percent;
    votes.consensus(consensus, percent);

    {
        // The block closes the stream, so the text file is complete before the images are written.
        std::ofstream roi("roi.el.zelta", std::ios::trunc);
        roi << modeRvs.size() << ' ' << nVoxels << '\n';
        for (int v : consensus) roi << v << ' ';
        roi << '\n';
    }
    // The images store the labels as unsigned bytes, which hold 0 to 255, while the text file
    // above has them as plain integers.
    std::vector<unsigned char> bytes(consensus.begin(), consensus.end());
    // Both maps are written twice, as a header and image pair and as a single file, for which the
    // same name is passed as header and data.
    writeNiftiFile("label_field_zeltael.hdr", "label_field_zeltael.img", bytes.data(),
                   "NIFTI_TYPE_UINT8", xyz[0], xyz[1], xyz[2], 1, 1.0f, 1.0f, 1.0f);
    writeNiftiFile("label_field_zeltael.nii", "label_field_zeltael.nii", bytes.data(),
                   "NIFTI_TYPE_UINT8", xyz[0], xyz[1], xyz[2], 1, 1.0f, 1.0f, 1.0f);
    writeNiftiFile("prob_map_zeltael.hdr", "prob_map_zeltael.img", percent.data(),
                   "NIFTI_TYPE_FLOAT32", xyz[0], xyz[1], xyz[2], 1, 1.0f, 1.0f, 1.0f);
    writeNiftiFile("prob_map_zeltael.nii", "prob_map_zeltael.nii", percent.data(),
                   "NIFTI_TYPE_FLOAT32", xyz[0], xyz[1], xyz[2], 1, 1.0f, 1.0f, 1.0f);

    remove_pending_label_files();
    std::fflush(stdout);
    return 0;
}
