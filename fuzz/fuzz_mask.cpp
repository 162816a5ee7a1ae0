// The mask image "mask.img": one byte per voxel.
#include <cstdint>
#include <string>
#include <vector>

#include "analysisSettings.h"
#include "fuzzInputs.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zfuzz::enterScratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Bytes 3 and 1 make 3 + 256 = 259, so the lattice has 260 voxels; the mask itself starts at
    // byte 2.
    const long nVoxels = zfuzz::maskVoxels(data, size);
    const size_t at = zfuzz::skipPrefix(size, 2);
    zfuzz::writeBytes("mask.img", data + at, size - at);
    std::vector<int> V;
    std::string message;
    // A refused mask ends the run normally. An accepted one must have strictly ascending ids,
    // which also rules out duplicates.
    if (!read_mask_file("mask.img", nVoxels, V, message)) return 0;
    // ascending ids of the lattice
    for (size_t i = 0; i < V.size(); ++i)
        if (V[i] < 1 || V[i] > nVoxels || (i > 0 && V[i] <= V[i - 1])) __builtin_trap();
    return 0;
}
