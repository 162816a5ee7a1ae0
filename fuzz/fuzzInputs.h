// How the fuzz targets turn one input into the files a reader reads. The
// regression tests decode the committed inputs the same way.
//
// Most targets write the input unchanged under the reader's file name. A
// few take their setting from the first bytes:
//   nifti: byte 0 the file form (0 .nii, 1 .nii.gz, 2 .hdr/.img pair named
//          by the .hdr, 3 the pair named by the .img; the pair splits the
//          rest after 348 bytes), bytes 1-3 the lattice X, Y, Z (1 to 4 each).
//   mask: bytes 0-1 the voxel count (1 to 512).
//   nbhd: bytes 0-2 the lattice (1 to 4 each), bytes 3-10 which voxels are
//         nodes (bit v of the 64-bit word; the lowest node is the
//         representative voxel, voxel 1 when no bit is set).
//   roi_file: byte 0 the study's voxel count (0 to 63).
//   csv: byte 0 bit 0 the header flag.
#ifndef ZELTA_FUZZ_INPUTS_H
#define ZELTA_FUZZ_INPUTS_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zfuzz {

inline void writeBytes(const std::string& path, const uint8_t* data, size_t size) {
    std::remove(path.c_str());  // a new file: no truncation of the last one
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

inline void writeGzip(const std::string& path, const uint8_t* data, size_t size) {
    std::remove(path.c_str());
    gzFile f = gzopen(path.c_str(), "wb");
    if (!f) return;
    if (size) gzwrite(f, data, static_cast<unsigned>(size));
    gzclose(f);
}

// The prefix byte i of the input, 0 beyond its end.
inline uint8_t prefixByte(const uint8_t* data, size_t size, size_t i) {
    return i < size ? data[i] : 0;
}

inline size_t skipPrefix(size_t size, size_t n) { return size < n ? size : n; }

struct NiftiCase {
    std::string path;  // the name to read
    int lattice[3];
};

// Writes the image files of a nifti input (after removing those of an
// earlier input) and returns the name to read and the lattice.
inline NiftiCase writeNiftiInput(const uint8_t* data, size_t size) {
    for (const char* old : {"in.nii", "in.nii.gz", "in.hdr", "in.img"}) std::remove(old);
    NiftiCase c{"", {1 + prefixByte(data, size, 1) % 4, 1 + prefixByte(data, size, 2) % 4,
                     1 + prefixByte(data, size, 3) % 4}};
    const int form = prefixByte(data, size, 0) % 4;
    size_t at = skipPrefix(size, 4);
    const uint8_t* body = data + at;
    size_t n = size - at;
    if (form == 0) {
        c.path = "in.nii";
        writeBytes(c.path, body, n);
    } else if (form == 1) {
        c.path = "in.nii.gz";
        writeGzip(c.path, body, n);
    } else {
        size_t head = n < 348 ? n : 348;
        writeBytes("in.hdr", body, head);
        writeBytes("in.img", body + head, n - head);
        c.path = form == 2 ? "in.hdr" : "in.img";
    }
    return c;
}

inline long maskVoxels(const uint8_t* data, size_t size) {
    return 1 + (prefixByte(data, size, 0) | (prefixByte(data, size, 1) << 8)) % 512;
}

struct NbhdCase {
    std::vector<int> xyz;
    int R = 1;
    std::vector<int> C;  // ascending 1-based ids
};

inline NbhdCase nbhdCase(const uint8_t* data, size_t size) {
    NbhdCase c;
    c.xyz = {1 + prefixByte(data, size, 0) % 4, 1 + prefixByte(data, size, 1) % 4,
             1 + prefixByte(data, size, 2) % 4};
    uint64_t nodes = 0;
    for (size_t i = 0; i < 8; ++i) nodes |= static_cast<uint64_t>(prefixByte(data, size, 3 + i)) << (8 * i);
    const int nVoxels = c.xyz[0] * c.xyz[1] * c.xyz[2];
    bool haveR = false;
    for (int v = 0; v < nVoxels; ++v) {
        if (!(nodes >> v & 1)) continue;
        if (!haveR) {
            c.R = v + 1;
            haveR = true;
        } else {
            c.C.push_back(v + 1);
        }
    }
    return c;
}

const size_t kNbhdPrefix = 11;

}  // namespace zfuzz

#endif
