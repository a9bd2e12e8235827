// Allocation of a new right-hand-side item for the builders.
#pragma once

#include "fbusmgr/config/config_arena.h"
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/register_map.h"

// A new item of `kind`, owned by the configuration, with its head set (no
// owner, never evaluated) and every payload field 0; nullptr with the
// builder's allocation message when memory is exhausted.
template <typename T> T *newItem(uint32_t kind, const char *allocationMessage)
{
    T *item = ConfigNew<T>();
    if (!item) {
        semanticError("%s", allocationMessage);
        return nullptr;
    }
    RhsItemInitHead(item, kind);
    return item;
}
