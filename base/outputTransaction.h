// The run's result files as one transaction. While a transaction is open,
// every result file is written under a private temporary name in its own
// directory (".NAME.zelta-PID.tmp") and only the commit, when the whole run
// has succeeded, renames the temporaries over their final names; abort
// removes them. After any interruption a directory therefore holds the
// complete earlier set of a run's files or the complete new set.
//
// A commit renames several files; to make the set atomic against a kill in
// the middle, it first writes a journal (".zelta_commit.journal": one
// "temporary<TAB>final" line per file) under a temporary name, syncs it and
// renames it into place; then it renames the files and removes the journal.
// The next run in the directory (under the study lock) rolls a journal it
// finds forward and removes the temporaries of runs that died.
//
// Without an open transaction, names map to themselves (a library caller
// writes its files directly, as before).
#ifndef ZELTA_BASE_OUTPUT_TRANSACTION_H
#define ZELTA_BASE_OUTPUT_TRANSACTION_H

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zelta_out {

// Opens the transaction of this process's run.
void begin();
bool active();

// Where to write the result file `name` (a path): its temporary while a
// transaction is open (the same one for every call in the run), else name.
std::string write_path(const std::string& name);

// Where to read a file this run may have written: its temporary when the
// run wrote one, else name itself.
std::string read_path(const std::string& name);

// True when the run registered `name` as one of its outputs.
bool written(const std::string& name);

// Final names and sizes of the files of the run, in the order registered.
std::vector<std::pair<std::string, long long>> outputs();

// For a result file the run has written whole: starts the sync of its
// temporary now, on a thread of its own, so that the commit finds it done
// or under way. A later write to the file (write_path) makes the commit
// sync it again. Without an open transaction it does nothing.
void sync_ahead(const std::string& name);

// Runs `work` (the release of a command's large data, say) on a thread of
// its own while the run goes on to its commit; commit() and abort() wait
// for it before they return (a signal held by the commit ends the run only
// after it). Without an open transaction, or when no thread can be
// started, it runs here.
void run_beside_commit(std::function<void()> work);

// Writes the journal, syncs it beside every temporary (or waits for the
// syncs started ahead) and the directories, and only once all of them are
// on the disk renames the journal into place, then every temporary over
// its final name, syncs the directories and removes the journal. Throws
// zelta_out::WriteFailure (checkedFile.h) naming the file that failed; the
// temporaries are then removed and the earlier files stay. Ends the
// transaction.
void commit();

// Removes every temporary of the run and ends the transaction.
void abort();

// In a forked child: forget the parent's transaction without touching its
// files (the parent commits or removes them).
void forget_in_child();

// Rolls forward the journal of a commit that was killed and removes the
// temporaries left by runs that ended without committing, in the current
// directory. Call with the study lock held.
void recover();

// Held while the transaction's state changes and during a commit.
std::recursive_mutex& state_mutex();

// For a signal handler: unlinks every temporary, with system calls only.
void remove_temporaries_signal_safe();

// Test hooks: ZELTA_TEST_KILL_AT=<final name> kills this process with
// SIGKILL just before that file is renamed into place; "before-journal"
// and "after-journal" kill just before the journal is written and right
// after it is in place. ZELTA_TEST_SIGNAL_AT=<final name> sends this
// process SIGTERM when the run starts writing that file.
void test_kill_point(const std::string& what);
void test_signal_point(const std::string& name);

}  // namespace zelta_out

#endif
