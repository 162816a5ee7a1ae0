// Runs a piece of code in a forked child, so that calls ending the program
// can be tested for their exact console output and exit status.
#ifndef ZELTA_TESTS_CHILD_PROCESS_H
#define ZELTA_TESTS_CHILD_PROCESS_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

#include "test_util.h"

namespace zt_child {

struct Outcome {
    int status;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// The child's standard output and error go to files in the current
// directory; a body that returns ends the child with status 0.
inline Outcome runInChild(const std::function<void()>& body) {
    const std::string outFile = "child.stdout." + std::to_string(getpid());
    const std::string errFile = "child.stderr." + std::to_string(getpid());
    std::fflush(stdout);
    std::fflush(stderr);
    std::cout.flush();
    pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen(outFile.c_str(), "w", stdout)) _exit(126);
        if (!std::freopen(errFile.c_str(), "w", stderr)) _exit(126);
        body();
        std::cout.flush();
        std::cerr.flush();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    Outcome r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = zt::readFile(outFile);
    r.err = zt::readFile(errFile);
    std::remove(outFile.c_str());
    std::remove(errFile.c_str());
    return r;
}

}  // namespace zt_child

#endif
