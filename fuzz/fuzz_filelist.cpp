// The study file list "zelta.prj.filelist", loaded against a few small
// valid images (a.nii, b.hdr/b.img, c.nii.gz: lattice 4 2 1; d.nii: 2 2 2).
#include <nifti1_io.h>

#include <cstdint>
#include <string>

#include "dbnSamples.h"
#include "dbnStudyList.h"
#include "fuzzInputs.h"
#include "fuzzSupport.h"

namespace {

void writeImage(const char* name, int x, int y, int z, int datatype) {
    int dims[8] = {3, x, y, z, 1, 1, 1, 1};
    nifti_image* im = nifti_make_new_nim(dims, datatype, 1);
    for (size_t v = 0; v < im->nvox; ++v) {
        // Voxels 0, 3 and 6 are 1 and the others 0 (7 * 3 % 3 is 0, 7 * 1 % 3 is 1), so each image
        // of 8 voxels holds both values.
        double value = (v * 7 % 3) == 0 ? 1.0 : 0.0;
        // The buffer is laid out by datatype, so the value is stored through the matching pointer;
        // a new datatype needs its own line here.
        if (datatype == DT_UINT8) static_cast<uint8_t*>(im->data)[v] = static_cast<uint8_t>(value);
        if (datatype == DT_INT16) static_cast<int16_t*>(im->data)[v] = static_cast<int16_t>(value);
        if (datatype == DT_FLOAT32) static_cast<float*>(im->data)[v] = static_cast<float>(value);
    }
    // The names must be set before the write, which takes its output files from the image.
    nifti_set_filenames(im, name, 0, 1);
    nifti_image_write(im);
    nifti_image_free(im);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zfuzz::enterScratchDir();
    writeImage("a.nii", 4, 2, 1, DT_UINT8);
    writeImage("b.hdr", 4, 2, 1, DT_INT16);
    writeImage("c.nii.gz", 4, 2, 1, DT_FLOAT32);
    // As many voxels as the others, 8, but on another lattice, so a list mixing them differs in
    // dimensions and not in voxel count.
    writeImage("d.nii", 2, 2, 2, DT_UINT8);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zfuzz::writeBytes("zelta.prj.filelist", data, size);
    StudyList list;
    std::string error;
    if (!read_study_list("zelta.prj.filelist", list, error)) return 0;
    if (list.nSubjects > 64) return 0;  // loading adds nothing new per record
    Samples s;
    load_study_quietly(list, s);
    return 0;
}
