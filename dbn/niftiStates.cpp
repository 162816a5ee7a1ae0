#include "niftiStates.h"

#include <nifti1_io.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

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

// What converting the values met, for the caller's notes.
struct ConversionFacts {
    bool nonInteger = false;
    bool beyondByte = false;
};

template <typename T>
void lowBytes(const void* data, unsigned char* out, long count, ConversionFacts& facts) {
    const T* v = static_cast<const T*>(data);
    for (long i = 0; i < count; ++i) {
        if (v[i] < 0 || v[i] > 255) facts.beyondByte = true;
        out[i] = static_cast<unsigned char>(v[i]);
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

// A data file read from its start: a plain file through read(2), a file
// whose name ends in ".gz" through zlib (which reads a plain file under such
// a name as it is), as nifticlib would open it.
class DataStream {
public:
    explicit DataStream(const std::string& file) {
        if (nifti_is_gzfile(file.c_str())) {
            gz_ = gzopen(file.c_str(), "rb");
            if (gz_) gzbuffer(gz_, 1 << 17);
            return;
        }
        fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd_ >= 0 && fstat(fd_, &st) == 0) size_ = static_cast<long>(st.st_size);
        else if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~DataStream() {
        if (gz_) gzclose(gz_);
        if (fd_ >= 0) ::close(fd_);
    }
    DataStream(const DataStream&) = delete;
    DataStream& operator=(const DataStream&) = delete;

    bool opened() const { return gz_ || fd_ >= 0; }
    // True once the data could not be read (a damaged compressed stream, an
    // error of the file system) rather than ended.
    bool damaged() const { return damaged_; }

    // Reads up to n bytes into buf, or passes over them when buf is null;
    // the count, less than n only at the end of the data or when damaged.
    long read(unsigned char* buf, long n) {
        if (fd_ >= 0) return buf ? readPlain(buf, n) : skipPlain(n);
        long done = 0;
        std::vector<unsigned char> discard(buf ? 0 : std::min(n, 1L << 16));
        while (done < n && !damaged_) {
            unsigned char* to = buf ? buf + done : discard.data();
            const long piece = std::min<long>(n - done, buf ? (1L << 30) : static_cast<long>(discard.size()));
            const int got = gzread(gz_, to, static_cast<unsigned>(piece));
            if (got > 0) done += got;
            if (got == piece) continue;
            int err = Z_OK;
            gzerror(gz_, &err);
            // Z_BUF_ERROR: the stream ends early, which is a short file
            if (got < 0 || (err != Z_OK && err != Z_BUF_ERROR)) damaged_ = true;
            break;
        }
        return done;
    }

private:
    long readPlain(unsigned char* buf, long n) {
        long done = 0;
        while (done < n) {
            const ssize_t got = ::read(fd_, buf + done, static_cast<size_t>(std::min(n - done, 1L << 30)));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) damaged_ = true;
            if (got <= 0) break;
            done += got;
        }
        position_ += done;
        return done;
    }
    long skipPlain(long n) {
        const long step = std::max(0L, std::min(n, size_ - position_));
        if (lseek(fd_, position_ + step, SEEK_SET) < 0) {
            damaged_ = true;
            return 0;
        }
        position_ += step;
        return step;
    }

    gzFile gz_ = nullptr;
    int fd_ = -1;
    long size_ = 0;      // plain files
    long position_ = 0;  // plain files
    bool damaged_ = false;
};

// What the data file holds from facts.offset on, counted up to
// facts.dataBytes, with the first `wanted` bytes from facts.readOffset on
// read into buf (when not null): one pass through the file.
struct DataRead {
    bool opened = false;
    bool damaged = false;
    long available = 0;  // bytes after the offset, at most facts.dataBytes
};

DataRead readData(const HeaderFacts& facts, unsigned char* buf, long wanted) {
    DataRead r;
    DataStream in(facts.dataFile);
    if (!in.opened()) return r;
    r.opened = true;
    long end = 0;  // no file holds more
    if (__builtin_add_overflow(facts.offset, facts.dataBytes, &end)) end = std::numeric_limits<long>::max();
    long at = in.read(nullptr, facts.readOffset);
    if (at == facts.readOffset && buf) at += in.read(buf, wanted);
    if (at == facts.readOffset + (buf ? wanted : 0) && at < end) at += in.read(nullptr, end - at);
    r.available = std::max(0L, std::min(at, end) - facts.offset);
    r.damaged = in.damaged();
    return r;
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

// The stored values of one image on their way to states: one buffer per
// thread, kept for the next image unless it grew large.
class VoxelBuffer {
public:
    explicit VoxelBuffer(long bytes) {
        std::vector<unsigned char>& b = kept();
        if (static_cast<long>(b.size()) < bytes) {
            b.clear();
            b.shrink_to_fit();
            b.resize(static_cast<size_t>(bytes));
        }
    }
    ~VoxelBuffer() {
        std::vector<unsigned char>& b = kept();
        if (b.size() > kKeptBytes) {
            b.clear();
            b.shrink_to_fit();
        }
    }
    VoxelBuffer(const VoxelBuffer&) = delete;
    VoxelBuffer& operator=(const VoxelBuffer&) = delete;
    unsigned char* data() { return kept().data(); }

private:
    static constexpr size_t kKeptBytes = size_t{64} << 20;
    static std::vector<unsigned char>& kept() {
        thread_local std::vector<unsigned char> buffer;
        return buffer;
    }
};

}  // namespace

bool nifti_scaling_is_identity(const NiftiStatesResult& r) {
    return r.sclInter == 0.0f && (r.sclSlope == 1.0f || r.sclSlope == 0.0f);
}

bool nifti_name_accepted(const std::string& path) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    if (ext == "img" || ext == "hdr" || ext == "nii") return true;
    return endsWith(path, ".nii.gz");
}

