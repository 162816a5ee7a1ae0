// Loading a study: the file list "zelta.prj.filelist" names one NIfTI-1
// image and one function-variable value per subject; every subject becomes
// one case of the sample matrix (voxel v at node v, the fv last).
//
// File list: label N label M label X Y Z caption caption caption, then N
// records "id path fv", all whitespace-separated.
//
// The images are decoded on up to thread_count() workers, each holding one
// image at a time and writing straight into its case of the matrix. The
// progress lines and a failure's message come out as a one-thread load
// prints them: the lines of the subjects up to and including the first
// failing one, then its message, nothing after.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "dbnSamples.h"
#include "dbnStudyList.h"
#include "dbnThreads.h"
#include "niftiStates.h"

namespace {

[[noreturn]] void refuse(const char* format, ...) {
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::exit(1);
}

std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char small[512];
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string text;
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        text = small;
    } else if (n >= 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}

// Whole-token integer: optional sign, then decimal digits only, within the
// range of Int.
template <typename Int>
bool parseInteger(const std::string& token, Int& value) {
    const char* s = token.c_str();
    if (*s == '\0') return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    if (*end != '\0' || end == s || errno == ERANGE) return false;
    if (v < static_cast<long long>(std::numeric_limits<Int>::min()) ||
        v > static_cast<long long>(std::numeric_limits<Int>::max()))
        return false;
    value = static_cast<Int>(v);
    return true;
}

// Reads the tokens of one file list; a missing or malformed token leaves
// the message naming the list and the field in `error`.
class ListReader {
public:
    ListReader(std::ifstream& in, const char* listName, std::string& error)
        : in_(in), name_(listName), error_(error) {}

    bool word(const std::string& what, std::string& token) {
        if (in_ >> token) return true;
        error_ = formatted("Error: the file list %s ends before %s\n", name_, what.c_str());
        return false;
    }

    template <typename Int>
    bool integer(const std::string& what, Int& value) {
        std::string token;
        if (!word(what, token)) return false;
        if (parseInteger(token, value)) return true;
        error_ = formatted("Error: the file list %s holds '%s' where %s (an integer) belongs\n",
                           name_, token.c_str(), what.c_str());
        return false;
    }

private:
    std::ifstream& in_;
    const char* name_;
    std::string& error_;
};

// Reads and checks the header and all records of the list.
bool readList(std::ifstream& in, const char* listName, StudyList& list, std::string& error) {
    ListReader r(in, listName, error);
    std::string label;
    if (!r.word("the subjects label", label) ||
        !r.integer<long>("the number of subjects", list.nSubjects) ||
        !r.word("the nodes label", label) || !r.integer<long>("the number of nodes", list.nNodes) ||
        !r.word("the lattice label", label) || !r.integer<int>("the lattice size in x", list.x) ||
        !r.integer<int>("the lattice size in y", list.y) ||
        !r.integer<int>("the lattice size in z", list.z))
        return false;
    for (int c = 0; c < 3; ++c)
        if (!r.word("the column captions", label)) return false;

    if (list.nSubjects < 1) {
        error = formatted("Error: the file list %s announces %ld subjects\n", listName,
                          list.nSubjects);
        return false;
    }
    if (list.x < 1 || list.y < 1 || list.z < 1) {
        error = formatted("Error: the file list %s gives the lattice size %d %d %d; every size must "
                          "be at least 1\n",
                          listName, list.x, list.y, list.z);
        return false;
    }
    // Every analysis finds the function variable at node X*Y*Z.
    long voxels = 0;
    bool tooLarge = __builtin_mul_overflow(static_cast<long>(list.x), static_cast<long>(list.y),
                                           &voxels) ||
                    __builtin_mul_overflow(voxels, static_cast<long>(list.z), &voxels) ||
                    voxels == std::numeric_limits<long>::max();
    if (tooLarge || list.nNodes != voxels + 1) {
        error = formatted("Error: the file list %s announces %ld nodes, but the lattice %d %d %d "
                          "needs %ld (one per voxel and one for the function variable)\n",
                          listName, list.nNodes, list.x, list.y, list.z,
                          tooLarge ? -1L : voxels + 1);
        return false;
    }
    // Node numbers are ints everywhere.
    if (list.nNodes > std::numeric_limits<int>::max()) {
        error = formatted("Error: the file list %s announces %ld nodes; at most %d are supported\n",
                          listName, list.nNodes, std::numeric_limits<int>::max());
        return false;
    }

    list.records.clear();
    for (long k = 0; k < list.nSubjects; ++k) {
        std::string at = " of the record at position " + std::to_string(k);
        StudyRecord rec;
        if (!r.integer<int>("the id" + at, rec.id) || !r.word("the image file" + at, rec.path) ||
            !r.integer<int>("the fv" + at, rec.fv))
            return false;
        list.records.push_back(std::move(rec));
    }
    return true;
}

