#include "niftiStates.h"

#include <sys/stat.h>

#include "niftiData.h"

#include <nifti1_io.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace {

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

// What converting the values met, for the caller's notes.
struct ConversionFacts {
    bool nonInteger = false;
    bool beyondByte = false;
};

template <typename T>
void lowBytes(const void* data, unsigned char* __restrict out, long count, ConversionFacts& facts) {
    const T* __restrict v = static_cast<const T*>(data);
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        std::memcpy(out, v, static_cast<size_t>(count));
    } else {
        bool beyond = false;
        for (long i = 0; i < count; ++i) {
            beyond |= v[i] < 0 || v[i] > 255;
            out[i] = static_cast<unsigned char>(v[i]);
        }
        if (beyond) facts.beyondByte = true;
    }
}

// A stored float value as the conversion sees it: NaN and infinities read
// as 0 (nifticlib's reading of float data, kept).
template <typename T>
double finiteOrZero(T v) {
    const double d = static_cast<double>(v);
    return std::isfinite(d) ? d : 0.0;
}

template <typename T>
void truncatedBytes(const void* data, unsigned char* out, long count, ConversionFacts& facts) {
    const T* v = static_cast<const T*>(data);
    for (long i = 0; i < count; ++i) {
        const double d = finiteOrZero(v[i]);
        const double t = std::trunc(d);
        if (t != d) facts.nonInteger = true;
        if (t < 0 || t > 255) facts.beyondByte = true;
        out[i] = truncatedLowByte(d);
    }
}

// 1 where the stored value is greater than the threshold, else 0.
template <typename T>
void thresholdedBytes(const void* data, unsigned char* out, long count, double above) {
    const T* v = static_cast<const T*>(data);
    for (long i = 0; i < count; ++i) {
        const double d = std::is_floating_point_v<T> ? finiteOrZero(v[i]) : static_cast<double>(v[i]);
        out[i] = d > above ? 1 : 0;
    }
}

template <typename T>
void convert(const void* data, unsigned char* out, long count, const double* above,
             bool isFloat, ConversionFacts& facts) {
    if (above)
        thresholdedBytes<T>(data, out, count, *above);
    else if (isFloat)
        truncatedBytes<T>(data, out, count, facts);
    else
        lowBytes<T>(data, out, count, facts);
}

// What the header promises, checked before any voxel data are allocated.
struct HeaderFacts {
    long voxels = 0;       // product of the dimension sizes
    long dataBytes = 0;    // voxels * bytes per voxel
    long offset = 0;       // where the data are counted from in the data file
    long readOffset = 0;   // where the values are read from (at most `offset`)
    std::string dataFile;  // the file that holds the data
    int lattice[3] = {1, 1, 1};
    long volumes = 1;  // product of the sizes beyond z
    ImageGeometry geometry;
    float sclSlope = 0.0f, sclInter = 0.0f;
    int datatype = 0;
    int bytesPerVoxel = 0, swapSize = 0;  // nifticlib's sizes for the datatype
    bool swapped = false;                  // stored in the other byte order
};

// The placing fields of a header; an ANALYZE header (no NIfTI magic) has
// voxel sizes only.
ImageGeometry geometryOf(const nifti_1_header& h) {
    ImageGeometry g;
    for (int d = 0; d < 3; ++d) g.pixdim[d] = h.pixdim[d + 1];
    g.xyzt_units = h.xyzt_units;
    if (NIFTI_VERSION(h) == 0) return g;
    g.qform_code = h.qform_code;
    g.quatern_b = h.quatern_b;
    g.quatern_c = h.quatern_c;
    g.quatern_d = h.quatern_d;
    g.qoffset_x = h.qoffset_x;
    g.qoffset_y = h.qoffset_y;
    g.qoffset_z = h.qoffset_z;
    g.qfac = h.pixdim[0] < 0 ? -1.0f : 1.0f;
    g.sform_code = h.sform_code;
    for (int c = 0; c < 4; ++c) {
        g.srow_x[c] = h.srow_x[c];
        g.srow_y[c] = h.srow_y[c];
        g.srow_z[c] = h.srow_z[c];
    }
    return g;
}

