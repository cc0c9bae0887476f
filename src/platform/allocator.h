#pragma once

namespace korbo::platform {

/// Sets the C library's allocator up for this program: two heaps, not one
/// per thread up to eight per core, so that a round's short-lived
/// allocations on the I/O threads do not leave several half-used heaps
/// behind. Call it first thing in main, before any thread starts. Does
/// nothing where the allocator has no such setting.
void SetUpAllocator();

/// Gives memory that the allocator holds free back to the system. It walks
/// every heap, so call it when the program is about to rest, not on a busy
/// path. Does nothing where the allocator cannot. Any thread.
void ReturnFreeMemory();

}  // namespace korbo::platform