NiftiStatesResult nifti_read_states(const std::string& path, unsigned char* out, long count,
                                    const int* lattice, const double* binarizeAbove) {
    HeaderFacts facts;
    int swapped = 0;
    std::unique_ptr<nifti_1_header, CFree> header(nifti_read_header(path.c_str(), &swapped, 1));
    if (!header) return refusal(NiftiStatesStatus::ReadFailed, 0, facts);
    facts.geometry = geometryOf(*header);
    facts.sclSlope = header->scl_slope;
    facts.sclInter = header->scl_inter;
    facts.datatype = header->datatype;
    std::string detail;
    if (!checkDimensions(*header, facts, detail))
        return refusal(NiftiStatesStatus::BadHeader, 0, facts, detail);
    if (!acceptedDatatype(header->datatype))
        return refusal(NiftiStatesStatus::UnknownDatatype, facts.voxels, facts);
    if (facts.voxels < count) return refusal(NiftiStatesStatus::TooFewVoxels, facts.voxels, facts);

    int nbyper = 0, swapsize = 0;
    nifti_datatype_sizes(header->datatype, &nbyper, &swapsize);
    if (__builtin_mul_overflow(facts.voxels, static_cast<long>(nbyper), &facts.dataBytes))
        return refusal(NiftiStatesStatus::BadHeader, facts.voxels, facts,
                       "gives sizes in its header whose product is too large");
    if (!locateData(*header, path, facts, detail))
        return refusal(NiftiStatesStatus::BadHeader, facts.voxels, facts, detail);

    // A sound file may still be laid out otherwise than the study's; that
    // is told once its data are known to be there.
    const bool fits = !lattice || (facts.lattice[0] == lattice[0] &&
                                   facts.lattice[1] == lattice[1] &&
                                   facts.lattice[2] == lattice[2] && facts.volumes == 1);
    // The first `count` values, read in the one pass that counts the data.
    const long wanted = out && fits ? std::max(0L, count) * nbyper : 0;  // <= dataBytes
    VoxelBuffer buffer(wanted);
    const DataRead data = readData(facts, buffer.data(), wanted);
    if (!data.opened || data.damaged) return refusal(NiftiStatesStatus::ReadFailed, 0, facts);
    if (data.available < facts.dataBytes) return dataTooShort(facts, data.available);
    if (lattice && (facts.lattice[0] != lattice[0] || facts.lattice[1] != lattice[1] ||
                    facts.lattice[2] != lattice[2]))
        return refusal(NiftiStatesStatus::LatticeMismatch, facts.voxels, facts);
    if (lattice && facts.volumes != 1)
        return refusal(NiftiStatesStatus::SeveralVolumes, facts.voxels, facts);
    if (!out) return resultOf(NiftiStatesStatus::Ok, facts.voxels, facts);

    // stored in the header's byte order
    if (swapped && nbyper > 1) nifti_swap_Nbytes(static_cast<size_t>(count), nbyper, buffer.data());
    ConversionFacts met;
    const double* above = binarizeAbove;
    const void* values = buffer.data();
    switch (header->datatype) {
        case DT_UINT8: convert<std::uint8_t>(values, out, count, above, false, met); break;
        case DT_INT16: convert<std::int16_t>(values, out, count, above, false, met); break;
        case DT_INT32: convert<std::int32_t>(values, out, count, above, false, met); break;
        case DT_FLOAT32: convert<float>(values, out, count, above, true, met); break;
        case DT_FLOAT64: convert<double>(values, out, count, above, true, met); break;
    }
    NiftiStatesResult r = resultOf(NiftiStatesStatus::Ok, facts.voxels, facts);
    r.nonInteger = met.nonInteger;
    r.beyondByte = met.beyondByte;
    return r;
}

NiftiStatesResult nifti_check_image(const std::string& path, int* datatype) {
    HeaderFacts facts;
    int swapped = 0;
    std::unique_ptr<nifti_1_header, CFree> header(nifti_read_header(path.c_str(), &swapped, 1));
    if (!header) return refusal(NiftiStatesStatus::ReadFailed, 0, facts);
    if (datatype) *datatype = header->datatype;
    facts.geometry = geometryOf(*header);
    std::string detail;
    if (!checkDimensions(*header, facts, detail))
        return refusal(NiftiStatesStatus::BadHeader, 0, facts, detail);
    int nbyper = 0, swapsize = 0;
    nifti_datatype_sizes(header->datatype, &nbyper, &swapsize);
    if (nbyper < 1) return refusal(NiftiStatesStatus::UnknownDatatype, facts.voxels, facts);
    if (__builtin_mul_overflow(facts.voxels, static_cast<long>(nbyper), &facts.dataBytes))
        return refusal(NiftiStatesStatus::BadHeader, facts.voxels, facts,
                       "gives sizes in its header whose product is too large");
    if (!locateData(*header, path, facts, detail))
        return refusal(NiftiStatesStatus::BadHeader, facts.voxels, facts, detail);
    const DataRead data = readData(facts, nullptr, 0);
    if (!data.opened || data.damaged) return refusal(NiftiStatesStatus::ReadFailed, 0, facts);
    if (data.available < facts.dataBytes) return dataTooShort(facts, data.available);
    return refusal(NiftiStatesStatus::Ok, facts.voxels, facts);
}
