// zelta study: load the study of "zelta.prj.filelist" and print its summary.
#include "command.h"
#include "dbnSamples.h"

namespace {

zelta_cli::Registration reg("study", "load zelta.prj.filelist and print the study summary",
    [](CLI::App& sub) -> zelta_cli::Runner {
        auto display = std::make_shared<bool>(false);
        sub.add_flag("--display", *display, "also print every case's record");
        return [display]() {
            Samples s;
            s.readFilelistNifti("zelta.prj.filelist");
            s.view();
            if (*display) s.display();
            return 0;
        };
    });

}  // namespace
