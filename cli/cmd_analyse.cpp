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
#include "regionReport.h"
#include "significantRegions.h"

namespace {

struct AnalyseArgs {
    double alpha = 0.05;
    long n = 1000;
    std::uint64_t seed = 1;
    double minRvFraction = kRvMinLesionFraction;
};

bool fileExists(const char* name) { return static_cast<bool>(std::ifstream(name)); }

// "regions.tsv" through the region report: the search's regions with their
// RVs and permutation p-values, and whether p <= alpha. Notes of sources
// the report could not use are passed on.
void writeRegionsTsv(const char* name, const std::vector<RoundSignificance>& rounds, const std::vector<int>& rvs,
                     const std::vector<int>& labels, const std::vector<int>& xyz, const ImageGeometry& geometry,
                     double alpha) {
    LabelField field;
    for (int d = 0; d < 3; ++d) field.dims[d] = xyz[static_cast<size_t>(d)];
    field.geometry = geometry;
    field.labels.reserve(labels.size());
    for (int l : labels) field.labels.push_back(l >= 1 ? l : 0);
    SearchLog log;
    log.rvs = rvs;
    std::vector<PermutationLine> lines;
    for (const RoundSignificance& s : rounds) {
        if (s.id == -1) continue;
        PermutationLine l;
        l.round = s.round;
        l.id = s.id;
        l.gain = s.gain;
        l.p = s.p;
        l.n = s.n;
        lines.push_back(l);
    }
    ReportSources sources;
    sources.field = &field;
    sources.log = &log;
    sources.permutation = &lines;
    sources.alpha = alpha;
    const RegionReport report = build_region_report(sources);
    for (const std::string& n : report.notes) zelta_cli::note(n);
    std::ostringstream out;
    write_region_report_tsv(out, report);
    zelta_out::write_text_file(name, out.str());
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
    if (args.minRvFraction != kRvMinLesionFraction) {
        std::ostringstream what;
        what << "RVs lesioned in more than " << static_cast<int>(samples.nCases * args.minRvFraction) << " of "
             << samples.nCases << " subjects (--min-rv-lesion-fraction " << args.minRvFraction << ")";
        zelta_cli::note(what.str());
    }
    AnalysisSettings settings;
    if (fileExists("zelta.configure")) {
        zelta_cli::note("settings from zelta.configure");
        readAnalysisSettings(settings);
    } else {
        settings = recommendedAnalysisSettings(samples.nCases);
        std::cout << "Recommended settings of zelta analyse: candidates lesioned in at least "
                  << settings.mask_th << " of " << samples.nCases << " subjects" << std::endl;
        echoAnalysisSettings(settings);
    }
    settings.min_rv_fraction = args.minRvFraction;
    bml(samples, settings, labels, probs, bn, rvs, &columns);

    std::vector<RoundSignificance> rounds;
    permutationTest(samples, rvs, labels, args.n, args.seed, rounds, &columns, args.minRvFraction,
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
    writeRegionsTsv("regions.tsv", rounds, rvs, labels, xyz, samples.geometry, args.alpha);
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
        sub.add_option("--min-rv-lesion-fraction", args->minRvFraction,
                       "an RV must be lesioned in more than this share of the subjects (default 0.2); the "
                       "permutation test follows the same rule")
            ->check(CLI::Range(0.0, 1.0));
        return [args]() { return runAnalyse(*args); };
    });

}  // namespace
