// The one place that reads NIfTI-1 images for the study loader: an image
// file becomes one 8-bit state per voxel.
#ifndef DBN_NIFTI_STATES_H
#define DBN_NIFTI_STATES_H

#include <string>

#include "imageGeometry.h"

// True when the name ends in ".img", ".hdr", ".nii" or ".nii.gz" (the text
// after the last, or for nii.gz the second-to-last, full stop; case-sensitive).
bool nifti_name_accepted(const std::string& path);

enum class NiftiStatesStatus {
    Ok,               // out[0..count-1] written
    ReadFailed,       // nifticlib could not read the header or the data
    UnknownDatatype,  // not one of uint8, int16, int32, float32, float64
    TooFewVoxels,     // the image holds fewer than count voxels
    BadHeader,        // dimensions or data offset the header cannot mean (see detail)
    DataTooShort,     // the file holds fewer data bytes than the header announces (see detail)
    LatticeMismatch,  // sizes in x, y, z other than the lattice asked for
    SeveralVolumes,   // the lattice asked for, but more than one volume of it
};

struct NiftiStatesResult {
    NiftiStatesStatus status = NiftiStatesStatus::ReadFailed;
    long voxels = 0;     // the image's voxel count (0 when it could not be read)
    int lattice[3] = {1, 1, 1};  // the image's sizes in x, y, z (1 for a missing dimension)
    std::string detail;  // what is wrong, for BadHeader and DataTooShort
    ImageGeometry geometry;  // from the header, whenever it could be read
    long volumes = 1;        // the product of the sizes beyond z
    int datatype = 0;        // the header's datatype code
    // What the conversion met in the values it wrote (Ok only):
    bool nonInteger = false;  // float values with a fraction
    bool beyondByte = false;  // values outside 0..255 before narrowing
    // The header's intensity scaling, never applied.
    float sclSlope = 0.0f, sclInter = 0.0f;
};

// True when the header asks for no intensity scaling (slope 1 and
// intercept 0, or slope 0, which NIfTI-1 reads as none).
bool nifti_scaling_is_identity(const NiftiStatesResult& r);

// Reads the image named by path (a single .nii/.nii.gz file or a .hdr/.img
// pair named by either file) and writes its first `count` stored values, in
// storage order, as 8-bit states into out: integers keep their low byte,
// floats are truncated toward zero first (NaN and infinities read as 0); no
// intensity scaling. With `binarizeAbove` set, every stored value greater
// than *binarizeAbove becomes 1 and every other value 0 instead. Nothing is written to out
// unless the result is Ok.
//
// The header is checked before any voxel data are allocated: 1 to 7
// dimensions, every size at least 1, a voxel count whose byte size fits in
// memory arithmetic, and a file that holds that many bytes after the data
// offset (for gzip-compressed files, as many bytes as decompress). When
// `lattice` (X, Y, Z) is given, the image must hold at least `count`
// voxels, have exactly these sizes in x, y and z and hold one volume
// (every size beyond z 1). Without it, an image with more voxels
// contributes its first `count`. With `out` null only these checks are
// made (no voxel data are read).
//
// The file is read once: the values from the data offset on into a buffer
// of this thread (one image), and no further than the header announces; a
// compressed file is decompressed only as far as that. A compressed stream
// that is damaged before then is ReadFailed, one that ends early
// DataTooShort.
NiftiStatesResult nifti_read_states(const std::string& path, unsigned char* out, long count,
                                    const int* lattice = nullptr,
                                    const double* binarizeAbove = nullptr);

// The same header and data-length checks for an image of any datatype
// nifticlib reads (no voxel data are read): Ok, or the refusal
// nifti_read_states would give, with UnknownDatatype only for a datatype
// whose size nifticlib does not know. *datatype receives the header's
// datatype whenever the header could be read.
NiftiStatesResult nifti_check_image(const std::string& path, int* datatype);

// nifti_check_image, keeping from the same pass the first volume's values
// (lattice[0]*lattice[1]*lattice[2] values of the header's datatype, in
// this machine's byte order) in *values when the result is Ok (else
// nullptr): a buffer of the calling thread, valid until its next image
// read or nifti_data_done().
NiftiStatesResult nifti_read_first_volume(const std::string& path, int* datatype, const void** values);

#endif
