// zelta as a job of several MPI processes (mpirun -np 1, 2, 3 on this
// machine, oversubscribed): every file, the trace and the messages are
// byte for byte those of one process; a failure on any rank ends every
// rank with status 1 and one message naming the file, without a hang.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace fs = std::filesystem;

namespace {

std::string zeltaPath() {
    const char* bin = std::getenv("ZELTA_BIN_DIR");
    return std::string(bin ? bin : ZELTA_BIN_DIR) + "/cli/zelta";
}

struct JobRun {
    int status = -1;  // exit status, 128 + signal, or -1 when it had to be killed
    std::string out, err;
    std::map<std::string, std::string> files;  // every file of the directory afterwards
};

// Runs zelta in `dir`: as one process (ranks 0) or under mpirun with
// `ranks` processes. A run that takes more than two minutes is killed
// (a hang is a failure, not a stuck test).
JobRun runLine(const std::string& dir, std::vector<std::string> line);

JobRun runZelta(const std::string& dir, int ranks, const std::vector<std::string>& args) {
    std::vector<std::string> line;
    if (ranks > 0) line = {ZELTA_MPIEXEC, "--allow-run-as-root", "--oversubscribe", "-np", std::to_string(ranks)};
    line.push_back(zeltaPath());
    line.insert(line.end(), args.begin(), args.end());
    return runLine(dir, line);
}

// Runs the command `line` in `dir`, as runZelta does.
JobRun runLine(const std::string& dir, std::vector<std::string> line) {
    const std::string outFile = dir + ".out", errFile = dir + ".err";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (!std::freopen(outFile.c_str(), "w", stdout) || !std::freopen(errFile.c_str(), "w", stderr)) _exit(126);
        setpgid(0, 0);
        // Open MPI's own allocations are not this program's leaks.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        std::vector<char*> argv;
        for (std::string& a : line) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    JobRun run;
    int st = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &st, 0);
            run.status = -1;
            ADD_FAILURE() << line[0] << " did not end within two minutes";
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    run.out = zt::readFile(outFile);
    run.err = zt::readFile(errFile);
    fs::remove(outFile);
    fs::remove(errFile);
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // the lock holds a pid and the run's manifest its times: compared by presence
        const bool perRun = name == ".zelta.lock" || name == "zelta_run.json";
        run.files[name] = perRun ? std::string("present") : zt::readFile(e.path().string());
    }
    return run;
}

// The messages without the permutation test's progress lines: each rank
// counts its own share of the permutations, so they differ by design.
std::string withoutProgressLines(const std::string& err) {
    std::string kept;
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        if (end == std::string::npos) end = err.size();
        const std::string lineText = err.substr(at, end - at);
        at = end + 1;
        if (lineText.rfind("zelta: permutation ", 0) != 0) kept += lineText + '\n';
    }
    return kept;
}

