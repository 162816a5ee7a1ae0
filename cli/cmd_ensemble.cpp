// zelta ensemble: the MRF ROI search on jackknife or bootstrap resamples,
// summarised by the most frequent model and a consensus label field. In a
// job of several processes the resamples are shared among the ranks, or,
// with --distribute-subjects, the subjects (each rank loads only its block
// and takes part in every resample's search).
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "cluster.h"
#include "command.h"
#include "ensemble.h"

namespace {

struct Options {
    std::string method = "jackknife";
    int size = 100;
    std::string group = "identical";
    bool distribute = false;
};

// Progress over the resamples on standard error: a bar redrawn in place on
// a terminal, one plain line per resample otherwise.
void show_progress(int m, int R) {
    if (isatty(STDERR_FILENO)) {
        const int width = 40;
        int done = R > 0 ? (m + 1) * width / R : width;
        std::fprintf(stderr, "\rzelta: resample %d/%d [", m + 1, R);
        for (int i = 0; i < width; ++i) std::fputc(i < done ? '#' : ' ', stderr);
        std::fputc(']', stderr);
        if (m + 1 == R) std::fputc('\n', stderr);
    } else {
        std::fprintf(stderr, "zelta: resample %d of %d\n", m + 1, R);
    }
    std::fflush(stderr);
}

zelta_cli::Registration reg("ensemble",
    "repeat the MRF ROI search on resamples of the subjects and write the consensus",
    [](CLI::App& sub) -> zelta_cli::Runner {
        auto opt = std::make_shared<Options>();
        sub.add_option("--method", opt->method, "resampling method")
            ->check(CLI::IsMember({"jackknife", "bootstrap"}))
            ->capture_default_str();
        sub.add_option("--size", opt->size, "number of bootstrap resamples")->capture_default_str();
        sub.add_option("--group", opt->group,
                       "runs counted as one model: identical RV sets, or overlap (every region, round by round, "
                       "with Dice >= 0.5); overlap also writes selection_frequency_zeltael.nii")
            ->check(CLI::IsMember({"identical", "overlap"}))
            ->capture_default_str();
        sub.add_flag("--distribute-subjects", opt->distribute,
                     "in a job of several processes (mpirun, srun), each rank loads only its block of "
                     "the subjects and every resample's search sums the counts over the ranks, one "
                     "resample after the other (the same results; memory per rank falls with the "
                     "number of ranks)");
        return [opt]() {
            std::string error;
            EnsembleOptions options;
            const bool byOverlap = opt->group == "overlap";
            if (byOverlap) options.group = EnsembleGrouping::Overlap;
            options.distributeSubjects = opt->distribute;
            int status =
                run_ensemble(resample_method_code(opt->method), opt->size, show_progress, error, options);
            if (status != 0) {
                std::printf("%s\n", error.c_str());
                return status;
            }
            if (cluster::is_root())
                zelta_cli::note("wrote model.el.zelta, bn.el.zelta, bn.el.xdsl, log.el.zelta, roi.el.zelta, "
                                "label_field_zeltael.{hdr,img,nii}, prob_map_zeltael.{hdr,img,nii}" +
                                std::string(byOverlap ? ", selection_frequency_zeltael.nii" : ""));
            return 0;
        };
    },
    true);

}  // namespace
