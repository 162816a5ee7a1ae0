// A pool of worker processes whose output is replayed in order: work items
// run in forked worker processes, several at a time, and what they print
// into trace() and messages() is replayed in item order into this process's
// trace() and messages(), as if the items had run one after the other in
// this process. For work that prints as it goes, writes fixed file names or
// ends the program with exit() on bad input, and so cannot share one
// process between threads.
#ifndef ZELTA_BASE_WORKER_POOL_H
#define ZELTA_BASE_WORKER_POOL_H

#include <functional>
#include <istream>
#include <string>

struct WorkerPool {
    int items = 0;    // items 0 .. items-1
    int workers = 1;  // worker processes running at a time (at least 1)
    // In the worker, with trace() and messages() going to files of
    // `scratch` (a fresh private directory): the work of item m. Its return
    // value is the worker's exit status; the work may also end the worker
    // itself with exit().
    std::function<int(int m, const std::string& scratch)> work;
    // In this process, in item order: before item m's output is replayed.
    std::function<void(int m)> beforeReplay;
    // In this process, in item order, after item m's output was replayed
    // and before its scratch directory is removed (its "stdout" and
    // "stderr" still hold the item's trace and messages); ok is false when
    // the worker failed.
    std::function<void(int m, const std::string& scratch, bool ok)> afterReplay;
};

// Runs every item. Returns 0 when all workers ended with status 0.
// Otherwise stops at the first failing item in item order: the output of
// the items before it and its own has been replayed, the workers still
// running are killed, every scratch directory is removed, and the result
// is the failing worker's exit status (128 + the signal for a worker killed
// by a signal), with `failed` set to its item. Returns 1 with failed = -1
// when a worker cannot be started.
int run_worker_pool(const WorkerPool& pool, int& failed);

// One item's output played back into this process, as the pool does for
// each item in turn: its trace whole into trace(), then its messages into
// messages(), each stream flushed after its part, so that whatever is
// printed next (the next item's progress line) comes after both. Also for
// items that ran elsewhere and whose output came here as bytes.
void replay_item_output(std::istream& traceBytes, std::istream& messageBytes);

#endif