// The lines of mpirun itself about a job that ended with a failure: a
// block between rules of dashes.
std::string withoutLauncherLines(const std::string& err) {
    std::string kept, lineText;
    bool inBlock = false;
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        if (end == std::string::npos) end = err.size();
        lineText = err.substr(at, end - at);
        at = end + 1;
        if (lineText.rfind("-----", 0) == 0) {
            inBlock = !inBlock;
            continue;
        }
        if (!inBlock) kept += lineText + '\n';
    }
    return kept;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class MpiJob : public testing::Test {
protected:
    void SetUp() override {
#ifndef ZELTA_MPIEXEC
        GTEST_SKIP() << "zelta is built without MPI";
#endif
    }
    // A fresh copy of the study in `study` for each run.
    std::string copyOf(const std::string& study, const std::string& name) {
        const std::string dir = scratch.path() + "/" + name;
        fs::remove_all(dir);
        fs::copy(study, dir, fs::copy_options::recursive);
        return dir;
    }
    std::string exampleStudy(const std::vector<std::string>& options, const std::string& name) {
        const std::string dir = scratch.path() + "/" + name;
        std::vector<std::string> args{"example", dir};
        args.insert(args.end(), options.begin(), options.end());
        const zt::RunResult r = zt::runProgram("cli/zelta", args);
        EXPECT_EQ(r.status, 0) << r.err;
        return dir;
    }
    // The one-process run of `args` on `study`, then runs of `jobArgs`
    // (args when empty) with 1, 2 and 3 ranks: each gives the same status,
    // output, messages and files.
    void expectSameAsOneProcess(const std::string& study, const std::vector<std::string>& args,
                                const std::vector<std::string>& jobArgs = {}) {
        const JobRun one = runZelta(copyOf(study, "one"), 0, args);
        ASSERT_EQ(one.status, 0) << one.err;
        for (int ranks : {1, 2, 3}) {
            SCOPED_TRACE(std::to_string(ranks) + " ranks");
            const JobRun job =
                runZelta(copyOf(study, "job" + std::to_string(ranks)), ranks, jobArgs.empty() ? args : jobArgs);
            EXPECT_EQ(job.status, 0) << job.err;
            EXPECT_EQ(job.out, one.out);
            EXPECT_EQ(withoutProgressLines(job.err), withoutProgressLines(one.err));
            ASSERT_EQ(job.files.size(), one.files.size());
            for (const auto& [name, bytes] : one.files) {
                const auto found = job.files.find(name);
                ASSERT_NE(found, job.files.end()) << name;
                EXPECT_TRUE(found->second == bytes) << name << " differs";
            }
        }
    }
    // The one-process failure of `args` on `study` and the same (or
    // `jobArgs`) with 3 ranks: status 1, the same message (once), the same
    // files left.
    void expectFailureAsOneProcess(const std::string& study, const std::vector<std::string>& args,
                                   const std::string& named, const std::vector<std::string>& jobArgs = {}) {
        const JobRun one = runZelta(copyOf(study, "one"), 0, args);
        ASSERT_EQ(one.status, 1);
        ASSERT_NE(one.err.find(named), std::string::npos) << one.err;
        const JobRun job = runZelta(copyOf(study, "job"), 3, jobArgs.empty() ? args : jobArgs);
        EXPECT_EQ(job.status, 1);
        EXPECT_EQ(withoutLauncherLines(job.err), one.err);
        EXPECT_EQ(occurrences(job.err, named), occurrences(one.err, named));
        EXPECT_EQ(job.out, one.out);
        std::vector<std::string> left, leftOne;
        for (const auto& f : job.files) left.push_back(f.first);
        for (const auto& f : one.files) leftOne.push_back(f.first);
        EXPECT_EQ(left, leftOne);
    }
    zt::ScratchDir scratch;
};

TEST_F(MpiJob, PermuteOnTheExampleStudy) {
    expectSameAsOneProcess(exampleStudy({}, "study"), {"permute", "--n", "60", "--threads", "2"});
}

TEST_F(MpiJob, PermuteOnGeneratedStudies) {
    // Another lattice and seed; a prime number of permutations, so that
    // the ranks' shares differ in size.
    expectSameAsOneProcess(exampleStudy({"--size", "16x14x2", "--subjects", "31", "--seed", "5"}, "study"),
                           {"permute", "--n", "37", "--seed", "11"});
}

TEST_F(MpiJob, BmlRunsOnceOnRankZero) {
    expectSameAsOneProcess(exampleStudy({"--subjects", "30", "--seed", "3"}, "study"), {"bml"});
}

TEST_F(MpiJob, EnsembleOnTheRanks) {
    // Resample blocks of unequal size on 2 and 3 ranks; one thread per
    // rank as well as several worker processes per rank.
    const std::string study = exampleStudy({"--subjects", "14", "--seed", "4"}, "study");
    struct Case {
        std::vector<std::string> args;
    };
    for (const Case& c : {Case{{"ensemble", "--method", "jackknife"}},
                          Case{{"--threads", "1", "ensemble", "--method", "bootstrap", "--size", "5"}},
                          Case{{"--threads", "3", "ensemble", "--method", "bootstrap", "--size", "7"}}}) {
        SCOPED_TRACE(c.args.back());
        expectSameAsOneProcess(study, c.args);
    }
}

TEST_F(MpiJob, DamagedImageEndsEveryRank) {
    const std::string study = exampleStudy({}, "study");
    const std::string image = study + "/sub030.nii";
    const std::string bytes = zt::readFile(image);
    zt::writeFile(image, bytes.substr(0, 200));
    expectFailureAsOneProcess(study, {"permute", "--n", "20"}, "sub030.nii");
}

TEST_F(MpiJob, DamagedImageEndsAnEnsemble) {
    const std::string study = exampleStudy({"--subjects", "14", "--seed", "4"}, "study");
    const std::string image = study + "/sub009.nii";
    zt::writeFile(image, zt::readFile(image).substr(0, 200));
    expectFailureAsOneProcess(study, {"ensemble", "--method", "jackknife"}, "sub009.nii");
}

