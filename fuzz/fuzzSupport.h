// Set-up shared by the fuzz targets: every target works in its own scratch
// directory (the readers use fixed file names in the working directory)
// with standard output discarded (the readers' echo and progress lines
// would only slow the run; libFuzzer reports on standard error).
#ifndef ZELTA_FUZZ_SUPPORT_H
#define ZELTA_FUZZ_SUPPORT_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dbnThreads.h"

namespace zfuzz {

inline std::string& scratchDir() {
    static std::string dir;
    return dir;
}

inline void removeScratchDir() {
    std::error_code ec;
    if (!scratchDir().empty()) std::filesystem::remove_all(scratchDir(), ec);
}

// In memory where the system offers it: rewriting the input file on a
// disk file system makes every run wait for the disk.
inline void enterScratchDir() {
    char shm[] = "/dev/shm/zelta-fuzz-XXXXXX";
    char tmp[] = "/tmp/zelta-fuzz-XXXXXX";
    char* name = mkdtemp(shm);
    if (!name) name = mkdtemp(tmp);
    if (!name || chdir(name) != 0) {
        std::perror("zelta fuzz: scratch directory");
        std::abort();
    }
    scratchDir() = name;
    std::atexit(removeScratchDir);
    std::fflush(stdout);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
        dup2(devnull, STDOUT_FILENO);
        close(devnull);
    }
    set_thread_count(1);
}

}  // namespace zfuzz

#endif
