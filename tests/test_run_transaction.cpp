// A run's result files as one set: interrupted, failing, colliding and
// misdirected runs leave the complete earlier set (or the complete new
// one), never a mix, and say so with their status and message.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "checkedFile.h"
#include "child_process.h"
#include "dbnThreads.h"
#include "outputTransaction.h"
#include "runSignals.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

struct Options {
    std::vector<std::pair<std::string, std::string>> env{};
    long fileSizeLimit = -1;   // RLIMIT_FSIZE in bytes, -1 for none
    std::string stdoutPath{};  // "" for a capture file
    bool stdoutToClosedPipe = false;
    long addressSpaceKB = -1;  // RLIMIT_AS as `ulimit -v` takes it, -1 for none
    bool fileSizeSignal = false;  // SIGXFSZ left as the shell leaves it under a limit
};

// A zelta started and not yet waited for.
struct Started {
    pid_t pid = -1;
    std::string outFile, errFile;
    bool capture = true;
};

std::string zeltaPath() {
    const char* bin = std::getenv("ZELTA_BIN_DIR");
    return std::string(bin ? bin : ZELTA_BIN_DIR) + "/cli/zelta";
}

// Starts zelta in the current directory; its output goes to files outside it.
Started start(const std::vector<std::string>& args, const Options& o = {}) {
    static int started = 0;
    const std::string base = (fs::temp_directory_path() /
                              ("zelta-txn-" + std::to_string(getpid()) + "-" + std::to_string(++started)))
                                 .string();
    const std::string outFile = base + ".out", errFile = base + ".err";
    int pipeFds[2] = {-1, -1};
    if (o.stdoutToClosedPipe && pipe(pipeFds) != 0) return {};
    const std::string prog = zeltaPath();
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [k, v] : o.env) setenv(k.c_str(), v.c_str(), 1);
        if (o.addressSpaceKB >= 0) {
            rlimit r{static_cast<rlim_t>(o.addressSpaceKB) * 1024, static_cast<rlim_t>(o.addressSpaceKB) * 1024};
            setrlimit(RLIMIT_AS, &r);
        }
        if (o.fileSizeLimit >= 0) {
            if (!o.fileSizeSignal) signal(SIGXFSZ, SIG_IGN);  // writes past the limit fail with EFBIG
            rlimit r{static_cast<rlim_t>(o.fileSizeLimit), static_cast<rlim_t>(o.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        if (o.stdoutToClosedPipe) {
            close(pipeFds[0]);
            dup2(pipeFds[1], STDOUT_FILENO);
            close(pipeFds[1]);
        } else {
            int fd = open((o.stdoutPath.empty() ? outFile : o.stdoutPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDOUT_FILENO);
            close(fd);
        }
        int fe = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fe, STDERR_FILENO);
        close(fe);
        std::vector<char*> argv{const_cast<char*>(prog.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    if (o.stdoutToClosedPipe) {
        close(pipeFds[1]);
        close(pipeFds[0]);  // the reader is gone before the first line
    }
    return {pid, outFile, errFile, !o.stdoutToClosedPipe && o.stdoutPath.empty()};
}

Outcome finish(const Started& z) {
    if (z.pid < 0) return {};
    int st = 0;
    waitpid(z.pid, &st, 0);
    Outcome r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (z.capture) r.out = zt::readFile(z.outFile);
    r.err = zt::readFile(z.errFile);
    std::remove(z.outFile.c_str());
    std::remove(z.errFile.c_str());
    return r;
}

Outcome zelta(const std::vector<std::string>& args, const Options& o = {}) { return finish(start(args, o)); }

// Every regular file of the directory (but the lock) with its bytes.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot() {
    Snapshot s;
    for (const auto& e : fs::directory_iterator("."))
        if (e.is_regular_file() && e.path().filename() != ".zelta.lock")
            s[e.path().filename().string()] = zt::readFile(e.path().string());
    return s;
}

std::vector<std::string> names(const Snapshot& s) {
    std::vector<std::string> n;
    for (const auto& [k, v] : s) n.push_back(k);
    return n;
}

const std::vector<std::string> kBmlFiles = {
    "bn.xdsl", "bn.zelta", "gain_map_zelta.nii", "label_field_zelta.hdr", "label_field_zelta.img",
    "label_field_zelta.nii", "log.zelta", "prob_map_zelta.hdr", "prob_map_zelta.img",
    "prob_map_zelta.nii", "roi.zelta", "zelta_run.json"};

// Two bml result sets that differ in every result file: one without a
// settings file, one with beta 0 and one round.
struct TwoSets {
    Snapshot inputs, first, second;
};

const char* const kSecondSettings =
    "mask_type 0\nmask_th 0.1\nbeta 0\nT_gem 2\nT_lbp 2\nmax_roi 1\nmodel_order 1\nsurf_flag 0\nver 0\n";

class RunTransaction : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(zelta({"example", "study", "--size", "14x14x1", "--subjects", "30"}).status, 0);
        fs::current_path("study");
        sets.inputs = snapshot();
        ASSERT_EQ(zelta({"bml"}).status, 0);
        sets.first = snapshot();
        zt::writeFile("zelta.configure", kSecondSettings);
        ASSERT_EQ(zelta({"bml"}).status, 0);
        sets.second = snapshot();
        // back to the first set
        fs::remove("zelta.configure");
        ASSERT_EQ(zelta({"bml"}).status, 0);
        for (const auto& f : kBmlFiles) ASSERT_TRUE(sets.first.count(f)) << f;
        // the two sets tell apart in their results (the headers are alike)
        for (const char* f : {"label_field_zelta.img", "prob_map_zelta.img", "roi.zelta", "log.zelta"})
            ASSERT_TRUE(sets.first[f] != sets.second[f]) << f;
        zt::writeFile("zelta.configure", kSecondSettings);
        sets.second.erase("zelta_run.json");
    }

    // The files of the first run exactly (the manifest aside: its times).
    void expectFirstSet() {
        Snapshot now = snapshot();
        now.erase("zelta.configure");
        Snapshot first = sets.first;
        now.erase("zelta_run.json");
        first.erase("zelta_run.json");
        EXPECT_EQ(names(now), names(first));
        for (const auto& [name, bytes] : first) EXPECT_TRUE(now[name] == bytes) << name << " changed";
    }
    void expectSecondSet() {
        Snapshot now = snapshot();
        ASSERT_TRUE(now.count("zelta_run.json"));
        EXPECT_NE(now["zelta_run.json"].find("beta 0"), std::string::npos);
        now.erase("zelta_run.json");
        EXPECT_EQ(names(now), names(sets.second));
        for (const auto& [name, bytes] : sets.second) EXPECT_TRUE(now[name] == bytes) << name << " differs";
    }

    zt::ScratchDir dir;
    TwoSets sets;
};

// SIGKILL at every step of a commit: before the journal the earlier set
// stays; once the journal is in place the next run completes the new set.
TEST_F(RunTransaction, KillDuringTheCommitLeavesOneWholeSet) {
    const struct {
        const char* at;
        bool newSet;
    } cases[] = {{"before-journal", false}, {"after-journal", true}, {"label_field_zelta.img", true},
                 {"roi.zelta", true}, {"zelta_run.json", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        fs::remove("zelta.configure");
        ASSERT_EQ(zelta({"bml"}).status, 0);
        zt::writeFile("zelta.configure", kSecondSettings);
        Outcome killed = zelta({"bml"}, {{{"ZELTA_TEST_KILL_AT", c.at}}});
        EXPECT_EQ(killed.status, 128 + SIGKILL);
        // any command that writes results first puts the directory right
        Outcome next = zelta({"roi-state", "--roi", "no-such-roi.zelta"});
        EXPECT_EQ(next.status, 1);
        if (c.newSet) expectSecondSet();
        else expectFirstSet();
    }
}

// Under a file-size limit (a batch system's, say) the write that passes it
// fails and is reported like any other: the limit's signal ends no run,
// which would leave its temporaries behind.
TEST_F(RunTransaction, AFileSizeLimitFailsTheWriteWithoutKillingTheRun) {
    const std::vector<std::vector<std::string>> runs{
        {"--threads", "1", "bml"},
        {"--threads", "1", "ensemble", "--method", "bootstrap", "--size", "2"}};
    for (const auto& args : runs) {
        SCOPED_TRACE(args.back());
        Outcome r = zelta(args, {.fileSizeLimit = 600, .fileSizeSignal = true});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("zelta: cannot write "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(": File too large\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("wrote"), std::string::npos) << r.err;
        expectFirstSet();
    }
}

// A signal that came while signals were held ends the run at the release,
// whichever thread releases them (a writer that takes no signals, say); one
// that comes while none are held ends it at once.
TEST(RunSignals, AHeldSignalEndsTheRunAtTheReleaseOnAnyThread) {
    struct Case {
        const char* what;
        bool hold, otherThread;
    };
    for (const Case& c : {Case{"not held", false, false}, Case{"released here", true, false},
                          Case{"released on another thread", true, true}}) {
        const zt_child::Outcome r = zt_child::runInChild([&] {
            zelta_out::install_run_signals();
            if (c.hold) zelta_out::hold_signals();
            std::raise(SIGTERM);
            if (!c.hold) _exit(0);
            if (c.otherThread) {
                std::vector<std::thread> releaser;
                if (!start_thread_without_signals(releaser, [] { zelta_out::release_signals(); })) _exit(2);
                releaser[0].join();
            } else {
                zelta_out::release_signals();
            }
            _exit(0);  // the signal was lost
        });
        EXPECT_EQ(r.status, 128 + SIGTERM) << c.what;
    }
}

// SIGTERM, SIGINT and SIGHUP while results are being written: status
// 128 + signal, the earlier set, no temporaries.
TEST_F(RunTransaction, SignalsEndTheRunAndLeaveTheEarlierSet) {
    for (const char* file : {"log.zelta", "prob_map_zelta.img", "bn.xdsl"}) {
        SCOPED_TRACE(file);
        Outcome r = zelta({"bml"}, {{{"ZELTA_TEST_SIGNAL_AT", file}}});
        EXPECT_EQ(r.status, 128 + SIGTERM);
        expectFirstSet();
    }
}

// A file that cannot be written whole (the file-size limit stands in for
// a full disk, portably and without root): status 1, the file named, no
// "wrote" line, the earlier set untouched.
TEST_F(RunTransaction, AFailedWriteIsReportedAndCommitsNothing) {
    Outcome r = zelta({"bml"}, {.fileSizeLimit = 500});
    EXPECT_EQ(r.status, 1);
    // the image writer's own words, naming the file, and the reason
    EXPECT_NE(r.err.find("Error writing data to label_field_zelta.nii\n"
                         "zelta: cannot write label_field_zelta.nii: File too large\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("wrote"), std::string::npos) << r.err;
    expectFirstSet();

    // the ensemble's label files and text files alike
    Outcome e = zelta({"--threads", "1", "ensemble", "--method", "bootstrap", "--size", "2"},
                  {.fileSizeLimit = 600});
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.err.find("zelta: cannot write "), std::string::npos) << e.err;
    EXPECT_EQ(e.err.find("wrote"), std::string::npos) << e.err;
    expectFirstSet();
}

// Standard output: a full device is an error of the run; a reader that
// went away ends it quietly with 141. Neither commits.
TEST_F(RunTransaction, StandardOutputIsChecked) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    Outcome full = zelta({"bml"}, {.stdoutPath = "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("zelta: cannot write standard output: No space left on device"), std::string::npos)
        << full.err;
    expectFirstSet();
    Outcome pipe = zelta({"bml"}, {.stdoutToClosedPipe = true});
    EXPECT_EQ(pipe.status, 141);
    EXPECT_EQ(pipe.err.find("cannot write"), std::string::npos) << pipe.err;
    expectFirstSet();
    // the help and version texts too
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"},
                                                 std::vector<std::string>{"bml", "--help"}}) {
        Outcome text = zelta(args, {.stdoutPath = "/dev/full"});
        EXPECT_EQ(text.status, 1) << args[0];
        EXPECT_NE(text.err.find("zelta: cannot write standard output: No space left on device"), std::string::npos)
            << text.err;
    }
}

// A second analysis in the same directory is refused while one works.
TEST_F(RunTransaction, OneAnalysisPerDirectory) {
    int fd = open(".zelta.lock", O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(write(fd, "4242\n", 5), 5);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"bml"}, {"ensemble"}, {"bma"}, {"report"}}) {
        Outcome r = zelta(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "zelta: another zelta (pid 4242) is working in " + fs::current_path().string() + "\n")
            << args[0];
    }
    close(fd);
    expectFirstSet();
    // reading commands take no lock
    EXPECT_EQ(zelta({"study"}).status, 0);
}

// An output name that is a link is replaced; the file it pointed to stays.
TEST_F(RunTransaction, ALinkAtAnOutputNameIsReplacedNotWrittenThrough) {
    zt::writeFile("../victim.nii", "mine");
    fs::remove("label_field_zelta.nii");
    fs::create_symlink("../victim.nii", "label_field_zelta.nii");
    ASSERT_EQ(zelta({"bml"}).status, 0);
    EXPECT_EQ(zt::readFile("../victim.nii"), "mine");
    EXPECT_FALSE(fs::is_symlink("label_field_zelta.nii"));
    EXPECT_EQ(zt::readFile("label_field_zelta.nii"), sets.second["label_field_zelta.nii"]);
}

// The ensemble keeps its label files to itself: a user's label7.zelta
// stays, nothing of the run is left in the directory or the temp dir.
TEST_F(RunTransaction, EnsembleScratchIsPrivate) {
    fs::remove("zelta.configure");
    zt::writeFile("label7.zelta", "my own notes\n");
    const std::string tmp = fs::absolute("../tmp").string();
    fs::create_directory(tmp);
    for (const char* threads : {"1", "3"}) {
        SCOPED_TRACE(threads);
        Outcome r = zelta({"--threads", threads, "ensemble", "--method", "bootstrap", "--size", "9"},
                      {{{"TMPDIR", tmp}}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(zt::readFile("label7.zelta"), "my own notes\n");
        EXPECT_TRUE(fs::is_empty(tmp));
        for (const auto& e : fs::directory_iterator("."))
            EXPECT_EQ(e.path().filename().string().find(".zelta-"), std::string::npos) << e.path();
    }
}

// Directories under `root` that hold a worker's console files.
int workerScratchCount(const std::string& root) {
    int n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename() == "stdout") ++n;
    return n;
}

// A signal while more workers' scratch directories exist than the run has
// ever watched one by one (the ensemble's own, a worker's per process
// running, finished ones waiting for their turn): every one of them goes.
TEST_F(RunTransaction, ASignalRemovesTheScratchOfEveryWorker) {
    fs::current_path("..");
    ASSERT_EQ(zelta({"example", "many", "--size", "30x36x12", "--subjects", "40"}).status, 0);
    fs::current_path("many");
    const std::string tmp = fs::absolute("../tmp-many").string();
    fs::create_directory(tmp);
    const std::string prog = zeltaPath();
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        pid_t pid = fork();
        if (pid == 0) {
            setenv("TMPDIR", tmp.c_str(), 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execl(prog.c_str(), prog.c_str(), "--threads", "24", "ensemble", "--method", "bootstrap", "--size",
                  "48", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        bool crowded = false;
        int st = 0;
        for (int i = 0; i < 60000 && !crowded; ++i) {
            if (waitpid(pid, &st, WNOHANG) == pid) break;
            crowded = workerScratchCount(tmp) >= 20;
            if (!crowded) usleep(1000);
        }
        ASSERT_TRUE(crowded) << "the run never had 20 workers' scratch directories at once";
        kill(pid, sig);
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + sig) << st;
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
        EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << left.front();
        for (const auto& e : fs::directory_iterator(tmp)) fs::remove_all(e.path());
    }
}

// A settings value that is not a number of its field's type refuses the
// run before any result is touched.
TEST_F(RunTransaction, ABadSettingsValueIsRefusedFirst) {
    fs::remove("zelta.configure");
    zt::writeFile("zelta.configure", "mask_type 0\nmask_th 0.1\nbeta abc\n");
    Outcome r = zelta({"bml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zelta.configure: the value of beta, 'abc', is not a number"), std::string::npos) << r.err;
    fs::remove("zelta.configure");
    expectFirstSet();
    zt::writeFile("bma.configure", "mask 0 th 0.1 bt 0.9 nc 3 eth 0.001 iter 10 beta abc");
    Outcome b = zelta({"bma"});
    EXPECT_EQ(b.status, 1);
    EXPECT_NE(b.err.find("Error: bma.configure: the value of beta, 'abc', is not a number"), std::string::npos)
        << b.err;
    fs::remove("bma.configure");
    expectFirstSet();
}

// ---- Memory limits -------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#define SKIP_UNDER_ASAN()                                                                  \
    if (kAddressSanitizer)                                                                 \
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: an address-space " \
                    "limit cannot be tested in this build (it runs in a build without sanitizers)"

// `ulimit -v 400000`, as a user on a shared machine might set it.
constexpr long kLimitKB = 400000;
Options underTheLimit() {
    Options o;
    o.addressSpaceKB = kLimitKB;
    return o;
}

// A list announcing 20,000 whole-brain subjects (91 x 109 x 91 voxels; no
// image exists): refused by the memory estimate before any image is read,
// with status 1 and no abort.
TEST(RunLimits, AStudyBeyondTheMemoryIsRefusedBeforeAnyImageIsRead) {
    SKIP_UNDER_ASAN();
    zt::ScratchDir dir;
    const long subjects = 20000, nodes = 91L * 109 * 91 + 1;
    {
        std::ofstream list("zelta.prj.filelist");
        list << "subjects " << subjects << "\nnodes " << nodes << "\nlattice 91 109 91\nid file fv\n";
        for (long k = 1; k <= subjects; ++k) list << k << " sub" << k << ".nii " << k % 2 << "\n";
    }
    // the matrix is one bit per subject and node in whole 64-bit words per
    // subject: 14,104 words, 2.26 GB for the 18.05 G cells; bml adds a
    // quarter byte per cell, the ensemble half a byte (a resample's copy
    // and its search)
    const struct {
        std::vector<std::string> args;
        const char* needs;
        const char* perCell;
    } cases[] = {{{"bml"}, "6.77", "0.375"},
                 {{"--threads", "2", "ensemble", "--method", "bootstrap", "--size", "2"}, "11.3", "0.625"},
                 {{"study"}, "2.26", "0.125"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        Outcome r = zelta(c.args, underTheLimit());
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string head = std::string("Error: the file list zelta.prj.filelist: the study needs ") +
                                 c.needs + " GB, ";
        ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
        const double available = std::atof(r.err.c_str() + head.size());
        EXPECT_GT(available, 0.0) << r.err;
        EXPECT_LE(available, kLimitKB * 1024.0 / 1e9) << r.err;
        EXPECT_NE(r.err.find(" GB are available (20000 subjects of 902630 nodes, " + std::string(c.perCell) +
                             " bytes per subject and node)\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("sub1.nii"), std::string::npos) << "an image was looked for: " << r.err;
        EXPECT_EQ(r.out.find("subject"), std::string::npos) << r.out;
    }
    for (const auto& e : fs::directory_iterator("."))
        EXPECT_TRUE(e.path().filename() == "zelta.prj.filelist" || e.path().filename() == ".zelta.lock")
            << e.path();
}

// A small study (about 3 MB of images) runs under the same limit with any
// number of threads: a thread that cannot be made is no abort.
TEST(RunLimits, ASmallStudyRunsUnderAnAddressSpaceLimit) {
    SKIP_UNDER_ASAN();
    zt::ScratchDir dir;
    ASSERT_EQ(zelta({"example", "study", "--size", "60x60x10", "--subjects", "80"}).status, 0);
    fs::current_path("study");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--threads", "15", "bml"},
             {"bml"},
             {"--threads", "4", "ensemble", "--method", "bootstrap", "--size", "3"}}) {
        SCOPED_TRACE(args.back());
        Outcome r = zelta(args, underTheLimit());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::exists("zelta_run.json"));
    }
}

// ---- Runs that meet -----------------------------------------------------

// A study whose bml search takes long enough (about half a second
// optimised) for two runs started together to overlap.
class MeetingRuns : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(zelta({"example", "study", "--size", "40x40x8", "--subjects", "100"}).status, 0);
        fs::current_path("study");
        inputs = snapshot();
    }
    // Every file of the run's set, with its bytes, the manifest aside (its
    // times); then back to the inputs alone.
    Snapshot resultsAndReset() {
        Snapshot now = snapshot();
        for (const auto& [name, bytes] : now)
            if (!inputs.count(name)) fs::remove(name);
        for (const auto& [name, bytes] : inputs) now.erase(name);
        EXPECT_TRUE(now.count("zelta_run.json"));
        now.erase("zelta_run.json");
        return now;
    }
    zt::ScratchDir dir;
    Snapshot inputs;
};

// Two runs started together on one study: one is refused with the other's
// pid; the other's files are complete and those of a run on its own.
TEST_F(MeetingRuns, TwoRunsStartedTogetherOneRefusedTheOtherWhole) {
    const std::vector<std::vector<std::string>> commands = {
        {"--threads", "1", "bml"}, {"--threads", "2", "ensemble", "--method", "bootstrap", "--size", "2"}};
    for (const auto& args : commands) {
        SCOPED_TRACE(args[2]);
        ASSERT_EQ(zelta(args).status, 0);
        const Snapshot alone = resultsAndReset();
        ASSERT_FALSE(alone.empty());

        Started a = start(args), b = start(args);
        Outcome ra = finish(a), rb = finish(b);
        const bool aWon = ra.status == 0;
        const Outcome& winner = aWon ? ra : rb;
        const Outcome& loser = aWon ? rb : ra;
        const pid_t winnerPid = aWon ? a.pid : b.pid;
        EXPECT_EQ(winner.status, 0) << winner.err;
        EXPECT_EQ(loser.status, 1) << loser.err;
        EXPECT_EQ(loser.err, "zelta: another zelta (pid " + std::to_string(winnerPid) + ") is working in " +
                                 fs::current_path().string() + "\n");
        EXPECT_EQ(loser.out, "");
        const Snapshot together = resultsAndReset();
        EXPECT_EQ(names(together), names(alone));
        for (const auto& [name, bytes] : alone) EXPECT_TRUE(together.at(name) == bytes) << name << " differs";
    }
}

// ---- Killing the ensemble while its workers run ---------------------------

std::vector<pid_t> childrenOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> kids;
    for (pid_t k; in >> k;) kids.push_back(k);
    return kids;
}

// Waits (at most a minute) for `done`; false when it never came.
template <typename Done>
bool waitFor(Done done) {
    for (int i = 0; i < 6000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// A SIGTERM or a SIGKILL to the ensemble while its workers search: the
// workers end with it, the scratch directories go, and the directory holds
// the earlier set (after SIGKILL, perhaps the dead run's temporaries too,
// which the next command in the directory removes).
TEST_F(MeetingRuns, KillingTheEnsembleEndsItsWorkersAndLeavesTheEarlierSet) {
    const std::vector<std::string> args = {"--threads", "2", "ensemble", "--method", "bootstrap", "--size", "2"};
    ASSERT_EQ(zelta(args).status, 0);
    const Snapshot earlier = snapshot();
    const std::string tmp = fs::absolute("../tmp").string();
    fs::create_directory(tmp);
    // orphaned workers come to this process, which can then wait for them
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        Options withTmp;
        withTmp.env = {{"TMPDIR", tmp}};
        Started z = start({"--threads", "2", "ensemble", "--method", "bootstrap", "--size", "40"}, withTmp);
        std::vector<pid_t> workers;
        ASSERT_TRUE(waitFor([&] {
            workers = childrenOf(z.pid);
            return workers.size() == 2;
        })) << "the workers never started";
        ASSERT_FALSE(fs::is_empty(tmp));
        kill(z.pid, sig);
        Outcome r = finish(z);
        EXPECT_EQ(r.status, 128 + sig);
        for (pid_t w : workers) {
            if (sig == SIGKILL) {
                // told by the kernel that their parent died
                int st = 0;
                ASSERT_TRUE(waitFor([&] { return waitpid(w, &st, WNOHANG) == w; })) << "worker " << w;
                EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << st;
            }
            EXPECT_TRUE(gone(w)) << "worker " << w << " still runs";
        }
        EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
        Snapshot now = snapshot();
        for (const auto& [name, bytes] : now) {
            if (earlier.count(name)) continue;
            const bool temporary = name.find(".zelta-" + std::to_string(z.pid) + ".tmp") != std::string::npos;
            EXPECT_TRUE(sig == SIGKILL && temporary) << name << " left";
        }
        // the next command that writes results puts the directory right
        EXPECT_EQ(zelta({"roi-state", "--roi", "no-such-roi.zelta"}).status, 1);
        now = snapshot();
        EXPECT_EQ(names(now), names(earlier));
        for (const auto& [name, bytes] : earlier) EXPECT_TRUE(now[name] == bytes) << name << " changed";
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// ---- Which run wrote which file --------------------------------------------

// The manifest, read with python's json module: the command of the latest
// run, then "command:file" for every file of every earlier run.
std::string manifestRuns() {
    zt::writeFile("../manifest.py",
                  "import json\n"
                  "m = json.load(open('zelta_run.json'))\n"
                  "print(m['command'], ' '.join(f['name'] for f in m['files']))\n"
                  "for r in m['earlier']:\n"
                  "    print(r['command'], ' '.join(f['name'] for f in r['files']))\n");
    const std::string out = "../manifest.out";
    EXPECT_EQ(std::system(("/usr/bin/python3 ../manifest.py > " + out).c_str()), 0);
    return zt::readFile(out);
}

// Each run's manifest keeps the earlier runs whose files are still there
// unchanged, so the report can tell when the log or the permutation report
// comes from a run with other settings than its label field.
TEST_F(RunTransaction, TheManifestTellsWhichRunWroteEachFile) {
    fs::remove("zelta.configure");
    ASSERT_EQ(zelta({"bml"}).status, 0);
    ASSERT_EQ(zelta({"permute", "--n", "5"}).status, 0);
    Outcome same = zelta({"report"});
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.err.find("was written by"), std::string::npos) << same.err;
    EXPECT_EQ(manifestRuns(),
              "report regions.tsv\n"
              "permute permute_trace.zelta log.zelta permutation.zelta fwe_map_zelta.nii\n"
              "bml label_field_zelta.hdr label_field_zelta.img label_field_zelta.nii prob_map_zelta.hdr "
              "prob_map_zelta.img prob_map_zelta.nii gain_map_zelta.nii roi.zelta bn.zelta bn.xdsl\n");

    // the permutation test again, with other settings; a file changed by
    // hand belongs to no run any more
    zt::writeFile("zelta.configure", kSecondSettings);
    ASSERT_EQ(zelta({"permute", "--n", "5"}).status, 0);
    zt::writeFile("bn.xdsl", "edited\n");
    Outcome other = zelta({"report"});
    ASSERT_EQ(other.status, 0) << other.err;
    for (const char* file : {"log.zelta", "permutation.zelta"})
        EXPECT_NE(other.err.find(std::string("zelta: note: ") + file +
                                 " was written by the zelta permute run of "),
                  std::string::npos)
            << other.err;
    EXPECT_NE(other.err.find(", with other settings than the zelta bml run of "), std::string::npos) << other.err;
    EXPECT_EQ(other.err.find("prob_map_zelta.nii was written"), std::string::npos) << other.err;
    EXPECT_EQ(manifestRuns(),
              "report regions.tsv\n"
              "permute permute_trace.zelta log.zelta permutation.zelta fwe_map_zelta.nii\n"
              "bml label_field_zelta.hdr label_field_zelta.img label_field_zelta.nii prob_map_zelta.hdr "
              "prob_map_zelta.img prob_map_zelta.nii gain_map_zelta.nii roi.zelta bn.zelta\n");
}

// The manifest names the seed a run used, also when it was the default.
TEST_F(RunTransaction, TheManifestKeepsTheSeedInEffect) {
    zt::writeFile("../seed.py",
                  "import json\n"
                  "print(json.load(open('zelta_run.json'))['seed'])\n");
    struct Case {
        std::vector<std::string> args;
        const char* seed;
    } cases[] = {
        {{"bml"}, "None"},
        {{"permute", "--n", "3"}, "1"},
        {{"permute", "--n", "3", "--seed", "7"}, "7"},
        {{"permute", "--n", "3", "--seed=9"}, "9"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(zelta(c.args).status, 0) << c.args[0];
        ASSERT_EQ(std::system("/usr/bin/python3 ../seed.py > ../seed.out"), 0);
        EXPECT_EQ(zt::readFile("../seed.out"), std::string(c.seed) + "\n") << c.args.back();
    }
}

// Files synced ahead of the commit, one of them written again after its
// sync, and work beside the commit on a thread of its own: the commit puts
// the last bytes in place and returns after the work; abort waits for it
// too; without a transaction the work runs at once, here.
TEST(OutputTransaction, SyncedAheadFilesAndWorkBesideTheCommit) {
    zt::ScratchDir dir;
    const std::thread::id here = std::this_thread::get_id();
    zelta_out::begin();
    zelta_out::write_text_file("a.txt", "first");
    zelta_out::sync_ahead("a.txt");
    zelta_out::write_text_file("b.txt", "kept");
    zelta_out::sync_ahead("b.txt");
    zelta_out::write_text_file("a.txt", "second");
    zelta_out::sync_ahead("not-written.txt");
    std::atomic<bool> done{false};
    std::thread::id where;
    zelta_out::run_beside_commit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        where = std::this_thread::get_id();
        done = true;
    });
    zelta_out::commit();
    EXPECT_TRUE(done);
    EXPECT_NE(where, here);
    EXPECT_EQ(zt::readFile("a.txt"), "second");
    EXPECT_EQ(zt::readFile("b.txt"), "kept");
    EXPECT_FALSE(fs::exists("not-written.txt"));
    for (const auto& e : fs::directory_iterator("."))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();

    zelta_out::begin();
    zelta_out::write_text_file("c.txt", "dropped");
    zelta_out::sync_ahead("c.txt");
    done = false;
    zelta_out::run_beside_commit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        done = true;
    });
    zelta_out::abort();
    EXPECT_TRUE(done);
    EXPECT_FALSE(fs::exists("c.txt"));
    for (const auto& e : fs::directory_iterator("."))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();

    done = false;
    zelta_out::run_beside_commit([&] {
        where = std::this_thread::get_id();
        done = true;
    });
    EXPECT_TRUE(done);
    EXPECT_EQ(where, here);
}

}  // namespace
