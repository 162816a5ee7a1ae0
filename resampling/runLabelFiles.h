// The label file of each resample, "label<m>.zelta" in the study directory:
// its label field (-9, -1 or the region number per voxel) as one line of
// numbers, each followed by a blank. The files are temporary: every one
// announced is removed when the ensemble ends, and by an exit handler when
// the program ends inside a run.
#ifndef ZELTA_RUN_LABEL_FILES_H
#define ZELTA_RUN_LABEL_FILES_H

#include <string>
#include <vector>

std::string label_file_name(int m);

// Announces a label file to remove (before it is written).
void watch_label_file(const std::string& name);

// Removes every announced label file.
void remove_label_files();

// Forgets the announced files without removing them: in a worker process,
// whose files the parent removes.
void forget_label_files();

void write_label_file(const std::string& name, const std::vector<int>& labels);

// The first nVoxels labels; false when the file holds fewer.
bool read_label_file(const std::string& name, long nVoxels, std::vector<int>& labels);

#endif
