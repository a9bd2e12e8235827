// The mailbox handshake of every card family: one request-and-wait with a
// table of what differs between the families.
#include "rackhw/mailbox.h"

#include "common/trace.h"
#include "platform/clock.h"
#include "rackhw/dpram_types.h"
#include "rackhw/vme.h"

namespace
{

struct MailboxFamily {
    uint16_t busyValue;
    uint32_t idleLimitMs;  // while the answer reads 0
    uint32_t busyLimitMs;  // while it reads busy
    uint32_t firstSleepMs; // before the first round
    uint32_t pollMs;       // between rounds
    uint16_t startValue;   // the answer taken when the first read fails
    int writeFailed;       // result when the request word cannot be written
    bool watchCardType;    // stop when word 0 no longer holds the family's code
    bool timeoutWithCode;  // the time-out line names the request code
    const char *delayLine;
    const char *timeoutLine;
};

const MailboxFamily RVT_MAILBOX = {
    /* busyValue */ RVT_MBX_BUSY,
    /* idleLimitMs */ RVT_MBX_IDLE_TIMEOUT,
    /* busyLimitMs */ RVT_MBX_BUSY_TIMEOUT,
    /* firstSleepMs */ 0,
    /* pollMs */ 1,
    /* startValue */ 0,
    /* writeFailed */ 0,
    /* watchCardType */ false,
    /* timeoutWithCode */ true,
    /* delayLine */ "RVTDRV: slot#%2d mbx delay %d ms \n",
    /* timeoutLine */ "RVTDRV: slot#%2d mbx read answer timeout for req=%d %d ms \n",
};

const MailboxFamily NFW_MAILBOX = {
    /* busyValue */ NFW_MBX_BUSY,
    /* idleLimitMs */ NFW_MBX_IDLE_TIMEOUT,
    /* busyLimitMs */ NFW_MBX_BUSY_TIMEOUT,
    /* firstSleepMs */ 0,
    /* pollMs */ 1,
    /* startValue */ 0,
    /* writeFailed */ 0,
    /* watchCardType */ true,
    /* timeoutWithCode */ false,
    /* delayLine */ "NFWDRV: slot#%2d mbx delay %d ms \n",
    /* timeoutLine */ "NFWDRV: slot#%2d mbx read answer timeout %d ms \n",
};

const MailboxFamily LDK_MAILBOX = {
    /* busyValue */ LDK_MBX_BUSY,
    /* idleLimitMs */ LDK_MBX_IDLE_TIMEOUT,
    /* busyLimitMs */ LDK_MBX_BUSY_TIMEOUT,
    /* firstSleepMs */ 0,
    /* pollMs */ 1,
    /* startValue */ 0xFFFF,
    /* writeFailed */ -1,
    /* watchCardType */ false,
    /* timeoutWithCode */ false,
    /* delayLine */ "LDKMBX: slot#%2d mbx delay %d ms \n",
    /* timeoutLine */ "LDKMBX: slot#%2d mbx read answer timeout %d ms \n",
};

const MailboxFamily WEK_MAILBOX = {
    /* busyValue */ WEK_MBX_BUSY,
    /* idleLimitMs */ WEK_MBX_IDLE_TIMEOUT,
    /* busyLimitMs */ WEK_MBX_BUSY_TIMEOUT,
    /* firstSleepMs */ 2,
    /* pollMs */ 100,
    /* startValue */ 0xFFFF,
    /* writeFailed */ 0xFFFF,
    /* watchCardType */ false,
    /* timeoutWithCode */ false,
    /* delayLine */ "WEKDRV: slot#%2d mbx delay %d ms \n",
    /* timeoutLine */ "WEKDRV: slot#%2d mbx read answer timeout %d ms \n",
};

// True while the slot's word 0 still holds the NFW code; a failed read
// counts as a change, since the card no longer answers.
bool StillNfw(int slot)
{
    uint16_t id = 0;
    Read_VME16(slot, DPRAM_DAU_ID, 1, &id);
    if (id == E_CARD_TYPE_NFW)
        return true;
    TraceDebug("Request_NFW: skip wait on mbx answer because board id has changed (id=%d)\n", id);
    return false;
}

// Writes the request code and polls the answer word until the card gives
// an answer other than 0 or busy, or the limit for what it shows runs out.
// Returns the masked answer; the wait is bounded by the family's limits.
int RequestAndWait(const MailboxFamily &fam, int slot, uint16_t code)
{
    if (!Write_VME(slot, DPRAM_REQUEST, 1, &code))
        return fam.writeFailed;
    uint32_t start = (uint32_t)GetMonotonicMillis();
    if (fam.firstSleepMs)
        delay(fam.firstSleepMs);
    uint16_t raw = fam.startValue;
    int value = 0;
    int elapsed = 0;
    for (;;) {
        elapsed = (int)((uint32_t)GetMonotonicMillis() - start);
        Read_VME16(slot, DPRAM_ANSWER, 1, &raw); // a failed read keeps the last value
        value = raw & MBX_ANSWER_MASK;
        if (value != E_MBX_ANS_NONE && value != fam.busyValue) {
            TracePrint(fam.delayLine, slot, elapsed);
            return value;
        }
        if (fam.watchCardType && !StillNfw(slot))
            break;
        delay(fam.pollMs);
        uint32_t limit = value == fam.busyValue ? fam.busyLimitMs : fam.idleLimitMs;
        if ((uint32_t)elapsed >= limit)
            break;
    }
    if (fam.timeoutWithCode)
        TraceError(fam.timeoutLine, slot, code, elapsed);
    else
        TraceError(fam.timeoutLine, slot, elapsed);
    return value;
}

// The busy test: the masked answer equals the busy value; a failed read
// counts as busy.
int IsBusy(int slot, uint16_t busyValue, const char *errorLine, bool withSlot)
{
    uint16_t raw = 0;
    if (!Read_VME16(slot, DPRAM_ANSWER, 1, &raw)) {
        if (withSlot)
            TraceError(errorLine, slot);
        else
            TraceError("%s", errorLine);
        return 1;
    }
    return (raw & MBX_ANSWER_MASK) == busyValue;
}

} // namespace

int Request_RVT(int slot, uint16_t code)
{
    return RequestAndWait(RVT_MAILBOX, slot, code);
}

int Request_NFW(int slot, uint16_t code)
{
    return RequestAndWait(NFW_MAILBOX, slot, code);
}

int Request_LDK(int slot, uint16_t code)
{
    return RequestAndWait(LDK_MAILBOX, slot, code);
}

int RequestMbx_WEK(int slot, uint16_t code)
{
    return RequestAndWait(WEK_MAILBOX, slot, code);
}

int IsBusy_NFW(int slot)
{
    return IsBusy(slot, NFW_MBX_BUSY, "NFWDRV: NFW mbx read error\n", false);
}

int IsBusy_LDK(int slot)
{
    return IsBusy(slot, LDK_MBX_BUSY, "LDKMBX: slot#%2d mbx read error\n", true);
}

int IsBusy_WEK(int slot)
{
    return IsBusy(slot, WEK_MBX_BUSY, "WEKDRV: slot#%2d mbx read error\n", true);
}
