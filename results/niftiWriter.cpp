#include "niftiWriter.h"
#include "cformat.h"
#include "checkedFile.h"
#include "trace.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// NIfTI-1 datatype names with their codes; bitpix 0 marks a type this
// writer refuses.
struct NiftiType {
    const char* name;
    int16_t code;
    int16_t bitpix;
};

const NiftiType kTypes[] = {
    {"UNKNOWN", 0, 0},
    {"NIFTI_TYPE_UINT8", 2, 8},
    {"NIFTI_TYPE_INT16", 4, 16},
    {"NIFTI_TYPE_INT32", 8, 0},
    {"NIFTI_TYPE_FLOAT32", 16, 32},
    {"NIFTI_TYPE_COMPLEX64", 32, 0},
    {"NIFTI_TYPE_FLOAT64", 64, 0},
    {"NIFTI_TYPE_RGB24", 128, 0},
    {"NIFTI_TYPE_INT8", 256, 0},
    {"NIFTI_TYPE_UINT16", 512, 0},
    {"NIFTI_TYPE_UINT32", 768, 0},
    {"NIFTI_TYPE_INT64", 1024, 0},
    {"NIFTI_TYPE_UINT64", 1280, 0},
    {"NIFTI_TYPE_FLOAT128", 1536, 0},
    {"NIFTI_TYPE_COMPLEX128", 1792, 0},
    {"NIFTI_TYPE_COMPLEX256", 2048, 0},
    {"NIFTI_TYPE_RGBA32", 2304, 0},
};

const NiftiType* findWritableType(const char* name) {
    if (name == nullptr) return nullptr;
    for (const NiftiType& t : kTypes)
        if (std::strcmp(t.name, name) == 0) return t.bitpix > 0 ? &t : nullptr;
    return nullptr;
}

const size_t kHeaderSize = 348;
const long kSingleFileDataOffset = 352;  // header + 4 extension flag bytes

// Byte offsets of the header fields that are not zero.
enum HeaderOffset : size_t {
    kSizeofHdr = 0,
    kDim = 40,
    kDatatype = 70,
    kBitpix = 72,
    kPixdim = 76,
    kVoxOffset = 108,
    kSclSlope = 112,
    kXyztUnits = 123,
    kQformCode = 252,
    kSformCode = 254,
    kQuaternB = 256,
    kSrowX = 280,
    kMagic = 344,
};

template <typename T>
void put(unsigned char* hdr, size_t offset, T value) {
    std::memcpy(hdr + offset, &value, sizeof value);
}

// The 348-byte NIfTI-1 header, native byte order, every other field zero.
// dim = {4, nx, ny, nz, 1}; pixdim = {qfac or 0, dx, dy, dz, 1}; units as
// the geometry has them (mm and s by default); qform and sform fields from
// the geometry. scl_slope 1.0: readers that apply it see the stored values
// unchanged.
void buildHeader(unsigned char* hdr, const NiftiType& type, int nx, int ny, int nz,
                 const ImageGeometry& g, bool singleFile) {
    const float dx = g.pixdim[0], dy = g.pixdim[1], dz = g.pixdim[2];
    std::memset(hdr, 0, kHeaderSize);
    put<int32_t>(hdr, kSizeofHdr, static_cast<int32_t>(kHeaderSize));
    const int16_t dim[5] = {4, static_cast<int16_t>(nx), static_cast<int16_t>(ny),
                            static_cast<int16_t>(nz), 1};
    for (size_t i = 0; i < 5; ++i) put<int16_t>(hdr, kDim + 2 * i, dim[i]);
    put<int16_t>(hdr, kDatatype, type.code);
    put<int16_t>(hdr, kBitpix, type.bitpix);
    const float qfac = g.qform_code > 0 ? (g.qfac < 0 ? -1.0f : 1.0f) : 0.0f;
    const float pixdim[5] = {qfac, dx, dy, dz, 1.0f};
    for (size_t i = 0; i < 5; ++i) put<float>(hdr, kPixdim + 4 * i, pixdim[i]);
    put<float>(hdr, kVoxOffset, singleFile ? static_cast<float>(kSingleFileDataOffset) : 0.0f);
    put<float>(hdr, kSclSlope, 1.0f);
    hdr[kXyztUnits] = static_cast<unsigned char>(g.xyzt_units);
    put<int16_t>(hdr, kQformCode, static_cast<int16_t>(g.qform_code));
    put<int16_t>(hdr, kSformCode, static_cast<int16_t>(g.sform_code));
    if (g.qform_code > 0) {
        const float q[6] = {g.quatern_b, g.quatern_c, g.quatern_d,
                            g.qoffset_x, g.qoffset_y, g.qoffset_z};
        for (size_t i = 0; i < 6; ++i) put<float>(hdr, kQuaternB + 4 * i, q[i]);
    }
    if (g.sform_code > 0) {
        const float* rows[3] = {g.srow_x, g.srow_y, g.srow_z};
        for (size_t r = 0; r < 3; ++r)
            for (size_t c = 0; c < 4; ++c) put<float>(hdr, kSrowX + 16 * r + 4 * c, rows[r][c]);
    }
    std::memcpy(hdr + kMagic, singleFile ? "n+1" : "ni1", 4);
}

