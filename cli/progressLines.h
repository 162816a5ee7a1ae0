// Progress of a long step on standard error, for the desktop program's
// progress bar: "zelta: <what> K of N", about a hundred lines over the
// step and always the last one.
#ifndef ZELTA_CLI_PROGRESS_LINES_H
#define ZELTA_CLI_PROGRESS_LINES_H

#include <functional>
#include <string>

// A function to call with (done, total) after every unit of the step, from
// any thread; it prints when done reaches a hundredth of total (or total),
// in rising order (a count that comes after a larger one is left out).
std::function<void(long done, long total)> progress_lines(const std::string& what);

#endif
