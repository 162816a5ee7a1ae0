#include "dbnThreads.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "trace.h"

namespace {

std::atomic<int> configured{0};

int hardware_threads() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

constexpr int kTakingBits = 16;
// The low bits all set tell the workers to end.
constexpr std::uint64_t kEnd = (1UL << kTakingBits) - 1;
constexpr long kMostWorkers = static_cast<long>(kEnd) - 1;

using Body = std::function<void(long, long, int)>;

// Threads kept for the loops of the whole run. Worker w (0, 1, ...) runs
// chunk w + 1 of each loop it takes part in; the calling thread runs chunk
// 0. One loop at a time uses the pool (`busy`); a loop started while it is
// in use, or from inside one of its loops, starts threads of its own. The
// workers block every signal (they go to the threads of the analysis), and
// they end before the process forks, so that a child starts as the only
// thread of its process.
struct Pool {
    std::mutex busy;
    std::vector<std::thread> threads;
    bool cannotGrow = false;  // a thread could not be started: keep the ones there are

    // the current loop, written before `generation` is raised
    const Body* body = nullptr;
    std::vector<std::array<long, 2>> ranges;  // one per worker taking part
    // loops started << kTakingBits | the number of workers taking part in
    // the last one, read as one value by every worker
    std::atomic<std::uint64_t> generation{0};
    std::atomic<int> remaining{0};
    std::mutex failure;
    std::exception_ptr error;

    // Starts workers until there are `want` or one cannot be started.
    void grow(int want) {
        // a new worker waits for the next loop
        const std::uint64_t now = generation.load(std::memory_order_relaxed);
        while (!cannotGrow && static_cast<int>(threads.size()) < want) {
            const int w = static_cast<int>(threads.size());
            cannotGrow = !start_thread_without_signals(threads, [this, w, now] { work(w, now); });
        }
    }

    // Ends every worker (the caller holds `busy`).
    void end() {
        if (threads.empty()) return;
        const std::uint64_t next = ((generation.load(std::memory_order_relaxed) >> kTakingBits) + 1) << kTakingBits;
        generation.store(next | kEnd, std::memory_order_release);
        generation.notify_all();
        for (std::thread& t : threads) t.join();
        threads.clear();
    }

    void work(int w, std::uint64_t seen);
};

thread_local bool onPoolThread = false;

// The process's pool, made on first use. Before a fork its workers end
// (they start again when needed). When they cannot (a fork from inside a
// loop, or while another thread runs one), the child has the pool's memory
// but none of its threads: it makes a pool of its own (the parent's stays
// unused, still reachable).
std::atomic<Pool*> pool{nullptr};
std::atomic<Pool*> forsaken{nullptr};
std::mutex making;
bool endedForFork = false;  // the forking thread holds the pool's `busy`

void end_pool_before_fork() {
    Pool* p = pool.load();
    endedForFork = p && !onPoolThread && p->busy.try_lock();
    if (endedForFork) p->end();
}

void resume_pool_in_parent() {
    if (endedForFork) pool.load()->busy.unlock();
    endedForFork = false;
}

void resume_pool_in_child() {
    if (endedForFork) {
        pool.load()->busy.unlock();
    } else if (pool.load()) {
        forsaken.store(pool.load());
        pool.store(nullptr);
    }
    endedForFork = false;
}

Pool& the_pool() {
    Pool* p = pool.load(std::memory_order_acquire);
    if (p) return *p;
    std::lock_guard<std::mutex> lock(making);
    p = pool.load();
    if (!p) {
        static std::once_flag registered;
        std::call_once(registered,
                       [] { pthread_atfork(end_pool_before_fork, resume_pool_in_parent, resume_pool_in_child); });
        p = new Pool;
        pool.store(p, std::memory_order_release);
    }
    return *p;
}

void Pool::work(int w, std::uint64_t seen) {
    onPoolThread = true;
    // this thread's heap, made now rather than in the middle of a loop
    void* volatile heap = std::malloc(1);
    std::free(heap);
    for (;;) {
        std::uint64_t g = generation.load(std::memory_order_acquire);
        for (int i = 0; g == seen && i < kSpinRounds; ++i) {
            cpu_relax();
            g = generation.load(std::memory_order_acquire);
        }
        while (g == seen) {
            generation.wait(seen, std::memory_order_acquire);
            g = generation.load(std::memory_order_acquire);
        }
        seen = g;
        if ((g & kEnd) == kEnd) return;
        if (w >= static_cast<int>(g & kEnd)) continue;
        try {
            (*body)(ranges[static_cast<size_t>(w)][0], ranges[static_cast<size_t>(w)][1], w + 1);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failure);
            if (!error) error = std::current_exception();
        }
        if (remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) remaining.notify_one();
    }
}

void note_missing_threads(long started, long chunks) {
    static std::atomic<bool> noted{false};
    if (!noted.exchange(true))
        message_printf("zelta: note: only %ld of %ld threads could be started; their share of the "
                       "work runs on the calling thread\n", started, chunks);
}

// Chunks no thread could be started for (a process limit, an address
// space limit) run on the calling thread after the first, with their own
// chunk index.
void run_unstarted_chunks(const Body& body, const std::vector<std::array<long, 2>>& chunk, long started) {
    for (long c = started; c < static_cast<long>(chunk.size()); ++c)
        body(chunk[static_cast<size_t>(c)][0], chunk[static_cast<size_t>(c)][1], static_cast<int>(c));
}

