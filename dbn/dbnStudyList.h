// The study file list "zelta.prj.filelist" read into memory, and a loader
// that neither prints nor ends the program, for callers that load a study
// once and derive resamples from it (the ensemble run). The members
// Samples::readFilelistNifti and readFilelistSubsetNifti are the loaders
// with progress lines and failure messages.
#ifndef DBN_STUDY_LIST_H
#define DBN_STUDY_LIST_H

#include <optional>
#include <string>
#include <vector>

class Samples;

struct StudyRecord {
    int id;            // subject identifier, shown in progress lines only
    std::string path;  // image file
    int fv;            // function-variable value
};

struct StudyList {
    long nSubjects = 0;
    long nNodes = 0;  // X*Y*Z + 1
    int x = 0, y = 0, z = 0;
    std::vector<StudyRecord> records;  // nSubjects records, in list order
};

// Reads and checks the list. False, with the reason in `error` (the
// message the loaders print) and nothing printed, when it cannot be opened
// or is malformed.
bool read_study_list(const char* listName, StudyList& list, std::string& error);

// Loads every record of `list` as the cases of `samples`, in list order,
// exactly as readFilelistNifti does but without progress lines. Returns
// false, having printed nothing, when an image cannot be loaded or the image
// library had anything to say about one; the loaders with messages then
// report it. On success the notes on the images' values (see below) go to
// standard error.
bool load_study_quietly(const StudyList& list, Samples& samples);

// This process's block of the list's subjects (cluster::my_share) as the
// cases of `samples`, for a study shared among the ranks of a job
// (subjectShare.h; sets study_subjects). Every rank reads the list and the
// first record's image, whose placement every image must share. Rank 0
// prints what readFilelistNifti prints for the whole study, in list order;
// a refused image, on any rank, ends every rank with its message (printed
// once, by rank 0) and status 1 after the progress lines up to it.
void load_study_block(const char* listName, Samples& samples);

// What every loader checks and converts. All images lie in one space: the
// sizes of the list's lattice, one volume, and a voxel-to-world matrix
// (voxel_to_world) within 0.01 mm per entry of the first loaded image's,
// whose geometry the matrix keeps (Samples::geometry) for the result
// images. Every record's fv is 0 or 1 after narrowing to 8 bits, and every
// voxel's state after conversion is 0 or 1. Values the conversion truncated
// or narrowed, and a header's intensity scaling (never applied), are told
// in one "zelta: note: " line each on standard error, once per image file
// in a process.
//
// With a threshold set, every stored voxel value above it is read as state
// 1 and every other value as 0 (for 0/255 masks and interpolated maps);
// std::nullopt (the default) converts values as the datatype table says.
// Process-wide, read by every load that starts after the call.
void set_binarize_threshold(std::optional<double> above);
std::optional<double> binarize_threshold();

// The memory a study needs: its matrix (one bit per case and node, in
// whole 64-bit words per case) and, per cell, `bytesPerCell` more for what
// the command builds from it
// (copies for resamples, packed columns, working tables; 0, the default,
// for a command that only reads the matrix). Before the first image is
// read, every loader compares the estimate with the memory this process can
// count on (usable_memory_bytes: what the system has available, and what
// the address-space limit leaves) and refuses a study that does not fit
// with "Error: the file list LIST: the study needs N GB, M GB are
// available (...)"; the quiet loader returns false. A subset load counts
// its matrix only, less the matrix it replaces. Process-wide.
void set_study_memory_extra(double bytesPerCell);

// Progress lines of the loaders: "subject %d, file=%s, fv=%d\n" for the
// whole study, "subject %4d, file=%s, fv=%d\n" for a subset.
void print_study_progress(const StudyRecord& rec);
void print_subset_progress(const StudyRecord& rec);

#endif
