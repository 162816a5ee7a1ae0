// The label file of each resample, "label<m>.zelta" in the ensemble's
// private scratch directory (never in the study directory, where a user
// may keep files of that name): its label field (-9, -1 or the region
// number per voxel) as one line of numbers, each followed by a blank. The
// directory is removed when the ensemble ends, and at exit or on a signal
// when the program ends inside a run.
#ifndef ZELTA_RUN_LABEL_FILES_H
#define ZELTA_RUN_LABEL_FILES_H

#include <functional>
#include <string>
#include <vector>

// The path of resample m's label file (the scratch directory is made on
// the first call; "" names none when it cannot be made).
std::string label_file_name(int m);

// Removes the scratch directory and every label file in it.
void remove_label_files();

// Forgets the directory without removing it: in a worker process, whose
// files the parent removes.
void forget_label_files();

// Checked: a file that cannot be written whole throws
// zelta_out::WriteFailure.
void write_label_file(const std::string& name, const std::vector<int>& labels);

// The first nVoxels labels; false when the file holds fewer.
bool read_label_file(const std::string& name, long nVoxels, std::vector<int>& labels);

// The label files of `runs`, read a few at a time side by side: each(run,
// its first nVoxels labels) in the order of `runs`. Returns the first run
// in that order whose file holds fewer labels (`each` has then been called
// for the runs before it), -1 when every file was whole.
int read_label_files(const std::vector<int>& runs, long nVoxels,
                     const std::function<void(int run, const std::vector<int>& labels)>& each);

#endif
