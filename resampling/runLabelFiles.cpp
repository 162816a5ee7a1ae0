/*
 * Keeps each run's label field as a text file in one scratch directory and reads the fields back
 * in batches. The directory's path is state shared by the whole process: asking for a name creates
 * the directory if there is none, and removing or forgetting it clears the path, so a later name
 * starts a new one.
 */
#include "runLabelFiles.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "cformat.h"
#include "checkedFile.h"
#include "dbnThreads.h"
#include "roiFile.h"
#include "runSignals.h"

namespace {

// The ensemble's scratch directory, "" before the first label file.
std::string& scratch_dir() {
    // Never deleted, so the path stays usable in code that runs during program exit.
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

// Drops only the path; the directory and its files stay on disk.
void forget_label_files() { scratch_dir().clear(); }

void write_label_file(const std::string& name, const std::vector<int>& labels) {
    zelta_out::CheckedFile file(name, zelta_out::CheckedFile::Scratch);
    file.write(labelsLine(labels));
    file.close();
}

bool read_label_file(const std::string& name, long nVoxels, std::vector<int>& labels) {
    labels.clear();
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    labels.reserve(static_cast<size_t>(std::max(0L, nVoxels)));
    // whitespace-separated decimal integers, read as `in >> v` reads them
    const char* p = text.data();
    const char* end = p + text.size();
    // Text after the first nVoxels numbers is ignored; too few numbers, or one that does not fit
    // an int, gives false.
    while (static_cast<long>(labels.size()) < nVoxels) {
        while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
        // from_chars refuses a leading plus, so it is skipped here; "+-5" keeps its plus and is
        // refused.
        if (p < end && *p == '+' && p + 1 < end && *(p + 1) != '-') ++p;
        int v = 0;
        const auto [next, ec] = std::from_chars(p, end, v);
        if (ec != std::errc()) break;
        labels.push_back(v);
        p = next;
    }
    return static_cast<long>(labels.size()) == nVoxels;
}

int read_label_files(const std::vector<int>& runs, long nVoxels,
                     const std::function<void(int run, const std::vector<int>& labels)>& each) {
    // a batch of files read side by side, then handed on in order
    const size_t batch = static_cast<size_t>(std::max(1, thread_count()));
    std::vector<std::vector<int>> labels(std::min(batch, runs.size()));
    // char, not bool: vector<bool> packs bits, and threads setting neighbouring ones would race.
    std::vector<char> whole(labels.size());
    for (size_t first = 0; first < runs.size(); first += batch) {
        const size_t n = std::min(batch, runs.size() - first);
        std::vector<std::string> names(n);  // named here: the first name makes the directory
        for (size_t i = 0; i < n; ++i) names[i] = label_file_name(runs[first + i]);
        parallel_for(static_cast<long>(n), [&](long b, long e, int) {
            for (long i = b; i < e; ++i)
                whole[static_cast<size_t>(i)] =
                    read_label_file(names[static_cast<size_t>(i)], nVoxels, labels[static_cast<size_t>(i)]);
        });
        for (size_t i = 0; i < n; ++i) {
            // Earlier runs have already been handed on: with 10 runs, batches of 4 and a bad file
            // at index 5, each has seen indexes 0 to 4.
            if (!whole[i]) return runs[first + i];
            // The next batch reuses this vector, so each must copy what it wants to keep.
            each(runs[first + i], labels[i]);
        }
    }
    return -1;
}
