#pragma once

namespace platform::memory {

// Gives the pages of freed heap memory back to the operating system. The C library keeps them for later
// allocations, so that the resident size after a burst of large messages would stay at the burst's peak.
// Costs a walk over the heap: call it after large work, not routinely. Does nothing where the C library
// offers no way to do it.
void return_free_memory();

}  // namespace platform::memory
