// The 100 ms tick of the rack manager and the process state it reads.
#include "common/card_types.h"
#include "common/trace.h"
#include "rackmgr/rackmgr.h"

uint8_t ReconfigAllowed = 0;
uint8_t GatewayOnly = 0;
uint8_t DebugMode = 0;
uint32_t BroadcastPending = 0;

namespace
{
// Output tables are rebuilt at most every 600 ms, not on every tick.
const uint64_t OUTPUT_REFRESH_MS = 600;
uint64_t LastRefreshTime = 0;

// The NFW supervision takes no reconfiguration flag.
void SuperviseNfw(int slot, int)
{
    Supervise_NFW(slot);
}

// The steps of a tick, each named by the function declared in rackmgr.h,
// so that a misspelt or missing step fails the build.
struct TickSteps {
    void (*refreshDauIds)(void);
    void (*sendPendingBroadcast)(void); // when an NFW broadcast waits
    void (*refreshOutputValues)(void);  // every OUTPUT_REFRESH_MS
    void (*panelStep)(void);
};

const TickSteps Steps = {
    RefreshDauIds,
    SendPendingBroadcast,
    RefreshOutputValues,
    PanelStep,
};

// The supervision of each card family, by the card-type code of the slot;
// a slot of any other code is not supervised.
struct FamilySupervision {
    uint32_t cardType;
    void (*supervise)(int slot, int reconfigAllowed);
};

const FamilySupervision SupervisionTable[] = {
    {E_CARD_TYPE_NFW, SuperviseNfw},
    {E_CARD_TYPE_LDK, Supervise_LDK},
    {E_CARD_TYPE_RVT, Supervise_RVT},
};
} // namespace

// Supervises every slot's card by the family its card-type word names.
static void SuperviseSlots(void)
{
    for (int slot = 0; slot < RACK_SLOT_COUNT; slot++) {
        uint32_t type = (uint32_t)SlotCardType(slot);
        for (const FamilySupervision &f : SupervisionTable) {
            if (f.cardType == type) {
                f.supervise(slot, ReconfigAllowed);
                break;
            }
        }
    }
    if (BroadcastPending) {
        Steps.sendPendingBroadcast();
        BroadcastPending = 0;
    }
}

// One tick: card-type refresh always; in gateway-only mode nothing else.
// Debug mode freezes the slot data (no refresh, no supervision) but keeps
// the output tables and the panel going.
void RunTick(void)
{
    Steps.refreshDauIds();
    if (GatewayOnly)
        return;
    if (!DebugMode)
        SuperviseSlots();
    uint64_t now = GetMonotonicMillis();
    if (now - LastRefreshTime > OUTPUT_REFRESH_MS) {
        LastRefreshTime = now;
        Steps.refreshOutputValues();
    }
    Steps.panelStep();
}
