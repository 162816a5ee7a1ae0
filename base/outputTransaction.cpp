#include "outputTransaction.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "checkedFile.h"
#include "runSignals.h"

namespace zelta_out {
namespace {

const char* const kJournal = ".zelta_commit.journal";

// The outcome of a sync started ahead of the commit: 0, or the errno of
// the open or fsync that failed.
struct AheadSync {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int error = 0;

    int wait() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return done; });
        return error;
    }
};

struct Entry {
    std::string final;
    std::string temporary;
    std::shared_ptr<AheadSync> ahead;  // null: the commit syncs the file
};

struct State {
    bool open = false;
    std::vector<Entry> entries;
    std::thread* beside = nullptr;  // run_beside_commit's work, until joined
};

// Never destroyed: exit handlers and the signal thread still read it.
State& state() {
    static auto* s = new State;
    return *s;
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string temporary_for(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + "." + base + ".zelta-" + std::to_string(getpid()) + ".tmp";
}

// The temporaries again, in a fixed table that a signal handler reads
// with no lock and no allocation (a longer name is left to the next run's
// recovery).
constexpr int kMaxTemporaries = 256;
constexpr size_t kPathBytes = 1024;
char g_temporaries[kMaxTemporaries][kPathBytes];
std::atomic<bool> g_temporaryUsed[kMaxTemporaries];

void table_add(const std::string& path) {
    if (path.size() >= kPathBytes) return;
    for (int i = 0; i < kMaxTemporaries; ++i) {
        if (g_temporaryUsed[i].load()) continue;
        std::memcpy(g_temporaries[i], path.c_str(), path.size() + 1);
        g_temporaryUsed[i].store(true);
        return;
    }
}

void table_clear() {
    for (auto& u : g_temporaryUsed) u.store(false);
}

Entry* find(const std::string& name) {
    for (Entry& e : state().entries)
        if (e.final == name) return &e;
    return nullptr;
}

// 0, or the errno of the open or fsync that failed.
int fsync_path(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int e = fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    return e;
}

void sync_file(const Entry& entry) {
    const int e = entry.ahead ? entry.ahead->wait() : fsync_path(entry.temporary);
    if (e != 0) throw WriteFailure(entry.final, std::strerror(e));
}

// One step of the commit's syncs. A wait-only job is the wait for a sync
// started ahead (sync_ahead): it needs no thread of its own.
struct SyncJob {
    std::function<void()> work;
    bool waitOnly = false;
};

// Runs every job side by side (the file system flushes their syncs
// together), each on a thread of its own while threads can be started;
// the wait-only jobs run here.
void side_by_side(const std::vector<SyncJob>& jobs) {
    std::vector<std::thread> running;
    for (const SyncJob& job : jobs) {
        if (job.waitOnly) continue;
        try {
            running.emplace_back(job.work);
        } catch (const std::system_error&) {
            job.work();  // no thread to spare: here
        }
    }
    for (const SyncJob& job : jobs)
        if (job.waitOnly) job.work();
    for (auto& t : running) t.join();
}

// Directories may refuse fsync (some file systems); that is no loss.
void sync_directory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    ::close(fd);
}

// Waits for the work of run_beside_commit.
void join_beside(State& s) {
    if (!s.beside) return;
    s.beside->join();
    delete s.beside;
    s.beside = nullptr;
}

void remove_temporaries(State& s) {
    table_clear();
    for (const Entry& e : s.entries) ::unlink(e.temporary.c_str());
    s.entries.clear();
}

bool process_alive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// The pid in ".NAME.zelta-PID.tmp", 0 when the name is not a temporary.
long temporary_owner(const std::string& name) {
    if (name.size() < 12 || name[0] != '.') return 0;
    const std::string tail = ".tmp";
    if (name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return 0;
    const size_t mark = name.rfind(".zelta-");
    if (mark == std::string::npos) return 0;
    const std::string digits = name.substr(mark + 7, name.size() - tail.size() - mark - 7);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::atol(digits.c_str());
}

void roll_forward_journal() {
    std::ifstream in(kJournal);
    if (!in) return;
    std::string line;
    std::set<std::string> dirs;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string temporary = line.substr(0, tab), final = line.substr(tab + 1);
        if (::access(temporary.c_str(), F_OK) == 0) ::rename(temporary.c_str(), final.c_str());
        dirs.insert(directory_of(final));
    }
    for (const auto& d : dirs) sync_directory(d);
    ::unlink(kJournal);
    sync_directory(".");
}

}  // namespace

