// zelta bma: the BMA ROI search on the study of "zelta.prj.filelist"
// (settings from "bma.configure"), then the latent state of every region
// per subject ("roi_data.txt"); the label field goes to
// "label_field_bma.nii" and to the ROI file "roi_bma.zelta".
#include <algorithm>
#include <string>
#include <vector>

#include "command.h"
#include "dbnBMA.h"
#include "dbnSamples.h"
#include "niftiWriter.h"
#include "roiFile.h"

namespace {

// Runs one BMA search from the file list to its output files. The registration at the end binds
// the command-line options to shared values and returns a runner that calls this function. Here
// the study is turned into the search's own layout, and the resulting labels feed the region data,
// the ROI file and the image in turn. A failed step leaves a note and returns 1, keeping what was
// written before it.
int run_bma(const std::string& method, int verbose) {
    Samples study;
    study.readFilelistNifti("zelta.prj.filelist");
    Samples samples;
    build_bma_layout(samples, study);
    // Everything below reads the new layout, so the loaded study need not take up memory during
    // the search.
    study.clear();

    std::vector<int> labels;
    bma(samples, labels, method.c_str(), verbose);
    // The highest label serves as the region count, and stays 0 when no voxel belongs to a region.
    int nRoi = 0;
    for (int v : labels) nRoi = std::max(nRoi, v);
    get_roi_data(labels, nRoi, samples);

    if (!writeRoiFile("roi_bma.zelta", nRoi, labels)) {
        zelta_cli::note("cannot write roi_bma.zelta");
        return 1;
    }
    // A byte would wrap, turning region 256 into 0, the background. The ROI file is already
    // written by now, so those labels are kept.
    if (nRoi > 255) {
        zelta_cli::note("region numbers above 255 do not fit the UINT8 image "
                        "label_field_bma.nii; it was not written");
        return 1;
    }
    std::vector<int> xyz;
    samples.getXYZSiz(xyz);
    std::vector<unsigned char> image(labels.size());
    for (size_t k = 0; k < labels.size(); ++k)
        image[k] = (unsigned char)(labels[k] > 0 ? labels[k] : 0);
    writeNiftiFile("label_field_bma.nii", "label_field_bma.nii", image.data(),
                   "NIFTI_TYPE_UINT8", xyz[0], xyz[1], xyz[2], 1, samples.geometry);
    zelta_cli::note("wrote roi_data.txt, roi_bma.zelta and label_field_bma.nii (" +
                    std::to_string(nRoi) + " regions)");
    return 0;
}

zelta_cli::Registration reg(
    "bma",
    "BMA ROI search on zelta.prj.filelist (settings in bma.configure); writes "
    "roi_data.txt, label_field_bma.nii and roi_bma.zelta",
    [](CLI::App& sub) -> zelta_cli::Runner {
        // Shared ownership keeps the option values alive until the runner reads them, after this
        // lambda has returned.
        auto method = std::make_shared<std::string>("bc");
        auto verbose = std::make_shared<int>(0);
        sub.add_option("--method", *method,
                       "clustering of a round: bc (latent classes), bcmrf (latent classes "
                       "with a Potts prior), any other name: conditional-probability "
                       "threshold")
            ->capture_default_str();
        sub.add_option("--verbose", *verbose,
                       "1 writes the clustering's label maps (iteration<i>)")
            ->capture_default_str();
        return [method, verbose]() { return run_bma(*method, *verbose); };
    });

}  // namespace
