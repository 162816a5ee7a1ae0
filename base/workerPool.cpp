#include "workerPool.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <vector>

#include "runSignals.h"
#include "trace.h"

namespace {

struct WorkerState {
    pid_t pid = -1;
    int lastWords = -1;  // read end of the worker's pipe (see run_worker)
    std::string scratch;
    std::string lostMessages;  // what the worker could not write into its scratch
    bool finished = false;
    int status = 0;  // exit status, or 128 + signal
};

// Every item's scratch directory lies in one private directory of the
// pool, watched for removal as a whole: however many finished items wait
// for their turn to be played back, a signal or exit removes them all.
struct PoolDirectory {
    std::string path = zelta_out::make_scratch_dir("zelta-child");
    ~PoolDirectory() { zelta_out::remove_scratch_dir(path); }
};

// Item m's fresh private directory in the pool's, "" when none can be made.
std::string make_scratch(const std::string& pool, int m) {
    if (pool.empty()) return "";
    const std::string dir = pool + "/item-" + std::to_string(m);
    return ::mkdir(dir.c_str(), 0700) == 0 ? dir : "";
}

void remove_scratch(const std::string& dir) { zelta_out::remove_scratch_dir(dir); }

// Copies what a stream holds (nothing for a file that could not be
// opened) to a stream of this process, and flushes that.
void copy_flushed(std::istream& from, std::ostream& to) {
    if (from && from.peek() != std::istream::traits_type::eof()) to << from.rdbuf();
    to.flush();
}

// The bytes a pipe can take without blocking on Linux (its capacity is at
// least one page; the default is 64 KB).
constexpr size_t kLastWordsMax = 4096;

// Messages written into the scratch file and kept in memory too, so that
// what a full disk refused to take still reaches the parent.
class KeptMessages : public std::streambuf {
public:
    explicit KeptMessages(std::ostream& file) : file_(file) {}
    const std::string& text() const { return text_; }

protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        const char ch = static_cast<char>(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        text_.append(s, static_cast<size_t>(n));
        file_.write(s, n);
        file_.flush();
        return n;
    }

private:
    std::ostream& file_;
    std::string text_;
};

// Sends the messages the scratch file does not hold (it holds a prefix of
// them: every message was flushed as it came) through the pipe, at most
// kLastWordsMax bytes of their end.
void send_last_words(const std::string& kept, const std::string& file, int pipe) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    const size_t written = ec ? 0 : std::min<size_t>(size, kept.size());
    std::string lost = kept.substr(written);
    if (lost.size() > kLastWordsMax) lost = "...\n" + lost.substr(lost.size() - (kLastWordsMax - 4));
    for (size_t sent = 0; sent < lost.size();) {
        const ssize_t w = ::write(pipe, lost.data() + sent, lost.size() - sent);
        if (w <= 0) break;
        sent += static_cast<size_t>(w);
    }
}

// In the child, already a child of `parent` (become_child). The messages
// that its scratch file could not take (a full disk) go to the parent
// through `lastWords`, the write end of a pipe.
[[noreturn]] void run_worker(const WorkerPool& pool, int m, const std::string& scratch, int lastWords) {
    std::ofstream out(scratch + "/stdout", std::ios::binary | std::ios::trunc);
    std::ofstream errFile(scratch + "/stderr", std::ios::binary | std::ios::trunc);
    if (!out || !errFile) _exit(126);
    KeptMessages kept(errFile);
    std::ostream err(&kept);  // as unbuffered as standard error
    int status = 1;
    {
        TraceRedirect traceToFile(out);
        MessageRedirect messagesToFile(err);
        try {
            status = pool.work(m, scratch);
        } catch (const std::exception& e) {
            // a file the worker could not write, memory it could not get
            trace().flush();
            messages() << "zelta: " << e.what() << '\n';
        }
    }
    out.flush();
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // The console output goes to the parent through these files: one that
    // lost bytes (a full disk) fails the item.
    if (!out.good()) {
        err << "zelta: cannot write " << scratch << "/stdout: the trace of item " << m << " is incomplete\n";
        if (status == 0) status = 1;
    }
    errFile.flush();
    if (!errFile.good()) {
        errFile.close();
        send_last_words(kept.text(), scratch + "/stderr", lastWords);
        if (status == 0) status = 1;
    }
    _exit(status);
}

