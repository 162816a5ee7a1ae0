/*
 * Writes the ensemble's text results, the model summary directly and the label field through the
 * common ROI writer.
 */
#include "checkedFile.h"
#include "ensembleFiles.h"

#include <algorithm>
#include <cstdio>

#include "roiFile.h"

void write_model_summary(const std::vector<std::vector<int>>& models, int mode, int R) {
    zelta_out::CheckedFile file("model.el.zelta");
    FILE* f = file.stream();
    std::fprintf(f, "model ensemble includes\n%d \ndifferent models\n", static_cast<int>(models.size()));
    // A model is named by its first run: a mode with runs 2, 5 and 7 out of 10 prints 2 and
    // 0.300000.
    std::fprintf(f, "model with highest frequency is model \n%d \nfreq=\n%f\n", models[mode][0],
                 static_cast<double>(models[mode].size()) / R);
    std::fprintf(f, "model freq=\n");
    std::vector<double> freqs;
    for (const auto& m : models) freqs.push_back(static_cast<double>(m.size()) / R);
    // Once sorted, the frequencies no longer follow the order of models.
    std::sort(freqs.begin(), freqs.end());
    for (double q : freqs) std::fprintf(f, "%f ", q);
    std::fprintf(f, "\n");
    file.close();
}

void write_consensus_roi(int nRegions, const std::vector<int>& labels) {
    writeRoiFile("roi.el.zelta", nRegions, labels);
}
