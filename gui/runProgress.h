// Progress of a running zelta command, read from the lines it prints: the
// ensemble's "zelta: resample K of R", the permutation test's "zelta:
// permutation K of N" (over every round), the loader's "subject N, file=..."
// (one per subject loaded, out of the study's subject count) and the plain
// "progress K N" line.
#ifndef ZELTA_GUI_RUN_PROGRESS_H
#define ZELTA_GUI_RUN_PROGRESS_H

#include <QString>

struct RunProgress {
    int done = 0;
    int total = 0;    // 0 while unknown: the bar then shows that it is busy
    QString what;     // "resample", "subject", ...
};

// Updates `progress` from one line of output; `subjects` is the study's
// subject count (0 when unknown). True when the line told something.
bool read_progress_line(const QString& line, int subjects, RunProgress& progress);

#endif
