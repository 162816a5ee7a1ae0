// The number of worker threads the analyses may use, and a parallel loop
// over an index range. Work is split into contiguous chunks whose results
// the caller combines in index order, so that every result is identical to
// a run on one thread.
#ifndef DBN_THREADS_H
#define DBN_THREADS_H

#include <functional>

// Threads to use: the value set with set_thread_count, by default every
// core of the machine (at least 1).
int thread_count();
// n <= 0 selects every core.
void set_thread_count(int n);

// Calls body(begin, end, chunk) for consecutive chunks [begin, end) that
// cover [0, n), chunk = 0, 1, ... in index order, on up to thread_count()
// threads (never more chunks than threads, never chunks smaller than
// minChunk). Returns the number of chunks used. Runs on the calling thread
// alone when one chunk suffices.
int parallel_for(long n, const std::function<void(long begin, long end, int chunk)>& body,
                 long minChunk = 1);

#endif
