// One analysis per study directory at a time: an exclusive lock on
// ".zelta.lock" in the directory, which holds the pid of its owner. The
// lock lasts until the process (and every child it forked) has ended.
#ifndef ZELTA_BASE_STUDY_LOCK_H
#define ZELTA_BASE_STUDY_LOCK_H

#include <string>

namespace zelta_out {

// Takes the lock of the current directory, shown as `shownDir` in the
// message. False, with error "another zelta (pid N) is working in DIR"
// (or why the lock file cannot be made), when it cannot be taken.
bool lock_study(const std::string& shownDir, std::string& error);

}  // namespace zelta_out

#endif
