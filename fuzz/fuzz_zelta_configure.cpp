// The analysis settings "zelta.configure".
#include <cstdint>
#include <fstream>
#include <string>

#include "analysisSettings.h"
#include "fuzzInputs.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zfuzz::enterScratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zfuzz::writeBytes("zelta.configure", data, size);
    // The parse itself: a refused value ends the command, not the parse.
    std::ifstream in("zelta.configure");
    AnalysisSettings settings;
    std::string error;
    read_analysis_settings_from(in, settings, error);
    return 0;
}
