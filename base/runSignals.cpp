#include "runSignals.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "outputTransaction.h"

namespace zelta_out {
namespace {

// What the handler cleans up lives in fixed tables, written before they
// are counted, so that the handler reads them with no lock and no memory
// allocation (it may interrupt any thread at any point).
constexpr int kMaxChildren = 1024;
constexpr int kMaxScratch = 16;
constexpr size_t kPathBytes = 1024;

std::atomic<pid_t> g_children[kMaxChildren];
char g_scratch[kMaxScratch][kPathBytes];
std::atomic<bool> g_scratchUsed[kMaxScratch];
// In a child: the process that forked it, and the scratch directories it
// had then (this child's own among them). A parent killed outright (SIGKILL)
// cleans up nothing; its children, told by PR_SET_PDEATHSIG, remove these.
pid_t g_parent = 0;
char g_parentScratch[kMaxScratch][kPathBytes];
bool g_parentScratchUsed[kMaxScratch];
// Held signals and the one that came meanwhile; lock-free atomics, as the
// handler and a release on another thread both read and write them.
std::atomic<int> g_hold{0};
std::atomic<int> g_pending{0};
// Set by the first thread to begin the clean-up that ends the run.
std::atomic<bool> g_ending{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler uses them");

// Removes a directory tree with system calls only.
void remove_tree_at(int parent, const char* name) {
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(parent, name, 0);
        return;
    }
    alignas(8) char buf[4096];
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            struct Entry {
                unsigned long long ino;
                long long off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            const Entry* e = reinterpret_cast<const Entry*>(buf + off);
            off += e->reclen;
            if (std::strcmp(e->name, ".") == 0 || std::strcmp(e->name, "..") == 0) continue;
            if (e->type == DT_DIR) remove_tree_at(fd, e->name);
            else ::unlinkat(fd, e->name, 0);
        }
    }
    ::close(fd);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

void clean_up_signal_safe() {
    for (auto& c : g_children) {
        const pid_t pid = c.load();
        if (pid > 0) ::kill(pid, SIGKILL);
    }
    for (auto& c : g_children) {
        const pid_t pid = c.exchange(0);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
    for (int i = 0; i < kMaxScratch; ++i)
        if (g_scratchUsed[i].exchange(false)) remove_tree_at(AT_FDCWD, g_scratch[i]);
    remove_temporaries_signal_safe();
}

// Cleans up and ends the process with 128 + sig, unless another thread has
// begun to (the process is then ending): false.
bool end_run(int sig) {
    if (g_ending.exchange(true)) return false;
    clean_up_signal_safe();
    _exit(128 + sig);
}

void on_signal(int sig) {
    // the signal first, then the hold: a release on another thread that
    // clears the hold meanwhile finds the signal
    g_pending.store(sig);
    if (g_hold.load()) return;
    end_run(sig);
}

// A child's signals: when its parent has gone (the signal is the one
// PR_SET_PDEATHSIG sends, or the parent died meanwhile), the parent's
// scratch directories go first; then the signal ends the child as it would
// by default.
void on_signal_in_child(int sig) {
    if (::getppid() != g_parent)
        for (int i = 0; i < kMaxScratch; ++i)
            if (g_parentScratchUsed[i]) remove_tree_at(AT_FDCWD, g_parentScratch[i]);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void clean_up_at_exit() {
    clean_up_signal_safe();
    if (active()) abort();
}

}  // namespace

void install_run_signals() {
    std::signal(SIGPIPE, SIG_IGN);
    // a write past a file-size limit fails (EFBIG) and is reported like any
    // other, instead of the limit's signal killing the run mid-write
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGHUP);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    std::atexit(clean_up_at_exit);
}

void hold_signals() { g_hold.store(1); }

void release_signals() {
    g_hold.store(0);
    if (const int sig = g_pending.load())
        if (!end_run(sig))
            for (;;) ::pause();  // a handler on another thread is ending the run
}

void watch_child(pid_t pid) {
    for (auto& c : g_children) {
        pid_t empty = 0;
        if (c.compare_exchange_strong(empty, pid)) return;
    }
}

void forget_child(pid_t pid) {
    for (auto& c : g_children) {
        pid_t p = pid;
        if (c.compare_exchange_strong(p, 0)) return;
    }
}

void watch_scratch(const std::string& dir) {
    if (dir.size() >= kPathBytes) return;
    for (int i = 0; i < kMaxScratch; ++i) {
        if (g_scratchUsed[i].load()) continue;
        std::memcpy(g_scratch[i], dir.c_str(), dir.size() + 1);
        g_scratchUsed[i].store(true);
        return;
    }
}

void forget_scratch(const std::string& dir) {
    for (int i = 0; i < kMaxScratch; ++i)
        if (g_scratchUsed[i].load() && dir == g_scratch[i]) g_scratchUsed[i].store(false);
}

void become_child(pid_t parent) {
    for (auto& c : g_children) c.store(0);
    g_parent = parent;
    for (int i = 0; i < kMaxScratch; ++i) {
        g_parentScratchUsed[i] = g_scratchUsed[i].exchange(false);
        if (g_parentScratchUsed[i]) std::memcpy(g_parentScratch[i], g_scratch[i], kPathBytes);
    }
    forget_in_child();
    struct sigaction sa {};
    sa.sa_handler = on_signal_in_child;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, sig);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) on_signal_in_child(SIGTERM);
    // the parent forks with these blocked
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

std::string make_scratch_dir(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // Signals wait while the directory is made and not yet watched.
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    std::string dir;
    if (mkdtemp(buf.data())) {
        dir = buf.data();
        watch_scratch(dir);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return dir;
}

void remove_scratch_dir(const std::string& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    forget_scratch(dir);
}

int stdout_end_status(std::string& reason) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int flushError = errno;
    if (flushed && !std::ferror(stdout)) return 0;
    // The reader of a pipe went away: a quiet end.
    struct pollfd p = {STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLERR)) {
        struct stat st {};
        if (::fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return 141;
    }
    // The error itself is gone with the lost line; an empty write to the
    // same file shows it again on most devices.
    int error = flushError;
    if (error == 0) {
        errno = 0;
        if (::write(STDOUT_FILENO, "", 0) < 0) error = errno;
    }
    if (error == EPIPE) return 141;
    reason = std::strerror(error ? error : EIO);
    return 1;
}

}  // namespace zelta_out
