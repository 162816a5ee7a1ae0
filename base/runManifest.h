// The manifest of a run, written last into its output transaction as
// "zelta_run.json": which command made the set of result files in the
// directory, with what, when, and the names and sizes of those files.
#ifndef ZELTA_BASE_RUN_MANIFEST_H
#define ZELTA_BASE_RUN_MANIFEST_H

#include <ctime>
#include <string>
#include <utility>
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
// WriteFailure). Under "earlier" it keeps, from the manifest it replaces,
// every earlier run that still has files in the directory: those this run
// did not write and whose size is still the one recorded. Together the
// entries say which run wrote each result file present.
void write_run_manifest(const RunInfo& run);

// One run as a manifest records it.
struct RunRecord {
    std::string command, start, end;
    std::string arguments;  // the "arguments" array, as JSON text
    std::string settings;  // the "settings" object, as JSON text
    std::string inputs;    // the "inputs" array, as JSON text
    std::vector<std::pair<std::string, long long>> files;
};

// The runs of the manifest `path`: the latest first, then the earlier
// ones. False when it is missing or not a manifest.
bool read_run_manifest(const std::string& path, std::vector<RunRecord>& runs);

// The run that wrote `file` (a name as the manifest gives it, relative to
// the manifest's directory `dir`: "" or ending in '/'), with its recorded
// size still the file's; nullptr when none did.
const RunRecord* run_that_wrote(const std::vector<RunRecord>& runs, const std::string& file,
                                const std::string& dir = "");

// The image names of a study list file ("" entries skipped); empty when
// the file cannot be read.
std::vector<std::string> study_list_images(const std::string& listFile);

}  // namespace zelta_out

#endif
