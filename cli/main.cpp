#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "command.h"
#include "dbnStudyList.h"
#include "dbnThreads.h"
#include "zeltaVersion.h"

namespace zelta_cli {

std::vector<CommandInfo>& registry() {
    static std::vector<CommandInfo> commands;
    return commands;
}

void note(const std::string& text) { std::fprintf(stderr, "zelta: %s\n", text.c_str()); }

}  // namespace zelta_cli

namespace {

// A usage error: the reason, the usage line of the (sub)command being
// parsed and a pointer to its help, on standard error; status 2.
int usageError(const CLI::App& app, const CLI::ParseError& e) {
    const CLI::App* where = &app;
    std::string name = app.get_name();
    for (;;) {
        auto parsed = where->get_subcommands();
        if (parsed.empty()) break;
        where = parsed.front();
        name += " " + where->get_name();
    }
    std::fprintf(stderr, "zelta: %s\n", e.what());
    std::fprintf(stderr, "%s", CLI::Formatter().make_usage(where, name).c_str());
    std::fprintf(stderr, "Run '%s --help' for more information.\n", name.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zelta_cli;
    // Line by line also into a pipe, so that a window showing the trace
    // (the desktop program runs zelta as a child) sees it as it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    CLI::App app{"zelta: group analysis of discrete brain images (lesion-symptom mapping "
                 "with Bayesian-network scores)"};
    app.name("zelta");
    app.set_version_flag("--version", std::string("zelta ") + ZELTA_VERSION,
                         "print the version and exit");
    app.require_subcommand(1);
    std::string workDir;
    app.add_option("-C,--directory", workDir,
                   "work in DIR: every fixed file name is relative to it");
    int threads = 0;
    app.add_option("--threads", threads,
                   "worker threads (and resample processes) to use; 0, the default, uses every core")
        ->check(CLI::NonNegativeNumber);
    double binarize = 0.0;
    CLI::Option* binarizeOption = app.add_option(
        "--binarize", binarize,
        "read every stored voxel value above T as state 1 and the rest as 0 (for 0/255 masks "
        "and interpolated maps); without it values are converted as they are stored");
    binarizeOption->type_name("T");

    auto commands = registry();
    std::sort(commands.begin(), commands.end(),
              [](const CommandInfo& a, const CommandInfo& b) { return a.name < b.name; });
    std::map<CLI::App*, Runner> runners;
    for (auto& c : commands) {
        CLI::App* sub = app.add_subcommand(c.name, c.description);
        runners[sub] = c.declare(*sub);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end here too, with status 0
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
        return usageError(app, e);
    }

    set_thread_count(threads);
    if (binarizeOption->count() > 0) set_binarize_threshold(binarize);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) {
        note("cannot work in " + workDir + ": " + std::strerror(errno));
        return 1;
    }
    for (auto& [sub, run] : runners) {
        if (sub->parsed()) {
            int status = run();
            std::fflush(stdout);
            return status;
        }
    }
    return 1;
}
