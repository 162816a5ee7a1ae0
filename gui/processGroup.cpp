/*
 * Starts a child as leader of a new process group and signals that whole group through its negated
 * pid.
 */
#include "processGroup.h"

#include <QProcess>

#include <signal.h>
#include <unistd.h>

void start_in_own_group(QProcess& process) {
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

bool signal_group(qint64 pid, int signal) {
    // A pid of 0 would make kill() signal the caller's own group.
    if (pid <= 0) return false;
    return ::kill(-static_cast<pid_t>(pid), signal) == 0;
}
