// Helpers shared by the tests: scratch directories, running the zelta
// programs, reading files back, and writing small NIfTI studies.
#ifndef ZELTA_TEST_UTIL_H
#define ZELTA_TEST_UTIL_H

#include <string>
#include <vector>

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
// Writes one 3-D image of the given NIfTI datatype with nifticlib.
void writeImage(const std::string& path, int X, int Y, int Z, int datatype,
                const std::vector<double>& values);

}  // namespace zt

#endif