// A write, open or close that failed: the writer's own line, then the
// checked writer's "zelta: cannot write FILE: <reason>".
std::string writeFailure(const char* format, const char* name) {
    const int error = errno;
    return cformat(format, name) +
           cformat("zelta: %s\n", zelta_out::WriteFailure(name, std::strerror(error ? error : EIO)).what());
}

bool endsWith(const char* name, const char* suffix) {
    size_t n = std::strlen(name), m = std::strlen(suffix);
    return n >= m && std::strcmp(name + n - m, suffix) == 0;
}

// Writes n voxel bytes at the stream's position. Result volumes are mostly
// background, so on a regular file that ends at that position each whole
// file block of zeros is skipped rather than written: the file reads back
// the same bytes and the file system keeps no room and writes nothing for
// it. The last block is always written, so the file ends where the data
// does. Anything else (a pipe, a terminal) takes every byte, and so would
// a file opened for appending or with bytes past the position (the
// writer's own opens truncate; the check keeps holes from ever standing
// for old bytes). False when a write, the flush of what is buffered (the
// header) or a seek failed.
bool writeVoxelData(FILE* fp, const unsigned char* data, size_t n) {
    constexpr size_t kBlock = 4096;
    const long start = std::ftell(fp);
    if (start < 0 || n <= kBlock) return std::fwrite(data, 1, n, fp) == n;
    // the size counts the buffered header once it is flushed
    if (std::fflush(fp) != 0) return false;
    const int fd = ::fileno(fp);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != start ||
        (::fcntl(fd, F_GETFL) & O_APPEND) != 0)
        return std::fwrite(data, 1, n, fp) == n;
    // The first piece runs up to the first block boundary of the file.
    size_t at = 0;
    size_t next = kBlock - static_cast<size_t>(start) % kBlock;
    size_t pending = 0;  // zero bytes skipped and not yet sought over
    while (at < n) {
        const size_t len = std::min(next, n - at);
        const unsigned char* piece = data + at;
        const bool last = at + len == n;
        const bool zero = len == kBlock && !last && piece[0] == 0 &&
                          std::memcmp(piece, piece + 1, len - 1) == 0;
        if (zero) {
            pending += len;
        } else {
            if (pending != 0 && std::fseek(fp, static_cast<long>(pending), SEEK_CUR) != 0)
                return false;
            pending = 0;
            if (std::fwrite(piece, 1, len, fp) != len) return false;
        }
        at += len;
        next = kBlock;
    }
    return true;
}

}  // namespace

