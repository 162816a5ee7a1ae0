// The manifest of a run, written last into its output transaction as
// "zelta_run.json": which command made the set of result files in the
// directory, with what, when, and the names and sizes of those files.
#ifndef ZELTA_BASE_RUN_MANIFEST_H
#define ZELTA_BASE_RUN_MANIFEST_H

#include <ctime>
#include <string>
#include <vector>

namespace zelta_out {

struct RunInfo {
    std::string command;                 // the subcommand
    std::vector<std::string> arguments;  // the whole command line
    std::string seed;                    // "" when the command takes none
    int threads = 0;
    std::string version;
    std::time_t start = 0;
    std::vector<std::string> settingsFiles;  // read ones; their text is kept
    std::vector<std::string> inputs;         // the images of the study list
};

extern const char* const kManifestName;  // "zelta_run.json"

// Writes the manifest of the transaction's outputs so far (throws
// WriteFailure).
void write_run_manifest(const RunInfo& run);

// The image names of a study list file ("" entries skipped); empty when
// the file cannot be read.
std::vector<std::string> study_list_images(const std::string& listFile);

}  // namespace zelta_out

#endif
