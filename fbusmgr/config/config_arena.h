// Ownership of everything one field-bus configuration builds.
//
// Every object of a loaded configuration (register entries, scalings,
// right-hand-side items, bit variables, list heads and nodes, hash nodes,
// process items, RTU records, compare bytes) is allocated here. The arena
// keeps them chained, so that the whole configuration is released at once
// by ConfigArenaReleaseAll(), whatever references between the objects
// exist: a right-hand side shared by twins or referred to by operators is
// released exactly once. Objects may also be given back one by one (a
// builder that refuses an item it already built), never twice.
//
// Used only by the thread that loads a configuration; no lock is taken.
#pragma once

#include <cstddef>

// A zero-filled block of `size` bytes owned by the current configuration,
// or nullptr when memory is exhausted.
void *ConfigAlloc(size_t size);

// Typed form: a zero-filled T owned by the configuration, or nullptr.
template <typename T> T *ConfigNew()
{
    return static_cast<T *>(ConfigAlloc(sizeof(T)));
}

// Gives one block back before the configuration ends. nullptr is ignored;
// a block that does not come from ConfigAlloc is refused with an error
// trace line and left alone.
void ConfigFree(void *block);

// Releases every block still owned by the configuration.
void ConfigArenaReleaseAll();

// Number of blocks the configuration owns now (0 after the release).
size_t ConfigArenaCount();

// Test seam: after `n` more successful allocations every ConfigAlloc fails
// until ConfigArenaFailAfter(-1) is called again.
void ConfigArenaFailAfter(long n);
