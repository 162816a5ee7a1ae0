// Loading the study from a dialog: the same matrix and progress lines as
// Samples::readFilelistNifti, but a refused list or image is reported in a
// message box and the window keeps running.
#ifndef ZELTA_GUI_STUDY_LOAD_H
#define ZELTA_GUI_STUDY_LOAD_H

class QWidget;
class Samples;

// Loads "zelta.prj.filelist" of the working directory into `study`,
// printing the loader's progress lines unless `progress` is false. On a
// refusal shows why over `parent` and returns false.
bool loadStudyOrSay(QWidget* parent, Samples& study, bool progress = true);

#endif
