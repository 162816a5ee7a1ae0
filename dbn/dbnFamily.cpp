/*
 * Finds a record's cell in a node's table: members fixes the digit order, weights derives the
 * strides for that order, and position adds up digit times stride, so the three must work from the
 * same family vector.
 */
#include "dbnFamily.h"

#include "dbnExtra.h"

namespace dbn_family {

std::vector<int> members(BN& bn, int node) {
    std::vector<int> family;
    bn.dag.getParents(family, node);
    family.push_back(node);
    return family;
}

std::vector<long> weights(const std::vector<int>& ns, const std::vector<int>& family) {
    std::vector<long> w(1, 1L);
    // Sizes 2, 3, 2 give 1, 2, 6, 12; the last is the whole table's size.
    for (int f : family) w.push_back(w.back() * ns[f]);
    return w;
}

long position(const char* record, const std::vector<int>& family, const std::vector<long>& w) {
    std::vector<char> states(family.size() + 1, '0');
    for (size_t k = 0; k < family.size(); ++k) states[k] = record[family[k]];
    long index = 0;
    conf2ind_wq(states.data(), index, w);
    return index;
}

long tableOf(const BN& bn, int node) {
    for (size_t k = 0; k < bn.cpds.size(); ++k)
        if (bn.cpds[k].size() >= 2 && static_cast<int>(bn.cpds[k][0]) == node)
            return static_cast<long>(k);
    return -1;
}

}  // namespace dbn_family
