// Reduction of regions of interest to one state per subject, written to
// "roi_output_data.txt", and the export of a sample matrix as text tables.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "checkedFile.h"
#include "outputTransaction.h"
#include "dbnBMA.h"
#include "dbnSamples.h"
#include "trace.h"

// Fraction of the region's voxels in state 0 for one case:
//   (k - sum_v s_v) / k  over the k listed voxels, s_v = cell - '0'.
// A region without voxels gives 1 (no voxel in state 1), so its subjects
// get state 0.
double Samples::voting(long sample, std::vector<int> voxels) {
    if (sample < 0 || sample >= nCases) {
        message_printf("Samples::voting: sample index out of bound\n");
        return 1.0;
    }
    long k = static_cast<long>(voxels.size());
    if (k == 0) return 1.0;
    long sum = 0;
    for (int v : voxels) {
        if (v < 0 || v >= nNodes) {
            message_printf("Samples::voting: node index out of bound\n");
            return 1.0;
        }
        sum += cell(v, sample) - '0';
    }
    return static_cast<double>(k - sum) / static_cast<double>(k);
}

// Table "roi_output_data.txt": "nRoi+1 nCases", one row of states per region
// 1..nRoi, then the fv row; every value followed by a blank.
void Samples::create_roi(std::vector<int> labels, int nRoi, int method) {
    const char* tableName = "roi_output_data.txt";
    long fvNode = latticeVoxels();
    std::vector<char> fv(static_cast<size_t>(nCases));
    if (fvNode < 0 || fvNode >= nNodes) {
        getOneNode(fv.data(), fvNode);  // reports the missing fv node
        // no stale table is left to be read back (in a run, the earlier
        // table stays in place and the run reads none: see inferRoiStates)
        if (!zelta_out::active()) std::remove(tableName);
        return;
    }
    getOneNode(fv.data(), fvNode);
    if (static_cast<long>(labels.size()) > fvNode)
        message_printf("Samples::create_roi: %zu labels for %ld voxels; the labels beyond the "
                       "voxels are ignored\n",
                       labels.size(), fvNode);
    long nLabels = std::min(static_cast<long>(labels.size()), fvNode);

    zelta_out::CheckedFile file(tableName);
    std::FILE* out = file.stream();
    std::fprintf(out, "%d %ld\n", nRoi + 1, nCases);
    for (int b = 0; b < nRoi; ++b) {
        std::vector<int> region;
        for (long p = 0; p < nLabels; ++p)
            if (labels[p] == b + 1) region.push_back(static_cast<int>(p));
        trace_printf("ROI %d, %d voxels in this region\n", b, static_cast<int>(region.size()));
        if (method == 1) {
            std::vector<int> states;
            mcmc_clustering(states, region, *this);
            for (int s : states) std::fprintf(out, "%d ", s);
        } else {
            // half or more of the region's voxels in state 1 gives state 1
            for (long i = 0; i < nCases; ++i)
                std::fprintf(out, "%d ", voting(i, region) <= 0.5 ? 1 : 0);
        }
        std::fprintf(out, "\n");
    }
    for (long i = 0; i < nCases; ++i) std::fprintf(out, "%d ", fv[i] - '0');
    std::fprintf(out, "\n");
    file.close();
}

// Rows of cells as characters separated by ','. Format 0 puts the header
// "n<id>,..." first; format 1 the "@relation", "@attribute" and "@data"
// lines; any other format no header.
void Samples::write(const char* fileName, int format) {
    zelta_out::CheckedFile file(fileName);
    std::FILE* out = file.stream();
    if (format == 0) {
        for (long j = 0; j < nNodes; ++j) std::fprintf(out, j ? ",n%d" : "n%d", nodeIds[j]);
        std::fprintf(out, "\n");
    } else if (format == 1) {
        std::fprintf(out, "@relation %s\n", fileName);
        for (long j = 0; j < nNodes; ++j) {
            std::fprintf(out, "@attribute %d {", nodeIds[j]);
            for (int s = 0; s < ns[j] - 1; ++s) std::fprintf(out, "%d,", s);
            std::fprintf(out, "%d}\n", ns[j] - 1);
        }
        std::fprintf(out, "@data\n");
    }
    for (long i = 0; i < nCases; ++i) {
        for (long j = 0; j < nNodes; ++j) {
            if (j) std::fputc(',', out);
            std::fputc(cell(j, i), out);
        }
        std::fprintf(out, "\n");
    }
    file.close();
}