std::recursive_mutex& state_mutex() {
    static auto* m = new std::recursive_mutex;
    return *m;
}

void begin() {
    std::lock_guard<std::recursive_mutex> lock(state_mutex());
    state().open = true;
    state().entries.clear();
}

bool active() {
    std::lock_guard<std::recursive_mutex> lock(state_mutex());
    return state().open;
}

std::string write_path(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(state_mutex());
    State& s = state();
    if (!s.open) return name;
    if (Entry* e = find(name)) {
        e->ahead.reset();  // written again: synced at the commit
        return e->temporary;
    }
    s.entries.push_back({name, temporary_for(name), nullptr});
    table_add(s.entries.back().temporary);
    return s.entries.back().temporary;
}

void sync_ahead(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(state_mutex());
    Entry* e = state().open ? find(name) : nullptr;
    if (!e) return;
    auto ahead = std::make_shared<AheadSync>();
    try {
        std::thread([ahead, path = e->temporary] {
            const int error = fsync_path(path);
            std::lock_guard<std::mutex> done(ahead->m);
            ahead->error = error;
            ahead->done = true;
            ahead->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return;  // no thread to spare: the commit syncs it
    }
    e->ahead = std::move(ahead);
}

void run_beside_commit(std::function<void()> work) {
    std::lock_guard<std::recursive_mutex> lock(state_mutex());
    State& s = state();
    auto held = std::make_shared<std::function<void()>>(std::move(work));
    if (s.open && !s.beside) {
        try {
            s.beside = new std::thread([held] { (*held)(); });
            return;
        } catch (const std::system_error&) {
        }
    }
    (*held)();
}

std::string read_path(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(state_mutex());
    if (const Entry* e = find(name)) return e->temporary;
    return name;
}

bool written(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(state_mutex());
    return find(name) != nullptr;
}

std::vector<std::pair<std::string, long long>> outputs() {
    std::lock_guard<std::recursive_mutex> lock(state_mutex());
    std::vector<std::pair<std::string, long long>> list;
    for (const Entry& e : state().entries) {
        struct stat st {};
        if (::stat(e.temporary.c_str(), &st) != 0 && ::stat(e.final.c_str(), &st) != 0) continue;
        list.emplace_back(e.final, static_cast<long long>(st.st_size));
    }
    return list;
}

void test_kill_point(const std::string& what) {
    const char* at = std::getenv("ZELTA_TEST_KILL_AT");
    if (at && what == at) ::kill(::getpid(), SIGKILL);
}

void test_signal_point(const std::string& name) {
    const char* at = std::getenv("ZELTA_TEST_SIGNAL_AT");
    if (at && name == at) ::kill(::getpid(), SIGTERM);
}

void remove_temporaries_signal_safe() {
    for (int i = 0; i < kMaxTemporaries; ++i)
        if (g_temporaryUsed[i].exchange(false)) ::unlink(g_temporaries[i]);
}

void commit() {
    std::lock_guard<std::recursive_mutex> lock(state_mutex());
    State& s = state();
    if (!s.open) return;
    // A signal in the middle waits for the end of the commit (or of its
    // failure) and then ends the run.
    SignalsHeld held;
    // The work beside the commit ends before it returns, however it ends.
    struct JoinBeside {
        State& s;
        ~JoinBeside() { join_beside(s); }
    } joinBeside{s};
    try {
        // A name whose temporary was never made (registered, then the
        // writer failed before creating it) is not part of the set.
        std::vector<Entry> present;
        for (const Entry& e : s.entries)
            if (::access(e.temporary.c_str(), F_OK) == 0) present.push_back(e);
        if (present.empty()) {
            s.open = false;
            s.entries.clear();
            return;
        }
        std::set<std::string> dirs;
        for (const Entry& e : present) dirs.insert(directory_of(e.final));
        // The journal makes the renames one step: once it is in place, the
        // next run completes them. It is written first and synced beside the
        // files and their directories; all of them are on the disk before it
        // takes its name.
        test_kill_point("before-journal");
        std::ostringstream journal;
        for (const Entry& e : present) journal << e.temporary << '\t' << e.final << '\n';
        const std::string journalTemp = temporary_for(kJournal);
        int journalFd = ::open(journalTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int journalError = journalFd < 0 ? errno : 0;
        if (journalFd >= 0) {
            const std::string text = journal.str();
            const char* p = text.data();
            size_t left = text.size();
            while (left > 0) {
                ssize_t n = ::write(journalFd, p, left);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    journalError = n < 0 ? errno : ENOSPC;
                    break;
                }
                p += n;
                left -= static_cast<size_t>(n);
            }
        }
        std::vector<std::exception_ptr> failed(present.size());
        std::vector<SyncJob> jobs;
        for (size_t i = 0; i < present.size(); ++i) {
            const auto sync = [&, i] {
                try {
                    sync_file(present[i]);
                } catch (...) {
                    failed[i] = std::current_exception();
                }
            };
            jobs.push_back({sync, present[i].ahead != nullptr});
        }
        if (journalFd >= 0 && journalError == 0) {
            const auto syncJournal = [&] {
                if (fsync(journalFd) != 0) journalError = errno;
            };
            jobs.push_back({syncJournal, false});
        }
        for (const auto& d : dirs) jobs.push_back({[&d] { sync_directory(d); }, false});
        side_by_side(jobs);
        if (journalFd >= 0 && ::close(journalFd) != 0 && journalError == 0) journalError = errno;
        const bool failedSync = std::any_of(failed.begin(), failed.end(), [](const auto& f) { return f != nullptr; });
        if (failedSync || journalError != 0) ::unlink(journalTemp.c_str());
        for (const auto& f : failed)
            if (f) std::rethrow_exception(f);
        if (journalError != 0) throw WriteFailure(kJournal, std::strerror(journalError));
        if (::rename(journalTemp.c_str(), kJournal) != 0) {
            const int e = errno;
            ::unlink(journalTemp.c_str());
            throw WriteFailure(kJournal, std::strerror(e));
        }
        sync_directory(".");
        test_kill_point("after-journal");
        for (const Entry& e : present) {
            test_kill_point(e.final);
            if (::rename(e.temporary.c_str(), e.final.c_str()) != 0) {
                // Past the journal, the set is committed: the next run in the
                // directory finishes it. Keep the journal and report.
                const int err = errno;
                s.open = false;
                s.entries.clear();
                table_clear();
                throw WriteFailure(e.final, std::strerror(err));
            }
        }
        for (const auto& d : dirs) sync_directory(d);
        ::unlink(kJournal);
        sync_directory(".");
    } catch (...) {
        remove_temporaries(s);
        s.open = false;
        throw;
    }
    table_clear();
    s.entries.clear();
    s.open = false;
}

void abort() {
    std::lock_guard<std::recursive_mutex> lock(state_mutex());
    remove_temporaries(state());
    state().open = false;
    join_beside(state());
}

void forget_in_child() {
    // The parent's mutex may be held by a thread that does not exist here.
    new (&state_mutex()) std::recursive_mutex;
    state().open = false;
    state().entries.clear();
    state().beside = nullptr;  // the parent's thread, not here
    table_clear();
}

void recover() {
    std::lock_guard<std::recursive_mutex> lock(state_mutex());
    roll_forward_journal();
    DIR* dir = ::opendir(".");
    if (!dir) return;
    std::vector<std::string> stale;
    while (dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        const long owner = temporary_owner(name);
        if (owner != 0 && owner != ::getpid() && !process_alive(owner)) stale.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : stale) ::unlink(name.c_str());
}

}  // namespace zelta_out
