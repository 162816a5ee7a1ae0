/*
 * Thins a step's progress calls to about a hundred lines, with one locked counter shared by all
 * copies of the returned function.
 */
#include "progressLines.h"

#include <cstdio>
#include <memory>
#include <mutex>

std::function<void(long, long)> progress_lines(const std::string& what) {
    struct State {
        std::mutex mutex;
        long printed = 0;
    };
    auto state = std::make_shared<State>();
    return [state, what](long done, long total) {
        if (total <= 0) return;
        // Rounded up, so never 0: total 250 gives step 3.
        const long step = (total + 99) / 100;
        if (done % step != 0 && done != total) return;
        std::lock_guard<std::mutex> lock(state->mutex);
        if (done <= state->printed) return;
        state->printed = done;
        std::fprintf(stderr, "zelta: %s %ld of %ld\n", what.c_str(), done, total);
        std::fflush(stderr);
    };
}
