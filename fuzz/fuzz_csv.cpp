// Clinical CSV files (Dataset::readCSV).
#include <cstdint>
#include <string>

#include "dbnCsvReader.h"
#include "dbnDataset.h"
#include "fuzzInputs.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zfuzz::enterScratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes 3, 'a', ',', 'b' give header 1 and a file holding "a,b". An empty input gives
    // header 0 and an empty file.
    const int header = zfuzz::prefixByte(data, size, 0) & 1;
    const size_t at = zfuzz::skipPrefix(size, 1);
    zfuzz::writeBytes("in.csv", data + at, size - at);
    Dataset d;
    std::string report;
    read_csv_checked(d, "in.csv", header, report);
    return 0;
}
