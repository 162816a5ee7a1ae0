// How a run ends on a signal. On SIGINT, SIGTERM and SIGHUP the handler
// kills the run's child processes, removes the scratch directories and the
// temporaries of the output transaction and ends the process with 128 +
// the signal; during a commit the signal waits until the commit is done.
// The handler uses system calls only, on fixed tables. SIGPIPE is
// ignored, so that a closed standard output shows as a write error (see
// stdout_end_status); so is SIGXFSZ, so that a write past a file-size limit
// fails like a write to a full disk. The same clean-up runs at exit() when the run did not
// commit.
#ifndef ZELTA_BASE_RUN_SIGNALS_H
#define ZELTA_BASE_RUN_SIGNALS_H

#include <sys/types.h>

#include <string>

namespace zelta_out {

// Call first in main, before any thread is started.
void install_run_signals();

// A commit holds signals: one that arrives meanwhile ends the run at the
// release. So do writers on several threads: the threads do not take the
// signals, and a handler run while they still create files would miss the
// files made after it.
void hold_signals();
void release_signals();

// Signals held while it lives.
struct SignalsHeld {
    SignalsHeld() { hold_signals(); }
    ~SignalsHeld() { release_signals(); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

// The run's child processes and private scratch directories.
void watch_child(pid_t pid);
void forget_child(pid_t pid);
void watch_scratch(const std::string& dir);
void forget_scratch(const std::string& dir);

// Right after fork() in the child: death with the parent (PR_SET_PDEATHSIG
// and a check that the parent `parent` is still there), and none of the
// parent's children, scratch directories or temporaries to clean up at
// exit. SIGINT, SIGTERM and SIGHUP (blocked by the parent around fork,
// unblocked here) end the child as by default; when the
// parent has died without its clean-up (killed with SIGKILL), the child
// first removes the scratch directories the parent had made (they are
// outside the study directory, where no later run would find them).
void become_child(pid_t parent);

// Makes a fresh private directory for scratch files of this run, watched
// for removal; "" when none can be made.
std::string make_scratch_dir(const std::string& prefix);
void remove_scratch_dir(const std::string& dir);

// Flushes standard output and checks it: 0 when every byte was written,
// 141 (128 + SIGPIPE) when its reader went away, else 1 with `reason` set.
int stdout_end_status(std::string& reason);

}  // namespace zelta_out

#endif