TEST_F(MpiJob, BmlWithSubjectsSharedAmongTheRanks) {
    // Each rank loads only its block of subjects; the counts are summed
    // over the ranks. Blocks of unequal size (31 and 14 subjects on 2 and 3
    // ranks, none on a rank), the default settings and a norm-screened
    // candidate set with a fixed number of clusters and four rounds.
    struct Case {
        std::vector<std::string> example;
        std::string configure;
        std::vector<std::string> options;
    };
    for (const Case& c :
         {Case{{}, "", {}},
          Case{{"--size", "16x14x2", "--subjects", "31", "--seed", "5"}, "", {"--threads", "1"}},
          Case{{"--subjects", "14", "--seed", "4"},
               "mask_type 1\nmask_th 3\nbeta 0.5\nT_gem 5\nT_lbp 5\nmax_roi 4\nmodel_order 3\n",
               {"--threads", "3"}},
          // fewer subjects than ranks: rank 0 of 3 holds none
          Case{{"--size", "14x14x1", "--subjects", "2", "--seed", "2"}, "", {}}}) {
        SCOPED_TRACE(c.configure + (c.example.empty() ? "" : c.example.back()));
        const std::string study = exampleStudy(c.example, "study");
        if (!c.configure.empty()) zt::writeFile(study + "/zelta.configure", c.configure);
        std::vector<std::string> args = c.options, jobArgs = c.options;
        args.push_back("bml");
        jobArgs.insert(jobArgs.end(), {"bml", "--distribute-subjects"});
        expectSameAsOneProcess(study, args, jobArgs);
        fs::remove_all(study);
    }
}

TEST_F(MpiJob, PermuteWithSubjectsSharedAmongTheRanks) {
    // The search and every permutation scored from counts summed over the
    // ranks: blocks of unequal size, several rounds (strata of earlier
    // RVs), p-values above the least, and a rank holding no subject.
    struct Case {
        std::vector<std::string> example;
        std::string configure;
        std::vector<std::string> options, permute;
    };
    for (const Case& c :
         {Case{{}, "", {"--threads", "2"}, {"--n", "60"}},
          Case{{"--size", "16x14x2", "--subjects", "31", "--seed", "5"}, "", {}, {"--n", "37", "--seed", "11"}},
          Case{{"--subjects", "14", "--seed", "4"},
               "mask_type 1\nmask_th 3\nbeta 0.5\nT_gem 5\nT_lbp 5\nmax_roi 4\nmodel_order 3\n",
               {"--threads", "3"},
               {"--n", "41"}},
          Case{{"--size", "14x14x1", "--subjects", "2", "--seed", "2"}, "", {}, {"--n", "9"}}}) {
        SCOPED_TRACE(c.configure + (c.example.empty() ? "" : c.example.back()));
        const std::string study = exampleStudy(c.example, "study");
        if (!c.configure.empty()) zt::writeFile(study + "/zelta.configure", c.configure);
        std::vector<std::string> args = c.options;
        args.push_back("permute");
        args.insert(args.end(), c.permute.begin(), c.permute.end());
        std::vector<std::string> jobArgs = args;
        jobArgs.push_back("--distribute-subjects");
        expectSameAsOneProcess(study, args, jobArgs);
        fs::remove_all(study);
    }
}

TEST_F(MpiJob, DamagedImageEndsAPermuteWithSubjectsShared) {
    const std::string study = exampleStudy({"--subjects", "30"}, "study");
    zt::writeFile(study + "/sub015.nii", zt::readFile(study + "/sub015.nii").substr(0, 200));
    expectFailureAsOneProcess(study, {"permute", "--n", "20"}, "sub015.nii",
                              {"permute", "--n", "20", "--distribute-subjects"});
}

TEST_F(MpiJob, DamagedImageOfOneRanksBlockEndsEveryRank) {
    // 30 subjects on 3 ranks: records 0-9, 10-19 and 20-29. The first image
    // is every rank's reference; the others are read by one rank alone. Of
    // two damaged images in two blocks, the first in list order is told.
    struct Case {
        std::vector<std::string> damaged;
        std::string told;
    };
    for (const Case& c : {Case{{"sub015.nii"}, "sub015.nii"}, Case{{"sub030.nii"}, "sub030.nii"},
                          Case{{"sub001.nii"}, "sub001.nii"}, Case{{"sub025.nii", "sub012.nii"}, "sub012.nii"}}) {
        SCOPED_TRACE(c.told);
        const std::string study = exampleStudy({"--subjects", "30"}, "study");
        for (const std::string& image : c.damaged)
            zt::writeFile(study + "/" + image, zt::readFile(study + "/" + image).substr(0, 200));
        expectFailureAsOneProcess(study, {"bml"}, c.told, {"bml", "--distribute-subjects"});
        fs::remove_all(study);
    }
}

