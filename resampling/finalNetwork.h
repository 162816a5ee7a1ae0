// The ensemble's network: the mode's RVs as parents of the function
// variable, trained on the full study.
#ifndef ZELTA_FINAL_NETWORK_H
#define ZELTA_FINAL_NETWORK_H

#include <vector>

class Samples;

// Trains the network of the RVs `rvs` (1-based voxel ids) and the function
// variable (node nodeCount - 1) on `study` and writes it as "bn.el.zelta"
// and "bn.el.xdsl", with its variables' states in "log.el.zelta". Of a
// study whose subjects are shared among the ranks (subjectShare.h), every
// rank trains on its block's counts summed over the blocks, and rank 0
// alone writes.
void write_final_network(Samples& study, const std::vector<int>& rvs, long nodeCount);

#endif
