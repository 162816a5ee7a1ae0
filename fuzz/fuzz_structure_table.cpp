// The region-state table "roi_output_data.txt" as "zelta structure" reads it.
#include <cstdint>
#include <string>

#include "fuzzInputs.h"
#include "fuzzSupport.h"
#include "regionStateTable.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zfuzz::enterScratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zfuzz::writeBytes("roi_output_data.txt", data, size);
    StateTable t;
    std::string why;
    if (!readStateTable("roi_output_data.txt", t, why)) return 0;
    // The outer size is checked against rows and each inner size against cases, so an accepted
    // table of 3 rows and 2 cases must hold three lists of two values, with no short or ragged
    // row.
    if (static_cast<int>(t.values.size()) != t.rows) __builtin_trap();
    for (const auto& row : t.values)
        if (static_cast<int>(row.size()) != t.cases) __builtin_trap();
    return 0;
}
