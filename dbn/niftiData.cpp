#include "niftiData.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <nifti1_io.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// A buffer of the calling thread, reused from image to image; one that grew
// beyond a few tens of megabytes is given back once its image is converted.
class ThreadBuffer {
public:
    unsigned char* reserve(long bytes) {
        if (static_cast<long>(bytes_.size()) < bytes) {
            bytes_.clear();
            bytes_.shrink_to_fit();
            bytes_.resize(static_cast<size_t>(bytes));
        }
        return bytes_.data();
    }
    void trim() {
        if (bytes_.size() <= kKeptBytes) return;
        bytes_.clear();
        bytes_.shrink_to_fit();
    }

private:
    static constexpr size_t kKeptBytes = size_t{64} << 20;
    std::vector<unsigned char> bytes_;  // operator new: aligned for any scalar
};

ThreadBuffer& valuesBuffer() {
    thread_local ThreadBuffer b;
    return b;
}

ThreadBuffer& compressedBuffer() {
    thread_local ThreadBuffer b;
    return b;
}

// A data file read from its start: a plain file through read(2), a file
// whose name ends in ".gz" through zlib (which reads a plain file under such
// a name as it is), as nifticlib opens it.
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
        if (fd_ >= 0 && fstat(fd_, &st) == 0) {
            size_ = static_cast<long>(st.st_size);
        } else if (fd_ >= 0) {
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
    bool damaged() const { return damaged_; }

    // Reads up to n bytes into buf, or passes over them when buf is null;
    // the count, less than n only at the end of the data or when damaged.
    long read(unsigned char* buf, long n) {
        if (fd_ >= 0) return buf ? readPlain(buf, n) : skipPlain(n);
        long done = 0;
        std::vector<unsigned char> discard(buf ? 0 : static_cast<size_t>(std::min(n, 1L << 16)));
        while (done < n && !damaged_) {
            unsigned char* to = buf ? buf + done : discard.data();
            const long piece =
                std::min<long>(n - done, buf ? (1L << 30) : static_cast<long>(discard.size()));
            const int got = gzread(gz_, to, static_cast<unsigned>(piece));
            if (got > 0) done += got;
            if (got == piece) continue;
            int err = Z_OK;
            gzerror(gz_, &err);
            // Z_BUF_ERROR: the stream ends early, a short file
            if (got < 0 || (err != Z_OK && err != Z_BUF_ERROR)) damaged_ = true;
            break;
        }
        return done;
    }

private:
    long readPlain(unsigned char* buf, long n) {
        long done = 0;
        while (done < n) {
            const ssize_t got =
                ::read(fd_, buf + done, static_cast<size_t>(std::min(n - done, 1L << 30)));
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

// The end of the counted data (no file holds more than the largest long).
long spanEnd(const NiftiDataSpan& span) {
    long end = 0;
    if (__builtin_add_overflow(span.countFrom, span.countBytes, &end))
        end = std::numeric_limits<long>::max();
    return end;
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The common gzip file: one member that decompresses to exactly the
// counted data's end, inflated whole by libdeflate. False whenever the file
// is anything else (more or less data, several members, trailing bytes,
// damage): the stream reader then reads it as zlib does.
bool inflateWhole(const NiftiDataSpan& span, NiftiDataRead& r) {
    const long end = spanEnd(span);
    if (span.readBytes != span.countBytes || end > std::numeric_limits<long>::max() / 2)
        return false;
    const int fd = ::open(span.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    long size = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<long>(st.st_size);
    // deflate stores incompressible data with a few bytes per 64 KiB block
    const bool plausible = size >= 18 && size <= end + end / 64 + (1L << 16);
    unsigned char* in = plausible ? compressedBuffer().reserve(size) : nullptr;
    long got = 0;
    while (in && got < size) {
        const ssize_t n = ::read(fd, in + got, static_cast<size_t>(size - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    ::close(fd);
    if (!in || got != size) return false;
    // the member's length modulo 2^32, in its last four bytes
    const std::uint32_t isize = static_cast<std::uint32_t>(in[size - 4]) |
                                static_cast<std::uint32_t>(in[size - 3]) << 8 |
                                static_cast<std::uint32_t>(in[size - 2]) << 16 |
                                static_cast<std::uint32_t>(in[size - 1]) << 24;
    if (in[0] != 0x1f || in[1] != 0x8b || isize != static_cast<std::uint32_t>(end)) return false;

    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor) return false;
    unsigned char* out = valuesBuffer().reserve(end);
    size_t used = 0, written = 0;
    if (libdeflate_gzip_decompress_ex(decompressor.get(), in, static_cast<size_t>(size), out,
                                      static_cast<size_t>(end), &used,
                                      &written) != LIBDEFLATE_SUCCESS ||
        written != static_cast<size_t>(end))
        return false;
    // the values aligned (352, the usual offset, is)
    unsigned char* values = out + span.readFrom;
    if (span.readFrom % 16 != 0) {
        std::memmove(out, values, static_cast<size_t>(span.readBytes));
        values = out;
    }
    r.opened = true;
    r.available = span.countBytes;
    r.values = values;
    return true;
}

}  // namespace

NiftiDataRead nifti_read_data(const NiftiDataSpan& span) {
    NiftiDataRead r;
    if (span.readBytes > 0 && nifti_is_gzfile(span.file.c_str()) && inflateWhole(span, r)) return r;
    DataStream in(span.file);
    if (!in.opened()) return r;
    r.opened = true;
    unsigned char* buf = span.readBytes > 0 ? valuesBuffer().reserve(span.readBytes) : nullptr;
    const long end = spanEnd(span);
    long at = in.read(nullptr, span.readFrom);
    if (at == span.readFrom && buf) at += in.read(buf, span.readBytes);
    if (at == span.readFrom + span.readBytes && at < end) at += in.read(nullptr, end - at);
    r.available = std::max(0L, std::min(at, end) - span.countFrom);
    r.damaged = in.damaged();
    if (r.available == span.countBytes && !r.damaged) r.values = buf;
    return r;
}

void nifti_data_done() {
    valuesBuffer().trim();
    compressedBuffer().trim();
}