// What became of one case: Ok, or why its image was refused.
struct CaseOutcome {
    enum Kind { Ok, Missing, BadName, Refused } kind = Ok;
    NiftiStatesResult image{};
};

// Checks the record's image against the list and, unless `cells` is null,
// loads it into `cells` (one case of M cells), printing nothing: the first
// M-1 stored values become the voxel states, the fv (narrowed to 8 bits)
// the last cell, and every cell is then the state's digit character
// 48 + value.
CaseOutcome inspectCase(const StudyList& list, const StudyRecord& rec, unsigned char* cells) {
    CaseOutcome outcome;
    std::FILE* probe = std::fopen(rec.path.c_str(), "r");
    if (!probe) {
        outcome.kind = CaseOutcome::Missing;
        return outcome;
    }
    std::fclose(probe);
    if (!nifti_name_accepted(rec.path)) {
        outcome.kind = CaseOutcome::BadName;
        return outcome;
    }
    const long nVoxels = list.nNodes - 1;
    const int lattice[3] = {list.x, list.y, list.z};
    outcome.image = nifti_read_states(rec.path, cells, nVoxels, lattice);
    if (outcome.image.status != NiftiStatesStatus::Ok) {
        outcome.kind = CaseOutcome::Refused;
        return outcome;
    }
    if (!cells) return outcome;
    cells[nVoxels] = static_cast<unsigned char>(rec.fv);
    for (long j = 0; j <= nVoxels; ++j) cells[j] = static_cast<unsigned char>(cells[j] + '0');
    return outcome;
}

// Loads the record's image into case k of the matrix, printing nothing.
CaseOutcome decodeCase(Samples& s, const StudyList& list, long k, const StudyRecord& rec) {
    return inspectCase(list, rec, reinterpret_cast<unsigned char*>(s.data + k * s.nNodes));
}

// The message of a refused case; ends the program.
[[noreturn]] void reportFailure(const CaseOutcome& outcome, const StudyRecord& rec,
                                const StudyList& list, const char* listName) {
    const long nVoxels = list.nNodes - 1;
    const std::string& path = rec.path;
    if (outcome.kind == CaseOutcome::Missing) refuse("image file does not exist. \n");
    if (outcome.kind == CaseOutcome::BadName) refuse("Unknown image format\n");
    const NiftiStatesResult& im = outcome.image;
    switch (im.status) {
        case NiftiStatesStatus::UnknownDatatype: refuse("cannot recognize the data type\n");
        case NiftiStatesStatus::TooFewVoxels:
            refuse("Error: the image %s holds %ld voxels, the file list %s needs %ld\n", path.c_str(),
                   im.voxels, listName, nVoxels);
        case NiftiStatesStatus::BadHeader:
        case NiftiStatesStatus::DataTooShort:
            refuse("Error: the image %s %s\n", path.c_str(), im.detail.c_str());
        case NiftiStatesStatus::LatticeMismatch:
            refuse("Error: the image %s has the lattice %d %d %d, the file list %s gives %d %d %d\n",
                   path.c_str(), im.lattice[0], im.lattice[1], im.lattice[2], listName, list.x,
                   list.y, list.z);
        default: refuse("** failed to read image from '%s'\n", path.c_str());
    }
}

