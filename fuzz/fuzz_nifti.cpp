// The NIfTI-1 image reader of the study loader: header checks before any
// voxel data are allocated, then the conversion of the first values.
#include <cstdint>
#include <vector>

#include "fuzzInputs.h"
#include "fuzzSupport.h"
#include "niftiStates.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zfuzz::enterScratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zfuzz::NiftiCase c = zfuzz::writeNiftiInput(data, size);
    const long count = static_cast<long>(c.lattice[0]) * c.lattice[1] * c.lattice[2];
    std::vector<unsigned char> out(static_cast<size_t>(count), 0xAA);
    nifti_read_states(c.path, out.data(), count, c.lattice);
    nifti_read_states(c.path, nullptr, count, c.lattice);  // header checks only
    return 0;
}
