// The cases of a two-state family (parentScanFamily.h) in groups by their
// key 2j + f (RV configuration j = sum_k x_k 2^k, fv state f), ordered by
// j then f: each group's size and case mask, and the RV configurations
// present with their (j, 0) and (j, 1) groups. A candidate's ones in the
// groups give the fv's family table with the candidate as one more parent:
//   N(j, c=1, f) = ones,  N(j, c=0, f) = group size - ones.
// Built by the scan of one process's cases (ParentScan) and, with the
// study's sizes and masks of one block of cases, by the scan on shared
// subjects (SharedParentScan).
#ifndef DBN_CASE_GROUPS_H
#define DBN_CASE_GROUPS_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// A group key 2j + f and its number of cases.
struct GroupKey {
    long key = 0;
    long size = 0;
};

// The distinct keys of `key` (every case's key), ascending, with their
// numbers of cases.
std::vector<GroupKey> groupKeys(const std::vector<long>& key);

struct CaseGroup {
    long j = 0;
    int f = 0;
    long size = 0;                    // the group's cases
    long firstWord = 0, endWord = 0;  // its (word, mask) pairs in CaseGroups::maskWords
};

struct CaseGroups {
    std::vector<CaseGroup> groups;  // by j then f
    // (word index, mask) of every group in turn, the non-zero words only
    std::vector<std::pair<long, std::uint64_t>> maskWords;
    // for every RV configuration present, ascending: its (j, 0) and (j, 1)
    // group indices, -1 when absent
    struct Configuration {
        long g0 = -1, g1 = -1;
    };
    std::vector<Configuration> configurations;

    // Ones of the bit column `bits` under group g's mask.
    long onesIn(long g, const std::uint64_t* bits) const {
        const CaseGroup& group = groups[static_cast<size_t>(g)];
        long n = 0;
        for (long x = group.firstWord; x < group.endWord; ++x)
            n += __builtin_popcountll(bits[maskWords[static_cast<size_t>(x)].first] & maskWords[static_cast<size_t>(x)].second);
        return n;
    }

    // N(j, c, f) of the family table, ones(g) being the candidate's ones in
    // group g; 0 for a group without cases.
    template <typename Ones>
    long count(long j, int c, int f, Ones&& ones) const {
        const Configuration& q = configurations[static_cast<size_t>(j)];
        const long g = f == 0 ? q.g0 : q.g1;
        if (g < 0) return 0;
        const long n = ones(g);
        return c == 1 ? n : groups[static_cast<size_t>(g)].size - n;
    }
};

// The groups of `keys` (ascending, with their sizes; every entry of `key`
// among them), each with the mask of the cases i whose key[i] is its key
// (a group may hold no case of `key`: an empty mask), and the
// configurations of the groups.
CaseGroups caseGroups(const std::vector<long>& key, const std::vector<GroupKey>& keys);

#endif
