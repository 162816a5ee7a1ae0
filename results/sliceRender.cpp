/*
 * Loads an image into a slice volume together with its finite value range, maps values to grey
 * bytes and enlarges pictures by whole factors. Reading passes its data through the same builder
 * that in-memory values can use, so both get the range computed alike. That range can then serve
 * as the limits for the grey mapping.
 */
#include "sliceRender.h"

#include <algorithm>
#include <cmath>

#include "niftiVolume.h"

bool read_slice_volume(const std::string& path, SliceVolume& volume, std::string& error) {
    NiftiVolume image;
    const NiftiStatesResult r = nifti_read_volume(path, image);
    if (r.status != NiftiStatesStatus::Ok) {
        // On failure `volume` stays untouched.
        error = nifti_volume_message(r, path);
        return false;
    }
    volume = make_slice_volume(image.dims[0], image.dims[1], image.dims[2], std::move(image.values), image.geometry);
    return true;
}

SliceVolume make_slice_volume(int nx, int ny, int nz, std::vector<float> values, const ImageGeometry& geometry) {
    SliceVolume volume;
    bool any = false;
    float lo = 0.0f, hi = 0.0f;
    for (float v : values) {
        // Skipping NaN and infinities stops one bad voxel from spoiling the range; with no finite
        // value both ends stay 0.
        if (!std::isfinite(v)) continue;
        if (!any || v < lo) lo = v;
        if (!any || v > hi) hi = v;
        any = true;
    }
    volume.nx = nx;
    volume.ny = ny;
    volume.nz = nz;
    volume.values = std::move(values);
    volume.minValue = lo;
    volume.maxValue = hi;
    volume.geometry = geometry;
    return volume;
}

unsigned char grey_level(float v, float minValue, float maxValue) {
    // An empty range is drawn black, which also rules out dividing by zero.
    if (!(maxValue > minValue) || std::isnan(v)) return 0;
    // g = round((v - min) * 255 / (max - min)), clamped to 0..255
    double g = (static_cast<double>(v) - minValue) * 255.0 / (static_cast<double>(maxValue) - minValue);
    if (!(g > 0.0)) return 0;
    if (g >= 255.0) return 255;
    // With limits 0 and 200, value 100 gives 127.5 and becomes 128.
    return static_cast<unsigned char>(std::floor(g + 0.5));
}

void enlarge_picture(const RgbPicture& in, int factor, RgbPicture& out) {
    factor = std::max(factor, 1);
    RgbPicture big;
    big.width = in.width * factor;
    big.height = in.height * factor;
    big.pixels.resize(static_cast<size_t>(big.width) * big.height * 3);
    for (int row = 0; row < big.height; ++row)
        for (int col = 0; col < big.width; ++col) {
            // Integer division repeats each source pixel as a block: at factor 3, columns 6 to 8
            // read column 2.
            const unsigned char* src = &in.pixels[(static_cast<size_t>(row / factor) * in.width + col / factor) * 3];
            unsigned char* dst = &big.pixels[(static_cast<size_t>(row) * big.width + col) * 3];
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
    out = std::move(big);
}