// The free() of nifticlib's own allocations.
struct CFree {
    void operator()(void* p) const { std::free(p); }
};

bool acceptedDatatype(int datatype) {
    switch (datatype) {
        case DT_UINT8:
        case DT_INT16:
        case DT_INT32:
        case DT_FLOAT32:
        case DT_FLOAT64: return true;
        default: return false;
    }
}

// Dimension count, sizes and their product; false with `detail` set.
bool checkDimensions(const nifti_1_header& h, HeaderFacts& facts, std::string& detail) {
    const int ndim = h.dim[0];
    if (ndim < 1 || ndim > 7) {
        detail = "has " + std::to_string(ndim) + " dimensions in its header; 1 to 7 are allowed";
        return false;
    }
    long voxels = 1;
    for (int d = 1; d <= ndim; ++d) {
        if (h.dim[d] < 1) {
            detail = "gives dimension " + std::to_string(d) + " the size " + std::to_string(h.dim[d]) +
                     " in its header; sizes must be at least 1";
            return false;
        }
        if (__builtin_mul_overflow(voxels, static_cast<long>(h.dim[d]), &voxels)) {
            detail = "gives sizes in its header whose product is too large";
            return false;
        }
        if (d <= 3) facts.lattice[d - 1] = h.dim[d];
        else facts.volumes *= h.dim[d];  // no overflow: it divides `voxels`
    }
    facts.voxels = voxels;
    return true;
}

// The data file and the offset of the data in it; false with `detail` set.
bool locateData(const nifti_1_header& h, const std::string& path, HeaderFacts& facts,
                std::string& detail) {
    const double voxOffset = h.vox_offset;
    if (!std::isfinite(voxOffset) || voxOffset < 0 || voxOffset > 2147483647.0) {
        detail = "gives the data offset " + std::to_string(voxOffset) + " in its header";
        return false;
    }
    const bool oneFile = NIFTI_ONEFILE(h);
    long offset = static_cast<long>(voxOffset);
    // A single file holds the header and the extension flag before the
    // data; an offset within them reads from the header's end on (as
    // nifticlib does), while the data are counted from after the flag.
    const long headerEnd = static_cast<long>(sizeof(nifti_1_header));
    facts.readOffset = oneFile ? std::max(offset, headerEnd) : offset;
    if (oneFile && offset < headerEnd + 4) offset = headerEnd + 4;
    facts.offset = offset;
    std::unique_ptr<char, CFree> name(
        oneFile ? nifti_findhdrname(path.c_str())
                : nifti_findimgname(path.c_str(), NIFTI_VERSION(h) ? NIFTI_FTYPE_NIFTI1_2
                                                                   : NIFTI_FTYPE_ANALYZE));
    if (!name) {
        detail = "has no data file beside its header";
        return false;
    }
    facts.dataFile = name.get();
    return true;
}

NiftiStatesResult resultOf(NiftiStatesStatus status, long voxels, const HeaderFacts& facts,
                           std::string detail = {}) {
    NiftiStatesResult r;
    r.status = status;
    r.voxels = voxels;
    for (int d = 0; d < 3; ++d) r.lattice[d] = facts.lattice[d];
    r.detail = std::move(detail);
    r.geometry = facts.geometry;
    r.volumes = facts.volumes;
    r.sclSlope = facts.sclSlope;
    r.sclInter = facts.sclInter;
    r.datatype = facts.datatype;
    return r;
}

NiftiStatesResult refusal(NiftiStatesStatus status, long voxels, const HeaderFacts& facts,
                          std::string detail = {}) {
    return resultOf(status, voxels, facts, std::move(detail));
}

NiftiStatesResult dataTooShort(const HeaderFacts& facts, long available) {
    return refusal(NiftiStatesStatus::DataTooShort, facts.voxels, facts,
                   "holds " + std::to_string(available) + " bytes of voxel data in " +
                       facts.dataFile + ", its header announces " +
                       std::to_string(facts.dataBytes));
}

