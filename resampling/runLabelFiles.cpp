#include "runLabelFiles.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "cformat.h"
#include "checkedFile.h"
#include "runSignals.h"

namespace {

// The ensemble's scratch directory, "" before the first label file.
std::string& scratch_dir() {
    static auto* dir = new std::string;
    return *dir;
}

}  // namespace

std::string label_file_name(int m) {
    if (scratch_dir().empty()) scratch_dir() = zelta_out::make_scratch_dir("zelta-ensemble");
    if (scratch_dir().empty())
        throw zelta_out::WriteFailure(cformat("label%d.zelta", m), "no private scratch directory can be made");
    return scratch_dir() + cformat("/label%d.zelta", m);
}

void remove_label_files() {
    zelta_out::remove_scratch_dir(scratch_dir());
    scratch_dir().clear();
}

void forget_label_files() { scratch_dir().clear(); }

void write_label_file(const std::string& name, const std::vector<int>& labels) {
    zelta_out::CheckedFile file(name, zelta_out::CheckedFile::Scratch);
    std::FILE* f = file.stream();
    for (int v : labels) std::fprintf(f, "%d ", v);
    std::fprintf(f, "\n");
    file.close();
}

bool read_label_file(const std::string& name, long nVoxels, std::vector<int>& labels) {
    labels.clear();
    std::ifstream in(name);
    int v;
    while (static_cast<long>(labels.size()) < nVoxels && in >> v) labels.push_back(v);
    return static_cast<long>(labels.size()) == nVoxels;
}
