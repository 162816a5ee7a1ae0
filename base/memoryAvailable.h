// The memory the system can still give this program without swapping, as
// the kernel estimates it (MemAvailable of /proc/meminfo).
#ifndef ZELTA_BASE_MEMORY_AVAILABLE_H
#define ZELTA_BASE_MEMORY_AVAILABLE_H

// Bytes of available memory, 0 when unknown.
long available_memory_bytes();

#endif
