// Uses both installed libraries: a 2x1x1 study in memory, its joint counts
// (dbn), and the ROI file reader (mrf_roi) on a file it writes.
#include <zelta/dbnSamples.h>
#include <zelta/zeltaVersion.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "roiFile.h"

int main() {
    Samples s(3, 4);
    const char* records[4] = {"101", "011", "110", "000"};
    for (long c = 0; c < 4; ++c)
        for (long n = 0; n < 3; ++n) s.setPoint(records[c][n], n, c);
    std::vector<double> counts;
    s.getDistribution(counts, {0});
    { std::ofstream("roi.txt") << "1 2\n1 1\n"; }
    RoiFile roi;
    std::string why;
    bool ok = readRoiFile("roi.txt", 2, roi, why);
    std::printf("zelta %s: counts %g %g, regions %d\n", ZELTA_VERSION, counts[0], counts[1],
                ok ? roi.nRoi : -1);
    return ok && counts[0] == 2 && counts[1] == 2 ? 0 : 1;
}
