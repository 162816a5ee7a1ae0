// The neighbourhood file "nbhd_system.zelta".
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzInputs.h"
#include "fuzzSupport.h"
#include "neighborhood.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zfuzz::enterScratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Prefix bytes 1, 0, 0 and then 3 give a 2 x 1 x 1 lattice with both voxels as nodes: R is 1
    // and C is {2}.
    zfuzz::NbhdCase c = zfuzz::nbhdCase(data, size);
    const size_t at = zfuzz::skipPrefix(size, zfuzz::kNbhdPrefix);
    zfuzz::writeBytes(NBHD_FILE_NAME, data + at, size - at);
    std::vector<std::vector<int>> nbhd;
    std::string message;
    if (read_nbhd_system_file(nbhd, c.R, c.C, c.xyz, message) != NbhdFileStatus::Ok) return 0;
    // one list per node, pairs (0, index of a node voxel)
    const long nVoxels = static_cast<long>(c.xyz[0]) * c.xyz[1] * c.xyz[2];
    // R has a list of its own but is not in C, hence the 1 added: two nodes need two lists.
    if (nbhd.size() != c.C.size() + 1) __builtin_trap();
    for (const auto& list : nbhd) {
        // The step by two below relies on whole pairs. The indexes checked there count from 0,
        // unlike the ids in R and C.
        if (list.size() % 2 != 0) __builtin_trap();
        for (size_t k = 1; k < list.size(); k += 2)
            if (list[k - 1] != 0 || list[k] < 0 || list[k] >= nVoxels) __builtin_trap();
    }
    return 0;
}
