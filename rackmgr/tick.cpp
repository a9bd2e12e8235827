// The 100 ms tick of the rack manager and the process state it reads.
#include "common/trace.h"
#include "rackhw/dpram_types.h"
#include "rackmgr/rackmgr.h"

uint8_t ReconfigAllowed = 0;
uint8_t GatewayOnly = 0;
uint8_t DebugMode = 0;
uint32_t BroadcastPending = 0;

namespace {
// Output tables are rebuilt at most every 600 ms, not on every tick.
const uint64_t OUTPUT_REFRESH_MS = 600;
uint64_t LastRefreshTime = 0;
} // namespace

// Supervises every slot's card by the family its card-type word names.
static void SuperviseSlots(void)
{
    for (int slot = 0; slot < RACK_SLOT_COUNT; slot++) {
        switch (SlotCardType(slot)) {
        case E_CARD_TYPE_NFW:
            Supervise_NFW(slot);
            break;
        case E_CARD_TYPE_LDK:
            Supervise_LDK(slot, ReconfigAllowed);
            break;
        case E_CARD_TYPE_RVT:
            Supervise_RVT(slot, ReconfigAllowed);
            break;
        default:
            break;
        }
    }
    if (BroadcastPending) {
        SendPendingBroadcast();
        BroadcastPending = 0;
    }
}

// One tick: card-type refresh always; in gateway-only mode nothing else.
// Debug mode freezes the slot data (no refresh, no supervision) but keeps
// the output tables and the panel going.
void RunTick(void)
{
    RefreshDauIds();
    if (GatewayOnly)
        return;
    if (!DebugMode)
        SuperviseSlots();
    uint64_t now = GetMonotonicMillis();
    if (now - LastRefreshTime > OUTPUT_REFRESH_MS) {
        LastRefreshTime = now;
        RefreshOutputValues();
    }
    PanelStep();
}
