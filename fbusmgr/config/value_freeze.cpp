// The value-freeze table; its periodic step runs with the other
// time-driven registers (fbusmgr/timed_registers.cpp).
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/register_map.h"
#include "fbusmgr/config/side_tables.h"

#include <cstring>

// Registers a value-freeze entry in the next free slot of a fixed table, keeping the caller's item
// pointers rather than copies of the items, so those items must outlive the entry.
int ValueFreezeTableAdd(ConstantItem *output, RhsItem *valueRegister, RhsItem *deltaRegister,
                        int32_t maxTime)
{
    // With five slots, counts 0 to 4 pass; a sixth call finds 5 and leaves the table unchanged.
    if (valueFreezeCount >= VALUE_FREEZE_TABLE_SIZE) {
        semanticError("Value freeze table overflow: maximum is %d entries\n",
                      VALUE_FREEZE_TABLE_SIZE);
        return 1;
    }
    ValueFreezeEntry &e = valueFreezeTable[valueFreezeCount];
    e.output = output;
    e.valueRegister = valueRegister;
    e.deltaRegister = deltaRegister;
    e.maxTime = maxTime;
    // Overwrites whatever band centre and time an earlier use of this slot left behind.
    e.reference = 0.0f;
    e.lastChangeTime = 0;
    // Raised last, so every slot below the count is completely filled.
    valueFreezeCount++;
    return 0;
}
