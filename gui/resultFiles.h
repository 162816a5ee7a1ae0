// The files each zelta command writes in the study directory, and a copy of
// them taken before a run, so that a run that is stopped or fails leaves
// the previous results in place.
#ifndef ZELTA_GUI_RESULT_FILES_H
#define ZELTA_GUI_RESULT_FILES_H

#include <QString>
#include <QStringList>

// The result files of the subcommand `command` ("bml", "ensemble", ...).
QStringList result_files(const QString& command);

// The label field a search command leaves ("" for other commands).
QString search_label_field(const QString& command);

class ResultBackup {
public:
    // Copies the files of `names` that exist in `dir` aside (into a hidden
    // directory of `dir`). False with the reason when a copy fails.
    bool save(const QString& dir, const QStringList& names, QString& error);
    // Puts the saved files back and removes the files of the list that
    // did not exist before; then forgets them.
    bool restore(QString& error);
    // Forgets the copies (the run succeeded).
    void discard();
    bool active() const { return !dir_.isEmpty(); }

private:
    QString dir_;
    QString store_;
    QStringList names_;
    QStringList existed_;
};

#endif
