// zelta roi-state: reduce every region of a ROI file to one state per
// subject (latent model or voting) on the study of "zelta.prj.filelist",
// and export the region table as "roi_res.arff" and "roi_res.csv", and as
// the tidy "roi_states.tsv" with its key "roi_state_key.tsv".
#include <iostream>
#include <memory>

#include "command.h"
#include "dbnSamples.h"
#include "dbnStudyList.h"
#include "roiState.h"

namespace {

struct RoiStateOptions {
    std::string method = "latent";
    std::string roiFile = "roi.zelta";
};

zelta_cli::Registration reg(
    "roi-state", "infer one state per subject for every region of a ROI file",
    [](CLI::App& sub) -> zelta_cli::Runner {
        auto opt = std::make_shared<RoiStateOptions>();
        sub.add_option("--method", opt->method,
                       "latent: a latent two-state variable sampled by annealed Gibbs "
                       "sampling; voting: majority voting over the region's voxels")
            ->check(CLI::IsMember({"latent", "voting"}))
            ->capture_default_str();
        sub.add_option("--roi", opt->roiFile, "the ROI file (region count, voxel count, labels)")
            ->capture_default_str();
        return [opt]() {
            const int method = opt->method == "latent" ? kRoiStateLatent : kRoiStateVoting;
            Samples study;
            study.readFilelistNifti("zelta.prj.filelist");
            // the subjects' ids, for the tidy table (the loader has checked the list)
            StudyList list;
            std::string message;
            if (!read_study_list("zelta.prj.filelist", list, message)) {
                std::cerr << message;
                return 1;
            }
            std::vector<int> ids;
            for (const auto& rec : list.records) ids.push_back(rec.id);
            if (!inferRoiStates(study, opt->roiFile, method, message, &ids)) {
                std::cout << message << std::endl;
                return 1;
            }
            zelta_cli::note("wrote roi_output_data.txt, roi_res.arff, roi_res.csv, roi_states.tsv "
                            "and roi_state_key.tsv (which state means lesioned)");
            return 0;
        };
    });

}  // namespace
