/*
 * Builds a whole PNG file in memory, then passes the bytes to the checked file writer. encode_png
 * lays out the rows, compresses them in one call and wraps header, data and end marker through
 * putChunk. write_png turns an empty encoding or a WriteFailure into a reason text for its caller.
 */
#include "checkedFile.h"
#include "pngWriter.h"

#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// PNG stores its integers with the highest byte first on any machine: 258 becomes the bytes 0, 0,
// 1, 2.
void putBigEndian32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>((v >> 24) & 0xFF));
    out.push_back(static_cast<char>((v >> 16) & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
}

// A chunk: length, type, data, CRC-32 of type and data.
void putChunk(std::string& out, const char type[4], const std::string& data) {
    // The length counts the data alone, so IEND has length 0 although its CRC still covers the
    // four type bytes.
    putBigEndian32(out, static_cast<std::uint32_t>(data.size()));
    std::string typed(type, 4);
    typed += data;
    out += typed;
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    putBigEndian32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::string encode_png(int width, int height, int channels, const unsigned char* pixels) {
    if (width <= 0 || height <= 0 || (channels != 1 && channels != 3) || !pixels) return "";
    const size_t rowBytes = static_cast<size_t>(width) * channels;
    // Filtered rows: a filter-type byte (0) before each row's pixels.
    std::vector<unsigned char> raw;
    raw.reserve((rowBytes + 1) * height);
    for (int row = 0; row < height; ++row) {
        raw.push_back(0);
        const unsigned char* src = pixels + rowBytes * row;
        raw.insert(raw.end(), src, src + rowBytes);
    }
    // packedSize goes in as the room available, zlib's worst case for this input, and comes back
    // as the bytes used. The IDAT chunk therefore takes packedSize bytes, not the whole buffer.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> packed(packedSize);
    if (compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size())) != Z_OK)
        return "";

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    putBigEndian32(ihdr, static_cast<std::uint32_t>(width));
    putBigEndian32(ihdr, static_cast<std::uint32_t>(height));
    ihdr.push_back(8);                                 // bit depth
    ihdr.push_back(static_cast<char>(channels == 3 ? 2 : 0));  // colour type: RGB or grey
    ihdr.push_back(0);                                 // compression: deflate
    ihdr.push_back(0);                                 // filter method 0
    ihdr.push_back(0);                                 // no interlace
    putChunk(png, "IHDR", ihdr);
    putChunk(png, "IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packedSize));
    putChunk(png, "IEND", "");
    return png;
}

std::string write_png(const std::string& path, int width, int height, int channels,
                      const unsigned char* pixels) {
    const std::string png = encode_png(width, height, channels, pixels);
    if (png.empty()) return "cannot encode a " + std::to_string(width) + "x" + std::to_string(height) + " picture";
    try {
        zelta_out::write_text_file(path, png);
    } catch (const zelta_out::WriteFailure& e) {
        return e.what();
    }
    return "";
}
