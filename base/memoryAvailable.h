// The memory the system can still give this program without swapping, as
// the kernel estimates it (MemAvailable of /proc/meminfo), and what the
// process's own address-space limit (RLIMIT_AS, `ulimit -v`) leaves.
#ifndef ZELTA_BASE_MEMORY_AVAILABLE_H
#define ZELTA_BASE_MEMORY_AVAILABLE_H

// Bytes of available memory, 0 when unknown.
long available_memory_bytes();

// Bytes the address-space limit still allows beyond what the process has
// mapped now (VmSize of /proc/self/status); -1 when there is no limit or
// the size is unknown.
long address_space_left_bytes();

// What a new allocation of this process can count on: the smaller of the
// two above; -1 when neither is known.
long usable_memory_bytes();

// Under an address-space limit, makes every thread allocate from one shared
// heap: a heap of its own per thread reserves 64 MB of address space, which
// a limit of a few hundred MB cannot give to many threads (their small
// allocations would then each take a page of their own).
void share_heap_under_address_limit();

#endif