// What the (non-blocking) pipe holds now.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t r = ::read(fd, buffer, sizeof buffer);
        if (r > 0) text.append(buffer, static_cast<size_t>(r));
        else if (r < 0 && errno == EINTR) continue;
        else break;
    }
    return text;
}

int status_of(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return 1;
}

}  // namespace

int run_worker_pool(const WorkerPool& pool, int& failed) {
    failed = -1;
    const int n = pool.items;
    const int workers = pool.workers < 1 ? 1 : pool.workers;
    std::vector<WorkerState> items(static_cast<size_t>(n > 0 ? n : 0));
    std::map<pid_t, int> running;
    const PoolDirectory poolDir;

    auto stop_all = [&]() {
        for (auto& [pid, m] : running) kill(pid, SIGKILL);
        for (auto& [pid, m] : running) {
            waitpid(pid, nullptr, 0);
            zelta_out::forget_child(pid);
        }
        running.clear();
        for (auto& c : items) {
            if (c.lastWords >= 0) ::close(c.lastWords);
            c.lastWords = -1;
            remove_scratch(c.scratch);
            c.scratch.clear();
        }
    };

    int next = 0;
    for (int emitted = 0; emitted < n;) {
        while (static_cast<int>(running.size()) < workers && next < n) {
            WorkerState& c = items[static_cast<size_t>(next)];
            c.scratch = make_scratch(poolDir.path, next);
            trace().flush();
            messages().flush();
            std::cout.flush();
            std::fflush(stdout);
            std::fflush(stderr);
            const pid_t parent = getpid();
            // Signals wait until the child is watched here and has left
            // this process's handler behind.
            sigset_t ending, old;
            sigemptyset(&ending);
            for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, sig);
            pthread_sigmask(SIG_BLOCK, &ending, &old);
            int words[2] = {-1, -1};
            // the read end does not block: what a worker sent is there once it has ended
            const bool piped = !c.scratch.empty() && ::pipe2(words, O_CLOEXEC) == 0 &&
                               ::fcntl(words[0], F_SETFL, O_NONBLOCK) == 0;
            pid_t pid = piped ? fork() : -1;
            if (pid == 0) {
                zelta_out::become_child(parent);
                pthread_sigmask(SIG_SETMASK, &old, nullptr);
                ::close(words[0]);
                run_worker(pool, next, c.scratch, words[1]);
            }
            if (pid > 0) zelta_out::watch_child(pid);
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
            if (piped) ::close(words[1]);
            if (pid < 0 && piped) ::close(words[0]);
            if (pid > 0) c.lastWords = words[0];
            if (pid < 0) {
                message_printf("Error: cannot start a child process for item %d\n", next);
                stop_all();
                return 1;
            }
            c.pid = pid;
            running[pid] = next;
            ++next;
        }

        WorkerState& head = items[static_cast<size_t>(emitted)];
        if (head.finished) {
            if (pool.beforeReplay) pool.beforeReplay(emitted);
            {
                std::ifstream out(head.scratch + "/stdout", std::ios::binary);
                std::ifstream err(head.scratch + "/stderr", std::ios::binary);
                replay_item_output(out, err);
            }
            messages() << head.lostMessages;
            const bool ok = head.status == 0;
            if (pool.afterReplay) pool.afterReplay(emitted, head.scratch, ok);
            if (!ok) {
                failed = emitted;
                const int status = head.status;
                stop_all();
                return status;
            }
            remove_scratch(head.scratch);
            head.scratch.clear();
            ++emitted;
            continue;
        }

        int wstatus = 0;
        pid_t pid = waitpid(-1, &wstatus, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            message_printf("Error: lost track of the child processes\n");
            stop_all();
            return 1;
        }
        auto it = running.find(pid);
        if (it == running.end()) continue;  // not one of ours
        zelta_out::forget_child(pid);
        WorkerState& c = items[static_cast<size_t>(it->second)];
        c.finished = true;
        c.status = status_of(wstatus);
        c.lostMessages = read_all(c.lastWords);
        ::close(c.lastWords);
        c.lastWords = -1;
        running.erase(it);
    }
    return 0;
}

void replay_item_output(std::istream& traceBytes, std::istream& messageBytes) {
    copy_flushed(traceBytes, trace());
    copy_flushed(messageBytes, messages());
}
