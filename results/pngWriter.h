// A small PNG writer: 8-bit grey or RGB, no interlacing, every row with
// filter type 0 (none), the whole image data in one zlib-compressed IDAT
// chunk.
#ifndef MRF_PNG_WRITER_H
#define MRF_PNG_WRITER_H

#include <string>

// The PNG file of a width x height picture, channels 1 (grey) or 3 (RGB),
// pixels row-major with row 0 at the top. Empty when the picture cannot be
// encoded (non-positive size, other channel count, zlib failure).
std::string encode_png(int width, int height, int channels, const unsigned char* pixels);

// Writes encode_png's bytes to path. Returns "" on success, else the reason.
std::string write_png(const std::string& path, int width, int height, int channels,
                      const unsigned char* pixels);

#endif
