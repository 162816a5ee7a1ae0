// BNT network files (BN::readFile); a network read is written and read back.
#include <cstdint>

#include "dbnBN.h"
#include "fuzzInputs.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zfuzz::enterScratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zfuzz::writeBytes("in.bnt", data, size);
    BN bn;
    if (!bn.readFile("in.bnt")) return 0;
    bn.toFileBNT("out.bnt");
    BN again;
    if (!again.readFile("out.bnt") || again.nNodes != bn.nNodes) __builtin_trap();
    return 0;
}