// The datatypes a read takes: those read as states, or every one whose size
// nifticlib knows.
enum class Datatypes { States, Sized };

// The start of every read: the header of `path` read and checked up to the
// data file and the offset of the data in it, in this order: the header
// (ReadFailed), the dimensions (BadHeader), the datatype (UnknownDatatype),
// at least `count` voxels (TooFewVoxels), a byte size that fits and the data
// file (BadHeader). Nothing when the header passes (`facts` then holds what
// it promises), else the refusal. *datatype, unless null, receives the
// header's datatype whenever the header could be read.
std::optional<NiftiStatesResult> readHeaderFacts(const std::string& path, long count, Datatypes taken,
                                                 int* datatype, HeaderFacts& facts) {
    int swapped = 0;
    std::unique_ptr<nifti_1_header, CFree> header(nifti_read_header(path.c_str(), &swapped, 1));
    if (!header) return refusal(NiftiStatesStatus::ReadFailed, 0, facts);
    if (datatype) *datatype = header->datatype;
    facts.swapped = swapped != 0;
    facts.geometry = geometryOf(*header);
    facts.sclSlope = header->scl_slope;
    facts.sclInter = header->scl_inter;
    facts.datatype = header->datatype;
    std::string detail;
    if (!checkDimensions(*header, facts, detail))
        return refusal(NiftiStatesStatus::BadHeader, 0, facts, detail);
    if (taken == Datatypes::States && !acceptedDatatype(facts.datatype))
        return refusal(NiftiStatesStatus::UnknownDatatype, facts.voxels, facts);
    if (facts.voxels < count) return refusal(NiftiStatesStatus::TooFewVoxels, facts.voxels, facts);
    nifti_datatype_sizes(facts.datatype, &facts.bytesPerVoxel, &facts.swapSize);
    // a datatype nifticlib names but has no size for (never one read as states)
    if (facts.bytesPerVoxel < 1) return refusal(NiftiStatesStatus::UnknownDatatype, facts.voxels, facts);
    if (__builtin_mul_overflow(facts.voxels, static_cast<long>(facts.bytesPerVoxel), &facts.dataBytes))
        return refusal(NiftiStatesStatus::BadHeader, facts.voxels, facts,
                       "gives sizes in its header whose product is too large");
    if (!locateData(*header, path, facts, detail))
        return refusal(NiftiStatesStatus::BadHeader, facts.voxels, facts, detail);
    return std::nullopt;
}

}  // namespace

bool nifti_scaling_is_identity(const NiftiStatesResult& r) {
    return r.sclInter == 0.0f && (r.sclSlope == 1.0f || r.sclSlope == 0.0f);
}

bool nifti_name_accepted(const std::string& path) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    if (ext == "img" || ext == "hdr" || ext == "nii") return true;
    return path.ends_with(".nii.gz");
}

