#include "outputTransaction.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

struct Entry {
    std::string final;
    std::string temporary;
};

struct State {
    bool open = false;
    std::vector<Entry> entries;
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

const Entry* find(const std::string& name) {
    for (const Entry& e : state().entries)
        if (e.final == name) return &e;
    return nullptr;
}

void sync_file(const std::string& path, const std::string& shown) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw WriteFailure(shown, std::strerror(errno));
    if (fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        throw WriteFailure(shown, std::strerror(e));
    }
    ::close(fd);
}

// Syncs every entry's temporary, side by side (the file system flushes
// them together); the first failure in entry order is thrown.
template <typename Entries>
void sync_files(const Entries& entries) {
    std::vector<std::exception_ptr> failed(entries.size());
    std::vector<std::thread> syncing;
    auto sync_one = [&](size_t i) {
        try {
            sync_file(entries[i].temporary, entries[i].final);
        } catch (...) {
            failed[i] = std::current_exception();
        }
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        try {
            syncing.emplace_back(sync_one, i);
        } catch (const std::system_error&) {
            sync_one(i);  // no thread to spare: here
        }
    }
    for (auto& t : syncing) t.join();
    for (const auto& f : failed)
        if (f) std::rethrow_exception(f);
}

// Directories may refuse fsync (some file systems); that is no loss.
void sync_directory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    ::close(fd);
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
    if (const Entry* e = find(name)) return e->temporary;
    s.entries.push_back({name, temporary_for(name)});
    table_add(s.entries.back().temporary);
    return s.entries.back().temporary;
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
    struct Held {
        Held() { hold_signals(); }
        ~Held() { release_signals(); }
    } held;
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
        sync_files(present);
        // The journal makes the renames one step: once it is in place, the
        // next run completes them.
        test_kill_point("before-journal");
        std::ostringstream journal;
        for (const Entry& e : present) journal << e.temporary << '\t' << e.final << '\n';
        const std::string journalTemp = temporary_for(kJournal);
        {
            int fd = ::open(journalTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) throw WriteFailure(kJournal, std::strerror(errno));
            const std::string text = journal.str();
            const char* p = text.data();
            size_t left = text.size();
            while (left > 0) {
                ssize_t n = ::write(fd, p, left);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    const int e = n < 0 ? errno : ENOSPC;
                    ::close(fd);
                    ::unlink(journalTemp.c_str());
                    throw WriteFailure(kJournal, std::strerror(e));
                }
                p += n;
                left -= static_cast<size_t>(n);
            }
            if (fsync(fd) != 0 || ::close(fd) != 0) {
                const int e = errno;
                ::unlink(journalTemp.c_str());
                throw WriteFailure(kJournal, std::strerror(e));
            }
        }
        for (const auto& d : dirs) sync_directory(d);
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
}

void forget_in_child() {
    // The parent's mutex may be held by a thread that does not exist here.
    new (&state_mutex()) std::recursive_mutex;
    state().open = false;
    state().entries.clear();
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
