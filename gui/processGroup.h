// Children in their own process group, so that Stop ends a command and
// every process it started (the ensemble's resample processes) at once.
#ifndef ZELTA_GUI_PROCESS_GROUP_H
#define ZELTA_GUI_PROCESS_GROUP_H

#include <QtGlobal>

class QProcess;

// Makes the process, when it starts, the leader of a new process group.
void start_in_own_group(QProcess& process);

// Sends `signal` to the process group led by `pid`; false when there is
// none.
bool signal_group(qint64 pid, int signal);

#endif
