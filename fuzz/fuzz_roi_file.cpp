// The ROI file read by the ROI state inference.
#include <cstdint>
#include <string>

#include "fuzzInputs.h"
#include "fuzzSupport.h"
#include "roiFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zfuzz::enterScratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A first byte of 70 gives 6 voxels, and 64 gives a study of none.
    const long studyVoxels = zfuzz::prefixByte(data, size, 0) % 64;
    const size_t at = zfuzz::skipPrefix(size, 1);
    zfuzz::writeBytes("in.roi", data + at, size - at);
    RoiFile roi;
    std::string message;
    // The label count is compared only after a successful read; a refused file may leave roi in
    // whatever state the reader stopped in.
    if (readRoiFile("in.roi", studyVoxels, roi, message) &&
        static_cast<long>(roi.labels.size()) != studyVoxels)
        __builtin_trap();
    return 0;
}
