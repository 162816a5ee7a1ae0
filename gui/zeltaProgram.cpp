/*
 * Builds a short list of candidate paths and returns the first one that is an executable regular
 * file, as an absolute path.
 */
#include "zeltaProgram.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString findZeltaProgram(QStringList* searched) {
    QStringList candidates;
    const QString fromEnv = qEnvironmentVariable("ZELTA_PROGRAM");
    const QString appDir = QCoreApplication::applicationDirPath();
    if (!fromEnv.isEmpty())
        candidates << fromEnv;  // an explicit choice: nothing else is tried
    else
        candidates << QDir::cleanPath(appDir + QStringLiteral("/../cli/zelta"))
               << QDir::cleanPath(appDir + QStringLiteral("/zelta"));
    if (searched) *searched = candidates;
    for (const QString& c : candidates) {
        // Directories can carry the executable permission too, so isFile has to hold as well.
        const QFileInfo info(c);
        if (info.isFile() && info.isExecutable()) return info.absoluteFilePath();
    }
    return QString();
}
