// Subcommands of the zelta command. Each cli/cmd_*.cpp file declares one
// subcommand through a static Registration; main() parses the line, moves
// into the -C directory and runs the chosen subcommand.
//
// Standard output belongs to the analysis trace; the command's own
// messages go to standard error.
#ifndef ZELTA_CLI_COMMAND_H
#define ZELTA_CLI_COMMAND_H

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace zelta_cli {

// Returns the process exit status.
using Runner = std::function<int()>;

// Declares the subcommand's options on `sub` and returns the function that
// runs it once the line is parsed (options are bound to captured state).
using Declarer = std::function<Runner(CLI::App& sub)>;

struct CommandInfo {
    std::string name;
    std::string description;
    Declarer declare;
    // In a job of several processes (mpirun, srun): whether every rank runs
    // the subcommand (it shares its work among them), or rank 0 alone.
    bool everyRank = false;
};

std::vector<CommandInfo>& registry();

struct Registration {
    Registration(std::string name, std::string description, Declarer declare, bool everyRank = false) {
        registry().push_back({std::move(name), std::move(description), std::move(declare), everyRank});
    }
};

// Message of the command itself (not of the analysis): "zelta: <text>" on
// standard error.
void note(const std::string& text);

// Prints the notes held back while the run's files were private: all of
// them after the commit, all but the "wrote" ones when nothing was
// committed.
void release_notes(bool committed);

}  // namespace zelta_cli

#endif
