#include "dbnThreads.h"

#include <algorithm>
#include <array>
#include <atomic>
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

}  // namespace

int thread_count() {
    int n = configured.load();
    return n > 0 ? n : hardware_threads();
}

void set_thread_count(int n) { configured.store(n > 0 ? n : 0); }

int parallel_for(long n, const std::function<void(long, long, int)>& body, long minChunk) {
    if (n <= 0) return 0;
    if (minChunk < 1) minChunk = 1;
    long chunks = std::min<long>(thread_count(), (n + minChunk - 1) / minChunk);
    if (chunks <= 1) {
        body(0, n, 0);
        return 1;
    }
    std::vector<std::thread> workers;
    workers.reserve(static_cast<size_t>(chunks - 1));
    const long base = n / chunks, extra = n % chunks;
    long begin = 0;
    long firstEnd = 0;
    // Chunks no thread could be started for (a process limit, an address
    // space limit) run here after the first, with their own chunk index.
    std::vector<std::array<long, 3>> here;
    for (long c = 0; c < chunks; ++c) {
        long end = begin + base + (c < extra ? 1 : 0);
        if (c == 0) {
            firstEnd = end;
        } else if (here.empty()) {
            try {
                workers.emplace_back(body, begin, end, static_cast<int>(c));
            } catch (const std::system_error&) {
                here.push_back({begin, end, c});
            }
        } else {
            here.push_back({begin, end, c});
        }
        begin = end;
    }
    if (!here.empty()) {
        static std::atomic<bool> noted{false};
        if (!noted.exchange(true))
            message_printf("zelta: note: only %ld of %ld threads could be started; their share of the "
                           "work runs on the calling thread\n", chunks - static_cast<long>(here.size()), chunks);
    }
    body(0, firstEnd, 0);
    for (const auto& h : here) body(h[0], h[1], static_cast<int>(h[2]));
    for (auto& w : workers) w.join();
    return static_cast<int>(chunks);
}
