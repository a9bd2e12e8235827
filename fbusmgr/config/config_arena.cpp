#include "fbusmgr/config/config_arena.h"

#include "common/trace.h"

#include <cstdint>
#include <cstdlib>

namespace
{

// Every block carries this header in front of its payload; the headers of
// the configuration form one doubly linked chain.
struct ArenaBlock {
    ArenaBlock *prev;
    ArenaBlock *next;
    uint64_t magic;
    uint64_t pad; // keeps the payload 16-byte aligned like malloc's
};

const uint64_t ARENA_MAGIC = 0x4642434647415245ull;
const uint64_t ARENA_FREED = 0x4642434646524545ull;

ArenaBlock *arenaHead = nullptr;
size_t arenaCount = 0;
long failAfter = -1;

ArenaBlock *blockOf(void *payload)
{
    return reinterpret_cast<ArenaBlock *>(payload) - 1;
}

void unlink(ArenaBlock *b)
{
    if (b->prev)
        b->prev->next = b->next;
    else
        arenaHead = b->next;
    if (b->next)
        b->next->prev = b->prev;
    arenaCount--;
}

} // namespace

// Allocation with the test seam: a countdown that, once at 0, makes every
// further allocation fail as if memory were exhausted.
void *ConfigAlloc(size_t size)
{
    if (failAfter == 0)
        return nullptr;
    if (failAfter > 0)
        failAfter--;
    ArenaBlock *b = static_cast<ArenaBlock *>(calloc(1, sizeof(ArenaBlock) + size));
    if (!b)
        return nullptr;
    b->magic = ARENA_MAGIC;
    b->prev = nullptr;
    b->next = arenaHead;
    if (arenaHead)
        arenaHead->prev = b;
    arenaHead = b;
    arenaCount++;
    return b + 1;
}

// The magic word guards against giving back a foreign or already released
// block: such a call is logged and ignored instead of corrupting the chain.
void ConfigFree(void *block)
{
    if (!block)
        return;
    ArenaBlock *b = blockOf(block);
    if (b->magic != ARENA_MAGIC) {
        TraceError("ConfigFree: block %p is not owned by the configuration\n", block);
        return;
    }
    unlink(b);
    b->magic = ARENA_FREED;
    free(b);
}

void ConfigArenaReleaseAll()
{
    while (arenaHead) {
        ArenaBlock *b = arenaHead;
        arenaHead = b->next;
        b->magic = ARENA_FREED;
        free(b);
    }
    arenaCount = 0;
}

size_t ConfigArenaCount()
{
    return arenaCount;
}

void ConfigArenaFailAfter(long n)
{
    failAfter = n;
}
