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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cformat.h"
#include "cluster.h"
#include "dbnSamples.h"
#include "dbnStudyList.h"
#include "dbnThreads.h"
#include "memoryAvailable.h"
#include "niftiStates.h"
#include "subjectShare.h"
#include "trace.h"

namespace {

[[noreturn]] void refuse(const char* format, ...) {
    trace().flush();
    va_list args;
    va_start(args, format);
    messages() << vcformat(format, args);
    va_end(args);
    std::exit(1);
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
        error_ = cformat("Error: the file list %s ends before %s\n", name_, what.c_str());
        return false;
    }

    template <typename Int>
    bool integer(const std::string& what, Int& value) {
        std::string token;
        if (!word(what, token)) return false;
        if (parseInteger(token, value)) return true;
        error_ = cformat("Error: the file list %s holds '%s' where %s (an integer) belongs\n",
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
        error = cformat("Error: the file list %s announces %ld subjects\n", listName,
                        list.nSubjects);
        return false;
    }
    if (list.x < 1 || list.y < 1 || list.z < 1) {
        error = cformat("Error: the file list %s gives the lattice size %d %d %d; every size must "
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
        error = cformat("Error: the file list %s announces %ld nodes, but the lattice %d %d %d "
                        "needs %ld (one per voxel and one for the function variable)\n",
                        listName, list.nNodes, list.x, list.y, list.z,
                        tooLarge ? -1L : voxels + 1);
        return false;
    }
    // Node numbers are ints everywhere.
    if (list.nNodes > std::numeric_limits<int>::max()) {
        error = cformat("Error: the file list %s announces %ld nodes; at most %d are supported\n",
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
        // The function variable is a two-state node.
        const unsigned char fv = static_cast<unsigned char>(rec.fv);
        if (fv > 1) {
            error = cformat("Error: the file list %s gives the fv %d (state %d after narrowing "
                            "to 8 bits) to the record at position %ld (id %d, %s); the function "
                            "variable has the states 0 and 1 (code a score of more levels in "
                            "two states before writing the list)\n",
                            listName, rec.fv, fv, k, rec.id, rec.path.c_str());
            return false;
        }
        list.records.push_back(std::move(rec));
    }
    return true;
}

// Bytes per cell beyond the matrix's own (set_study_memory_extra).
std::atomic<double> memoryExtraPerCell{0.0};

std::string gigabytes(double bytes) {
    const double gb = bytes / 1e9;
    return cformat(gb >= 100 ? "%.0f" : gb >= 10 ? "%.1f" : "%.2f", gb);
}

// Empty when the study of `nCases` cases fits in the memory this process
// can count on (or that memory is unknown), else the refusal. A subset
// (a resample of a study that passed this check whole, with the command's
// extra) needs its matrix only, less the one `s` holds now, which it
// replaces.
std::string memoryShortage(const Samples& s, const StudyList& list, long nCases, const char* listName,
                           bool subset) {
    const long usable = usable_memory_bytes();
    if (usable < 0) return {};
    const double extra = subset ? 0.0 : memoryExtraPerCell.load();
    const double cells = static_cast<double>(nCases) * static_cast<double>(list.nNodes);
    // the bit layout: whole words per row
    const double rowBytes = static_cast<double>((list.nNodes + 63) / 64 * 8);
    const double matrix = static_cast<double>(nCases) * rowBytes;
    const double held = static_cast<double>(s.cellBytes());
    const double need = matrix + cells * extra;
    if (need - held <= static_cast<double>(usable)) return {};
    return cformat("Error: the file list %s: the study needs %s GB, %s GB are available (%ld "
                     "subjects of %ld nodes, %.3g bytes per subject and node)\n",
                     listName, gigabytes(need).c_str(), gigabytes(static_cast<double>(usable)).c_str(),
                     nCases, list.nNodes, cells > 0 ? need / cells : 0.0);
}

// The threshold of --binarize, when set.
std::mutex binarizeMutex;
std::optional<double> binarizeAbove;

// The image every other one is compared with: the first to load.
struct Reference {
    std::string path;
    ImageGeometry geometry;
    Affine toWorld;
};

// How far apart two voxel-to-world entries may be, in mm.
const double kWorldTolerance = 0.01;

// What became of one case: Ok, or why its image was refused.
struct CaseOutcome {
    enum Kind { Ok, Missing, BadName, Refused, OtherSpace, OtherStates } kind = Ok;
    NiftiStatesResult image{};
    long otherStates = 0;  // OtherStates: voxels in states other than 0 and 1
    long firstOther = 0;   // the first of them
    int firstOtherState = 0;
};

// Checks the record's image against the list and, unless `cells` is null,
// loads it into `cells` (one case of M cells), printing nothing: the first
// M-1 stored values become the voxel states, the fv (narrowed to 8 bits)
// the last cell, each cell holding the state's value. With a reference,
// the image must place its voxels in the world as the reference does; a
// loaded image must hold states 0 and 1.
CaseOutcome inspectCase(const StudyList& list, const StudyRecord& rec, unsigned char* cells,
                        const Reference* reference = nullptr,
                        const std::optional<double>& binarize = std::nullopt) {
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
    outcome.image =
        nifti_read_states(rec.path, cells, nVoxels, lattice, binarize ? &*binarize : nullptr);
    if (outcome.image.status != NiftiStatesStatus::Ok) {
        outcome.kind = CaseOutcome::Refused;
        return outcome;
    }
    if (reference &&
        max_entry_difference(voxel_to_world(outcome.image.geometry), reference->toWorld) >
            kWorldTolerance) {
        outcome.kind = CaseOutcome::OtherSpace;
        return outcome;
    }
    if (!cells) return outcome;
    unsigned char highest = 0;  // a pass the compiler can vectorise, before the counting one
    for (long j = 0; j < nVoxels; ++j) highest = std::max(highest, cells[j]);
    for (long j = 0; highest > 1 && j < nVoxels; ++j) {
        if (cells[j] <= 1) continue;
        if (outcome.otherStates++ == 0) {
            outcome.firstOther = j;
            outcome.firstOtherState = cells[j];
        }
    }
    if (outcome.otherStates > 0) {
        outcome.kind = CaseOutcome::OtherStates;
        return outcome;
    }
    cells[nVoxels] = static_cast<unsigned char>(rec.fv);
    return outcome;
}

// What a load shares with every case: the reference image and the
// conversion asked for.
struct LoadContext {
    const Reference* reference = nullptr;
    std::optional<double> binarize;
};

// Loads the record's image into case k of the matrix, printing nothing:
// the states are read into a row of this thread, then packed into the
// case's bits (or, for a byte-layout matrix, written as digits).
CaseOutcome decodeCase(Samples& s, const StudyList& list, long k, const StudyRecord& rec,
                       const LoadContext& context) {
    thread_local std::vector<unsigned char> row;
    row.resize(static_cast<size_t>(s.nNodes));
    CaseOutcome outcome = inspectCase(list, rec, row.data(), context.reference, context.binarize);
    if (outcome.kind != CaseOutcome::Ok) return outcome;
    if (s.packed()) {
        pack_bit_row(s.bitRow(k), row.data(), s.nNodes, s.rowWords);
    } else {
        char* cells = s.data + k * s.nNodes;
        for (long j = 0; j < s.nNodes; ++j) cells[j] = static_cast<char>(row[static_cast<size_t>(j)] + '0');
    }
    return outcome;
}

// Notes on an image whose values needed more than reading: once per image
// file (as it is on disk) in a process, however often it is loaded.
// Returns their lines, or nothing when there are none or they were given.
std::string notesText(const StudyRecord& rec, const CaseOutcome& outcome, const LoadContext& context) {
    const NiftiStatesResult& im = outcome.image;
    std::vector<std::string> notes;
    if (!context.binarize && (im.nonInteger || im.beyondByte)) {
        std::string what = im.nonInteger && im.beyondByte
                               ? "non-integer values and values outside 0 to 255; they are "
                                 "truncated toward zero and narrowed to 8 bits"
                           : im.nonInteger ? "non-integer values; they are truncated toward zero"
                                           : "values outside 0 to 255; they are narrowed to 8 bits";
        notes.push_back(rec.path + " holds " + what);
    }
    if (!nifti_scaling_is_identity(im))
        notes.push_back(cformat("%s has scl_slope %g and scl_inter %g; the stored values are "
                                  "used as they are, unscaled",
                                  rec.path.c_str(), im.sclSlope, im.sclInter));
    if (notes.empty()) return {};

    static std::mutex mutex;
    static std::set<std::string> given;
    std::error_code ec;
    std::string key = std::filesystem::absolute(rec.path, ec).string();
    struct stat st;
    if (stat(rec.path.c_str(), &st) == 0)
        key += cformat(" %lld %lld", static_cast<long long>(st.st_mtim.tv_sec),
                       static_cast<long long>(st.st_mtim.tv_nsec));
    std::lock_guard<std::mutex> lock(mutex);
    if (!given.insert(key).second) return {};
    std::string text;
    for (const std::string& n : notes) text += "zelta: note: " + n + "\n";
    return text;
}

void giveNotes(const StudyRecord& rec, const CaseOutcome& outcome, const LoadContext& context) {
    const std::string text = notesText(rec, outcome, context);
    if (text.empty()) return;
    trace().flush();
    messages() << text;
    messages().flush();
}

// The message of a refused case.
std::string failureMessage(const CaseOutcome& outcome, const StudyRecord& rec,
                           const StudyList& list, const char* listName,
                           const LoadContext& context) {
    const long nVoxels = list.nNodes - 1;
    const char* path = rec.path.c_str();
    // rec is one of the list's records
    const std::string record = cformat("the record at position %ld, id %d, of the file list %s",
                                         static_cast<long>(&rec - list.records.data()), rec.id,
                                         listName);
    if (outcome.kind == CaseOutcome::Missing) return cformat("%s (%s): image file does not exist. \n", path, record.c_str());
    if (outcome.kind == CaseOutcome::BadName) return cformat("%s (%s): Unknown image format\n", path, record.c_str());
    const NiftiStatesResult& im = outcome.image;
    if (outcome.kind == CaseOutcome::OtherSpace) {
        const Reference& ref = *context.reference;
        const Affine mine = voxel_to_world(im.geometry);
        return cformat("Error: the image %s (%s) places its voxels in the world otherwise than the "
               "first image %s: their voxel-to-world matrices differ by %.4g mm, at most %.2g mm "
               "is allowed\n%s:\n%s%s:\n%s",
               path, record.c_str(), ref.path.c_str(), max_entry_difference(mine, ref.toWorld),
               kWorldTolerance, ref.path.c_str(), format_affine(ref.toWorld).c_str(), path,
               format_affine(mine).c_str());
    }
    if (outcome.kind == CaseOutcome::OtherStates) {
        const long plane = static_cast<long>(list.x) * list.y;
        const long v = outcome.firstOther;
        return cformat("Error: the image %s (%s) holds %ld voxels in states other than 0 and 1; the "
               "first is voxel (%ld, %ld, %ld) in state %d. Voxels must hold 0 or 1%s\n",
               path, record.c_str(), outcome.otherStates, v % list.x, (v % plane) / list.x,
               v / plane, outcome.firstOtherState,
               context.binarize ? ""
                                : " (zelta --binarize T reads every stored value above T as 1 "
                                  "and the rest as 0)");
    }
    switch (im.status) {
        case NiftiStatesStatus::UnknownDatatype:
            return cformat("%s (%s): cannot recognize the data type (datatype code %d)\n", path, record.c_str(),
                   im.datatype);
        case NiftiStatesStatus::TooFewVoxels:
            return cformat("Error: the image %s (%s) holds %ld voxels, the file list needs %ld\n", path,
                   record.c_str(), im.voxels, nVoxels);
        case NiftiStatesStatus::BadHeader:
        case NiftiStatesStatus::DataTooShort:
            return cformat("Error: the image %s (%s) %s\n", path, record.c_str(), im.detail.c_str());
        case NiftiStatesStatus::LatticeMismatch:
            return cformat("Error: the image %s (%s) has the lattice %d %d %d, the file list gives %d %d %d\n",
                   path, record.c_str(), im.lattice[0], im.lattice[1], im.lattice[2], list.x,
                   list.y, list.z);
        case NiftiStatesStatus::SeveralVolumes:
            return cformat("Error: the image %s (%s) holds %ld volumes of the lattice %d %d %d; the file "
                   "list needs one image of one volume per subject\n",
                   path, record.c_str(), im.volumes, list.x, list.y, list.z);
        default: return cformat("** failed to read image from '%s'\n", path);
    }
}

// The same message; ends the program.
[[noreturn]] void reportFailure(const CaseOutcome& outcome, const StudyRecord& rec,
                                const StudyList& list, const char* listName,
                                const LoadContext& context) {
    refuse("%s", failureMessage(outcome, rec, list, listName, context).c_str());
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
    // Restores standard error and returns what was written meanwhile.
    std::string restoreText() {
        std::string text;
        if (!file_) return text;
        std::fflush(stderr);
        char buffer[4096];
        size_t n;
        std::rewind(file_);
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
        restore();
        return text;
    }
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

// Cases decoded on the workers between two rounds of progress lines: a few
// images per worker, so that the lines appear as the load goes on.
long windowCases() { return std::max<long>(1, static_cast<long>(thread_count()) * 8); }

// Decodes cases [begin, end) (record order[k] into case k) on the workers,
// handed out in increasing order; once a case has failed, the cases after
// it that are handed out later are skipped (every case before it is
// decoded). Returns false when the image library printed anything (or
// standard error could not be watched): the outcomes then must not be
// trusted to speak for what a one-thread load would have printed.
bool decodeWindow(Samples& s, const StudyList& list, const std::vector<int>& order, long begin,
                  long end, const LoadContext& context, std::vector<CaseOutcome>& outcomes) {
    StderrCapture capture;
    if (!capture.active()) return false;
    std::atomic<long> firstFailure{end};
    for_pieces_in_turn(end - begin, [&](long piece, int) {
        const long k = begin + piece;
        if (k >= firstFailure.load()) return;
        outcomes[k] = decodeCase(s, list, k, list.records[order[k]], context);
        if (outcomes[k].kind != CaseOutcome::Ok) {
            long seen = firstFailure.load();
            while (k < seen && !firstFailure.compare_exchange_weak(seen, k)) {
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
// prints every case's line before its result counts (and its notes after
// it) and ends the program on the first failure with its message; without,
// prints nothing and returns false on any failure, or gives every case's
// notes once all are loaded.
bool loadCases(Samples& s, const StudyList& list, const std::vector<int>& order,
               const char* listName, Progress progress, const LoadContext& context) {
    const long n = static_cast<long>(order.size());
    const bool quiet = progress == Progress::None;
    if (!quiet && (thread_count() <= 1 || n <= 1)) {
        for (long k = 0; k < n; ++k) {
            const StudyRecord& rec = list.records[order[k]];
            printProgress(progress, rec);
            CaseOutcome outcome = decodeCase(s, list, k, rec, context);
            if (outcome.kind != CaseOutcome::Ok)
                reportFailure(outcome, rec, list, listName, context);
            giveNotes(rec, outcome, context);
        }
        return true;
    }

    const long window = windowCases();
    std::vector<CaseOutcome> outcomes(static_cast<size_t>(n));
    for (long begin = 0; begin < n; begin += window) {
        const long end = std::min(n, begin + window);
        const bool trusted = decodeWindow(s, list, order, begin, end, context, outcomes);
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
            if (!trusted) outcomes[k] = decodeCase(s, list, k, rec, context);
            if (outcomes[k].kind != CaseOutcome::Ok)
                reportFailure(outcomes[k], rec, list, listName, context);
            giveNotes(rec, outcomes[k], context);
        }
    }
    if (quiet)
        for (long k = 0; k < n; ++k) giveNotes(list.records[order[k]], outcomes[k], context);
    return true;
}

// The list may announce any lattice, and the matrix holds one bit per voxel
// and case: the first image to load (record 0 when none is) must hold the
// lattice before the matrix is sized for it. Its header is the reference
// every image is compared with. With a progress format a refused image ends
// the program here as its loading would, after its progress line; without,
// the result is false.
bool firstImageFits(const StudyList& list, const std::vector<int>& order, const char* listName,
                    Progress progress, std::optional<Reference>& reference) {
    reference.reset();
    if (order.empty()) return true;  // a study of no case reads no image
    const StudyRecord& rec = list.records[order[0]];
    CaseOutcome outcome;
    {
        // whatever the image library prints now is printed again below
        StderrCapture capture;
        outcome = inspectCase(list, rec, nullptr);
    }
    if (outcome.kind == CaseOutcome::Ok) {
        reference = Reference{rec.path, outcome.image.geometry,
                              voxel_to_world(outcome.image.geometry)};
        return true;
    }
    if (progress == Progress::None) return false;
    printProgress(progress, rec);
    reportFailure(inspectCase(list, rec, nullptr), rec, list, listName, LoadContext{});
}

// Sizes the bit-layout matrix for the list's study with `nCases` cases; every node
// two-state, identity ids and order; placed as the reference image is
// (without one, on unit voxels with no orientation).
void sizeForStudy(Samples& s, const StudyList& list, long nCases,
                  const std::optional<Reference>& reference) {
    s.setSize(list.nNodes, nCases, CellLayout::Bits);
    s.setXYZSiz({list.x, list.y, list.z});
    s.geometry = reference ? reference->geometry : ImageGeometry{};
}

std::vector<int> allRecords(const StudyList& list) {
    std::vector<int> order(static_cast<size_t>(list.nSubjects));
    for (long k = 0; k < list.nSubjects; ++k) order[k] = static_cast<int>(k);
    return order;
}

LoadContext contextFor(const std::optional<Reference>& reference) {
    LoadContext context;
    context.reference = reference ? &*reference : nullptr;
    context.binarize = binarize_threshold();
    return context;
}

// Loads the cases `order` of the list into `s` (see loadCases).
bool loadStudy(Samples& s, const StudyList& list, const std::vector<int>& order,
               const char* listName, Progress progress) {
    const std::string shortage =
        memoryShortage(s, list, static_cast<long>(order.size()), listName, progress == Progress::Subset);
    if (!shortage.empty()) {
        if (progress == Progress::None) return false;
        refuse("%s", shortage.c_str());
    }
    // The decoding's threads are made while the first image is read (after
    // the memory check, which their stacks would otherwise count).
    start_workers(static_cast<long>(order.size()));
    std::optional<Reference> reference;
    if (!firstImageFits(list, order, listName, progress, reference)) return false;
    sizeForStudy(s, list, static_cast<long>(order.size()), reference);
    return loadCases(s, list, order, listName, progress, contextFor(reference));
}

// What loading one block of subjects would have printed, in order, for
// rank 0 to print: pieces of standard output and standard error, and
// whether the load failed (its message is then the last piece).
struct BlockTranscript {
    std::vector<std::pair<int, std::string>> pieces;  // (1 stdout, 2 stderr; text)
    bool failed = false;

    void out(const std::string& text) { pieces.emplace_back(1, text); }
    void err(const std::string& text) {
        if (!text.empty()) pieces.emplace_back(2, text);
    }
    std::string bytes() const {
        std::string b(1, failed ? '1' : '0');
        for (const auto& [channel, text] : pieces) {
            const std::uint64_t n = text.size();
            b += static_cast<char>(channel);
            b.append(reinterpret_cast<const char*>(&n), sizeof n);
            b += text;
        }
        return b;
    }
    // Prints the transcript in `b`; returns whether that load failed.
    static bool play(const std::string& b) {
        for (size_t at = 1; at + 1 + sizeof(std::uint64_t) <= b.size();) {
            const int channel = b[at];
            std::uint64_t n = 0;
            std::memcpy(&n, b.data() + at + 1, sizeof n);
            at += 1 + sizeof n;
            std::ostream& to = channel == 1 ? trace() : messages();
            if (channel == 2) trace().flush();
            to.write(b.data() + at, static_cast<std::streamsize>(n));
            to.flush();
            at += static_cast<size_t>(n);
        }
        return !b.empty() && b[0] == '1';
    }
};

std::string studyProgressText(const StudyRecord& rec) {
    return cformat("subject %d, file=%s, fv=%d\n", rec.id, rec.path.c_str(), rec.fv);
}

// Loads records [begin, end) of the list as the cases of `s`, printing
// nothing; `transcript` receives what readFilelistNifti prints for them
// (after the lines of the records before): a progress line per subject,
// the image library's words and the notes, up to the first refused image
// and its message. The first record's image, read by every block, is the
// reference; when it is refused, the block that holds it tells so.
void loadBlock(Samples& s, const StudyList& list, const char* listName, long begin, long end,
               BlockTranscript& transcript) {
    const StudyRecord& first = list.records[0];
    CaseOutcome outcome;
    {
        StderrCapture capture;
        outcome = inspectCase(list, first, nullptr);
    }
    if (outcome.kind != CaseOutcome::Ok) {
        if (begin == 0 && end > 0) {
            transcript.out(studyProgressText(first));
            StderrCapture capture;
            const CaseOutcome again = inspectCase(list, first, nullptr);
            transcript.err(capture.restoreText());
            transcript.err(failureMessage(again, first, list, listName, LoadContext{}));
            transcript.failed = true;
        }
        return;
    }
    const std::optional<Reference> reference =
        Reference{first.path, outcome.image.geometry, voxel_to_world(outcome.image.geometry)};
    sizeForStudy(s, list, end - begin, reference);
    const LoadContext context = contextFor(reference);
    std::vector<int> order;
    for (long k = begin; k < end; ++k) order.push_back(static_cast<int>(k));
    const long n = end - begin;
    const long window = windowCases();
    std::vector<CaseOutcome> outcomes(static_cast<size_t>(n));
    for (long from = 0; from < n; from += window) {
        const long to = std::min(n, from + window);
        const bool trusted = decodeWindow(s, list, order, from, to, context, outcomes);
        for (long k = from; k < to; ++k) {
            const StudyRecord& rec = list.records[static_cast<size_t>(order[k])];
            transcript.out(studyProgressText(rec));
            if (!trusted) {
                StderrCapture capture;
                outcomes[k] = decodeCase(s, list, k, rec, context);
                transcript.err(capture.restoreText());
            }
            if (outcomes[k].kind != CaseOutcome::Ok) {
                transcript.err(failureMessage(outcomes[k], rec, list, listName, context));
                transcript.failed = true;
                return;
            }
            transcript.err(notesText(rec, outcomes[k], context));
        }
    }
}

}  // namespace

void set_binarize_threshold(std::optional<double> above) {
    std::lock_guard<std::mutex> lock(binarizeMutex);
    binarizeAbove = above;
}

void set_study_memory_extra(double bytesPerCell) { memoryExtraPerCell.store(std::max(0.0, bytesPerCell)); }

std::optional<double> binarize_threshold() {
    std::lock_guard<std::mutex> lock(binarizeMutex);
    return binarizeAbove;
}

bool read_study_list(const char* listName, StudyList& list, std::string& error) {
    std::ifstream in(listName);
    if (!in) {
        error = "File not exist.\n";
        return false;
    }
    return readList(in, listName, list, error);
}

bool load_study_quietly(const StudyList& list, Samples& samples) {
    return loadStudy(samples, list, allRecords(list), "", Progress::None);
}

void print_study_progress(const StudyRecord& rec) { trace() << studyProgressText(rec); }

void print_subset_progress(const StudyRecord& rec) {
    trace_printf("subject %4d, file=%s, fv=%d\n", rec.id, rec.path.c_str(), rec.fv);
}

namespace {

// The checked list, or the program ends with read_study_list's message.
StudyList listOrRefuse(const char* listName) {
    StudyList list;
    std::string error;
    if (!read_study_list(listName, list, error)) refuse("%s", error.c_str());
    return list;
}

}  // namespace

void Samples::readFilelistNifti(const char* listName) {
    const StudyList list = listOrRefuse(listName);
    loadStudy(*this, list, allRecords(list), listName, Progress::Study);
}

void Samples::readFilelistSubsetNifti(const char* listName, std::vector<int> subset) {
    std::ifstream in(listName);
    if (!in) {
        trace_printf("File not exist\n");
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

    loadStudy(*this, list, subset, listName, Progress::Subset);
}

void load_study_block(const char* listName, Samples& samples) {
    const StudyList list = listOrRefuse(listName);
    set_study_subjects(list.nSubjects);
    long begin = 0, end = 0;
    cluster::my_share(list.nSubjects, begin, end);

    BlockTranscript transcript;
    loadBlock(samples, list, listName, begin, end, transcript);
    // Rank 0 prints every block's transcript in list order and ends the
    // program at the first refused image, which ends every rank.
    const std::vector<std::string> transcripts = cluster::gather(transcript.bytes());
    for (const std::string& t : transcripts)
        if (BlockTranscript::play(t)) std::exit(1);
    cluster::barrier();
}
