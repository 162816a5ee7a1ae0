/*
 * Reads the study list, then its images, and turns a failure of either step into a message box and
 * a false return. The progress lines are printed here only after both steps have succeeded, one
 * for each record of the list.
 */
#include "studyLoad.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QString>

#include <cstdio>
#include <string>

#include "dbnSamples.h"
#include "dbnStudyList.h"

namespace {
const char* const kStudyList = "zelta.prj.filelist";
}

bool loadStudyOrSay(QWidget* parent, Samples& study, bool progress) {
    StudyList list;
    std::string error;
    // The file is opened only to test it: when that fails, the text set here is shown and
    // read_study_list() is skipped.
    if (std::FILE* f = std::fopen(kStudyList, "r")) {
        std::fclose(f);
    } else {
        error = std::string("Error: cannot open the study list ") + kStudyList;
    }
    if (!error.empty() || !read_study_list(kStudyList, list, error)) {
        QMessageBox::warning(parent, QCoreApplication::translate("zelta", "ZELTA"),
                             QString::fromLocal8Bit(error.c_str()).trimmed());
        return false;
    }
    if (!load_study_quietly(list, study)) {
        QMessageBox::warning(
            parent, QCoreApplication::translate("zelta", "ZELTA"),
            QCoreApplication::translate(
                "zelta",
                "Error: an image of the study %1 cannot be loaded; `zelta study` in the study "
                "directory names it")
                .arg(QString::fromLatin1(kStudyList)));
        return false;
    }
    if (progress) {
        for (const StudyRecord& rec : list.records) print_study_progress(rec);
        // Standard output is usually block-buffered when it is not a terminal; the flush passes
        // the lines on at once.
        std::fflush(stdout);
    }
    return true;
}
