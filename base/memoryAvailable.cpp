/*
 * Reads the kernel's memory figures and the address-space limit and combines them into one usable
 * byte count, where unknown values drop out.
 */
#include "memoryAvailable.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace {

// The value in kB of the line "KEY: value kB" of a /proc file; -1 when
// there is none.
long proc_kilobytes(const char* file, const std::string& key) {
    std::ifstream in(file);
    std::string word;
    while (in >> word) {
        if (word != key) continue;
        long kb = -1;
        return (in >> kb) ? kb : -1;
    }
    return -1;
}

}  // namespace

long available_memory_bytes() {
    const long kb = proc_kilobytes("/proc/meminfo", "MemAvailable:");
    return kb > 0 ? kb * 1024 : 0;
}

long address_space_left_bytes() {
    rlimit r{};
    if (getrlimit(RLIMIT_AS, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return -1;
    const long used = proc_kilobytes("/proc/self/status", "VmSize:");
    if (used < 0) return -1;
    // Capped at 2^62 so that the unsigned limit fits a signed long.
    const long limit = static_cast<long>(std::min<rlim_t>(r.rlim_cur, static_cast<rlim_t>(1) << 62));
    // With a 1 GiB limit and VmSize 262144 kB, 1073741824 - 268435456 leaves 805306368 bytes.
    return std::max(0L, limit - used * 1024);
}

long usable_memory_bytes() {
    const long system = available_memory_bytes();
    const long own = address_space_left_bytes();
    // Unknown is 0 here but -1 for the limit, where 0 is a real answer: nothing left.
    if (system <= 0) return own;
    if (own < 0) return system;
    return std::min(system, own);
}

void share_heap_under_address_limit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) mallopt(M_ARENA_MAX, 1);
}
