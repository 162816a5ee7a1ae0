/*
 * Maps a command to the files it writes, and keeps a copy of such files around a run. save() must
 * come before the run; afterwards either restore() brings the directory back to its earlier state
 * or discard() drops the copies. The object counts as active once dir_ is set, which save() does
 * only after every copy has succeeded, so a failed save leaves nothing to restore.
 */
#include "resultFiles.h"

#include <QDir>
#include <QFile>

namespace {

// The common part of the bml, permute and analyse lists; the last two append their own files to
// it.
const QStringList kBml = {"label_field_zelta.nii", "label_field_zelta.hdr", "label_field_zelta.img",
                          "prob_map_zelta.nii",    "prob_map_zelta.hdr",    "prob_map_zelta.img",
                          "gain_map_zelta.nii",    "roi.zelta",             "bn.zelta",
                          "bn.xdsl",               "log.zelta"};

}  // namespace

QStringList result_files(const QString& command) {
    if (command == QLatin1String("bml")) return kBml;
    if (command == QLatin1String("permute"))
        return kBml + QStringList{"permute_trace.zelta", "permutation.zelta", "fwe_map_zelta.nii"};
    if (command == QLatin1String("bma"))
        return {"label_field_bma.nii", "label_field_bma.hdr", "label_field_bma.img", "roi_bma.zelta", "roi_data.txt"};
    if (command == QLatin1String("ensemble"))
        return {"model.el.zelta",        "bn.el.zelta",           "bn.el.xdsl",           "log.el.zelta",
                "roi.el.zelta",          "label_field_zeltael.nii", "label_field_zeltael.hdr",
                "label_field_zeltael.img", "prob_map_zeltael.nii", "prob_map_zeltael.hdr", "prob_map_zeltael.img"};
    if (command == QLatin1String("roi-state")) return {"roi_output_data.txt", "roi_res.arff", "roi_res.csv"};
    if (command == QLatin1String("structure")) return {"structure.zelta", "structure.xdsl"};
    if (command == QLatin1String("import-csv")) return {".temp.zelta"};
    if (command == QLatin1String("report")) return {"regions.tsv"};
    if (command == QLatin1String("analyse"))
        return kBml + QStringList{"significant_label_field_zelta.nii", "regions.tsv", "permutation.zelta"};
    if (command == QLatin1String("study")) return {"study_mean_lesion.nii"};
    return {};
}

QString search_label_field(const QString& command) {
    if (command == QLatin1String("bml") || command == QLatin1String("permute")) return "label_field_zelta.nii";
    if (command == QLatin1String("bma")) return "label_field_bma.nii";
    // analyse lists two label fields; the significant one is given here, not the plain field that
    // bml and permute give.
    if (command == QLatin1String("analyse")) return "significant_label_field_zelta.nii";
    if (command == QLatin1String("ensemble")) return "label_field_zeltael.nii";
    return {};
}

bool ResultBackup::save(const QString& dir, const QStringList& names, QString& error) {
    discard();
    const QDir d(dir);
    QString store = d.filePath(QStringLiteral(".zelta_gui_previous"));
    // QFile::copy does not overwrite, so copies left by an earlier run of the program would make
    // the new ones fail.
    QDir(store).removeRecursively();
    if (!d.mkpath(store)) {
        error = QObject::tr("cannot make %1 to keep the previous results").arg(store);
        return false;
    }
    for (const QString& n : names) {
        // An absent file is no error. It stays out of existed_, which later tells restore() to
        // delete it if the run created it.
        if (!QFile::exists(d.filePath(n))) continue;
        if (!QFile::copy(d.filePath(n), QDir(store).filePath(n))) {
            error = QObject::tr("cannot copy %1 aside to keep it").arg(d.filePath(n));
            QDir(store).removeRecursively();
            return false;
        }
        existed_ << n;
    }
    dir_ = dir;
    store_ = store;
    names_ = names;
    return true;
}

bool ResultBackup::restore(QString& error) {
    if (!active()) return true;
    const QDir d(dir_);
    bool ok = true;
    for (const QString& n : names_) {
        const QString target = d.filePath(n);
        // The target is removed in both cases: a file that was absent before must disappear, and
        // QFile::copy refuses an existing target. If only roi.zelta existed before a bml run,
        // bn.zelta is just removed, while roi.zelta is removed and copied back.
        QFile::remove(target);
        if (existed_.contains(n) && !QFile::copy(QDir(store_).filePath(n), target)) {
            error = QObject::tr("cannot put the previous %1 back (it is kept in %2)").arg(target, store_);
            ok = false;
        }
    }
    // After a failed copy the directory stays on disk, because the error message sends the user
    // there. The members are cleared either way.
    if (ok) QDir(store_).removeRecursively();
    dir_.clear();
    store_.clear();
    names_.clear();
    existed_.clear();
    return ok;
}

void ResultBackup::discard() {
    if (!store_.isEmpty()) QDir(store_).removeRecursively();
    dir_.clear();
    store_.clear();
    names_.clear();
    existed_.clear();
}