void writeNiftiFile(const char* hdrName, const char* dataName, const void* data,
                    const char* typeName, int nx, int ny, int nz, int nt, float dx, float dy,
                    float dz) {
    writeNiftiFile(hdrName, dataName, data, typeName, nx, ny, nz, nt,
                   geometry_with_voxel_sizes(dx, dy, dz));
}

std::string writeNiftiFileOrSay(const char* hdrName, const char* dataName, const void* data,
                                const char* typeName, int nx, int ny, int nz, int /*nt*/,
                                const ImageGeometry& geometry) {
    const NiftiType* type = findWritableType(typeName);
    if (type == nullptr) return "Unknown data format\n";
    if (hdrName == nullptr || dataName == nullptr || std::strlen(hdrName) <= 3 ||
        std::strlen(dataName) <= 3)
        return "\nError: write files must end with .hdr/.img or .nii/.nii extension\n";
    bool singleFile;
    if (endsWith(hdrName, ".hdr") && endsWith(dataName, ".img")) {
        singleFile = false;
    } else if (endsWith(hdrName, ".nii") && endsWith(dataName, ".nii")) {
        singleFile = true;
    } else {
        return "\nError: file(s) to be written must end with .hdr/.img or "
               ".nii/.nii extension\n";
    }
    // dim[] holds 16-bit integers; a larger size would be written truncated.
    if (nx < 1 || ny < 1 || nz < 1 || nx > INT16_MAX || ny > INT16_MAX || nz > INT16_MAX)
        return cformat("\nError: image size %d x %d x %d cannot be stored in a NIfTI-1 "
                       "header (each size must be 1 to 32767)\n", nx, ny, nz);
    const size_t count = static_cast<size_t>(nx) * ny * nz;
    const size_t width = static_cast<size_t>(type->bitpix / 8);
    // A single file holds the data after the header, whatever dataName says.
    const char* dataFile = singleFile ? hdrName : dataName;
    if (data == nullptr) return cformat("\nError: no voxel data to write to %s\n", dataFile);

    unsigned char hdr[kHeaderSize];
    buildHeader(hdr, *type, nx, ny, nz, geometry, singleFile);

    FILE* fp = zelta_out::open_output_stream(hdrName, false);
    if (fp == nullptr) return writeFailure("\nError opening header file %s for write\n", hdrName);
    // Every failure after the open leaves the stream closed.
    auto failed = [&fp](const char* format, const char* name) {
        std::string text = writeFailure(format, name);
        if (fp) std::fclose(fp);
        return text;
    };
    if (std::fwrite(hdr, 1, kHeaderSize, fp) != kHeaderSize)
        return failed("\nError writing header file %s\n", hdrName);
    if (singleFile) {
        const unsigned char pad[4] = {0, 0, 0, 0};
        if (std::fwrite(pad, 1, 4, fp) != 4)
            return failed("\nError writing header file extension pad %s\n", hdrName);
    } else {
        const int closed = std::fclose(fp);
        fp = nullptr;
        if (closed != 0) return writeFailure("\nError writing header file %s\n", hdrName);
        fp = zelta_out::open_output_stream(dataName, false);
        if (fp == nullptr) return writeFailure("\nError opening data file %s for write\n", dataName);
    }
    if (!writeVoxelData(fp, static_cast<const unsigned char*>(data), width * count))
        return failed("\nError writing data to %s\n", dataFile);
    // Buffered bytes reach the file at close; a failed close lost data.
    const int closed = std::fclose(fp);
    fp = nullptr;
    if (closed != 0) return writeFailure("\nError writing data to %s\n", dataFile);
    return "";
}

void writeNiftiFile(const char* hdrName, const char* dataName, const void* data,
                    const char* typeName, int nx, int ny, int nz, int nt,
                    const ImageGeometry& geometry) {
    const std::string said = writeNiftiFileOrSay(hdrName, dataName, data, typeName, nx, ny, nz, nt, geometry);
    if (said.empty()) return;
    message_printf("%s", said.c_str());
    std::exit(1);
}
