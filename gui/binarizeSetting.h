// The window's image binarization setting: with a threshold T, the study
// loader reads every stored voxel value above T as state 1 and the rest as
// 0 (for 0/255 masks and interpolated maps). The setting is the study
// loader's own process-wide threshold, so the dialogs that load the study
// in this process use it; the zelta children get it as `--binarize T`.
#ifndef ZELTA_GUI_BINARIZE_SETTING_H
#define ZELTA_GUI_BINARIZE_SETTING_H

#include <QStringList>

class QWidget;

// Asks for the threshold (an empty answer: no binarization) and sets it;
// false when the dialog was cancelled or the answer is not a number.
bool askBinarizeThreshold(QWidget* parent);

// {"--binarize", T} while a threshold is set, else nothing: the options
// that go before a zelta child's subcommand.
QStringList binarizeArguments();

#endif
