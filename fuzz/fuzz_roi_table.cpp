// The region table "roi_output_data.txt" as the ROI state inference reads
// it back (readRoiTable).
#include <cstdint>

#include "dbnSamples.h"
#include "fuzzInputs.h"
#include "fuzzSupport.h"
#include "roiState.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zfuzz::enterScratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zfuzz::writeBytes("roi_output_data.txt", data, size);
    Samples table;
    readRoiTable("roi_output_data.txt", table);
    return 0;
}
