// The processes of one job on a cluster (ranks of an MPI job started by
// mpirun or srun) and the few collective steps the analyses need. A
// program built without MPI, or started without a launcher, is a job of
// one process: rank 0 of 1, and every step below is then a plain copy.
//
// Rank 0 alone prints and writes. The other ranks' standard output goes
// nowhere and their standard error is kept aside: when a rank ends the
// program on bad input (exit() anywhere, as the readers do), every other
// rank learns it at its next collective step, rank 0 prints the failing
// rank's message once, and every rank ends with status 1, instead of the
// job hanging on a rank that is gone.
#ifndef BASE_CLUSTER_H
#define BASE_CLUSTER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace cluster {

// Joins the job when this process was started by an MPI launcher (Open
// MPI's mpirun, SLURM's srun, any PMI/PMIx launcher); otherwise the job is
// this process alone. Call first in main(), before anything is printed.
// A child forked later never takes part (it does no collective step and
// its exit does not leave the job).
void start(int& argc, char**& argv);

// Whether this program was built with MPI.
bool built_with_mpi();

int rank();
int size();
inline bool is_root() { return rank() == 0; }

// The end of a run on every rank, with this rank's status. A non-zero
// status anywhere makes every rank's result 1 (after rank 0 has printed
// the failing rank's message); otherwise returns 0. Leaves the job.
int finish(int status);

// Collective steps: every rank calls them in the same order. Each first
// checks that no rank has failed (see above).

// Returns once every rank got here.
void barrier();

// Rank 0 receives every rank's bytes in rank order (its own first); the
// other ranks receive nothing.
std::vector<std::string> gather(const std::string& mine);

// Rank 0's bytes, on every rank.
void broadcast(std::string& bytes);

// Element by element sums over the ranks, on every rank (all ranks pass
// the same length). Whole numbers, so exact and independent of the order.
void sum(std::vector<std::int64_t>& values);

// [begin, end) of rank r's share of the items 0 .. n-1: contiguous, in rank
// order, sizes differing by at most one.
void share(long n, int r, int ranks, long& begin, long& end);
inline void my_share(long n, long& begin, long& end) { share(n, rank(), size(), begin, end); }

// Plain data to and from the bytes of the steps above.
template <typename T>
std::string to_bytes(const std::vector<T>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}
template <typename T>
void from_bytes(const std::string& bytes, std::vector<T>& values) {
    values.resize(bytes.size() / sizeof(T));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
}

}  // namespace cluster

#endif
