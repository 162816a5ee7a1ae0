// Where the window finds the zelta command that runs its analyses as a
// child process.
#ifndef ZELTA_GUI_ZELTA_PROGRAM_H
#define ZELTA_GUI_ZELTA_PROGRAM_H

#include <QString>
#include <QStringList>

// $ZELTA_PROGRAM when it is set; otherwise the first executable of
// <dir>/../cli/zelta (the build tree) and <dir>/zelta (installed side by
// side), <dir> being the directory of the running program. An empty string when none is found; `searched`
// then lists the places looked at.
QString findZeltaProgram(QStringList* searched = nullptr);

#endif
