// Work items run in forked child processes, several at a time, whose
// console output is replayed in item order as if the items had run one
// after the other in this process. For work that prints as it goes, writes
// fixed file names or ends the program with exit() on bad input, and so
// cannot share one process between threads.
#ifndef MRF_ORDERED_CHILDREN_H
#define MRF_ORDERED_CHILDREN_H

#include <functional>
#include <string>

struct OrderedChildren {
    int items = 0;  // items 0 .. items-1
    int width = 1;  // children running at a time (at least 1)
    // In the child, with standard output and error going to files of
    // `scratch` (a fresh private directory): the work of item m. Its return
    // value is the child's exit status; the work may also end the child
    // itself with exit().
    std::function<int(int m, const std::string& scratch)> child;
    // In this process, in item order: before item m's output is replayed.
    std::function<void(int m)> before;
    // In this process, in item order, after item m's output was replayed
    // and before its scratch directory is removed; ok is false when the
    // child failed.
    std::function<void(int m, const std::string& scratch, bool ok)> after;
};

// Runs every item. Returns 0 when all children ended with status 0.
// Otherwise stops at the first failing item in item order: the output of
// the items before it and its own has been replayed, the children still
// running are killed, every scratch directory is removed, and the result
// is the failing child's exit status (128 + the signal for a child killed
// by a signal), with `failed` set to its item. Returns 1 with failed = -1
// when a child cannot be started.
int run_ordered_children(const OrderedChildren& work, int& failed);

#endif
