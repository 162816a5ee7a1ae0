#include "checkedFile.h"
#include "resampleRunner.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "dbnSamples.h"
#include "dbnStudyList.h"
#include "dbnThreads.h"
#include "memoryAvailable.h"
#include "oneResample.h"
#include "runLabelFiles.h"
#include "trace.h"
#include "wholeFile.h"
#include "workerPool.h"

namespace {

namespace fs = std::filesystem;

const char* const kFileList = "zelta.prj.filelist";

// The worker's working directory: links to the files the ROI search reads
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

// A worker's RVs, handed to this process in its scratch directory (a
// failed write fails the worker).
void write_rvs(const std::string& path, const std::vector<int>& rvs) {
    std::string text = std::to_string(rvs.size());
    for (int id : rvs) {
        text += ' ';
        text += std::to_string(id);
    }
    text += '\n';
    zelta_out::CheckedFile out(path, zelta_out::CheckedFile::Scratch);
    out.write(text);
    out.close();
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

}  // namespace

void run_resamples_here(const ResamplePlan& plan, const ResampleProgress& progress,
                        std::vector<std::vector<int>>& runs) {
    ResampleBuffers buffers;
    // the subset loader prints its own lines, after the trace so far
    const ResampleSubjects load = [](const std::vector<int>& subset, Samples& working) {
        trace().flush();
        working.readFilelistSubsetNifti(kFileList, subset);
        return true;
    };
    const ResampleResults keep = [&runs](int m, const std::vector<int>& labels, const std::vector<int>& rvs) {
        write_label_file(label_file_name(m), labels);
        runs.push_back(rvs);
    };
    for (int m = 0; m < plan.count; ++m) run_one_resample(plan, m, progress, buffers, load, keep);
}

int resample_worker_count(int R, long S, long nodeCount) {
    long n = std::min<long>(thread_count(), R);
    // its resample's bit matrix and the search's packed columns (a bit per
    // cell each), and the search's per-voxel maps and field
    const long cells = std::max<long>(1, S) * std::max<long>(1, nodeCount);
    const long perWorker = cells / 4 + 160 * std::max<long>(1, nodeCount);
    const long memory = available_memory_bytes();
    if (memory > 0) n = std::min<long>(n, std::max<long>(1, memory / perWorker));
    return static_cast<int>(std::max<long>(1, n));
}

// Each worker takes its subjects from the loaded study and prints the lines
// the subset loader would print, so that its trace is the one the
// one-process run prints.
int run_resamples_in_workers(const ResamplePlan& plan, const StudyList& list, Samples& study,
                             const ResampleProgress& progress, std::vector<std::vector<int>>& runs) {
    ResampleRange all;
    all.last = plan.count;
    return run_resample_range_in_workers(plan, all, list, study, progress, runs);
}

int run_resample_range_in_workers(const ResamplePlan& plan, const ResampleRange& range, const StudyList& list,
                                  Samples& study, const ResampleProgress& progress,
                                  std::vector<std::vector<int>>& runs) {
    const int R = plan.count;
    const int first = range.first, count = std::max(0, range.last - range.first);
    const fs::path studyDir = fs::absolute(fs::current_path());
    const fs::path outDir = range.outDir.empty() ? studyDir : fs::absolute(range.outDir);
    // named here, so that the workers write into this process's scratch
    std::vector<std::string> labelFiles;
    for (int m = 0; m < R; ++m) labelFiles.push_back(label_file_name(m));

    WorkerPool pool;
    pool.items = count;
    pool.workers = resample_worker_count(count, plan.subjects, list.nNodes);
    pool.work = [&](int item, const std::string& scratch) {
        forget_label_files();  // this process's copy; the parent removes them
        set_thread_count(1);
        const ResampleSubjects take = [&](const std::vector<int>& subset, Samples& working) {
            print_subset_lines(list, subset);
            subset_samp(working, study, subset);
            if (enter_private_directory(scratch, studyDir)) return true;
            trace().flush();
            message_printf("Error: cannot prepare a private directory in %s\n",
                           scratch.c_str());
            return false;
        };
        const ResampleResults hand = [&](int m, const std::vector<int>& labels, const std::vector<int>& rvs) {
            write_label_file(labelFiles[static_cast<size_t>(m)], labels);
            write_rvs(scratch + "/rvs", rvs);
        };
        // progress is reported by this process's parent, before the replay
        ResampleBuffers buffers;
        return run_one_resample(plan, first + item, ResampleProgress(), buffers, take, hand) ? 0 : 1;
    };
    pool.beforeReplay = [&](int item) {
        if (progress) progress(first + item, R);
    };
    bool lost = false;
    pool.afterReplay = [&](int item, const std::string& scratch, bool ok) {
        if (range.kept) range.kept(first + item, scratch, ok);
        // the log of the latest resample that wrote one
        const fs::path log = fs::path(scratch) / "work" / "log.zelta";
        std::error_code ec;
        if (fs::is_regular_file(log, ec)) {
            if (outDir == studyDir) {
                zelta_out::write_text_file("log.zelta", read_whole_file(log.string()));
            } else {
                // a rank's block: its private directory, sent to rank 0
                fs::rename(log, outDir / "log.zelta", ec);
                if (ec) fs::copy_file(log, outDir / "log.zelta", fs::copy_options::overwrite_existing, ec);
            }
        }
        if (!ok) return;
        std::vector<int> rvs;
        if (!read_rvs(scratch + "/rvs", rvs)) lost = true;
        runs.push_back(rvs);
    };
    int failed = -1;
    int status = run_worker_pool(pool, failed);
    if (status == 0 && lost) {
        message_printf("Error: a resample process lost its results\n");
        status = 1;
    }
    return status;
}
