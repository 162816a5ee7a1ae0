// The ensemble's steps in order: the resample plan, the resamples (in
// worker processes when there is more than one thread), the models and
// their mode, the mode's network on the full study, the vote of the mode's
// runs and the consensus files. In a job of several processes the
// resamples are shared among the ranks and rank 0 alone does the rest; or,
// with the subjects shared among them, every rank takes part in every
// resample and in the final network, and rank 0 alone prints and writes.
#include "ensemble.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "cluster.h"
#include "consensus.h"
#include "dbnSamples.h"
#include "dbnStudyList.h"
#include "dbnThreads.h"
#include "ensembleFiles.h"
#include "finalNetwork.h"
#include "overlapGroups.h"
#include "resampleRanks.h"
#include "resampleSubjectBlocks.h"
#include "runLabelFiles.h"
#include "subjectShare.h"
#include "trace.h"

namespace {

const char* const kFileList = "zelta.prj.filelist";

// The first two entries of the file list: subject count and node count.
bool read_study_size(long& subjects, long& nodes) {
    std::ifstream in(kFileList);
    std::string label;
    return static_cast<bool>(in >> label >> subjects >> label >> nodes);
}

bool known_method(const ResamplePlan& plan) {
    return plan.method == RESAMPLE_JACKKNIFE || plan.method == RESAMPLE_BOOTSTRAP;
}

// Worker processes are worth it with more than one thread and more than
// one resample of a known method.
bool worth_worker_processes(const ResamplePlan& plan) {
    if (thread_count() <= 1 || plan.count <= 1) return false;
    return known_method(plan);
}

// Loads the whole study for the worker processes to share, printing
// nothing. False when the list does not match the counts read before or
// the loaders would complain: the one-process path then reports every
// problem exactly where and how it always has.
bool load_study_silently(long S, long nodeCount, StudyList& list, Samples& study) {
    std::string error;
    if (!read_study_list(kFileList, list, error)) return false;
    if (list.nSubjects != S || list.nNodes != nodeCount) return false;
    return load_study_quietly(list, study);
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

// A resample process failed: its label files go and the program ends with
// its status, the trace as far as it got.
[[noreturn]] void end_on_failed_resample(int status) {
    remove_label_files();
    trace().flush();
    std::exit(status);
}

// 1, the label files removed, for the label file of resample m that holds
// fewer labels than voxels.
int short_label_file(int m, std::string& error) {
    remove_label_files();
    error = "Error: the label file of resample " + std::to_string(m) + " is incomplete";
    return 1;
}

void print_models(const std::vector<std::vector<int>>& models) {
    for (const auto& model : models)
        trace_printf("model=%d, frq=%d\n", model[0], static_cast<int>(model.size()));
}

void print_mode(const std::vector<int>& modeRuns) {
    trace_printf("the model mode is #%d, including ", modeRuns[0]);
    for (int run : modeRuns) trace_printf("%d ", run);
    trace_printf("\n");
}

// The models, their mode (printed, and "model.el.zelta"): the runs of the
// mode in `modeRuns`; grouped by overlap, every run's regions counted in
// `selected`. 1 with `error` set when a label file is short or no
// resample ran.
int choose_mode(const ResamplePlan& plan, const std::vector<std::vector<int>>& runs, long nodeCount,
                bool byOverlap, SelectionCounts& selected, std::vector<int>& modeRuns, std::string& error) {
    std::vector<RunRegions> regions;
    if (byOverlap) {
        std::vector<int> every(runs.size());
        for (size_t m = 0; m < runs.size(); ++m) every[m] = static_cast<int>(m);
        const int short_ = read_label_files(every, nodeCount - 1, [&](int m, const std::vector<int>& labels) {
            regions.push_back(regions_of_labels(labels, static_cast<int>(runs[static_cast<size_t>(m)].size())));
            selected.add(labels);
        });
        if (short_ >= 0) return short_label_file(short_, error);
    }
    const auto models = byOverlap ? group_by_overlap(regions) : group_models(runs);
    print_models(models);
    if (models.empty()) {
        remove_label_files();
        error = "Error: no resample was run";
        return 1;
    }
    const int mode = mode_model(models);
    print_mode(models[mode]);
    write_model_summary(models, mode, plan.count);
    modeRuns = models[mode];
    return 0;
}

}  // namespace

// After the resamples: the models, their mode, the final network, the vote
// and the consensus files.
static int finish_ensemble(const ResamplePlan& plan, bool inWorkers, const StudyList& list, Samples& study,
                           const std::vector<std::vector<int>>& runs, long nodeCount,
                           const EnsembleOptions& options, std::string& error);

int run_ensemble(int method, int size, const EnsembleProgress& progress, std::string& error,
                 const EnsembleOptions& options) {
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
    const ResamplePlan plan = plan_resamples(method, S, size);

    std::vector<std::vector<int>> runs;
    Samples study;
    StudyList list;
    set_subjects_shared(options.distributeSubjects && known_method(plan));
    if (subjects_shared()) {
        // every rank its block; the loader has checked the list
        load_resample_block(kFileList, study);
        read_study_list(kFileList, list, error);
        error.clear();
        run_resamples_on_subject_blocks(plan, list, study, progress, runs);
        return finish_ensemble(plan, true, list, study, runs, nodeCount, options, error);
    }
    if (cluster::size() > 1) {
        // Shared among the ranks when every rank has the study (the same
        // files on every host: the same answer everywhere); otherwise rank
        // 0 alone runs the ensemble as one process does.
        const bool here = known_method(plan) && load_study_silently(S, nodeCount, list, study);
        std::vector<std::int64_t> loaded{here ? 1 : 0};
        cluster::sum(loaded);
        if (loaded[0] != cluster::size() && !cluster::is_root()) return 0;
        if (loaded[0] == cluster::size()) {
            const int status = run_resamples_on_ranks(plan, list, study, progress, runs);
            if (status != 0) end_on_failed_resample(status);
            if (!cluster::is_root()) return 0;
            return finish_ensemble(plan, true, list, study, runs, nodeCount, options, error);
        }
    }
    const bool inWorkers = worth_worker_processes(plan) && load_study_silently(S, nodeCount, list, study);
    if (inWorkers) {
        const int status = run_resamples_in_workers(plan, list, study, progress, runs);
        if (status != 0) end_on_failed_resample(status);
    } else {
        check_study_loads();
        run_resamples_here(plan, progress, runs);
    }
    return finish_ensemble(plan, inWorkers, list, study, runs, nodeCount, options, error);
}

static int finish_ensemble(const ResamplePlan& plan, bool inWorkers, const StudyList& list, Samples& study,
                           const std::vector<std::vector<int>>& runs, long nodeCount,
                           const EnsembleOptions& options, std::string& error) {
    const bool byOverlap = options.group == EnsembleGrouping::Overlap;
    // With the subjects shared, rank 0 chooses the mode (from the label
    // files it alone holds) and every rank trains its network.
    const bool shared = subjects_shared();
    // a label file holds one label per voxel node (all nodes but the fv)
    SelectionCounts selected(byOverlap ? nodeCount - 1 : 0);
    std::vector<int> modeRuns, modeRvs;
    int status = 0;
    if (!shared || cluster::is_root()) status = choose_mode(plan, runs, nodeCount, byOverlap, selected, modeRuns, error);
    if (shared) {
        std::string chosen = cluster::to_bytes(std::vector<int>{status});
        chosen += cluster::to_bytes(modeRuns.empty() ? std::vector<int>{} : runs[static_cast<size_t>(modeRuns[0])]);
        cluster::broadcast(chosen);
        std::vector<int> values;
        cluster::from_bytes(chosen, values);
        status = values.empty() ? 1 : values[0];
        if (status != 0) return cluster::is_root() ? status : 0;
        modeRvs.assign(values.begin() + 1, values.end());
    } else if (status != 0) {
        return status;
    } else {
        modeRvs = runs[static_cast<size_t>(modeRuns[0])];
    }

    trace().flush();
    if (inWorkers) {
        // the study is in memory already: the lines its loading prints
        for (const StudyRecord& rec : list.records) print_study_progress(rec);
    } else {
        study.readFilelistNifti(kFileList);
    }
    write_final_network(study, modeRvs, nodeCount);
    if (!cluster::is_root()) return 0;

    std::vector<int> xyz;
    study.getXYZSiz(xyz);
    const long nVoxels = study.latticeVoxels();
    VoteTable votes(static_cast<int>(modeRvs.size()), nVoxels);
    const int short_ = read_label_files(modeRuns, nVoxels, [&](int, const std::vector<int>& labels) { votes.add(labels); });
    if (short_ >= 0) return short_label_file(short_, error);
    std::vector<int> consensus;
    std::vector<float> percent;
    votes.consensus(consensus, percent);
    write_consensus_roi(static_cast<int>(modeRvs.size()), consensus);
    write_consensus_images(xyz, consensus, percent, study.geometry);
    if (byOverlap && selected.nVoxels == nVoxels) write_selection_frequency(xyz, selected.share(), study.geometry);

    remove_label_files();
    trace().flush();
    return 0;
}
