// A NIfTI-1 image read as numbers, for the programs that show or measure
// whole volumes (the viewers, the region report, atlas look-ups): the first
// 3-D volume as floats, with the header's intensity scaling applied, and
// the geometry that places its voxels in the world.
#ifndef DBN_NIFTI_VOLUME_H
#define DBN_NIFTI_VOLUME_H

#include <string>
#include <vector>

#include "imageGeometry.h"
#include "niftiStates.h"

struct NiftiVolume {
    int dims[3] = {0, 0, 0};   // sizes along i, j, k (1 for a missing dimension)
    std::vector<float> values; // dims[0]*dims[1]*dims[2] values, i fastest
    int datatype = 0;          // the header's NIfTI datatype code
    bool scaled = false;       // scl_slope/scl_inter changed the stored values
    ImageGeometry geometry;

    long voxelCount() const { return static_cast<long>(dims[0]) * dims[1] * dims[2]; }
    long index(int i, int j, int k) const {
        return i + static_cast<long>(dims[0]) * (j + static_cast<long>(dims[1]) * k);
    }
    float at(int i, int j, int k) const { return values[static_cast<size_t>(index(i, j, k))]; }
};

// Reads the image named by path (.nii, .nii.gz, or a .hdr/.img pair named by
// either file). The header and the length of the data are checked as
// nifti_read_states checks them, before any voxel data are allocated; then
// the first dims[0]*dims[1]*dims[2] stored values (of a 4-D image its first
// volume) become floats: v' = scl_slope * v + scl_inter when scl_slope is
// finite and not 0 (as viewers show them), else v. Datatypes: uint8, int8,
// int16, uint16, int32, uint32, int64, uint64, float32, float64; any other
// gives UnknownDatatype. `out` is left untouched unless the status is Ok.
NiftiStatesResult nifti_read_volume(const std::string& path, NiftiVolume& out);

// One line (without line break) saying why the image was refused, naming
// it: e.g. "cannot read the image x.nii", "the image x.nii holds 5 bytes of
// voxel data in x.nii, its header announces 8".
std::string nifti_volume_message(const NiftiStatesResult& result, const std::string& path);

#endif
