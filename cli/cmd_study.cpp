// zelta study: load the study of "zelta.prj.filelist" and print a short
// summary: subjects, lattice, voxel size and orientation, fv counts and the
// lesion overlap (per voxel, the number of subjects whose state is not 0).
// --display adds the per-node dump and every case's record; --mean-map FILE
// writes the mean lesion map (the desktop program's background).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "dbnSamples.h"
#include "imageGeometry.h"
#include "niftiWriter.h"
#include "studyMean.h"

namespace {

// Loads the study once and derives the whole summary from that single Samples object. The
// registered lambda declares the two options and returns a runner; the runner loads the study,
// passes it to printSummary, then writes the mean map and prints the full dump if they were asked
// for. printSummary walks the case records once to fill two tallies, fv states and per-voxel
// overlap, and the figures below them come from those tallies. endsWith serves both the check of
// the map's name and the choice of its data file.
bool endsWith(const std::string& s, const char* tail) {
    const std::string t(tail);
    // Strictly longer, so a bare ".nii" with nothing before it is refused; the size test also
    // comes first because the subtraction would wrap around for a short name.
    return s.size() > t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

const char* unitName(int xyztUnits) {
    // The low three bits hold the NIfTI spatial unit and the higher ones the time unit: 10 (mm and
    // seconds) gives 10 & 7 = 2, " mm".
    switch (xyztUnits & 7) {
        case 1: return " m";
        case 2: return " mm";
        case 3: return " um";
        default: return "";
    }
}

void printSummary(Samples& s) {
    const long S = s.nCases;
    const long voxels = static_cast<long>(s.xSiz) * s.ySiz * s.zSiz;
    std::printf("study: zelta.prj.filelist\n");
    std::printf("subjects: %ld\n", S);
    std::printf("lattice: %d x %d x %d (%ld voxels)\n", s.xSiz, s.ySiz, s.zSiz, voxels);
    const ImageGeometry& g = s.geometry;  // the first image's, kept by the loader
    std::printf("voxel size: %g x %g x %g%s\n", g.pixdim[0], g.pixdim[1], g.pixdim[2],
                unitName(g.xyzt_units));
    const std::string code = orientation_code(g);
    std::printf("orientation: %s\n",
                code.empty() ? "none (the first image has no qform or sform)" : code.c_str());

    // fv states and per-voxel overlap, in one pass over the records
    std::vector<long> fvCounts(10, 0);
    std::vector<int> overlap(static_cast<size_t>(voxels), 0);
    std::vector<char> scratch;
    for (long i = 0; i < S; ++i) {
        // A record holds one character per voxel followed by the fv, so record[voxels] is the fv
        // and not a voxel. The scratch buffer is declared outside the loop so that it can be
        // reused from case to case.
        const char* record = s.rowCells(i, scratch);
        for (long v = 0; v < voxels; ++v) overlap[static_cast<size_t>(v)] += record[v] != '0';
        const int fv = record[voxels] - '0';
        if (fv >= 0 && fv < 10) ++fvCounts[static_cast<size_t>(fv)];
    }
    std::string fvText;
    // States 0 and 1 are listed even with a count of zero, higher ones when they occur: "12 with
    // fv 0, 0 with fv 1".
    for (int k = 0; k < 10; ++k)
        if (fvCounts[static_cast<size_t>(k)] || k < 2)
            fvText += (fvText.empty() ? "" : ", ") + std::to_string(fvCounts[static_cast<size_t>(k)]) +
                      " with fv " + std::to_string(k);
    std::printf("fv: %s\n", fvText.c_str());

    std::printf("lesion overlap (voxels whose state is not 0 in at least):\n");
    // 5 % and 20 % of the subjects, rounded up, and at least one subject
    auto share = [S](int percent) { return std::max(1L, (S * percent + 99) / 100); };
    // The 0 is a marker for "at least one subject", not a percentage to compute.
    for (int percent : {0, 5, 20}) {
        const long subjects = percent ? share(percent) : 1;
        const long n = std::count_if(overlap.begin(), overlap.end(),
                                     [&](int c) { return c >= subjects; });
        std::string label = percent ? std::to_string(percent) + " % (" + std::to_string(subjects) +
                                          (subjects == 1 ? " subject)" : " subjects)")
                                    : "1 subject";
        std::printf("  %-19s %ld voxels (%.1f %%)\n", (label + ":").c_str(), n,
                    voxels ? 100.0 * static_cast<double>(n) / static_cast<double>(voxels) : 0.0);
    }
    const int top = overlap.empty() ? 0 : *std::max_element(overlap.begin(), overlap.end());
    // With no lesion anywhere the count stays 0; counting voxels equal to 0 would report the whole
    // lattice as the peak.
    const long atTop = top ? std::count(overlap.begin(), overlap.end(), top) : 0;
    std::printf("  largest overlap: %d of %ld subjects (%.1f %%), in %ld %s\n", top, S,
                S ? 100.0 * top / static_cast<double>(S) : 0.0, atTop, atTop == 1 ? "voxel" : "voxels");
}

zelta_cli::Registration reg("study", "load zelta.prj.filelist and print the study summary",
    [](CLI::App& sub) -> zelta_cli::Runner {
        // Shared ownership, because the parser writes through the reference and the runner reads
        // the value after this lambda has returned.
        auto display = std::make_shared<bool>(false);
        sub.add_flag("--display", *display,
                     "also print the per-node dump (node states, node order) and every case's "
                     "record");
        auto meanMap = std::make_shared<std::string>();
        sub.add_option("--mean-map", *meanMap,
                       "also write the study's mean lesion map (per voxel the share of the subjects "
                       "lesioned there) to this .nii or .hdr file, float32, with the study's geometry")
            ->check([](const std::string& name) -> std::string {
                return endsWith(name, ".nii") || endsWith(name, ".hdr") ? "" : "the name must end in .nii or .hdr";
            });
        return [display, meanMap]() {
            Samples s;
            s.readFilelistNifti("zelta.prj.filelist");
            printSummary(s);
            if (!meanMap->empty()) {
                const std::vector<float> mean = study_mean_lesion(s);
                // A .hdr name needs a second file for the voxels, "mean.hdr" with "mean.img"; a
                // .nii name is passed twice because header and data share one file.
                const std::string data =
                    endsWith(*meanMap, ".hdr") ? meanMap->substr(0, meanMap->size() - 4) + ".img" : *meanMap;
                writeNiftiFile(meanMap->c_str(), data.c_str(), mean.data(), "NIFTI_TYPE_FLOAT32", s.xSiz, s.ySiz,
                               s.zSiz, 1, s.geometry);
                // Empties the buffered summary first, so it comes before the note even if the note
                // goes to another stream.
                std::fflush(stdout);
                zelta_cli::note("wrote the mean lesion map " + *meanMap);
            }
            if (*display) {
                s.view();
                s.display();
            }
            return 0;
        };
    });

}  // namespace