// Standard error redirected into an anonymous file while workers decode, so
// that whatever the image library prints can be told apart from silence.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        if (!file_) return;
        saved_ = dup(STDERR_FILENO);
        if (saved_ < 0 || dup2(fileno(file_), STDERR_FILENO) < 0) {
            if (saved_ >= 0) close(saved_);
            saved_ = -1;
            std::fclose(file_);
            file_ = nullptr;
        }
    }
    ~StderrCapture() { restore(); }
    bool active() const { return file_ != nullptr; }
    // Restores standard error; true when nothing was written meanwhile.
    bool restoreSilent() {
        if (!file_) return false;
        std::fflush(stderr);
        bool silent = lseek(fileno(file_), 0, SEEK_END) == 0;
        restore();
        return silent;
    }

private:
    void restore() {
        if (!file_) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        std::fclose(file_);
        file_ = nullptr;
    }
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

// Decodes cases [begin, end) (record order[k] into case k) on the workers,
// in increasing order, and stops taking new cases after the first failure.
// Returns false when the image library printed anything (or standard error
// could not be watched): the outcomes then must not be trusted to speak for
// what a one-thread load would have printed.
bool decodeWindow(Samples& s, const StudyList& list, const std::vector<int>& order, long begin,
                  long end, std::vector<CaseOutcome>& outcomes) {
    StderrCapture capture;
    if (!capture.active()) return false;
    std::atomic<long> next{begin};
    std::atomic<long> firstFailure{end};
    const long workers = std::max<long>(1, std::min<long>(thread_count(), end - begin));
    parallel_for(workers, [&](long, long, int) {
        for (long k = next++; k < end && k < firstFailure.load(); k = next++) {
            outcomes[k] = decodeCase(s, list, k, list.records[order[k]]);
            if (outcomes[k].kind != CaseOutcome::Ok) {
                long seen = firstFailure.load();
                while (k < seen && !firstFailure.compare_exchange_weak(seen, k)) {
                }
            }
        }
    });
    return capture.restoreSilent();
}

enum class Progress { None, Study, Subset };

void printProgress(Progress progress, const StudyRecord& rec) {
    if (progress == Progress::Study) print_study_progress(rec);
    if (progress == Progress::Subset) print_subset_progress(rec);
}

// Loads record order[k] as case k for every k. With a progress format,
// prints every case's line before its result counts and ends the program on
// the first failure with its message; without, prints nothing and returns
// false on any failure.
bool loadCases(Samples& s, const StudyList& list, const std::vector<int>& order,
               const char* listName, Progress progress) {
    const long n = static_cast<long>(order.size());
    const bool quiet = progress == Progress::None;
    if (!quiet && (thread_count() <= 1 || n <= 1)) {
        for (long k = 0; k < n; ++k) {
            const StudyRecord& rec = list.records[order[k]];
            printProgress(progress, rec);
            CaseOutcome outcome = decodeCase(s, list, k, rec);
            if (outcome.kind != CaseOutcome::Ok) reportFailure(outcome, rec, list, listName);
        }
        return true;
    }

    // Windows of a few images per worker, so that progress lines appear as
    // the load goes on.
    const long window = std::max<long>(1, static_cast<long>(thread_count()) * 8);
    std::vector<CaseOutcome> outcomes(static_cast<size_t>(n));
    for (long begin = 0; begin < n; begin += window) {
        const long end = std::min(n, begin + window);
        const bool trusted = decodeWindow(s, list, order, begin, end, outcomes);
        if (quiet) {
            if (!trusted) return false;
            for (long k = begin; k < end; ++k)
                if (outcomes[k].kind != CaseOutcome::Ok) return false;
            continue;
        }
        for (long k = begin; k < end; ++k) {
            const StudyRecord& rec = list.records[order[k]];
            printProgress(progress, rec);
            // The image library spoke: decode again on this thread, so that
            // its words come after this subject's line, as they would.
            if (!trusted) outcomes[k] = decodeCase(s, list, k, rec);
            if (outcomes[k].kind != CaseOutcome::Ok) reportFailure(outcomes[k], rec, list, listName);
        }
    }
    return true;
}

