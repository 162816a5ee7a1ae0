/*
 * Opens result files at the path the active transaction gives, or directly without one, and turns
 * stdio errors into WriteFailure. CheckedFile takes its stream from open_output_stream, except in
 * Scratch mode, and the two whole-file helpers wrap it. Buffered errors may surface only at the
 * flush, so a caller must call close() to learn of them; the destructor drops them.
 */
#include "checkedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "outputTransaction.h"

namespace zelta_out {
namespace {

// Copies the bytes of `from` (when it exists) to the start of `to`.
bool copy_bytes(const std::string& from, std::FILE* to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    // A missing source counts as an empty one; another open error fails with errno set.
    if (!in) return errno == ENOENT;
    char buf[1 << 16];
    size_t got;
    bool ok = true;
    while ((got = std::fread(buf, 1, sizeof buf, in)) > 0)
        if (std::fwrite(buf, 1, got, to) != got) {
            ok = false;
            break;
        }
    if (std::ferror(in)) ok = false;
    std::fclose(in);
    return ok;
}

}  // namespace

std::FILE* open_output_stream(const std::string& name, bool append) {
    test_signal_point(name);
    if (!active()) return std::fopen(name.c_str(), append ? "ab" : "wb");
    // Asked before write_path, which registers the name and would make written() true.
    const bool fresh = !written(name);
    const std::string path = write_path(name);
    // A private name: never follow a link someone left there.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    // A first append starts from an empty temporary, filled below with the old file's bytes; a
    // later append in the same transaction keeps what is there.
    flags |= (append && !fresh) ? O_APPEND : O_TRUNC;
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, append ? "ab" : "wb");
    if (!f) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    if (append && fresh && !copy_bytes(name, f)) {
        const int e = errno ? errno : EIO;
        std::fclose(f);
        errno = e;
        return nullptr;
    }
    return f;
}

CheckedFile::CheckedFile(const std::string& name, Mode mode) : name_(name) {
    errno = 0;
    file_ = mode == Scratch ? std::fopen(name.c_str(), "wb") : open_output_stream(name, mode == Append);
    if (!file_) fail(errno);
}

CheckedFile::~CheckedFile() {
    if (file_) std::fclose(file_);
}

void CheckedFile::fail(int error) {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    // An error of 0 means no errno was recorded and is reported as EIO.
    throw WriteFailure(name_, std::strerror(error ? error : EIO));
}

void CheckedFile::write(const void* data, size_t bytes) {
    if (bytes == 0) return;
    errno = 0;
    if (std::fwrite(data, 1, bytes, file_) != bytes) fail(errno);
}

void CheckedFile::close() {
    if (!file_) return;
    errno = 0;
    if (std::ferror(file_)) {
        // The error was met by an earlier fprintf: one more write shows it.
        std::fflush(file_);
        fail(errno);
    }
    if (std::fflush(file_) != 0) fail(errno);
    // In a transaction the commit syncs every file before renaming it.
    if (!active() && ::fsync(::fileno(file_)) != 0 && errno != EINVAL && errno != EROFS) fail(errno);
    // Cleared first: fclose releases the stream even when it fails, so the destructor must not
    // close it again.
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0) throw WriteFailure(name_, std::strerror(errno ? errno : EIO));
}

void write_text_file(const std::string& name, const std::string& text) {
    CheckedFile f(name);
    f.write(text);
    f.close();
}

void append_text_file(const std::string& name, const std::string& text) {
    CheckedFile f(name, CheckedFile::Append);
    f.write(text);
    f.close();
}

}  // namespace zelta_out
