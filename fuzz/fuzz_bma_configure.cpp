// The BMA settings "bma.configure".
#include <cstdint>
#include <string>

#include "dbnBMA.h"
#include "fuzzInputs.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zfuzz::enterScratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zfuzz::writeBytes("bma.configure", data, size);
    BmaSettings settings;
    std::string error;
    // The result and the error text are dropped: a refused file is a normal outcome, and only a
    // crash inside the reader ends the run.
    read_bma_settings(settings, "bma.configure", error);
    return 0;
}
