// zelta example DIR: write a synthetic lesion study with planted regions.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "command.h"
#include "exampleStudy.h"

namespace {

using zelta_example::ExampleOptions;

// Turns the command-line options into a call of the study writer and reports what was planted. The
// registration at the end fills this struct during parsing, and its runner hands it to runExample.
// The lattice size stays text until then, when it is parsed into the X, Y and Z of the options.
// The writer fills a summary, from which the closing notes are made.
struct ExampleArgs {
    std::string dir;
    std::string size = "20x24x6";
    ExampleOptions options;
};

int runExample(const ExampleArgs& args) {
    // A working copy, since the arguments are const and the parsed size has to go into X, Y and Z;
    // 20x24x6 gives 20, 24 and 6.
    ExampleOptions o = args.options;
    if (!zelta_example::parseLatticeSize(args.size, o.X, o.Y, o.Z)) {
        zelta_cli::note("example: --size must be XxYxZ with positive whole numbers, e.g. "
                        "20x24x6 (got '" + args.size + "')");
        return 1;
    }
    // The carriage return redraws one line in place, which suits only a terminal; redirected
    // output gets no progress at all.
    const bool terminal = isatty(STDERR_FILENO) == 1;
    auto progress = [terminal](int done, int total) {
        if (!terminal) return;
        std::fprintf(stderr, "\rzelta: writing images %d/%d", done, total);
        // Ends the redrawn line after the last image, so that the next message starts on its own
        // line.
        if (done == total) std::fprintf(stderr, "\n");
    };
    zelta_example::ExampleSummary summary;
    // An empty string means success; otherwise it holds the reason, and the summary is not used.
    std::string why = zelta_example::writeExampleStudy(args.dir, o, summary, progress);
    if (!why.empty()) {
        zelta_cli::note("example: " + why);
        return 1;
    }
    std::ostringstream what;
    // Subjects are numbered from 1, so these are the first and last image names.
    what << "wrote " << o.subjects << " images ("
         << zelta_example::subjectImageName(1, o.format) << " ... "
         << zelta_example::subjectImageName(o.subjects, o.format)
         << "), zelta.prj.filelist and README.txt in " << args.dir;
    zelta_cli::note(what.str());
    std::ostringstream study;
    study << "lattice " << o.X << "x" << o.Y << "x" << o.Z << ", seed " << o.seed;
    for (const auto& r : summary.geometry.regions)
        study << "; planted region " << r.name << " at (" << r.cx << ", " << r.cy << ", " << r.cz
              << "), " << r.ids.size() << " voxels";
    zelta_cli::note(study.str() + " (voxel ids in README.txt)");
    return 0;
}

zelta_cli::Registration reg(
    "example", "write a synthetic lesion study with planted regions into DIR",
    [](CLI::App& sub) -> zelta_cli::Runner {
        // The parser writes into this object and the runner reads it later, so both share its
        // ownership.
        auto args = std::make_shared<ExampleArgs>();
        sub.add_option("DIR", args->dir, "directory of the study (created if missing)")
            ->required();
        sub.add_option("--size", args->size, "lattice size XxYxZ (91x109x91 for a whole brain)")
            ->capture_default_str();
        sub.add_option("--subjects", args->options.subjects, "number of subjects")
            ->capture_default_str();
        sub.add_option("--seed", args->options.seed, "seed of the study's random generator")
            ->capture_default_str();
        sub.add_option("--format", args->options.format, "image files: nii, nii.gz or hdr (.hdr/.img)")
            ->check(CLI::IsMember({"nii", "nii.gz", "hdr"}))
            ->capture_default_str();
        sub.add_flag("--force", args->options.force,
                     "write even if DIR already holds a zelta.prj.filelist");
        return [args]() { return runExample(*args); };
    });

}  // namespace
