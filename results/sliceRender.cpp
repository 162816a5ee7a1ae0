#include "sliceRender.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "niftiVolume.h"

namespace {

int clampIndex(int index, int n) { return std::max(0, std::min(index, n - 1)); }

void sizePicture(GreyPicture& out, int width, int height) {
    out.width = width;
    out.height = height;
    out.pixels.assign(static_cast<size_t>(width) * height, 0);
}

bool emptyVolume(const SliceVolume& v) { return v.nx < 1 || v.ny < 1 || v.nz < 1; }

}  // namespace

bool read_slice_volume(const std::string& path, SliceVolume& volume, std::string& error) {
    NiftiVolume image;
    const NiftiStatesResult r = nifti_read_volume(path, image);
    if (r.status != NiftiStatesStatus::Ok) {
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
    if (!(maxValue > minValue) || std::isnan(v)) return 0;
    // g = round((v - min) * 255 / (max - min)), clamped to 0..255
    double g = (static_cast<double>(v) - minValue) * 255.0 / (static_cast<double>(maxValue) - minValue);
    if (!(g > 0.0)) return 0;
    if (g >= 255.0) return 255;
    return static_cast<unsigned char>(std::floor(g + 0.5));
}

void render_axial(const SliceVolume& volume, int z, GreyPicture& out) {
    if (emptyVolume(volume)) return sizePicture(out, 0, 0);
    z = clampIndex(z, volume.nz);
    sizePicture(out, volume.nx, volume.ny);
    for (int j = 0; j < volume.ny; ++j)
        for (int i = 0; i < volume.nx; ++i)
            out.pixels[static_cast<size_t>(volume.ny - 1 - j) * out.width + i] =
                grey_level(volume.at(i, j, z), volume.minValue, volume.maxValue);
}

void render_sagittal(const SliceVolume& volume, int y, GreyPicture& out) {
    if (emptyVolume(volume)) return sizePicture(out, 0, 0);
    y = clampIndex(y, volume.ny);
    sizePicture(out, volume.nx, volume.nz);
    for (int k = 0; k < volume.nz; ++k)
        for (int i = 0; i < volume.nx; ++i)
            out.pixels[static_cast<size_t>(volume.nz - 1 - k) * out.width + i] =
                grey_level(volume.at(i, y, k), volume.minValue, volume.maxValue);
}

void render_coronal(const SliceVolume& volume, int x, GreyPicture& out) {
    if (emptyVolume(volume)) return sizePicture(out, 0, 0);
    x = clampIndex(x, volume.nx);
    sizePicture(out, volume.ny, volume.nz);
    for (int k = 0; k < volume.nz; ++k)
        for (int j = 0; j < volume.ny; ++j)
            out.pixels[static_cast<size_t>(volume.nz - 1 - k) * out.width + j] =
                grey_level(volume.at(x, j, k), volume.minValue, volume.maxValue);
}

void compose_side_by_side(const std::vector<GreyPicture>& pictures, int gap, RgbPicture& out) {
    gap = std::max(gap, 0);
    int width = 0, height = 0;
    for (size_t p = 0; p < pictures.size(); ++p) {
        width += pictures[p].width + (p > 0 ? gap : 0);
        height = std::max(height, pictures[p].height);
    }
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<size_t>(width) * height * 3);
    for (size_t n = 0; n < out.pixels.size(); n += 3) {
        out.pixels[n] = kPlaceholderRed;
        out.pixels[n + 1] = kPlaceholderGreen;
        out.pixels[n + 2] = kPlaceholderBlue;
    }
    int left = 0;
    for (const GreyPicture& pic : pictures) {
        for (int row = 0; row < pic.height; ++row)
            for (int col = 0; col < pic.width; ++col) {
                unsigned char g = pic.at(col, row);
                unsigned char* px = &out.pixels[(static_cast<size_t>(row) * width + left + col) * 3];
                px[0] = px[1] = px[2] = g;
            }
        left += pic.width + gap;
    }
}

void enlarge_picture(const RgbPicture& in, int factor, RgbPicture& out) {
    factor = std::max(factor, 1);
    RgbPicture big;
    big.width = in.width * factor;
    big.height = in.height * factor;
    big.pixels.resize(static_cast<size_t>(big.width) * big.height * 3);
    for (int row = 0; row < big.height; ++row)
        for (int col = 0; col < big.width; ++col) {
            const unsigned char* src = &in.pixels[(static_cast<size_t>(row / factor) * in.width + col / factor) * 3];
            unsigned char* dst = &big.pixels[(static_cast<size_t>(row) * big.width + col) * 3];
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
    out = std::move(big);
}
