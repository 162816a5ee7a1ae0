/*
 * Turns the first volume of an image into floats with the header's intensity scaling applied, and
 * words a refused read as a message. The stored values arrive in a buffer of the calling thread,
 * are widened or rounded to float in a vector, and the buffer is then given back. The header is
 * read a second time through nifticlib for the slope and intercept. The caller's volume is filled
 * only after every check has passed, so a refusal leaves it as it was.
 */
#include "niftiVolume.h"

#include <nifti1_io.h>

#include <cmath>
#include <cstdint>

#include "niftiData.h"

namespace {

// Writes by index, so out must already hold count elements. Integers beyond 24 bits are rounded:
// 16777217 becomes 16777216.
template <typename T>
void convert(const void* data, long count, std::vector<float>& out) {
    const T* v = static_cast<const T*>(data);
    for (long n = 0; n < count; ++n) out[static_cast<size_t>(n)] = static_cast<float>(v[n]);
}

bool convertData(int datatype, const void* data, long count, std::vector<float>& out) {
    switch (datatype) {
        case DT_UINT8: convert<std::uint8_t>(data, count, out); return true;
        case DT_INT8: convert<std::int8_t>(data, count, out); return true;
        case DT_INT16: convert<std::int16_t>(data, count, out); return true;
        case DT_UINT16: convert<std::uint16_t>(data, count, out); return true;
        case DT_INT32: convert<std::int32_t>(data, count, out); return true;
        case DT_UINT32: convert<std::uint32_t>(data, count, out); return true;
        case DT_INT64: convert<std::int64_t>(data, count, out); return true;
        case DT_UINT64: convert<std::uint64_t>(data, count, out); return true;
        case DT_FLOAT32: convert<float>(data, count, out); return true;
        case DT_FLOAT64: convert<double>(data, count, out); return true;
        default: return false;
    }
}

}  // namespace

NiftiStatesResult nifti_read_volume(const std::string& path, NiftiVolume& out) {
    int datatype = 0;
    const void* stored = nullptr;
    // the checks and the first volume's values in one pass over the file
    NiftiStatesResult r = nifti_read_first_volume(path, &datatype, &stored);
    if (r.status != NiftiStatesStatus::Ok) return r;
    // Sizes beyond z are left out: 64 x 64 x 30 x 100 gives 122880 values, while r.voxels counts
    // all 100 volumes.
    const long count = static_cast<long>(r.lattice[0]) * r.lattice[1] * r.lattice[2];
    std::vector<float> values(static_cast<size_t>(count));
    // A datatype known to nifticlib but not converted here (complex, RGB, ...).
    if (!convertData(datatype, stored, count, values)) {
        nifti_data_done();
        r.status = NiftiStatesStatus::UnknownDatatype;
        return r;
    }
    // Ends the life of stored, so it must come after the conversion.
    nifti_data_done();

    // The intensity scaling as nifticlib reads it from the header (no data).
    nifti_image* im = nifti_image_read(path.c_str(), 0);
    // The second header read must agree with the first, or the slope might not belong to the
    // values already converted.
    if (!im || static_cast<long>(im->nvox) != r.voxels || im->datatype != datatype) {
        if (im) nifti_image_free(im);
        r.status = NiftiStatesStatus::ReadFailed;
        r.voxels = 0;
        return r;
    }
    const double slope = im->scl_slope, inter = im->scl_inter;
    nifti_image_free(im);
    const double offset = std::isfinite(inter) ? inter : 0.0;
    // A zero or non-finite slope turns scaling off, intercept included. Slope 2 with intercept -10
    // makes a stored 7 into 4.
    const bool scaled = std::isfinite(slope) && slope != 0.0 && (slope != 1.0 || offset != 0.0);
    if (scaled) {
        for (float& v : values) v = static_cast<float>(slope * static_cast<double>(v) + offset);
    }

    for (int d = 0; d < 3; ++d) out.dims[d] = r.lattice[d];
    out.values = std::move(values);
    out.datatype = datatype;
    out.scaled = scaled;
    out.geometry = r.geometry;
    return r;
}

std::string nifti_volume_message(const NiftiStatesResult& result, const std::string& path) {
    switch (result.status) {
        case NiftiStatesStatus::Ok: return {};
        case NiftiStatesStatus::UnknownDatatype:
            return "the image " + path + " has a data type that cannot be read as numbers";
        case NiftiStatesStatus::BadHeader:
        // The detail starts with a verb, so it completes the sentence begun by the path.
        case NiftiStatesStatus::DataTooShort: return "the image " + path + " " + result.detail;
        case NiftiStatesStatus::ReadFailed:
        case NiftiStatesStatus::TooFewVoxels:
        case NiftiStatesStatus::LatticeMismatch:
        case NiftiStatesStatus::SeveralVolumes: break;
    }
    return "cannot read the image " + path;
}