NiftiStatesResult nifti_read_states(const std::string& path, unsigned char* out, long count,
                                    const int* lattice, const double* binarizeAbove) {
    HeaderFacts facts;
    if (auto refused = readHeaderFacts(path, count, Datatypes::States, nullptr, facts)) return *refused;
    const int nbyper = facts.bytesPerVoxel;

    // A sound file may still be laid out otherwise than the study's; that
    // is told once its data are known to be there.
    const bool fits = !lattice || (facts.lattice[0] == lattice[0] &&
                                   facts.lattice[1] == lattice[1] &&
                                   facts.lattice[2] == lattice[2] && facts.volumes == 1);
    // The first `count` values, read in the pass that counts the data.
    NiftiDataSpan span{facts.dataFile, facts.offset, facts.dataBytes, facts.readOffset,
                       out && fits ? std::max(0L, count) * nbyper : 0};  // <= dataBytes
    const NiftiDataRead data = nifti_read_data(span);
    if (!data.opened || data.damaged) return refusal(NiftiStatesStatus::ReadFailed, 0, facts);
    if (data.available < facts.dataBytes) return dataTooShort(facts, data.available);
    if (lattice && (facts.lattice[0] != lattice[0] || facts.lattice[1] != lattice[1] ||
                    facts.lattice[2] != lattice[2]))
        return refusal(NiftiStatesStatus::LatticeMismatch, facts.voxels, facts);
    if (lattice && facts.volumes != 1)
        return refusal(NiftiStatesStatus::SeveralVolumes, facts.voxels, facts);
    if (!out) return resultOf(NiftiStatesStatus::Ok, facts.voxels, facts);

    // stored in the header's byte order
    if (facts.swapped && nbyper > 1) nifti_swap_Nbytes(static_cast<size_t>(count), nbyper, data.values);
    ConversionFacts met;
    const double* above = binarizeAbove;
    const void* values = data.values;
    switch (facts.datatype) {
        case DT_UINT8: convert<std::uint8_t>(values, out, count, above, false, met); break;
        case DT_INT16: convert<std::int16_t>(values, out, count, above, false, met); break;
        case DT_INT32: convert<std::int32_t>(values, out, count, above, false, met); break;
        case DT_FLOAT32: convert<float>(values, out, count, above, true, met); break;
        case DT_FLOAT64: convert<double>(values, out, count, above, true, met); break;
    }
    nifti_data_done();
    NiftiStatesResult r = resultOf(NiftiStatesStatus::Ok, facts.voxels, facts);
    r.nonInteger = met.nonInteger;
    r.beyondByte = met.beyondByte;
    return r;
}

namespace {

// Whether the file may hold `bytes` bytes once decompressed.
bool fileCouldHold(const std::string& file, long bytes) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return false;
    const long size = static_cast<long>(st.st_size);
    if (!nifti_is_gzfile(file.c_str())) return size >= bytes;
    constexpr long kDeflateLargestRatio = 1032;
    return size >= bytes / kDeflateLargestRatio;
}

// nifti_check_image, and with `firstVolume` the first volume's values kept
// from the same pass (in this machine's byte order).
NiftiStatesResult checkImage(const std::string& path, int* datatype, const void** firstVolume) {
    HeaderFacts facts;
    if (auto refused = readHeaderFacts(path, 0, Datatypes::Sized, datatype, facts)) return *refused;
    const int nbyper = facts.bytesPerVoxel, swapsize = facts.swapSize;
    const long volume = static_cast<long>(facts.lattice[0]) * facts.lattice[1] * facts.lattice[2];
    // The values are kept only when the file can hold them (a compressed one
    // at deflate's largest ratio), so that a header announcing more data
    // than there are allocates nothing: the pass then only counts them.
    const long keep = firstVolume && fileCouldHold(facts.dataFile, facts.readOffset + volume * nbyper)
                          ? volume * nbyper
                          : 0;
    const NiftiDataRead data =
        nifti_read_data(NiftiDataSpan{facts.dataFile, facts.offset, facts.dataBytes, facts.readOffset, keep});
    if (!data.opened || data.damaged) return refusal(NiftiStatesStatus::ReadFailed, 0, facts);
    if (data.available < facts.dataBytes) return dataTooShort(facts, data.available);
    if (firstVolume && !data.values) return refusal(NiftiStatesStatus::ReadFailed, 0, facts);
    if (firstVolume) {
        if (facts.swapped && swapsize > 1)
            nifti_swap_Nbytes(static_cast<size_t>(volume) * static_cast<size_t>(nbyper / swapsize), swapsize,
                              data.values);
        *firstVolume = data.values;
    }
    return resultOf(NiftiStatesStatus::Ok, facts.voxels, facts);
}

}  // namespace

NiftiStatesResult nifti_check_image(const std::string& path, int* datatype) {
    return checkImage(path, datatype, nullptr);
}

NiftiStatesResult nifti_read_first_volume(const std::string& path, int* datatype, const void** values) {
    *values = nullptr;
    return checkImage(path, datatype, values);
}
