// zelta import-csv: load a clinical CSV file and write ".temp.zelta", the
// first and last column of every case, as the clinical import dialog does.
#include <cstdio>
#include <memory>

#include "command.h"
#include "dbnCsvReader.h"
#include "dbnDataset.h"

namespace {

// The command turns one comma-separated table into a Dataset and writes its first and last columns
// to a fixed file name in the working directory. The command line fills these options; the runner
// then probes the file, loads it, prints the dataset if asked, and writes the columns. A failure
// at the probe, the load or the write gives a note and exit code 1.
struct ImportOptions {
    std::string file;
    bool header = false;
    bool summary = false;
};

zelta_cli::Registration reg(
    "import-csv", "load a clinical CSV file and write .temp.zelta (first and last column)",
    [](CLI::App& sub) -> zelta_cli::Runner {
        // Shared ownership is needed because the parser stores into these fields after this
        // function has returned; the runner's copy of the pointer keeps them alive until it reads
        // them.
        auto opt = std::make_shared<ImportOptions>();
        sub.add_option("FILE", opt->file, "comma-separated clinical table")->required();
        sub.add_flag("--header", opt->header, "the first line holds the variable names");
        sub.add_flag("--summary", opt->summary,
                     "also print the dataset, its state mapping and summary statistics");
        return [opt]() {
            // The reader refuses a file it cannot open without a word.
            if (FILE* f = std::fopen(opt->file.c_str(), "r")) {
                std::fclose(f);
            } else {
                zelta_cli::note("cannot open " + opt->file);
                return 1;
            }
            Dataset d;
            std::string report;
            if (!read_csv_checked(d, opt->file.c_str(), opt->header ? 1 : 0, report)) {
                std::fputs(report.c_str(), stdout);
                std::fflush(stdout);
                zelta_cli::note(opt->file + " was refused; .temp.zelta was not written");
                return 1;
            }
            if (opt->summary) {
                d.view();
                d.viewStateMapping();
                d.summaryStatistics();
            }
            // Flushed here so that a printed summary is out before the closing note.
            std::fflush(stdout);
            if (!write_first_last_columns(d, ".temp.zelta")) {
                zelta_cli::note("cannot write .temp.zelta");
                return 1;
            }
            zelta_cli::note("wrote .temp.zelta (" + std::to_string(d.nCases) + " cases)");
            return 0;
        };
    });

}  // namespace