TEST_F(MpiJob, EnsembleWithSubjectsSharedAmongTheRanks) {
    // Each rank loads only its block and takes part in every resample:
    // jackknife and bootstrap (subjects drawn several times, across the
    // blocks, in an order the states lines must keep), one and several
    // threads, grouping by overlap, other settings, and a study of two
    // subjects (a rank of 3 with no subject, bootstrap parts empty).
    struct Case {
        std::vector<std::string> example;
        std::string configure;
        std::vector<std::string> args;
    };
    const std::vector<std::string> fourteen{"--subjects", "14", "--seed", "4"};
    for (const Case& c :
         {Case{fourteen, "", {"ensemble", "--method", "jackknife"}},
          Case{fourteen, "", {"--threads", "1", "ensemble", "--method", "bootstrap", "--size", "5"}},
          Case{fourteen, "", {"--threads", "3", "ensemble", "--method", "bootstrap", "--size", "7", "--group", "overlap"}},
          Case{fourteen, "mask_type 1\nmask_th 3\nbeta 0.5\nT_gem 5\nT_lbp 5\nmax_roi 4\nmodel_order 3\n",
               {"ensemble", "--method", "bootstrap", "--size", "4"}},
          Case{{"--size", "14x14x1", "--subjects", "2", "--seed", "2"}, "",
               {"ensemble", "--method", "bootstrap", "--size", "4"}}}) {
        SCOPED_TRACE(c.configure + c.example.back() + " " + c.args[c.args.size() - 1]);
        const std::string study = exampleStudy(c.example, "study");
        if (!c.configure.empty()) zt::writeFile(study + "/zelta.configure", c.configure);
        std::vector<std::string> jobArgs = c.args;
        jobArgs.push_back("--distribute-subjects");
        expectSameAsOneProcess(study, c.args, jobArgs);
        fs::remove_all(study);
    }
}

TEST_F(MpiJob, DamagedImageOfOneRanksBlockEndsASharedEnsemble) {
    // 30 subjects on 3 ranks: sub015 is read by rank 1 alone, sub030 by
    // rank 2 alone; the ensemble ends before its first resample.
    for (const std::string image : {"sub015.nii", "sub030.nii"}) {
        SCOPED_TRACE(image);
        const std::string study = exampleStudy({"--subjects", "30"}, "study");
        zt::writeFile(study + "/" + image, zt::readFile(study + "/" + image).substr(0, 200));
        expectFailureAsOneProcess(study, {"ensemble", "--method", "bootstrap", "--size", "3"}, image,
                                  {"ensemble", "--method", "bootstrap", "--size", "3", "--distribute-subjects"});
        fs::remove_all(study);
    }
}

TEST_F(MpiJob, SettingsReadOnRankZeroAloneEndEveryRank) {
    // Only rank 0 runs the search and reads the settings; the other ranks
    // are waiting for its result when it fails.
    const std::string study = exampleStudy({}, "study");
    zt::writeFile(study + "/zelta.configure", "beta abc\n");
    expectFailureAsOneProcess(study, {"permute", "--n", "20"}, "zelta.configure");
}

// A failed job left its directory as it found it: the study's files and
// its lock (every run leaves the study's lock), nothing written.
void expectOnlyTheStudyLeft(const JobRun& job, const std::string& study) {
    std::vector<std::string> left;
    for (const auto& f : job.files) left.push_back(f.first);
    std::vector<std::string> given{".zelta.lock"};
    for (const auto& e : fs::directory_iterator(study)) given.push_back(e.path().filename().string());
    std::sort(given.begin(), given.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, given);
}

