// The analysis settings "zelta.configure".
#include <cstdint>

#include "analysisSettings.h"
#include "fuzzInputs.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zfuzz::enterScratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zfuzz::writeBytes("zelta.configure", data, size);
    AnalysisSettings settings;
    readAnalysisSettings(settings);
    return 0;
}
