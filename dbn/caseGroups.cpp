/*
 * Sorts cases into groups by key and packs each group's members into sparse 64-bit masks. The key
 * list comes first, because it fixes the group order and sizes; a counting pass then lists the
 * cases group by group, and the masks are built from that list.
 */
#include "caseGroups.h"

#include <algorithm>

std::vector<GroupKey> groupKeys(const std::vector<long>& key) {
    std::vector<long> sorted = key;
    std::sort(sorted.begin(), sorted.end());
    std::vector<GroupKey> keys;
    for (long k : sorted) {
        if (keys.empty() || keys.back().key != k) keys.push_back(GroupKey{k, 0});
        ++keys.back().size;
    }
    return keys;
}

CaseGroups caseGroups(const std::vector<long>& key, const std::vector<GroupKey>& keys) {
    CaseGroups out;
    const size_t S = key.size();
    // the cases of every group in ascending order (a stable bucket pass)
    std::vector<long> groupOf(S), start(keys.size() + 1, 0);
    for (size_t i = 0; i < S; ++i) {
        groupOf[i] = std::lower_bound(keys.begin(), keys.end(), key[i],
                                      [](const GroupKey& a, long k) { return a.key < k; }) -
                     keys.begin();
        // Counted one slot up, so the running sum makes start[g] the group's first place: keys 3,
        // 0, 3 give start 0, 1, 3 and members 1, 0, 2.
        ++start[static_cast<size_t>(groupOf[i]) + 1];
    }
    for (size_t g = 0; g < keys.size(); ++g) start[g + 1] += start[g];
    std::vector<long> members(S), fill(start.begin(), start.end() - 1);
    for (size_t i = 0; i < S; ++i) members[static_cast<size_t>(fill[static_cast<size_t>(groupOf[i])]++)] = static_cast<long>(i);
    out.groups.reserve(keys.size());
    for (size_t g = 0; g < keys.size(); ++g) {
        // The size comes from keys, not from the cases placed here.
        CaseGroup group{keys[g].key / 2, static_cast<int>(keys[g].key % 2), keys[g].size,
                        static_cast<long>(out.maskWords.size()), 0};
        for (long m = start[g]; m < start[g + 1]; ++m) {
            const long i = members[static_cast<size_t>(m)];
            // The first test keeps a group from extending the previous group's last word;
            // ascending cases keep each word in one pair.
            if (out.maskWords.size() == static_cast<size_t>(group.firstWord) || out.maskWords.back().first != i / 64)
                out.maskWords.emplace_back(i / 64, 0);
            out.maskWords.back().second |= 1ULL << (i % 64);
        }
        group.endWord = static_cast<long>(out.maskWords.size());
        // Keys 4 and 5 share configuration 2.
        if (g == 0 || out.groups.back().j != group.j) out.configurations.push_back(CaseGroups::Configuration{});
        (group.f == 0 ? out.configurations.back().g0 : out.configurations.back().g1) = static_cast<long>(g);
        out.groups.push_back(group);
    }
    return out;
}
