// zelta voxelwise: the mass-univariate baseline of lesion-symptom mapping
// on the study of "zelta.prj.filelist": at every voxel lesioned in enough
// subjects, lesioned against spared subjects by the Liebermeister test (a
// two-state fv) or by Welch's t or the Brunner-Munzel test (a score, from
// --scores FILE or the fv itself), family-wise error controlled by the
// maximum statistic over permutations of the outcome.
//
// Writes, in the study's space: "voxelwise_stat.nii" (float32, the signed
// statistic, 0 outside the tested voxels), "voxelwise_fwe_p.nii" (float32,
// the FWE-corrected p, 1 outside), "voxelwise_significant.nii" (uint8 0/1
// label image at --alpha) and "voxelwise.tsv" (the summary, field and
// value per line), and prints the summary on standard output.
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "checkedFile.h"
#include "cformat.h"
#include "command.h"
#include "dbnSamples.h"
#include "dbnStudyList.h"
#include "dbnThreads.h"
#include "imageGeometry.h"
#include "niftiWriter.h"
#include "scoreTable.h"
#include "voxelwise.h"

namespace {

// Carries one analysis from command-line words to maps and a summary table. runVoxelwise
// translates the arguments into VoxelwiseOptions, loads the study, and lets gatherOutcome choose
// the subjects and their outcome values as two parallel vectors, which voxelwise_analysis then
// tests. The result is a set of arrays with one entry per tested voxel; these are spread over the
// full lattice for the three images, and the peak entry supplies the summary's location and p. Bad
// input returns status 1 before an output file is touched.
const char* const kFileList = "zelta.prj.filelist";

// Some defaults are markers and not settings: an empty test name, a minimum of 0 subjects and -1
// threads each mean "not given" and are resolved in runVoxelwise.
struct VoxelwiseArgs {
    std::string test;  // empty: by the outcome
    std::string tail = "greater";
    std::string scores;
    std::string idColumn = "id";
    std::string scoreColumn = "score";
    long minSubjects = 0;  // 0: from the fraction
    double minFraction = 0.05;
    long permutations = 1000;
    std::uint64_t seed = 1;
    double alpha = 0.05;
    std::string covariate = "none";
    int threads = -1;
};

// Six significant digits, so 0.0123456789 becomes 0.0123457. Infinity is kept as a word in the
// table, whereas the statistic image gets the largest finite float instead.
std::string number(double v) {
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    return cformat("%.6g", v);
}

// The outcome of every subject that has one: the score of --scores or the
// fv. `cases` gets the rows analysed.
bool gatherOutcome(const VoxelwiseArgs& args, const StudyList& list, const Samples& samples,
                   std::vector<long>& cases, std::vector<double>& outcome, long& excluded, std::string& error) {
    // The two vectors grow together: outcome[i] belongs to the subject in row cases[i]. Code that
    // skips a subject must skip it in both.
    cases.clear();
    outcome.clear();
    excluded = 0;
    if (args.scores.empty()) {
        for (long k = 0; k < samples.nCases; ++k) {
            cases.push_back(k);
            // The fv is the last node, after the voxels, stored as a digit character; subtracting
            // '0' gives its number. On this path no subject is left out and excluded stays 0.
            outcome.push_back(static_cast<double>(samples.cell(samples.nNodes - 1, k) - '0'));
        }
        return true;
    }
    ScoreColumn column;
    if (!read_score_column(args.scores, args.idColumn, args.scoreColumn, column, error)) return false;
    for (long k = 0; k < samples.nCases; ++k) {
        // Relies on the list's records and the loaded cases being in the same order, since k
        // indexes both.
        const int id = list.records[static_cast<size_t>(k)].id;
        long row = -1;
        // Goes through the whole table even after a match, because a second row for the same
        // subject must be an error and not a silent choice of the first. The test on row also lets
        // the message quote both spellings of the id.
        for (size_t r = 0; r < column.ids.size(); ++r) {
            if (!id_cell_names(column.ids[r], id)) continue;
            if (row >= 0) {
                error = "the score table " + args.scores + " names subject " + std::to_string(id) +
                        " in two rows ('" + column.ids[static_cast<size_t>(row)] + "', '" + column.ids[r] + "')";
                return false;
            }
            row = static_cast<long>(r);
        }
        // A subject without a row is an error, while a row with a missing score merely leaves the
        // subject out below. A wrong id column thus stops the run and does not shrink the sample
        // unnoticed.
        if (row < 0) {
            error = "the score table " + args.scores + " has no row for subject " + std::to_string(id) +
                    " of " + kFileList + " (column '" + args.idColumn + "')";
            return false;
        }
        if (!column.present[static_cast<size_t>(row)]) {
            ++excluded;
            continue;
        }
        cases.push_back(k);
        outcome.push_back(column.scores[static_cast<size_t>(row)]);
    }
    return true;
}

int runVoxelwise(const VoxelwiseArgs& args) {
    // Zero is passed on, as the request for every core; just the -1 default leaves the current
    // thread count alone.
    if (args.threads >= 0) set_thread_count(args.threads);
    VoxelwiseOptions options;
    options.permutations = args.permutations;
    options.seed = args.seed;
    options.alpha = args.alpha;
    options.lesionVolumeCovariate = args.covariate == "lesion-volume";
    // The parser has limited the words, so the last branch, Greater, stands for "greater" and not
    // for unknown text. The test name below is mapped the same way.
    options.tail = args.tail == "less" ? VoxelTail::Less
                   : args.tail == "two-sided" ? VoxelTail::TwoSided
                                              : VoxelTail::Greater;
    // A test named by the user wins; otherwise the kind of outcome decides, liebermeister for the
    // fv and welch for a score table.
    const std::string testName = !args.test.empty() ? args.test : args.scores.empty() ? "liebermeister" : "welch";
    options.test = testName == "welch" ? VoxelTest::Welch
                   : testName == "brunner-munzel" ? VoxelTest::BrunnerMunzel
                                                  : VoxelTest::Liebermeister;

    StudyList list;
    std::string error;
    Samples samples;
    // The list is read separately because gatherOutcome needs the subject ids. A failure in either
    // step leads to the ordinary loader, which is run for its message; should it return, the
    // status is still 1.
    if (!read_study_list(kFileList, list, error) || !load_study_quietly(list, samples)) {
        samples.readFilelistNifti(kFileList);  // prints the loader's message and ends the program
        zelta_cli::note(std::string("cannot load ") + kFileList);
        return 1;
    }
    std::vector<long> cases;
    std::vector<double> outcome;
    long excluded = 0;
    if (!gatherOutcome(args, list, samples, cases, outcome, excluded, error)) {
        zelta_cli::note(error);
        return 1;
    }
    // Must follow gatherOutcome, as the fraction is taken of the subjects kept, not of those
    // listed. With 60 listed, 10 without a score and the default 0.05, the minimum is ceil(0.05 *
    // 50) = 3. An explicit count overrides the fraction.
    options.minSubjects = args.minSubjects > 0 ? args.minSubjects
                                               : min_subjects_for_fraction(args.minFraction, static_cast<long>(cases.size()));
    VoxelwiseResult result;
    if (!voxelwise_analysis(samples, cases, outcome, options, result, error)) {
        zelta_cli::note(std::string("voxelwise: ") + error + " (" + kFileList +
                        (args.scores.empty() ? std::string() : ", " + args.scores) + ")");
        return 1;
    }

    // The maps.
    const long nVoxels = samples.nNodes - 1;
    // The starting values are what untested voxels keep: statistic 0 and p 1, so neither map shows
    // an effect where no test was made.
    std::vector<float> stat(static_cast<size_t>(nVoxels), 0.0f), fwe(static_cast<size_t>(nVoxels), 1.0f);
    std::vector<std::uint8_t> significant(static_cast<size_t>(nVoxels), 0);
    long nSignificant = 0;
    // Here t is a position in the result arrays and v the voxel it stands for. Mixing them up
    // would still index validly in many cases but put values at the wrong place.
    for (size_t t = 0; t < result.tested.size(); ++t) {
        const size_t v = static_cast<size_t>(result.tested[t]);
        const double s = result.statistic[t];
        // An infinite statistic becomes the largest finite float of the same sign, which keeps the
        // image finite and the voxel still the extreme one.
        stat[v] = std::isinf(s) ? (s > 0 ? FLT_MAX : -FLT_MAX) : static_cast<float>(s);
        fwe[v] = static_cast<float>(result.fweP[t]);
        significant[v] = result.significant[t];
        nSignificant += result.significant[t];
    }
    const int X = samples.xSiz, Y = samples.ySiz, Z = samples.zSiz;
    writeNiftiFile("voxelwise_stat.nii", "voxelwise_stat.nii", stat.data(), "NIFTI_TYPE_FLOAT32", X, Y, Z, 1,
                   samples.geometry);
    writeNiftiFile("voxelwise_fwe_p.nii", "voxelwise_fwe_p.nii", fwe.data(), "NIFTI_TYPE_FLOAT32", X, Y, Z, 1,
                   samples.geometry);
    writeNiftiFile("voxelwise_significant.nii", "voxelwise_significant.nii", significant.data(),
                   "NIFTI_TYPE_UINT8", X, Y, Z, 1, samples.geometry);

    // The summary.
    const size_t peak = static_cast<size_t>(result.peak);
    const long pv = result.tested[peak];
    // Undoes the voxel order, x fastest and z slowest. For X = 10, Y = 20 and voxel 1234: 1234 %
    // 10 = 4, 123 % 20 = 3 and 1234 / 200 = 6, so (4, 3, 6), counted from 0. The cast keeps the
    // product X * Y in long.
    const long pi = pv % X, pj = (pv / X) % Y, pk = pv / (static_cast<long>(X) * Y);
    // The same peak in world coordinates, through the transform of the study's geometry, for
    // comparison with an atlas or another image.
    const std::array<double, 3> mm = apply(voxel_to_world(samples.geometry), static_cast<double>(pi),
                                           static_cast<double>(pj), static_cast<double>(pk));
    std::ostringstream s;
    s << "test\t" << test_name(options.test) << '\n'
      << "tail\t" << tail_name(options.tail) << '\n'
      << "outcome\t" << (args.scores.empty() ? std::string("fv") : args.scores + ":" + args.scoreColumn) << '\n'
      << "covariate\t" << (options.lesionVolumeCovariate ? "lesion-volume" : "none") << '\n'
      << "subjects\t" << result.subjects << '\n'
      << "subjects_without_score\t" << excluded << '\n'
      << "min_lesioned_subjects\t" << options.minSubjects << '\n'
      << "tested_voxels\t" << result.tested.size() << '\n'
      << "permutations\t" << options.permutations << '\n'
      << "seed\t" << options.seed << '\n'
      << "alpha\t" << number(options.alpha) << '\n'
      << "threshold\t" << (result.thresholdReachable ? number(result.threshold) : std::string("unreachable")) << '\n'
      << "max_statistic\t" << number(result.statistic[peak]) << '\n'
      << "peak_voxel\t" << pi << ' ' << pj << ' ' << pk << '\n'
      << "peak_mm\t" << number(mm[0]) << ' ' << number(mm[1]) << ' ' << number(mm[2]) << '\n'
      << "peak_lesioned_subjects\t" << result.lesioned[peak] << '\n'
      << "peak_fwe_p\t" << number(result.fweP[peak]) << '\n'
      << "significant_voxels\t" << nSignificant << '\n';
    // File and standard output get the same string, so the two cannot differ.
    zelta_out::write_text_file("voxelwise.tsv", s.str());
    std::fputs(s.str().c_str(), stdout);
    zelta_cli::note("wrote voxelwise_stat.nii, voxelwise_fwe_p.nii, voxelwise_significant.nii and voxelwise.tsv");
    // Permutation p values move in steps set by the number of permutations: with 10 of them the
    // steps are about a tenth, too coarse for an alpha of 0.05. The note explains the empty
    // significant map; the run still counts as a success.
    if (!result.thresholdReachable)
        zelta_cli::note(cformat("%ld permutations cannot give an FWE p of %g or less; no voxel is significant",
                                options.permutations, options.alpha));
    return 0;
}

zelta_cli::Registration reg("voxelwise",
    "the voxelwise baseline: Liebermeister (two-state fv), Welch or Brunner-Munzel (a score) test at every "
    "voxel lesioned in enough subjects, max-statistic permutation FWE; writes voxelwise_stat.nii, "
    "voxelwise_fwe_p.nii, voxelwise_significant.nii, voxelwise.tsv",
    [](CLI::App& sub) -> zelta_cli::Runner {
        // Held by shared pointer since both the parser's references and the runner use it after
        // this lambda has ended.
        auto args = std::make_shared<VoxelwiseArgs>();
        // No default is filled in, because the right one depends on whether a score table is
        // given, which is not known until parsing is done.
        sub.add_option("--test", args->test,
                       "liebermeister (two-state fv), welch or brunner-munzel (default: liebermeister on the fv, "
                       "welch with --scores)")
            ->check(CLI::IsMember({"liebermeister", "welch", "brunner-munzel"}));
        sub.add_option("--tail", args->tail,
                       "greater: lesions go with fv 1 or a higher score (default); less: with fv 0 or a lower "
                       "score; two-sided")
            ->check(CLI::IsMember({"greater", "less", "two-sided"}));
        sub.add_option("--scores", args->scores,
                       "table of one row per subject with a header line (tab-separated, comma-separated when "
                       "named .csv); subjects whose score is missing are left out");
        sub.add_option("--id-column", args->idColumn, "the table's subject id column (default id)");
        sub.add_option("--score-column", args->scoreColumn, "the table's score column (default score)");
        auto* count = sub.add_option("--min-subjects", args->minSubjects,
                                     "test voxels lesioned in at least N subjects")
                          ->check(CLI::PositiveNumber);
        auto* fraction = sub.add_option("--min-fraction", args->minFraction,
                                        "test voxels lesioned in at least ceil(F n) of the n subjects (default 0.05)")
                             ->check(CLI::Range(0.0, 1.0));
        // Makes the two ways of setting the minimum exclusive, so runVoxelwise can go by
        // minSubjects > 0 without hiding a fraction the user typed.
        count->excludes(fraction);
        // Two names for one value; the bounds are long literals to match the type of the field.
        sub.add_option("--n,--permutations", args->permutations, "permutations (default 1000)")
            ->check(CLI::Range(1L, 100000000L));
        sub.add_option("--seed", args->seed,
                       "seed of the permutations' own generator (default 1); the same seed gives the same "
                       "results on any number of threads");
        sub.add_option("--alpha", args->alpha, "FWE level of the significant map (default 0.05)")
            ->check(CLI::Range(0.0, 1.0));
        sub.add_option("--covariate", args->covariate,
                       "lesion-volume (with --test welch): the partial t of the lesion in a model with the number "
                       "of lesioned voxels as covariate, Freedman-Lane permutation (default none)")
            ->check(CLI::IsMember({"none", "lesion-volume"}));
        // A negative number is refused on the command line, so -1 can only be the untouched
        // default.
        sub.add_option("--threads", args->threads,
                       "worker threads; 0 uses every core (default: the zelta option's value)")
            ->check(CLI::NonNegativeNumber);
        return [args]() { return runVoxelwise(*args); };
    });

}  // namespace
