#include "niftiStates.h"

#include <nifti1_io.h>

#include <cmath>
#include <cstdint>

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Low byte of trunc(v); NaN and infinities give 0. Exact for every finite
// double, also beyond the range of int.
unsigned char truncatedLowByte(double v) {
    if (!std::isfinite(v)) return 0;
    double t = std::trunc(v);
    if (t >= -2147483648.0 && t <= 2147483647.0) {
        return static_cast<unsigned char>(static_cast<std::int32_t>(t));
    }
    double r = std::fmod(t, 256.0);  // exact; same sign as t
    if (r < 0) r += 256.0;
    return static_cast<unsigned char>(r);
}

template <typename T>
void lowBytes(const void* data, unsigned char* out, long count) {
    const T* v = static_cast<const T*>(data);
    for (long i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(v[i]);
}

template <typename T>
void truncatedBytes(const void* data, unsigned char* out, long count) {
    const T* v = static_cast<const T*>(data);
    for (long i = 0; i < count; ++i) out[i] = truncatedLowByte(static_cast<double>(v[i]));
}

}  // namespace

bool nifti_name_accepted(const std::string& path) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    if (ext == "img" || ext == "hdr" || ext == "nii") return true;
    return endsWith(path, ".nii.gz");
}

NiftiStatesResult nifti_read_states(const std::string& path, unsigned char* out, long count) {
    nifti_image* im = nifti_image_read(path.c_str(), 1);
    if (!im) return {NiftiStatesStatus::ReadFailed, 0};
    if (!im->data) {
        nifti_image_free(im);
        return {NiftiStatesStatus::ReadFailed, 0};
    }
    long voxels = static_cast<long>(im->nvox);
    NiftiStatesStatus status = NiftiStatesStatus::Ok;
    switch (im->datatype) {
        case DT_UINT8:
        case DT_INT16:
        case DT_INT32:
        case DT_FLOAT32:
        case DT_FLOAT64:
            if (voxels < count) status = NiftiStatesStatus::TooFewVoxels;
            break;
        default:
            status = NiftiStatesStatus::UnknownDatatype;
    }
    if (status == NiftiStatesStatus::Ok) {
        switch (im->datatype) {
            case DT_UINT8: lowBytes<std::uint8_t>(im->data, out, count); break;
            case DT_INT16: lowBytes<std::int16_t>(im->data, out, count); break;
            case DT_INT32: lowBytes<std::int32_t>(im->data, out, count); break;
            case DT_FLOAT32: truncatedBytes<float>(im->data, out, count); break;
            case DT_FLOAT64: truncatedBytes<double>(im->data, out, count); break;
        }
    }
    nifti_image_free(im);
    return {status, voxels};
}
