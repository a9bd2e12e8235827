#include "fbusmgr/config/fbus_state.h"

#include "fbusmgr/config/register_map.h"

// Static for the whole run: items of every configuration point into them.
SlotImage slotImages[FBUS_SLOT_COUNT];
uint8_t tachoImageTable[FBUS_SLOT_COUNT * TACHO_RECORD_SIZE];
TachoCommandRecord tachoCommandTable[FBUS_SLOT_COUNT];

uint16_t slotStatus;
uint16_t healthStatus;

std::atomic<uint32_t> valueGeneration{1234};

// The never-evaluated marker of new items is skipped, so an item built in
// any generation is evaluated at its first use.
void nextValueGeneration()
{
    uint32_t next = valueGeneration.fetch_add(1) + 1;
    if (next == RHS_NO_GENERATION)
        valueGeneration.compare_exchange_strong(next, next + 1);
}