// The loop on threads started for this call alone (a nested loop, or one
// started while another thread's loop holds the pool).
void run_on_own_threads(const Body& body, const std::vector<std::array<long, 2>>& chunk) {
    const long chunks = static_cast<long>(chunk.size());
    std::vector<std::thread> workers;
    workers.reserve(static_cast<size_t>(chunks - 1));
    long started = 1;
    for (long c = 1; c < chunks; ++c) {
        try {
            workers.emplace_back(body, chunk[c][0], chunk[c][1], static_cast<int>(c));
            ++started;
        } catch (const std::system_error&) {
            break;
        }
    }
    if (started < chunks) note_missing_threads(started, chunks);
    body(chunk[0][0], chunk[0][1], 0);
    run_unstarted_chunks(body, chunk, started);
    for (auto& w : workers) w.join();
}

}  // namespace

int thread_count() {
    int n = configured.load();
    return n > 0 ? n : hardware_threads();
}

void set_thread_count(int n) { configured.store(n > 0 ? n : 0); }

void start_workers(long chunks) {
    const long workers = std::min<long>({thread_count() - 1, chunks - 1, kMostWorkers});
    if (workers <= 0) return;
    Pool& p = the_pool();
    std::unique_lock<std::mutex> lock(p.busy, std::defer_lock);
    if (onPoolThread || !lock.try_lock()) return;
    p.grow(static_cast<int>(workers));
}

int parallel_for(long n, const Body& body, long minChunk) {
    if (n <= 0) return 0;
    if (minChunk < 1) minChunk = 1;
    long chunks = std::min<long>(thread_count(), (n + minChunk - 1) / minChunk);
    if (chunks <= 1) {
        body(0, n, 0);
        return 1;
    }
    std::vector<std::array<long, 2>> chunk(static_cast<size_t>(chunks));
    const long base = n / chunks, extra = n % chunks;
    long begin = 0;
    for (long c = 0; c < chunks; ++c) {
        const long end = begin + base + (c < extra ? 1 : 0);
        chunk[static_cast<size_t>(c)] = {begin, end};
        begin = end;
    }

    Pool& p = the_pool();
    std::unique_lock<std::mutex> lock(p.busy, std::defer_lock);
    if (onPoolThread || !lock.try_lock()) {
        run_on_own_threads(body, chunk);
        return static_cast<int>(chunks);
    }
    p.grow(static_cast<int>(std::min(chunks - 1, kMostWorkers)));
    const long started = 1 + std::min<long>(static_cast<long>(p.threads.size()), chunks - 1);
    if (started < chunks) note_missing_threads(started, chunks);

    p.body = &body;
    p.ranges.assign(chunk.begin() + 1, chunk.begin() + started);
    const std::uint64_t taking = static_cast<std::uint64_t>(started - 1);
    p.error = nullptr;
    p.remaining.store(static_cast<int>(taking), std::memory_order_relaxed);
    const std::uint64_t next = ((p.generation.load(std::memory_order_relaxed) >> kTakingBits) + 1) << kTakingBits;
    p.generation.store(next | taking, std::memory_order_release);
    p.generation.notify_all();

    std::exception_ptr here;
    try {
        body(chunk[0][0], chunk[0][1], 0);
        run_unstarted_chunks(body, chunk, started);
    } catch (...) {
        here = std::current_exception();
    }
    int left = p.remaining.load(std::memory_order_acquire);
    for (int i = 0; left != 0 && i < kSpinRounds; ++i) {
        cpu_relax();
        left = p.remaining.load(std::memory_order_acquire);
    }
    while (left != 0) {
        p.remaining.wait(left, std::memory_order_acquire);
        left = p.remaining.load(std::memory_order_acquire);
    }
    std::exception_ptr error = here ? here : p.error;
    p.body = nullptr;
    lock.unlock();
    if (error) std::rethrow_exception(error);
    return static_cast<int>(chunks);
}

void for_pieces_in_turn(long pieces, const std::function<void(long, int)>& body, long mostWorkers) {
    if (pieces <= 0) return;
    long workers = std::min<long>(pieces, thread_count());
    if (mostWorkers > 0) workers = std::min(workers, mostWorkers);
    std::atomic<long> next{0};
    parallel_for(workers, [&](long, long, int worker) {
        for (long piece = next++; piece < pieces; piece = next++) body(piece, worker);
    });
}

void wait_until_reached(const std::atomic<int>& count, int target) {
    int now = count.load(std::memory_order_acquire);
    for (int i = 0; now < target && i < kSpinRounds; i++) {
        cpu_relax();
        now = count.load(std::memory_order_acquire);
    }
    while (now < target) {
        count.wait(now, std::memory_order_acquire);
        now = count.load(std::memory_order_acquire);
    }
}

void FirstFailure::keep(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = error;
    failed_.store(true, std::memory_order_relaxed);
}

void advise_huge_pages(void* p, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t lo = (first + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t hi = (first + bytes) & ~(kHuge - 1);
#ifdef MADV_HUGEPAGE
    if (hi > lo) ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);  // a hint: no error matters
#endif
}

void touch_pages_on_threads(void* p, std::size_t bytes, unsigned char fill) {
    constexpr long kBytesPerChunk = 1L << 21;
    unsigned char* raw = static_cast<unsigned char*>(p);
    advise_huge_pages(p, bytes);
    parallel_for(
        static_cast<long>(bytes),
        [&](long first, long last, int) { std::memset(raw + first, fill, static_cast<std::size_t>(last - first)); },
        kBytesPerChunk);
}
