/*
 * Computes round 1's gains as a dense list parallel to the candidate ids, then scatters them into
 * a zeroed voxel map; the two public map functions differ only in that map's element type. The
 * gains come from the ranks' shared counting when the subjects are shared, otherwise from a scan
 * on this process. The mask function works afterwards on a finished map of doubles.
 */
#include "gainMap.h"

#include "dbnSamples.h"
#include "dbnThreads.h"
#include "permutation.h"
#include "rvSearch.h"
#include "subjectShare.h"

namespace {

// The candidates' values into the map (V's voxels are distinct: the
// chunks write apart), each as the map's type.
template <class T>
void scatter(const std::vector<int>& V, const std::vector<double>& values, std::vector<T>& map) {
    parallel_for(
        static_cast<long>(V.size()),
        [&](long first, long last, int) {
            for (long k = first; k < last; ++k)
                map[static_cast<size_t>(V[static_cast<size_t>(k)] - 1)] = static_cast<T>(values[static_cast<size_t>(k)]);
        },
        1L << 15);
}

// Round 1's candidates' gains scattered into a zeroed map of the voxels.
template <class T>
void roundOneGainsInto(Samples& samples, const std::vector<int>& labels, std::vector<T>& map,
                       const BitColumns* columns) {
    // The zeroing gives voxels outside V their 0, since the scatter writes at candidates only.
    assign_on_threads(map, labels.size(), T(0));
    std::vector<int> V;
    std::vector<double> values;
    roundCandidates(labels, 1, V);
    if (subjects_shared()) {
        sharedRoundOneGains(samples, V, columns, values);
    } else {
        const std::unique_ptr<RoundGainScan> scan = roundGainScan(samples, {}, 1, V, columns);
        // Round 1 has no earlier RVs, hence the empty list; the scan scores the study's own fv,
        // unpermuted.
        scan->values(scan->studyFv().data(), values);
    }
    scatter(V, values, map);
}

}  // namespace

void roundOneGainMap(Samples& samples, const std::vector<int>& labels, std::vector<double>& map,
                     const BitColumns* columns) {
    roundOneGainsInto(samples, labels, map, columns);
}

void roundOneGainImage(Samples& samples, const std::vector<int>& labels, std::vector<float>& image,
                       const BitColumns* columns) {
    roundOneGainsInto(samples, labels, image, columns);
}

void thresholdMap(const std::vector<double>& gainMap, double threshold, std::vector<std::uint8_t>& out) {
    out.assign(gainMap.size(), 0);
    for (size_t v = 0; v < gainMap.size(); ++v)
        if (gainMap[v] > threshold) out[v] = 1;
}
