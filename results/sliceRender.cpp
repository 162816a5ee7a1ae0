#include "sliceRender.h"

#include <nifti1_io.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

template <typename T>
void toFloats(const void* data, size_t count, std::vector<float>& out) {
    const T* p = static_cast<const T*>(data);
    out.resize(count);
    for (size_t n = 0; n < count; ++n) out[n] = static_cast<float>(p[n]);
}

// Lattice size along axis a (1..3); an axis the image does not have counts 1.
int axisSize(const nifti_image* im, int a) {
    if (im->dim[0] < a) return 1;
    return im->dim[a] > 0 ? im->dim[a] : 1;
}

// The header fields that place the voxels, as nifticlib read them.
ImageGeometry geometryOf(const nifti_image& im) {
    ImageGeometry g;
    const float sizes[3] = {im.dx, im.dy, im.dz};
    for (int a = 0; a < 3; ++a) g.pixdim[a] = std::isfinite(sizes[a]) && sizes[a] != 0.0f ? sizes[a] : 1.0f;
    g.xyzt_units = im.xyz_units | im.time_units;
    g.qform_code = im.qform_code;
    g.quatern_b = im.quatern_b;
    g.quatern_c = im.quatern_c;
    g.quatern_d = im.quatern_d;
    g.qoffset_x = im.qoffset_x;
    g.qoffset_y = im.qoffset_y;
    g.qoffset_z = im.qoffset_z;
    g.qfac = im.qfac < 0 ? -1.0f : 1.0f;
    g.sform_code = im.sform_code;
    for (int c = 0; c < 4; ++c) {
        g.srow_x[c] = im.sto_xyz.m[0][c];
        g.srow_y[c] = im.sto_xyz.m[1][c];
        g.srow_z[c] = im.sto_xyz.m[2][c];
    }
    return g;
}

int clampIndex(int index, int n) { return std::max(0, std::min(index, n - 1)); }

void sizePicture(GreyPicture& out, int width, int height) {
    out.width = width;
    out.height = height;
    out.pixels.assign(static_cast<size_t>(width) * height, 0);
}

bool emptyVolume(const SliceVolume& v) { return v.nx < 1 || v.ny < 1 || v.nz < 1; }

}  // namespace

SliceVolumeStatus load_slice_volume(const std::string& path, SliceVolume& volume) {
    nifti_image* im = nifti_image_read(path.c_str(), 1);
    if (!im) return SliceVolumeStatus::ReadFailed;
    if (!im->data) {
        nifti_image_free(im);
        return SliceVolumeStatus::ReadFailed;
    }
    const int nx = axisSize(im, 1), ny = axisSize(im, 2), nz = axisSize(im, 3);
    const size_t count = static_cast<size_t>(nx) * ny * nz;
    if (count > im->nvox) {
        nifti_image_free(im);
        return SliceVolumeStatus::ReadFailed;
    }
    std::vector<float> values;
    switch (im->datatype) {
        case DT_UINT8: toFloats<std::uint8_t>(im->data, count, values); break;
        case DT_INT16: toFloats<std::int16_t>(im->data, count, values); break;
        case DT_INT32: toFloats<std::int32_t>(im->data, count, values); break;
        case DT_FLOAT32: toFloats<float>(im->data, count, values); break;
        case DT_FLOAT64: toFloats<double>(im->data, count, values); break;
        default:
            nifti_image_free(im);
            return SliceVolumeStatus::UnknownDatatype;
    }
    const ImageGeometry geometry = geometryOf(*im);
    nifti_image_free(im);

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
    volume.values.swap(values);
    volume.minValue = lo;
    volume.maxValue = hi;
    volume.geometry = geometry;
    return SliceVolumeStatus::Ok;
}

std::string slice_volume_message(SliceVolumeStatus status, const std::string& path) {
    switch (status) {
        case SliceVolumeStatus::Ok: return "";
        case SliceVolumeStatus::ReadFailed: return "** image " + path + " not exists \n";
        case SliceVolumeStatus::UnknownDatatype: return "cannot recognize the data type\n";
    }
    return "";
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
