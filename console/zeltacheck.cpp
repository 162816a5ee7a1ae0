// Console self-check: runs the self-check member of every core class on
// small built-in cases and on the study of "zelta.prj.filelist" in the
// working directory. Each check prints expected beside computed values and
// ends the program with a non-zero status on a mismatch.
#include <cstdio>

#include "dbnBN.h"
#include "dbnDag.h"
#include "dbnDataset.h"
#include "dbnSamples.h"

int main() {
    {
        Samples s;
        s.test();
    }
    {
        Dag d;
        d.test();
    }
    {
        BN bn;
        bn.test();
    }
    {
        Dataset d;
        d.test();
    }
    std::printf("zeltacheck: all self-checks passed\n");
    return 0;
}
