#include "gainMap.h"

#include "dbnSamples.h"
#include "permutation.h"
#include "rvSearch.h"
#include "subjectShare.h"

void roundOneGainMap(Samples& samples, const std::vector<int>& labels, std::vector<double>& map,
                     const BitColumns* columns) {
    map.assign(labels.size(), 0.0);
    std::vector<int> V;
    roundCandidates(labels, 1, V);
    if (subjects_shared()) {
        std::vector<double> values;
        sharedRoundOneGains(samples, V, columns, values);
        for (size_t k = 0; k < V.size(); ++k) map[static_cast<size_t>(V[k] - 1)] = values[k];
        return;
    }
    const std::unique_ptr<RoundGainScan> scan = roundGainScan(samples, {}, 1, V, columns);
    std::vector<double> values;
    scan->values(scan->studyFv().data(), values);
    for (size_t k = 0; k < V.size(); ++k) map[static_cast<size_t>(V[k] - 1)] = values[k];
}

void thresholdMap(const std::vector<double>& gainMap, double threshold, std::vector<std::uint8_t>& out) {
    out.assign(gainMap.size(), 0);
    for (size_t v = 0; v < gainMap.size(); ++v)
        if (gainMap[v] > threshold) out[v] = 1;
}