TEST_F(MpiJob, MessagesAFullDiskMadeAWorkerPipeReachRankZero) {
    // Rank 1's disk takes no byte (a file size limit of 0): its first
    // worker (resample 7 of 12) can write neither its results nor its
    // messages, and sends them through its pipe. Rank 0 prints them once,
    // after that resample's progress line, and the job fails.
    const std::string study = exampleStudy({"--size", "30x30x10", "--subjects", "12"}, "study");
    const std::vector<std::string> args{"--threads", "3", "ensemble", "--method", "jackknife"};
    std::string limited = "trap '' XFSZ; ulimit -f 0; exec '" + zeltaPath() + "'";
    for (const std::string& a : args) limited += " " + a;
    std::vector<std::string> line{ZELTA_MPIEXEC, "--allow-run-as-root", "--oversubscribe", "-np", "1", zeltaPath()};
    line.insert(line.end(), args.begin(), args.end());
    line.insert(line.end(), {":", "-np", "1", "/bin/sh", "-c", limited});
    const JobRun job = runLine(copyOf(study, "job"), line);
    EXPECT_EQ(job.status, 1);
    const std::string err = withoutLauncherLines(job.err);
    const size_t progress = err.find("zelta: resample 7 of 12\n");
    ASSERT_NE(progress, std::string::npos) << err;
    const std::string after = err.substr(progress);
    EXPECT_EQ(occurrences(after, "the trace of item 0 is incomplete\n"), 1u) << err;
    EXPECT_EQ(occurrences(after, ": File too large\n"), 1u) << err;
    EXPECT_EQ(err.find("zelta: resample 8 of 12"), std::string::npos) << err;
    expectOnlyTheStudyLeft(job, study);
}

TEST_F(MpiJob, ABlockWhosePoolStoppedShortEndsTheJob) {
    // Rank 1 may hold only a few open files: enough for the job, too few
    // for the pipes of its six workers (resamples 7 to 12 of 12), so that
    // its pool stops before any of them ends, without a failing resample.
    // The file count the job itself takes depends on the host; the limits
    // are tried upwards until one leaves the workers short. The job then
    // fails with rank 1's message after rank 0's resamples, as one process
    // fails when its pool cannot start a worker; a run at any limit that
    // succeeds has played back every resample.
    const std::string study = exampleStudy({"--size", "30x30x10", "--subjects", "12"}, "study");
    const std::vector<std::string> args{"--threads", "3", "ensemble", "--method", "jackknife"};
    const JobRun one = runZelta(copyOf(study, "one"), 0, args);
    ASSERT_EQ(one.status, 0) << one.err;
    const size_t seventh = one.out.find("\nresampling 6\n");
    ASSERT_NE(seventh, std::string::npos);
    const std::string shortOfPipes = "Error: cannot start a child process for item ";
    bool stopped = false;
    for (int limit = 20; limit <= 48 && !stopped; ++limit) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        std::string limited = "ulimit -n " + std::to_string(limit) + "; exec '" + zeltaPath() + "' --threads 6";
        for (size_t i = 2; i < args.size(); ++i) limited += " " + args[i];
        std::vector<std::string> line{ZELTA_MPIEXEC, "--allow-run-as-root", "--oversubscribe", "-np", "1", zeltaPath()};
        line.insert(line.end(), args.begin(), args.end());
        line.insert(line.end(), {":", "-np", "1", "/bin/sh", "-c", limited});
        const JobRun job = runLine(copyOf(study, "job"), line);
        const std::string err = withoutLauncherLines(job.err);
        if (job.status == 0) {
            EXPECT_NE(err.find("zelta: resample 12 of 12\n"), std::string::npos) << err;
            EXPECT_TRUE(job.out == one.out) << "the trace differs";
            continue;
        }
        if (err.find(shortOfPipes) == std::string::npos) continue;  // the job itself was short
        stopped = true;
        EXPECT_EQ(job.status, 1);
        const size_t sixth = err.find("zelta: resample 6 of 12\n");
        ASSERT_NE(sixth, std::string::npos) << err;
        EXPECT_EQ(err.find(shortOfPipes), sixth + std::string("zelta: resample 6 of 12\n").size()) << err;
        EXPECT_EQ(occurrences(err, shortOfPipes), 1u) << err;
        EXPECT_EQ(err.find("zelta: resample 7 of 12"), std::string::npos) << err;
        EXPECT_EQ(err.find("wrote"), std::string::npos) << err;
        EXPECT_TRUE(job.out == one.out.substr(0, seventh + 1)) << "the trace is not one process's up to resample 7";
        expectOnlyTheStudyLeft(job, study);
    }
    // On a host whose job takes more files than the limits tried, no
    // limit leaves the workers alone short: nothing to check there.
    if (!stopped) GTEST_SKIP() << "no limit of open files from 20 to 48 left rank 1's workers short";
}

}  // namespace
