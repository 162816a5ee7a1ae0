// zelta report: where the regions of a result label field lie. Writes
// "regions.tsv" (a header line, one line per region) and prints the same
// table, aligned, on standard output.
//
// The run's own files are found beside the image by its name:
//   label_field_zelta.*   prob_map_zelta.* (same extension), log.zelta,
//                         permutation.zelta
//   label_field_zeltael.* prob_map_zeltael.*
//   anything else         none (label_field_bma.nii has no map)
// A run file that is missing, damaged or of another run is left out with a
// note; a file named on the command line must be readable.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "checkedFile.h"
#include "command.h"
#include "dbnStudyList.h"
#include "niftiVolume.h"
#include "regionReport.h"
#include "runManifest.h"

namespace {

// A label image is reduced to regions, joined with whatever other results can be found for it, and
// reported as a TSV file and a printed table. runReport reads the image first, derives the names
// of the companion files from its name, loads them, and passes pointers to what it loaded to
// build_region_report. A companion found by name may fail with a note and only its columns are
// lost; a file the user named ends the run when it cannot be used.
struct ReportOptions {
    std::string image = "label_field_zelta.nii";
    std::string prob;
    std::string atlas;
    std::string labels;
    std::string output = "regions.tsv";
    bool components = false;
};

// Tests by opening for reading, so a file that is there but may not be read counts as absent.
bool exists(const std::string& path) {
    std::ifstream f(path);
    return static_cast<bool>(f);
}

// "dir/label_field_zelta.nii" -> dir "dir/", stem "label_field_zelta", extension ".nii".
struct ImageName {
    // The three parts joined in order give the path back. The directory keeps its trailing slash,
    // or is empty, so names of neighbouring files can be formed by plain concatenation.
    std::string dir, stem, extension;
};
ImageName splitName(const std::string& path) {
    ImageName n;
    const size_t slash = path.rfind('/');
    n.dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    n.stem = path.substr(n.dir.size());
    // At most one extension is cut off. A name with none of these endings stays whole in stem and
    // leaves extension empty.
    for (const char* ext : {".nii.gz", ".nii", ".hdr", ".img"}) {
        if (n.stem.ends_with(ext)) {
            n.extension = ext;
            n.stem.resize(n.stem.size() - n.extension.size());
            break;
        }
    }
    return n;
}

// Leaves error alone on success; on failure it holds the finished message, path included.
bool readVolume(const std::string& path, NiftiVolume& volume, std::string& error) {
    const NiftiStatesResult r = nifti_read_volume(path, volume);
    if (r.status == NiftiStatesStatus::Ok) return true;
    error = nifti_volume_message(r, path);
    return false;
}

// The labels file of an atlas when none is named: "aal.nii.txt" beside
// "aal.nii.gz", else "aal.txt".
std::string defaultLabelsFile(const std::string& atlas) {
    // Only a final ".gz" is removed here, which is why the ".nii" stays in the first candidate. An
    // empty result tells the caller that neither file was found.
    std::string base = atlas.ends_with(".gz") ? atlas.substr(0, atlas.size() - 3) : atlas;
    if (exists(base + ".txt")) return base + ".txt";
    const ImageName n = splitName(atlas);
    if (exists(n.dir + n.stem + ".txt")) return n.dir + n.stem + ".txt";
    return {};
}

// Opens the file and leaves its format to parse, which takes the stream and a string for the
// reason. That reason is put after the path, so it must read as the rest of a sentence.
template <typename Parse>
bool readText(const std::string& path, Parse parse, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string why;
    if (!parse(in, why)) {
        error = path + " " + why;
        return false;
    }
    return true;
}

// The directory's manifest tells which run wrote each result file: a file
// read with the label field that a run with other settings, another study
// or other arguments of its command wrote gets a note (it is still read;
// the checks of the report judge it).
void noteOtherRuns(const ImageName& name, const std::vector<std::string>& companions) {
    std::vector<zelta_out::RunRecord> runs;
    // A directory without a readable manifest is passed over silently, as is a label field that no
    // recorded run wrote: there is nothing to compare with.
    if (!zelta_out::read_run_manifest(name.dir + zelta_out::kManifestName, runs)) return;
    const std::string fieldName = name.stem + name.extension;
    const zelta_out::RunRecord* field = zelta_out::run_that_wrote(runs, fieldName, name.dir);
    if (!field) return;
    for (const std::string& c : companions) {
        const zelta_out::RunRecord* other = zelta_out::run_that_wrote(runs, c, name.dir);
        // Comparing the pointers asks whether both files come from the same run record; if so,
        // nothing can differ.
        if (!other || other == field) continue;
        // The first difference found names the cause, settings before study. Arguments are
        // compared only between runs of the same command, since two commands take different ones.
        // A permutation report from another command with equal settings and inputs therefore gets
        // no note.
        const char* what = other->settings != field->settings ? "other settings"
                           : other->inputs != field->inputs   ? "another study"
                           : other->command == field->command && other->arguments != field->arguments
                               ? "other arguments"
                               : nullptr;
        if (!what) continue;
        zelta_cli::note("note: " + name.dir + c + " was written by the zelta " + other->command + " run of " +
                        other->start + ", with " + what + " than the zelta " + field->command + " run of " +
                        field->start + " that wrote " + name.dir + fieldName + " (" + zelta_out::kManifestName +
                        "); it may not describe this label field");
    }
}

int runReport(const ReportOptions& opt) {
    std::string error;
    NiftiVolume image;
    if (!readVolume(opt.image, image, error)) {
        zelta_cli::note(error);
        return 1;
    }
    LabelField field;
    // Components are numbered here from the non-zero voxels, while the other branch takes the
    // image's own values as labels and can refuse them.
    if (opt.components) {
        const int n = label_components(image, field);
        zelta_cli::note(opt.image + ": " + std::to_string(n) + " connected components (26-neighbourhood)");
    } else if (!label_field_from_volume(image, field, error)) {
        zelta_cli::note("the image " + opt.image + " " + error +
                        " (for a 0/1 map, --components numbers its connected parts)");
        return 1;
    }
    // From here on field stands for the image, and the voxel values are not read again.
    image.values.clear();

    const ImageName name = splitName(opt.image);
    // With --components both flags stay false even if the name matches, because the component
    // numbers are not the run's region ids and must not be joined with its log or p-values.
    const bool mrf = !opt.components && name.stem == "label_field_zelta";
    const bool ensemble = !opt.components && name.stem == "label_field_zeltael";
    // The sources hold addresses of local variables, and a pointer that is never set means that
    // part is left out. The objects they point to are therefore declared at function level,
    // outside the branches that fill them.
    ReportSources sources;
    sources.field = &field;

    NiftiVolume prob;
    std::string probPath = opt.prob;
    if (probPath.empty() && (mrf || ensemble)) {
        // The extension is carried over: "out/label_field_zelta.nii.gz" looks for
        // "out/prob_map_zelta.nii.gz", not for an uncompressed map.
        const std::string own = name.dir + (mrf ? "prob_map_zelta" : "prob_map_zeltael") + name.extension;
        if (exists(own)) probPath = own;
    }
    if (!probPath.empty()) {
        if (readVolume(probPath, prob, error)) {
            // The means are taken voxel by voxel, so the map must have the same three dimensions.
            // opt.prob, not probPath, decides between an error and a note, since probPath may have
            // been filled in above.
            if (prob.dims[0] != field.dims[0] || prob.dims[1] != field.dims[1] || prob.dims[2] != field.dims[2]) {
                error = "the probability map " + probPath + " lies on another lattice than " + opt.image;
                if (!opt.prob.empty()) {
                    zelta_cli::note(error);
                    return 1;
                }
                zelta_cli::note(error + "; its means are left out");
            } else {
                sources.prob = &prob;
            }
        } else if (!opt.prob.empty()) {
            zelta_cli::note(error);
            return 1;
        } else {
            zelta_cli::note(error + "; the means of the probability map are left out");
        }
    }

    SearchLog log;
    std::vector<PermutationLine> permutation;
    if (mrf) {
        sources.logName = name.dir + "log.zelta";
        // The study beside the image says how many subjects its search ran on.
        StudyList list;
        // A study list that cannot be read is no reason for a message; the subject count is then
        // simply not set.
        std::string ignored;
        if (read_study_list((name.dir + "zelta.prj.filelist").c_str(), list, ignored))
            sources.subjects = list.nSubjects;
        sources.permutationName = name.dir + "permutation.zelta";
        // A missing log is reported, because the representative voxels come from it. A missing
        // permutation report is passed over silently below, and only a damaged one gets a note.
        if (!exists(sources.logName)) {
            zelta_cli::note(sources.logName + " not found; the representative voxels are left out");
        } else if (readText(sources.logName, [&](std::istream& in, std::string& why) {
                       return parse_search_log(in, log, why); }, error)) {
            sources.log = &log;
        } else {
            zelta_cli::note(error + "; the representative voxels are left out");
        }
        if (exists(sources.permutationName)) {
            if (readText(sources.permutationName, [&](std::istream& in, std::string& why) {
                    return parse_permutation_report(in, permutation, why); }, error))
                sources.permutation = &permutation;
            else
                zelta_cli::note(error + "; the p-values are left out");
        }
    }

    {
        std::vector<std::string> companions;
        // Only a map found by name is checked against the manifest. Its path was built from
        // name.dir, so cutting off that many characters leaves the bare file name.
        if (sources.prob && opt.prob.empty()) companions.push_back(probPath.substr(name.dir.size()));
        if (sources.log) companions.push_back("log.zelta");
        if (sources.permutation) companions.push_back("permutation.zelta");
        noteOtherRuns(name, companions);
    }

    Atlas atlas;
    if (!opt.atlas.empty()) {
        NiftiVolume atlasImage;
        if (!readVolume(opt.atlas, atlasImage, error)) {
            zelta_cli::note(error);
            return 1;
        }
        if (!label_field_from_volume(atlasImage, atlas.field, error)) {
            zelta_cli::note("the atlas " + opt.atlas + " " + error);
            return 1;
        }
        // A file given with --labels replaces the search for a default. Finding no default still
        // gives a report with numbers, but a labels file that is found and cannot be parsed ends
        // the run.
        const std::string labels = opt.labels.empty() ? defaultLabelsFile(opt.atlas) : opt.labels;
        if (labels.empty()) {
            zelta_cli::note("no labels file for " + opt.atlas + " (--labels FILE); labels are shown by number");
        } else if (!readText(labels, [&](std::istream& in, std::string& why) {
                       return parse_atlas_labels(in, atlas.names, why); }, error)) {
            zelta_cli::note(error);
            return 1;
        }
        // Atlas and label field may lie on different grids, so they can only be matched through
        // world coordinates. Without an orientation those may be off, and the warning says so
        // while the report goes on.
        if (!has_orientation(field.geometry))
            zelta_cli::note("warning: " + opt.image + " has no sform or qform: its world coordinates are its "
                            "voxel indices times the voxel sizes, which need not be the atlas's space");
        if (!has_orientation(atlas.field.geometry))
            zelta_cli::note("warning: the atlas " + opt.atlas + " has no sform or qform");
        sources.atlas = &atlas;
    }

    const RegionReport report = build_region_report(sources);
    for (const std::string& n : report.notes) zelta_cli::note(n);

    {
        // The table is composed in memory and handed to the checked writer whole, before the
        // aligned version is printed.
        std::ostringstream out;
        write_region_report_tsv(out, report);
        zelta_out::write_text_file(opt.output, out.str());
    }
    write_region_report_table(std::cout, report);
    std::cout.flush();
    zelta_cli::note("wrote " + opt.output + " (" + std::to_string(report.rows.size()) + " regions of " +
                    opt.image + ")");
    return 0;
}

zelta_cli::Registration reg(
    "report",
    "where the regions of a label field are: size, volume, centre of gravity, representative "
    "voxel, mean probability, p-value and atlas labels; writes regions.tsv and prints the table",
    [](CLI::App& sub) -> zelta_cli::Runner {
        auto opt = std::make_shared<ReportOptions>();
        // The members' initial values act as the defaults: an option that is not given leaves its
        // field as constructed.
        sub.add_option("--image", opt->image,
                       "label field (default label_field_zelta.nii; also label_field_zeltael.nii, "
                       "label_field_bma.nii)");
        sub.add_option("--prob", opt->prob,
                       "probability map on the same lattice (default: the run's own, "
                       "prob_map_zelta.* or prob_map_zeltael.* beside the label field)");
        sub.add_option("--atlas", opt->atlas, "atlas label image, on any grid and orientation");
        sub.add_option("--labels", opt->labels,
                       "the atlas's \"index name\" lines (default: ATLAS without .gz plus .txt)");
        sub.add_option("--output", opt->output, "table to write (default regions.tsv)");
        sub.add_flag("--components", opt->components,
                     "report the connected parts (26-neighbourhood) of the image's non-zero voxels, "
                     "largest first, e.g. of a 0/1 significance map");
        return [opt]() { return runReport(*opt); };
    });

}  // namespace
