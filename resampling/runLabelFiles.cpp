#include "runLabelFiles.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "cformat.h"

namespace {

// The label files announced so far. Never destroyed, so that the exit
// handler can still read it.
std::vector<std::string>& pending_label_files() {
    static auto* files = new std::vector<std::string>;
    return *files;
}

}  // namespace

std::string label_file_name(int m) {
    return cformat("label%d.zelta", m);
}

void watch_label_file(const std::string& name) {
    static bool registered = false;
    if (!registered) {
        std::atexit(remove_label_files);
        registered = true;
    }
    pending_label_files().push_back(name);
}

void remove_label_files() {
    for (const auto& f : pending_label_files()) std::remove(f.c_str());
    pending_label_files().clear();
}

void forget_label_files() { pending_label_files().clear(); }

void write_label_file(const std::string& name, const std::vector<int>& labels) {
    FILE* f = std::fopen(name.c_str(), "w");
    if (!f) return;
    for (int v : labels) std::fprintf(f, "%d ", v);
    std::fprintf(f, "\n");
    std::fclose(f);
}

bool read_label_file(const std::string& name, long nVoxels, std::vector<int>& labels) {
    labels.clear();
    std::ifstream in(name);
    int v;
    while (static_cast<long>(labels.size()) < nVoxels && in >> v) labels.push_back(v);
    return static_cast<long>(labels.size()) == nVoxels;
}
