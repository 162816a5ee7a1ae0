// The voxel data of one image file, read in one pass: the bytes a header
// announces, counted, and the first of them kept for conversion.
#ifndef DBN_NIFTI_DATA_H
#define DBN_NIFTI_DATA_H

#include <string>

// Where the data lie in their file. A file whose name ends in ".gz" is read
// through zlib's gzip reader (a plain file under such a name as it is),
// every other file as it is.
struct NiftiDataSpan {
    std::string file;
    long countFrom = 0;   // the data are counted from here...
    long countBytes = 0;  // ...up to this many bytes
    long readFrom = 0;    // the values kept start here (at most countFrom)
    long readBytes = 0;   // and are this many (at most countBytes)
};

struct NiftiDataRead {
    bool opened = false;   // false when the file could not be opened
    bool damaged = false;  // the data could not be read (a damaged compressed
                           // stream, an error of the file system), as opposed
                           // to ended
    long available = 0;    // bytes from countFrom on, at most countBytes
    // The readBytes bytes from readFrom on when available == countBytes,
    // aligned for any scalar type; writable, in a buffer of the calling
    // thread that the next call on the thread reuses.
    unsigned char* values = nullptr;
};

// Reads the span's file no further than countFrom + countBytes (a
// compressed stream is decompressed no further either), holding at most
// one image's bytes per thread.
NiftiDataRead nifti_read_data(const NiftiDataSpan& span);

// Gives back this thread's buffers when they grew large; the values of the
// last read are gone.
void nifti_data_done();

#endif
