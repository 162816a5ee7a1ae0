// Helpers shared by the tests: scratch directories, running the zelta
// programs, reading files back, and writing small NIfTI studies.
#ifndef ZELTA_TEST_UTIL_H
#define ZELTA_TEST_UTIL_H

#include <string>
#include <vector>

class Samples;

namespace zt {

// A fresh empty directory under the system's temp dir; the process's
// working directory moves into it while the object lives.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }
private:
    std::string path_;
    std::string previous_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);

struct RunResult {
    int status;   // exit status, or 128+signal
    std::string out;
    std::string err;
};
// Runs a program from the build tree (e.g. "cli/zelta") with arguments,
// in the current working directory.
RunResult runProgram(const std::string& relPath, const std::vector<std::string>& args);

// One subject of a study written by writeStudy: its voxel values in
// storage order (x fastest) and its function-variable value.
struct Subject {
    std::vector<unsigned char> voxels;
    int fv;
};
// Writes "zelta.prj.filelist" and one uint8 .nii image per subject
// ("s<k>.nii") in the current directory.
void writeStudy(int X, int Y, int Z, const std::vector<Subject>& subjects);
// A study given voxel by voxel: voxels[v] holds voxel v's states subject
// by subject ('0'/'1'), fv likewise.
struct ColumnStudy {
    int X, Y, Z;
    std::vector<std::string> voxels;
    std::string fv;
    int S() const { return static_cast<int>(fv.size()); }
};
// Writes it as writeStudy does.
void writeStudy(const ColumnStudy& study);

// A matrix whose case c is the record records[c] of state digits, with the
// node sizes ns.
void fillMatrix(Samples& s, const std::vector<std::string>& records, const std::vector<int>& ns);

// Every cell of the matrix, case after case, read record by record (either
// layout).
std::string cellsOf(Samples& s);

// Record i (every node's cell of case i) and column j (node j's cell of
// every case) as text, either layout.
std::string recordOf(Samples& s, long i);
std::string columnOf(Samples& s, long j);

// K2 score of a child with rc states given parents (state strings over the
// same subjects), from counts made here with std::lgamma:
//   sum over observed parent configurations j of
//   lnG(rc) - lnG(N_j + rc) + sum_k lnG(N_jk + 1)
double k2(const std::vector<std::string>& parents, const std::string& child, int rc = 2);

// Writes one 3-D image of the given NIfTI datatype with nifticlib.
void writeImage(const std::string& path, int X, int Y, int Z, int datatype,
                const std::vector<double>& values);

}  // namespace zt

#endif
