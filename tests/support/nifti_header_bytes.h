// NIfTI-1 headers written byte by byte (little-endian unless `bigEndian`),
// so that the tests can say things nifticlib's writer never would.
#ifndef ZELTA_NIFTI_HEADER_BYTES_H
#define ZELTA_NIFTI_HEADER_BYTES_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zt {

// Writes `value` at byte `at` in the given byte order.
template <typename T>
void put(std::string& bytes, size_t at, T value, bool bigEndian) {
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[at + i] = static_cast<char>(raw[bigEndian ? sizeof(T) - 1 - i : i]);
}

struct NiftiHeader {
    std::vector<int> dims;  // dim[1..]; dim[0] = dims.size() unless ndim is set
    int ndim = -1;
    int datatype = 2;
    int bitpix = 8;
    float voxOffset = 352.0f;
    const char* magic = "n+1";
    bool bigEndian = false;
};

// The 348 header bytes; every dim past `dims` is 1, every pixdim 1.
inline std::string headerBytes(const NiftiHeader& h) {
    std::string b(348, '\0');
    put<int32_t>(b, 0, 348, h.bigEndian);
    put<int16_t>(b, 40, static_cast<int16_t>(h.ndim >= 0 ? h.ndim : static_cast<int>(h.dims.size())),
                 h.bigEndian);
    for (int d = 1; d <= 7; ++d) {
        int size = d <= static_cast<int>(h.dims.size()) ? h.dims[d - 1] : 1;
        put<int16_t>(b, 40 + 2 * d, static_cast<int16_t>(size), h.bigEndian);
    }
    put<int16_t>(b, 70, static_cast<int16_t>(h.datatype), h.bigEndian);
    put<int16_t>(b, 72, static_cast<int16_t>(h.bitpix), h.bigEndian);
    for (int d = 0; d < 8; ++d) put<float>(b, 76 + 4 * d, 1.0f, h.bigEndian);
    put<float>(b, 108, h.voxOffset, h.bigEndian);
    put<float>(b, 112, 1.0f, h.bigEndian);
    std::memcpy(&b[344], h.magic, std::strlen(h.magic) + 1);
    return b;
}

}  // namespace zt

#endif
