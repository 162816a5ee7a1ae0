#include "studyLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zelta_out {

namespace {
const char* const kLockFile = ".zelta.lock";
}

bool lock_study(const std::string& shownDir, std::string& error) {
    int fd = ::open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = std::string("cannot write ") + kLockFile + " in " + shownDir + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        char buf[32] = {0};
        // The owner writes its pid right after locking; until then the
        // file holds nothing or the pid of an earlier owner, which has
        // ended: give it a moment.
        long pid = 0;
        for (int tries = 0; tries < 100; ++tries) {
            ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
            pid = 0;
            if (n > 0) {
                buf[n] = 0;
                pid = std::atol(buf);
            }
            if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) break;
            ::usleep(2000);
        }
        ::close(fd);
        if (e == EWOULDBLOCK)
            error = "another zelta (pid " + std::to_string(pid) + ") is working in " + shownDir;
        else
            error = std::string("cannot lock ") + kLockFile + " in " + shownDir + ": " + std::strerror(e);
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        error = std::string("cannot write ") + kLockFile + " in " + shownDir + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // fd stays open for the life of the process: it is the lock.
    return true;
}

}  // namespace zelta_out
