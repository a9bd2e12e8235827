// The rack's reference time and the NFW broadcast that waits for the end
// of the tick.
#include "common/trace.h"
#include "rackhw/nfw.h"
#include "rackmgr/rackmgr.h"
#include "rackmgr/supervision_nfw.h"

#include <cstdio>

int32_t RefTimeOffset = 0;
NfwMessage PendingBroadcast;

static int64_t UptimeSeconds(void)
{
    return (int64_t)(GetMonotonicMillis() / 1000);
}

time_t RefTime(void)
{
    return (time_t)(UptimeSeconds() + RefTimeOffset);
}

// The offset is kept in seconds against the uptime, so the reference time
// runs on with the monotonic clock whatever is done to the wall clock.
void SetRefTime(time_t t)
{
    int32_t old = RefTimeOffset;
    RefTimeOffset = (int32_t)((int64_t)t - UptimeSeconds());
    if (old == 0)
        printf("set PXJ reftime: new value = %s", ctime(&t));
    else
        printf("set PXJ reftime: delta = %d, new value = %s", RefTimeOffset - old, ctime(&t));
}

// Every NFW slot is handed the broadcast once; a card that does not take
// it is marked '!' and not tried again.
void SendPendingBroadcast(void)
{
    TraceDebug("RACKMGR: broadcast to : ");
    for (int slot = 0; slot < RACK_SLOT_COUNT; slot++) {
        if (SlotCardType(slot) != E_CARD_TYPE_NFW)
            continue;
        int ok = Broadcast_NFW(slot, &PendingBroadcast) == E_NFW_RES_OK;
        TraceDebug("%2d%c ", slot, ok ? ' ' : '!');
    }
    TraceDebug("\n");
}
