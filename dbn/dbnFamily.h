// Family of a network node (its parents ascending, then the node) and the
// position of a record's family states in the node's table. Shared by the
// sufficient statistics and the incremental scores.
#ifndef DBN_FAMILY_H
#define DBN_FAMILY_H

#include <vector>

#include "dbnBN.h"

namespace dbn_family {

// parents of node in ascending order, followed by node itself
std::vector<int> members(BN& bn, int node);

// weights [1, ns[f_0], ns[f_0]*ns[f_1], ...] from the network's sizes
std::vector<long> weights(const std::vector<int>& ns, const std::vector<int>& family);

// table position of the family states read from a full record
long position(const char* record, const std::vector<int>& family, const std::vector<long>& w);

// index of the first CPD vector of node (its position 0 truncated equals
// node), or -1 when the node has no table
long tableOf(const BN& bn, int node);

}  // namespace dbn_family

#endif
