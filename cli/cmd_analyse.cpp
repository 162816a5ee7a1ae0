// zelta analyse: the recommended pipeline. The MRF ROI search on the study
// of "zelta.prj.filelist" with the recommended settings (those of
// "zelta.configure" when the study has one), the permutation test of
// every round, and the regions whose p is at most alpha: written as
// "significant_label_field_zelta.nii" (region numbers kept, 0 elsewhere,
// on the study's grid) and listed with their p-values in "regions.tsv".
// "permutation.zelta" and "log.zelta" are written as by `zelta permute`
// and `zelta bml`, and "label_field_zelta.nii" holds every region of the
// search, significant or not. The search's trace goes to standard output as bml
// prints it, followed by the table of the rounds.
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "checkedFile.h"
#include "analysisSettings.h"
#include "bml.h"
#include "command.h"
#include "dbnBitColumns.h"
#include "dbnBN.h"
#include "dbnSamples.h"
#include "imageGeometry.h"
#include "niftiWriter.h"
#include "permutation.h"
#include "progressLines.h"
#include "recommendedSettings.h"
#include "significantRegions.h"

namespace {

struct AnalyseArgs {
    double alpha = 0.05;
    long n = 1000;
    std::uint64_t seed = 1;
};

bool fileExists(const char* name) { return static_cast<bool>(std::ifstream(name)); }

struct RegionSummary {
    long voxels = 0;
    double sum[3] = {0, 0, 0};  // of the voxel indices
};

// Region r's size and the sum of its voxels' indices, for every round.
std::vector<RegionSummary> summarise(const std::vector<int>& labels, const std::vector<int>& xyz, int rounds) {
    std::vector<RegionSummary> out(static_cast<size_t>(rounds + 1));
    for (size_t v = 0; v < labels.size(); ++v) {
        const int r = labels[v];
        if (r < 1 || r > rounds) continue;
        RegionSummary& s = out[static_cast<size_t>(r)];
        const long i = static_cast<long>(v) % xyz[0];
        const long j = (static_cast<long>(v) / xyz[0]) % xyz[1];
        const long k = static_cast<long>(v) / (static_cast<long>(xyz[0]) * xyz[1]);
        ++s.voxels;
        s.sum[0] += static_cast<double>(i);
        s.sum[1] += static_cast<double>(j);
        s.sum[2] += static_cast<double>(k);
    }
    return out;
}

// One line per round with an RV: region rv_id voxels volume_mm3 cog_x_mm
// cog_y_mm cog_z_mm gain p significant (1 when p <= alpha).
bool writeRegionsTsv(const char* name, const std::vector<RoundSignificance>& rounds,
                     const std::vector<int>& labels, const std::vector<int>& xyz,
                     const ImageGeometry& geometry, double alpha) {
    const Affine a = voxel_to_world(geometry);
    const double det = a.m[0][0] * (a.m[1][1] * a.m[2][2] - a.m[1][2] * a.m[2][1]) -
                       a.m[0][1] * (a.m[1][0] * a.m[2][2] - a.m[1][2] * a.m[2][0]) +
                       a.m[0][2] * (a.m[1][0] * a.m[2][1] - a.m[1][1] * a.m[2][0]);
    const std::vector<RegionSummary> regions = summarise(labels, xyz, static_cast<int>(rounds.size()));
    std::ostringstream out;
    out << "region\trv_id\tvoxels\tvolume_mm3\tcog_x_mm\tcog_y_mm\tcog_z_mm\tgain\tp\tsignificant\n";
    out << std::fixed;
    for (const RoundSignificance& s : rounds) {
        if (s.id == -1) continue;
        const RegionSummary& r = regions[static_cast<size_t>(s.round)];
        out << s.round << '\t' << s.id << '\t' << r.voxels << '\t' << std::setprecision(1)
            << static_cast<double>(r.voxels) * std::fabs(det);
        if (r.voxels > 0) {
            const double n = static_cast<double>(r.voxels);
            const std::array<double, 3> w = apply(a, r.sum[0] / n, r.sum[1] / n, r.sum[2] / n);
            for (double c : w) out << '\t' << std::setprecision(2) << c;
        } else {
            out << "\tNA\tNA\tNA";
        }
        out << '\t' << std::setprecision(4) << s.gain << '\t' << std::defaultfloat << s.p << std::fixed << '\t'
            << (s.p <= alpha ? 1 : 0) << '\n';
    }
    zelta_out::write_text_file(name, out.str());
    return true;
}

void printRounds(const std::vector<RoundSignificance>& rounds, double alpha) {
    std::cout << std::setw(5) << "round" << std::setw(10) << "id" << std::setw(14) << "gain" << std::setw(14)
              << "p" << std::setw(8) << "n" << std::setw(13) << "significant" << '\n';
    for (const RoundSignificance& s : rounds) {
        if (s.id == -1) continue;
        std::cout << std::setw(5) << s.round << std::setw(10) << s.id << std::setw(14) << s.gain << std::setw(14)
                  << s.p << std::setw(8) << s.n << std::setw(13) << (s.p <= alpha ? "yes" : "no") << '\n';
    }
    std::cout.flush();
}

int runAnalyse(const AnalyseArgs& args) {
    Samples samples;
    samples.readFilelistNifti("zelta.prj.filelist");
    std::vector<int> labels;
    std::vector<double> probs;
    BN bn;
    std::vector<int> rvs;
    BitColumns columns;
    if (fileExists("zelta.configure")) {
        zelta_cli::note("settings from zelta.configure");
        bml(samples, labels, probs, bn, rvs, &columns);
    } else {
        const AnalysisSettings settings = recommendedAnalysisSettings(samples.nCases);
        std::cout << "Recommended settings of zelta analyse: candidates lesioned in at least "
                  << settings.mask_th << " of " << samples.nCases << " subjects" << std::endl;
        echoAnalysisSettings(settings);
        bml(samples, settings, labels, probs, bn, rvs, &columns);
    }

    std::vector<RoundSignificance> rounds;
    permutationTest(samples, rvs, labels, args.n, args.seed, rounds, &columns,
                    progress_lines("permutation"));
    {
        std::ostringstream report;
        writePermutationReport(report, rounds);
        zelta_out::write_text_file("permutation.zelta", report.str());
    }
    printRounds(rounds, args.alpha);

    std::vector<int> xyz;
    samples.getXYZSiz(xyz);
    std::vector<std::uint8_t> bytes;
    std::vector<int> all;
    for (size_t r = 1; r <= rvs.size(); ++r) all.push_back(static_cast<int>(r));
    significantLabelBytes(labels, all, bytes);
    writeNiftiFile("label_field_zelta.nii", "label_field_zelta.nii", bytes.data(), "NIFTI_TYPE_UINT8", xyz[0],
                   xyz[1], xyz[2], 1, samples.geometry);
    const std::vector<int> kept = significantRounds(rounds, args.alpha);
    significantLabelBytes(labels, kept, bytes);
    writeNiftiFile("significant_label_field_zelta.nii", "significant_label_field_zelta.nii", bytes.data(),
                   "NIFTI_TYPE_UINT8", xyz[0], xyz[1], xyz[2], 1, samples.geometry);
    if (!writeRegionsTsv("regions.tsv", rounds, labels, xyz, samples.geometry, args.alpha)) {
        zelta_cli::note("cannot write regions.tsv");
        return 1;
    }
    std::ostringstream what;
    what << kept.size() << " of " << rvs.size() << " regions with p <= " << args.alpha
         << "; wrote permutation.zelta, label_field_zelta.nii (every region), significant_label_field_zelta.nii and "
            "regions.tsv";
    zelta_cli::note(what.str());
    return 0;
}

zelta_cli::Registration reg("analyse",
    "the recommended pipeline: the ROI search with the recommended settings (zelta.configure's when "
    "present), the permutation test of every round; writes significant_label_field_zelta.nii, "
    "regions.tsv, label_field_zelta.nii, permutation.zelta and log.zelta",
    [](CLI::App& sub) -> zelta_cli::Runner {
        auto args = std::make_shared<AnalyseArgs>();
        sub.add_option("--alpha", args->alpha, "regions with a permutation p at most this are kept (default 0.05)")
            ->check(CLI::Range(0.0, 1.0));
        sub.add_option("--n", args->n, "permutations per round (default 1000)")->check(CLI::Range(1L, 100000000L));
        sub.add_option("--seed", args->seed, "seed of the permutations' own generator (default 1)");
        return [args]() { return runAnalyse(*args); };
    });

}  // namespace
