#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <set>
#include <system_error>

#include "checkedFile.h"
#include "cluster.h"
#include "command.h"
#include "dbnStudyList.h"
#include "dbnThreads.h"
#include "memoryAvailable.h"
#include "outputTransaction.h"
#include "runManifest.h"
#include "runSignals.h"
#include "studyLock.h"
#include "zeltaVersion.h"

namespace zelta_cli {

std::vector<CommandInfo>& registry() {
    static std::vector<CommandInfo> commands;
    return commands;
}

namespace {

// While the run's files are private, "wrote X" would claim too much: such
// notes, and every note after the first of them (to keep their order),
// wait for the commit.
std::vector<std::string>& held_notes() {
    static std::vector<std::string> notes;
    return notes;
}

void print_note(const std::string& text) { std::fprintf(stderr, "zelta: %s\n", text.c_str()); }

}  // namespace

// After the commit every held note is true; after a failure the "wrote"
// ones are not.
void release_notes(bool committed) {
    for (const auto& text : held_notes())
        if (committed || text.rfind("wrote ", 0) != 0) print_note(text);
    held_notes().clear();
}

void note(const std::string& text) {
    if (zelta_out::active() && (!held_notes().empty() || text.rfind("wrote ", 0) == 0)) {
        held_notes().push_back(text);
        return;
    }
    print_note(text);
}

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

// The commands with a seed of their own generator, and its default.
const std::map<std::string, std::string> kDefaultSeeds = {
    {"permute", "1"}, {"analyse", "1"}, {"voxelwise", "1"}};

// The seed a run of `command` uses: the last --seed given (as "--seed N" or
// "--seed=N"), else the command's default; "" for a command without one.
std::string seed_in_effect(const std::string& command, const std::vector<std::string>& arguments) {
    const auto known = kDefaultSeeds.find(command);
    if (known == kDefaultSeeds.end()) return "";
    std::string seed = known->second;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--seed" && i + 1 < arguments.size()) seed = arguments[i + 1];
        else if (arguments[i].rfind("--seed=", 0) == 0) seed = arguments[i].substr(7);
    }
    return seed;
}

// Commands that write no result into the working directory take no lock.
const std::set<std::string> kReadOnlyCommands = {"study", "view", "example"};

// What a command needs per cell of the study matrix beyond the matrix's
// own bit, for the loader's memory estimate: a bml search packs its
// candidates' columns into bits and keeps tables per node (peak about 0.30
// bytes per cell in all on 1000 whole-brain subjects, 0.20 on 5000); a BMA
// search (a reordered copy of the matrix and its screening view) and the
// ensemble (a worker's resample beside the study, and its search) more.
// Commands not listed only read the matrix.
const std::map<std::string, double> kStudyMemoryExtra = {
    {"bml", 0.25},  {"permute", 0.25},   {"analyse", 0.25},   {"bma", 0.5},
    {"ensemble", 0.5}, {"voxelwise", 0.25}, {"roi-state", 0.25}};

// Runs the subcommand inside the run's output transaction: its files are
// committed together when it succeeds, with the manifest; otherwise the
// earlier files stay.
int run_transaction(const std::string& name, const zelta_cli::Runner& run, const zelta_out::RunInfo& info,
                    bool writes) {
    using zelta_cli::note;
    if (writes) zelta_out::begin();
    int status = 1;
    try {
        status = run();
    } catch (const zelta_out::WriteFailure& e) {
        note(e.what());
        status = 1;
    } catch (const std::bad_alloc&) {
        note(name + ": out of memory (the study needs more than this process may use)");
        status = 1;
    } catch (const std::system_error& e) {
        note(name + ": " + e.what());
        status = 1;
    }
    // Every way out but the commit: the run's temporaries go, then the
    // held notes that stay true are printed.
    const auto end_uncommitted = [] {
        zelta_out::abort();
        zelta_cli::release_notes(false);
    };
    std::string reason;
    const int out = zelta_out::stdout_end_status(reason);
    if (out != 0) {
        if (out != 141) note("cannot write standard output: " + reason);
        end_uncommitted();
        return out;
    }
    if (status != 0 || !writes) {
        end_uncommitted();
        return status;
    }
    try {
        if (!zelta_out::outputs().empty()) zelta_out::write_run_manifest(info);
        zelta_out::commit();
    } catch (const zelta_out::WriteFailure& e) {
        end_uncommitted();
        note(e.what());
        return 1;
    }
    zelta_cli::release_notes(true);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zelta_cli;
    // Under mpirun or srun: one rank of a job; rank 0 alone prints and writes.
    cluster::start(argc, argv);
    share_heap_under_address_limit();
    zelta_out::install_run_signals();
    zelta_out::RunInfo info;
    info.start = std::time(nullptr);
    for (int i = 0; i < argc; ++i) info.arguments.push_back(argv[i]);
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
        // The other ranks of a job wait for rank 0 to do work it does alone
        // (the runner, holding the options' storage, stays alive).
        if (!c.everyRank && !cluster::is_root()) runners[sub] = [declared = runners[sub]] { return 0; };
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end here too, with status 0
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            app.exit(e);
            std::string reason;
            const int out = zelta_out::stdout_end_status(reason);
            if (out != 0 && out != 141) note("cannot write standard output: " + reason);
            return cluster::finish(out);
        }
        return usageError(app, e);
    }

    set_thread_count(threads);
    if (binarizeOption->count() > 0) set_binarize_threshold(binarize);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) {
        note("cannot work in " + workDir + ": " + std::strerror(errno));
        return 1;
    }
    for (auto& [sub, run] : runners) {
        if (!sub->parsed()) continue;
        const std::string name = sub->get_name();
        // Rank 0 alone takes the lock and commits; the other ranks of a job
        // write nothing in the study directory.
        const bool writes = kReadOnlyCommands.count(name) == 0 && cluster::is_root();
        if (writes) {
            char cwd[4096];
            const std::string shown = !workDir.empty() ? workDir : (getcwd(cwd, sizeof cwd) ? cwd : ".");
            std::string error;
            if (!zelta_out::lock_study(shown, error)) {
                note(error);
                return 1;
            }
            zelta_out::recover();
        }
        if (auto extra = kStudyMemoryExtra.find(name); extra != kStudyMemoryExtra.end())
            set_study_memory_extra(extra->second);
        info.command = name;
        info.threads = thread_count();
        info.version = ZELTA_VERSION;
        info.settingsFiles = {"zelta.configure", "bma.configure"};
        info.inputs = zelta_out::study_list_images("zelta.prj.filelist");
        info.seed = seed_in_effect(name, info.arguments);
        return cluster::finish(run_transaction(name, run, info, writes));
    }
    return 1;
}
