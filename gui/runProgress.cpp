/*
 * Matches one output line against four patterns and updates the progress record on a hit; other
 * lines leave it untouched. The record's own `what` is the state between calls: loader lines are
 * counted on from it, and are ignored while it says resample or permutation. The caller therefore
 * passes the same record for all lines of a run.
 */
#include "runProgress.h"

#include <QRegularExpression>

bool read_progress_line(const QString& line, int subjects, RunProgress& progress) {
    static const QRegularExpression resample(QStringLiteral("^zelta: resample (\\d+) of (\\d+)\\s*$"));
    static const QRegularExpression permutation(QStringLiteral("^zelta: permutation (\\d+) of (\\d+)\\s*$"));
    static const QRegularExpression plain(QStringLiteral("^progress (\\d+) (\\d+)\\s*$"));
    static const QRegularExpression subject(QStringLiteral("^subject +\\d+, file="));
    QRegularExpressionMatch m = resample.match(line);
    if (m.hasMatch()) {
        progress = {m.captured(1).toInt(), m.captured(2).toInt(), QStringLiteral("resample")};
        return true;
    }
    m = permutation.match(line);
    if (m.hasMatch()) {
        progress = {m.captured(1).toInt(), m.captured(2).toInt(), QStringLiteral("permutation")};
        return true;
    }
    m = plain.match(line);
    if (m.hasMatch()) {
        progress = {m.captured(1).toInt(), m.captured(2).toInt(), QStringLiteral("step")};
        return true;
    }
    if (subject.match(line).hasMatch()) {
        // The resamples load subsets again: the subject count restarts after
        // a resample line and stays within the study.
        if (progress.what == QLatin1String("resample") || progress.what == QLatin1String("permutation")) return false;
        // The lines are counted and their own number is not used. With 20 subjects the first line
        // gives 1 of 20, and a 21st still gives 20 of 20.
        const int done = progress.what == QLatin1String("subject") ? progress.done + 1 : 1;
        progress = {subjects > 0 ? std::min(done, subjects) : done, subjects, QStringLiteral("subject")};
        return true;
    }
    return false;
}
