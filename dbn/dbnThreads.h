// The number of worker threads the analyses may use, and a parallel loop
// over an index range. Work is split into contiguous chunks whose results
// the caller combines in index order, so that every result is identical to
// a run on one thread.
#ifndef DBN_THREADS_H
#define DBN_THREADS_H

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

// Threads to use: the value set with set_thread_count, by default every
// core of the machine (at least 1).
int thread_count();
// n <= 0 selects every core.
void set_thread_count(int n);

// Starts the worker threads that a loop of `chunks` chunks would use (up to
// thread_count()) without waiting for them: for a caller with serial work
// ahead of that loop, so that the threads are made (their stacks and heaps
// too) meanwhile, not while the loop's threads fault in memory.
void start_workers(long chunks);

// Calls body(begin, end, chunk) for consecutive chunks [begin, end) that
// cover [0, n), chunk = 0, 1, ... in index order, on up to thread_count()
// threads (never more chunks than threads, never chunks smaller than
// minChunk). Returns the number of chunks used. Runs on the calling thread
// alone when one chunk suffices.
int parallel_for(long n, const std::function<void(long begin, long end, int chunk)>& body,
                 long minChunk = 1);

// Calls body(piece, worker) once for every piece 0 .. pieces-1, on up to
// thread_count() threads (and mostWorkers when it is above 0), each taking
// the next piece as soon as it is done with one: for pieces whose cost
// varies, where a fixed split would wait for the slowest thread. worker
// (below thread_count()) names the thread, whose pieces run one after
// another, for scratch of its own. Pieces are handed out in increasing
// order; each must be computed on its own, as which thread takes which
// differs from run to run. An exception reaches the caller.
void for_pieces_in_turn(long pieces, const std::function<void(long piece, int worker)>& body,
                        long mostWorkers = 0);

