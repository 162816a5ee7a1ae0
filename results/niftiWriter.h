// NIfTI-1 writer for result volumes (label fields, probability maps).
// It fills the 348-byte NIfTI-1 header itself and writes header and voxel
// data either as one ".nii" file or as a ".hdr"/".img" pair.
#ifndef MRF_NIFTI_WRITER_H
#define MRF_NIFTI_WRITER_H

#include <string>

#include "imageGeometry.h"

// hdrName: the ".hdr" or ".nii" name; dataName: the ".img" name of a pair,
// or the same ".nii" name for a single file. typeName: "NIFTI_TYPE_UINT8"
// (1 byte per voxel), "NIFTI_TYPE_FLOAT32" (4 bytes) or "NIFTI_TYPE_INT16"
// (2 bytes). data holds nx*ny*nz values, x fastest, native byte order.
// nt is accepted and not used (the volume has one time point).
// Returns on success; every failure writes a message to standard error and
// ends the program with status 1.
void writeNiftiFile(const char* hdrName, const char* dataName, const void* data,
                    const char* typeName, int nx, int ny, int nz, int nt, float dx, float dy,
                    float dz);

// The same with the study's geometry: its voxel sizes, units, qform and
// sform go into the header (pixdim[0] holds the qform's qfac when the qform
// is set); every other field as above.
void writeNiftiFile(const char* hdrName, const char* dataName, const void* data,
                    const char* typeName, int nx, int ny, int nz, int nt,
                    const ImageGeometry& geometry);

// The same without ending the program, for writers that report in an
// order of their own: "" when the files are written, else what the writer
// above prints before it ends the program.
std::string writeNiftiFileOrSay(const char* hdrName, const char* dataName, const void* data,
                                const char* typeName, int nx, int ny, int nz, int nt,
                                const ImageGeometry& geometry);

#endif
