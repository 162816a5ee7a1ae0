// The one checked writer of result files: every write, flush, sync and
// close is checked, and a failure throws WriteFailure, whose text is
// "cannot write FILE: <reason>" (FILE is the final name). Files are
// written where the run's transaction says (outputTransaction.h).
#ifndef ZELTA_BASE_CHECKED_FILE_H
#define ZELTA_BASE_CHECKED_FILE_H

#include <cstdio>
#include <stdexcept>
#include <string>

namespace zelta_out {

struct WriteFailure : std::runtime_error {
    WriteFailure(const std::string& file, const std::string& reason)
        : std::runtime_error("cannot write " + file + ": " + reason) {}
};

class CheckedFile {
public:
    // Scratch: a private file of the run outside its results (written
    // directly, checked all the same).
    enum Mode { Replace, Append, Scratch };
    // Opens the file `name` (throws WriteFailure when it cannot be made).
    // Append keeps what the file held (the run's own earlier writes, else
    // the earlier file's bytes).
    explicit CheckedFile(const std::string& name, Mode mode = Replace);
    ~CheckedFile();  // an unclosed file is closed unchecked
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    // For writers that print with fprintf; errors show at close.
    std::FILE* stream() const { return file_; }
    void write(const void* data, size_t bytes);
    void write(const std::string& text) { write(text.data(), text.size()); }
    // Flushes, syncs and closes; throws WriteFailure on any error.
    void close();

    const std::string& name() const { return name_; }

private:
    [[noreturn]] void fail(int error);
    std::string name_;
    std::FILE* file_ = nullptr;
};

// The stream a writer with messages of its own writes `name` to (where
// the transaction says, never through a link there); nullptr with errno
// set when it cannot be made. Used by CheckedFile.
std::FILE* open_output_stream(const std::string& name, bool append);

// The whole file in one call.
void write_text_file(const std::string& name, const std::string& text);
void append_text_file(const std::string& name, const std::string& text);

}  // namespace zelta_out

#endif