// One round of an active wait (the processor's pause hint).
inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Starts a thread running `body` with every signal blocked, so that the
// process's signals reach the threads that handle them, and adds it to
// `into`. False, with nothing started, when the system can start no more
// threads.
template <class F>
bool start_thread_without_signals(std::vector<std::thread>& into, F&& body)
{
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    bool started = true;
    try {
        into.emplace_back(std::forward<F>(body));
    } catch (...) {  // no thread, or no memory for one
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started;
}

// Rounds of cpu_relax a thread waits actively before it sleeps: the loops of
// an analysis follow each other within microseconds, and a woken thread
// takes far longer than that to run again.
constexpr int kSpinRounds = 4000;

// Waits until `count` is `target` or more (actively for kSpinRounds rounds,
// then asleep), reading it with acquire order; whoever raises it calls
// count.notify_all().
void wait_until_reached(const std::atomic<int>& count, int target);

// The first exception thrown by the bodies the workers of one parallel
// region run: once one has thrown, the bodies after it are skipped, and
// rethrow() hands it to the caller once the region is over.
class FirstFailure {
public:
    template <class F>
    void run(F&& body)
    {
        if (failed_.load(std::memory_order_relaxed)) return;
        try {
            body();
        } catch (...) {
            keep(std::current_exception());
        }
    }
    void rethrow() const
    {
        if (error_) std::rethrow_exception(error_);
    }

private:
    void keep(std::exception_ptr error);
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::exception_ptr error_;
};

// Writes the byte `fill` (zeros by default) over [p, p + bytes) on the
// threads, in pieces of two megabytes or more: the first write of fresh memory
// maps its pages, one kernel fault per page, and on the threads the faults
// are taken side by side instead of one after the other on the caller. For
// raw storage about to be filled, such as the capacity a vector has
// reserved, or a new matrix.
void touch_pages_on_threads(void* p, std::size_t bytes, unsigned char fill = 0);

// Asks the kernel to back the whole 2 MB pages of [p, p + bytes) with huge
// pages where it can (transparent huge pages in "madvise" mode): one fault
// maps 2 MB instead of 4 KB, and freeing them at the end costs as little.
// Only a hint: the memory reads and writes the same either way, and a
// range of less than 2 MB, or a system without huge pages, is left as it is.
// touch_pages_on_threads asks it for the range it writes.
void advise_huge_pages(void* p, std::size_t bytes);

// v has room for n elements. When it needs new storage for them, their
// pages are mapped on the threads (touch_pages_on_threads over the storage
// reserved, before any element lives there: raw bytes of a type without
// constructors; skipped when the standard library marks a vector's spare
// capacity for AddressSanitizer). What v held is then gone.
template <class T>
void reserve_on_threads(std::vector<T>& v, std::size_t n)
{
    static_assert(std::is_trivially_copyable_v<T>, "raw storage is written before the elements");
    if (v.capacity() >= n) return;
    std::vector<T>().swap(v);
    v.reserve(n);
#ifndef _GLIBCXX_SANITIZE_VECTOR
    touch_pages_on_threads(v.data(), n * sizeof(T));
#endif
}

// v holds n elements (the new ones value-initialised), in storage made
// ready by reserve_on_threads.
template <class T>
void resize_on_threads(std::vector<T>& v, std::size_t n)
{
    reserve_on_threads(v, n);
    v.resize(n);
}

// v holds n elements, element i = at(i), written on the threads, in
// storage made ready by reserve_on_threads.
template <class T, class At>
void fill_on_threads(std::vector<T>& v, std::size_t n, At at)
{
    resize_on_threads(v, n);
    parallel_for(
        static_cast<long>(n),
        [&](long first, long last, int) {
            for (long i = first; i < last; ++i) v[static_cast<std::size_t>(i)] = at(i);
        },
        (1L << 18) / static_cast<long>(sizeof(T)));
}

// The keeping loops below: items per chunk at the least, and room for
// every chunk parallel_for may make of n items, whatever the thread count.
constexpr long kMinKeptPerChunk = 1L << 15;
inline std::size_t kept_chunks_at_most(long n)
{
    return static_cast<std::size_t>((n + kMinKeptPerChunk - 1) / kMinKeptPerChunk) + 1;
}

// out = value(i) for every i in [0, n) with keep(i), in increasing i: each
// chunk of the range counts what it keeps, then writes it at its place
// (one pass on the calling thread for a range too short for two chunks).
template <class T, class Keep, class Value>
void keep_on_threads(std::vector<T>& out, long n, Keep keep, Value value)
{
    out.clear();
    if (thread_count() <= 1 || n < 2 * kMinKeptPerChunk) {
        for (long i = 0; i < n; ++i)
            if (keep(i)) out.push_back(value(i));
        return;
    }
    const std::size_t most = kept_chunks_at_most(n);
    std::vector<long> first(most), last(most), at(most + 1, 0);
    const int chunks = parallel_for(
        n,
        [&](long begin, long end, int chunk) {
            long kept = 0;
            for (long i = begin; i < end; ++i)
                if (keep(i)) ++kept;
            first[static_cast<std::size_t>(chunk)] = begin;
            last[static_cast<std::size_t>(chunk)] = end;
            at[static_cast<std::size_t>(chunk) + 1] = kept;
        },
        kMinKeptPerChunk);
    for (int c = 0; c < chunks; ++c) at[static_cast<std::size_t>(c) + 1] += at[static_cast<std::size_t>(c)];
    const std::size_t total = static_cast<std::size_t>(at[static_cast<std::size_t>(chunks)]);
    reserve_on_threads(out, total);
    out.resize(total);
    parallel_for(chunks, [&](long c0, long c1, int) {
        for (long c = c0; c < c1; ++c) {
            T* to = out.data() + at[static_cast<std::size_t>(c)];
            for (long i = first[static_cast<std::size_t>(c)]; i < last[static_cast<std::size_t>(c)]; ++i)
                if (keep(i)) *to++ = value(i);
        }
    });
}

// v keeps, in order, only its elements e with keep(e): each chunk moves
// what it keeps to its own start, then the chunks' parts are moved down
// one after the other (one pass on the calling thread for a list too short
// for two chunks). No second list is made.
template <class T, class Keep>
void keep_in_place_on_threads(std::vector<T>& v, Keep keep)
{
    static_assert(std::is_trivially_copyable_v<T>, "the chunks' parts are moved as bytes");
    const long n = static_cast<long>(v.size());
    if (thread_count() <= 1 || n < 2 * kMinKeptPerChunk) {
        v.erase(std::remove_if(v.begin(), v.end(), [&](const T& e) { return !keep(e); }), v.end());
        return;
    }
    const std::size_t most = kept_chunks_at_most(n);
    std::vector<long> first(most), kept(most);
    const int chunks = parallel_for(
        n,
        [&](long begin, long end, int chunk) {
            T* data = v.data();
            long to = begin;
            for (long i = begin; i < end; ++i)
                if (keep(data[i])) data[to++] = data[i];
            first[static_cast<std::size_t>(chunk)] = begin;
            kept[static_cast<std::size_t>(chunk)] = to - begin;
        },
        kMinKeptPerChunk);
    long size = 0;  // the chunks come in the order of their ranges
    for (int c = 0; c < chunks; ++c) {
        const std::size_t k = static_cast<std::size_t>(c);
        if (kept[k] > 0 && first[k] != size)
            std::memmove(v.data() + size, v.data() + first[k], static_cast<std::size_t>(kept[k]) * sizeof(T));
        size += kept[k];
    }
    v.resize(static_cast<std::size_t>(size));
}

// v holds n copies of `value` (fill_on_threads).
template <class T>
void assign_on_threads(std::vector<T>& v, std::size_t n, const T& value)
{
    fill_on_threads(v, n, [&](long) { return value; });
}

#endif
