// Loading a study: the file list "zelta.prj.filelist" names one NIfTI-1
// image and one function-variable value per subject; every subject becomes
// one case of the sample matrix (voxel v at node v, the fv last).
//
// File list: label N label M label X Y Z caption caption caption, then N
// records "id path fv", all whitespace-separated.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "dbnSamples.h"
#include "niftiStates.h"

namespace {

struct ListRecord {
    int id;
    std::string path;
    int fv;
};

struct FileList {
    long nSubjects = 0;
    long nNodes = 0;
    int x = 0, y = 0, z = 0;
    std::vector<ListRecord> records;
};

[[noreturn]] void refuse(const char* format, ...) {
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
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

// Reads the tokens of one file list; any missing or malformed token ends
// the program with a message naming the list and the field.
class ListReader {
public:
    ListReader(std::ifstream& in, const char* listName) : in_(in), name_(listName) {}

    std::string word(const std::string& what) {
        std::string token;
        if (!(in_ >> token)) refuse("Error: the file list %s ends before %s\n", name_, what.c_str());
        return token;
    }

    template <typename Int>
    Int integer(const std::string& what) {
        std::string token = word(what);
        Int value = 0;
        if (!parseInteger(token, value))
            refuse("Error: the file list %s holds '%s' where %s (an integer) belongs\n", name_,
                   token.c_str(), what.c_str());
        return value;
    }

private:
    std::ifstream& in_;
    const char* name_;
};

// Reads and checks the header and all records of the list.
FileList readList(std::ifstream& in, const char* listName) {
    ListReader r(in, listName);
    FileList list;
    r.word("the subjects label");
    list.nSubjects = r.integer<long>("the number of subjects");
    r.word("the nodes label");
    list.nNodes = r.integer<long>("the number of nodes");
    r.word("the lattice label");
    list.x = r.integer<int>("the lattice size in x");
    list.y = r.integer<int>("the lattice size in y");
    list.z = r.integer<int>("the lattice size in z");
    for (int c = 0; c < 3; ++c) r.word("the column captions");

    if (list.nSubjects < 0)
        refuse("Error: the file list %s announces %ld subjects\n", listName, list.nSubjects);
    if (list.x < 1 || list.y < 1 || list.z < 1)
        refuse("Error: the file list %s gives the lattice size %d %d %d; every size must be at "
               "least 1\n",
               listName, list.x, list.y, list.z);
    // Every analysis finds the function variable at node X*Y*Z.
    long voxels = 0;
    bool tooLarge = __builtin_mul_overflow(static_cast<long>(list.x), static_cast<long>(list.y),
                                           &voxels) ||
                    __builtin_mul_overflow(voxels, static_cast<long>(list.z), &voxels) ||
                    voxels == std::numeric_limits<long>::max();
    if (tooLarge || list.nNodes != voxels + 1)
        refuse("Error: the file list %s announces %ld nodes, but the lattice %d %d %d needs %ld "
               "(one per voxel and one for the function variable)\n",
               listName, list.nNodes, list.x, list.y, list.z, tooLarge ? -1L : voxels + 1);

    for (long k = 0; k < list.nSubjects; ++k) {
        std::string at = " of the record at position " + std::to_string(k);
        ListRecord rec;
        rec.id = r.integer<int>("the id" + at);
        rec.path = r.word("the image file" + at);
        rec.fv = r.integer<int>("the fv" + at);
        list.records.push_back(std::move(rec));
    }
    return list;
}

// Loads the record's image into case k of the matrix: the first M-1 stored
// values become the voxel states, the fv (narrowed to 8 bits) the last
// cell, and every cell is then the state's digit character 48 + value.
void loadCase(Samples& s, long k, const ListRecord& rec, const char* listName) {
    std::FILE* probe = std::fopen(rec.path.c_str(), "r");
    if (!probe) refuse("image file does not exist. \n");
    std::fclose(probe);
    if (!nifti_name_accepted(rec.path)) refuse("Unknown image format\n");

    long nVoxels = s.nNodes - 1;
    unsigned char* cells = reinterpret_cast<unsigned char*>(s.data + k * s.nNodes);
    NiftiStatesResult res = nifti_read_states(rec.path, cells, nVoxels);
    switch (res.status) {
        case NiftiStatesStatus::Ok: break;
        case NiftiStatesStatus::ReadFailed:
            refuse("** failed to read image from '%s'\n", rec.path.c_str());
        case NiftiStatesStatus::UnknownDatatype: refuse("cannot recognize the data type\n");
        case NiftiStatesStatus::TooFewVoxels:
            refuse("Error: the image %s holds %ld voxels, the file list %s needs %ld\n",
                   rec.path.c_str(), res.voxels, listName, nVoxels);
    }
    cells[nVoxels] = static_cast<unsigned char>(rec.fv);
    for (long j = 0; j <= nVoxels; ++j) cells[j] = static_cast<unsigned char>(cells[j] + '0');
}

// Sizes the matrix for the list's study with `nCases` cases; every node
// two-state, identity ids and order.
void sizeForStudy(Samples& s, const FileList& list, long nCases) {
    s.setSize(list.nNodes, nCases);
    s.setXYZSiz({list.x, list.y, list.z});
}

}  // namespace

void Samples::readFilelistNifti(const char* listName) {
    std::ifstream in(listName);
    if (!in) refuse("File not exist.\n");
    FileList list = readList(in, listName);
    in.close();

    sizeForStudy(*this, list, list.nSubjects);
    for (long k = 0; k < list.nSubjects; ++k) {
        const ListRecord& rec = list.records[k];
        std::printf("subject %d, file=%s, fv=%d\n", rec.id, rec.path.c_str(), rec.fv);
        loadCase(*this, k, rec, listName);
    }
}

void Samples::readFilelistSubsetNifti(const char* listName, std::vector<int> subset) {
    std::ifstream in(listName);
    if (!in) {
        std::printf("File not exist\n");
        std::exit(1);
    }
    FileList list = readList(in, listName);
    in.close();
    for (int position : subset) {
        if (position < 0 || position >= list.nSubjects)
            refuse("Error: the file list %s holds %ld records; subset position %d is not one of "
                   "them\n",
                   listName, list.nSubjects, position);
    }

    sizeForStudy(*this, list, static_cast<long>(subset.size()));
    for (size_t k = 0; k < subset.size(); ++k) {
        const ListRecord& rec = list.records[subset[k]];
        std::printf("subject %4d, file=%s, fv=%d\n", rec.id, rec.path.c_str(), rec.fv);
        loadCase(*this, static_cast<long>(k), rec, listName);
    }
}