// The list may announce any lattice, and the matrix holds one byte per voxel
// and case: the first image to load (record 0 when none is) must hold the
// lattice before the matrix is sized for it. With a progress format a
// refused image ends the program here as its loading would, after its
// progress line; without, the result is false.
bool firstImageFits(const StudyList& list, const std::vector<int>& order, const char* listName,
                    Progress progress) {
    if (order.empty()) return true;  // a study of no case reads no image
    const StudyRecord& rec = list.records[order[0]];
    CaseOutcome outcome;
    {
        // whatever the image library prints now is printed again below
        StderrCapture capture;
        outcome = inspectCase(list, rec, nullptr);
    }
    if (outcome.kind == CaseOutcome::Ok) return true;
    if (progress == Progress::None) return false;
    printProgress(progress, rec);
    reportFailure(inspectCase(list, rec, nullptr), rec, list, listName);
}

// Sizes the matrix for the list's study with `nCases` cases; every node
// two-state, identity ids and order.
void sizeForStudy(Samples& s, const StudyList& list, long nCases) {
    s.setSize(list.nNodes, nCases);
    s.setXYZSiz({list.x, list.y, list.z});
}

std::vector<int> allRecords(const StudyList& list) {
    std::vector<int> order(static_cast<size_t>(list.nSubjects));
    for (long k = 0; k < list.nSubjects; ++k) order[k] = static_cast<int>(k);
    return order;
}

}  // namespace

bool read_study_list(const char* listName, StudyList& list, std::string& error) {
    std::ifstream in(listName);
    if (!in) {
        error = "File not exist.\n";
        return false;
    }
    return readList(in, listName, list, error);
}

bool load_study_quietly(const StudyList& list, Samples& samples) {
    if (!firstImageFits(list, allRecords(list), "", Progress::None)) return false;
    sizeForStudy(samples, list, list.nSubjects);
    return loadCases(samples, list, allRecords(list), "", Progress::None);
}

void print_study_progress(const StudyRecord& rec) {
    std::printf("subject %d, file=%s, fv=%d\n", rec.id, rec.path.c_str(), rec.fv);
}

void print_subset_progress(const StudyRecord& rec) {
    std::printf("subject %4d, file=%s, fv=%d\n", rec.id, rec.path.c_str(), rec.fv);
}

void Samples::readFilelistNifti(const char* listName) {
    std::ifstream in(listName);
    if (!in) refuse("File not exist.\n");
    StudyList list;
    std::string error;
    if (!readList(in, listName, list, error)) refuse("%s", error.c_str());
    in.close();

    firstImageFits(list, allRecords(list), listName, Progress::Study);
    sizeForStudy(*this, list, list.nSubjects);
    loadCases(*this, list, allRecords(list), listName, Progress::Study);
}

void Samples::readFilelistSubsetNifti(const char* listName, std::vector<int> subset) {
    std::ifstream in(listName);
    if (!in) {
        std::printf("File not exist\n");
        std::exit(1);
    }
    StudyList list;
    std::string error;
    if (!readList(in, listName, list, error)) refuse("%s", error.c_str());
    in.close();
    for (int position : subset) {
        if (position < 0 || position >= list.nSubjects)
            refuse("Error: the file list %s holds %ld records; subset position %d is not one of "
                   "them\n",
                   listName, list.nSubjects, position);
    }

    firstImageFits(list, subset, listName, Progress::Subset);
    sizeForStudy(*this, list, static_cast<long>(subset.size()));
    loadCases(*this, list, subset, listName, Progress::Subset);
}
