#pragma once

namespace platform::memory {

// Gives the pages of freed heap memory back to the operating system. The C library keeps them for later
// allocations, so that the resident size after a burst of large messages would stay at the burst's peak.
// Costs a walk over the heap: call it after large work, not routinely. Does nothing where the C library
// offers no way to do it.
void return_free_memory();

// Has every block of a mebibyte or more mapped on its own, so that freeing it returns its pages at
// once. By default the C library raises that bound to the largest block freed so far and serves later large
// blocks from the heap of the thread that asks, and return_free_memory cannot shrink a thread's heap. Call
// once at start-up, before other threads run. Does nothing where the C library has no such setting.
void return_large_blocks_when_freed();

}  // namespace platform::memory
