// What the supervision of an LDK card needs to know about it: its ring
// record and system status (at card-data offset 108), its card state, its
// times, and its configuration as a write-config message.
#include "common/trace.h"
#include "rackhw/dpram.h"
#include "rackhw/ldk.h"
#include "rackmgr/slot_config.h"
#include "rackmgr/slot_output.h"
#include "rackmgr/supervision.h"
#include "rackmgr/supervision_card_data.h"

#include <cstring>

namespace
{

enum {
    SYS_STATUS_AT = 108, // system status inside the data record
    STATE_AT = 108,
    RUNNING_AT = 112, // days, seconds
    CFG_STARTED_AT = 120,
    ALLOW_AT = 128,
    STATE_OUTPUT_CFG_READABLE = 2,
};

using Card = FamilyCardData<LdkCardData, &CardData::ldk>;

LdkCardData &Data(int slot)
{
    return Card::Data(slot);
}

uint32_t RecordLong(int slot, int offset)
{
    return Card::Record<uint32_t>(slot, offset);
}

CardCondition Condition(int slot)
{
    switch (RecordLong(slot, STATE_AT)) {
    case 0:
    case 5:
        return CARD_STOPPED;
    case 4:
        return CARD_WAITING;
    case 3:
    case 6:
        return CARD_NEITHER;
    default:
        return CARD_RUNNING;
    }
}

// The running duration (days, seconds) and the configuration start, as
// NoteCardTimes judges them.
bool ConfigChanged(int slot)
{
    uint32_t running[2] = {RecordLong(slot, RUNNING_AT), RecordLong(slot, RUNNING_AT + 4)};
    uint32_t started[2] = {RecordLong(slot, CFG_STARTED_AT), RecordLong(slot, CFG_STARTED_AT + 4)};
    if (!NoteCardTimes(Data(slot), slot, running, started))
        return false;
    TraceDebug("LDK running duration = %4ddays, %5dsec\n", (int)running[0], (int)running[1]);
    TraceDebug("LDK cfg_started time = %4ddays, %5dsec\n", (int)started[0], (int)started[1]);
    return true;
}

int AllowsReconfig(int slot)
{
    return RecordLong(slot, ALLOW_AT) == 1;
}

LdkMessage *AsMessage(uint8_t *buffer)
{
    return reinterpret_cast<LdkMessage *>(buffer);
}

bool ReadRunning(int slot, uint32_t *length)
{
    int status = 0;
    LdkMessage *msg = AsMessage(RunningConfigBuffer);
    if (!ReadConfig_LDK(slot, msg, &status))
        return false;
    *length = msg->length + LDK_HEADER_SIZE;
    return true;
}

// A slot file's data is a write-config message; its length field is set
// from the file's length before it goes to the card.
void WriteConfig(int slot, uint8_t *data, uint32_t length)
{
    LdkMessage *msg = AsMessage(data);
    msg->length = length - LDK_HEADER_SIZE;
    WriteConfig_LDK(slot, msg);
}

bool OutputCfgReadable(int slot)
{
    return RecordLong(slot, STATE_AT) == STATE_OUTPUT_CFG_READABLE;
}

// The read's result is not looked at: a failed read leaves the former
// output configuration, and the next configuration change reads it again.
void ReadOutputCfg(int slot)
{
    LdkCardData &d = Data(slot);
    uint32_t cfg[LDK_OUTPUT_CFG_LONGS];
    memcpy(cfg, &d.output_cfg, sizeof cfg);
    ReadOutputCfg_LDK(slot, cfg);
    memcpy(&d.output_cfg, cfg, sizeof cfg);
    d.output_cfg_ok = 1;
    DescribeSlotOutputs(slot);
}

} // namespace

const SupervisedFamily LdkSupervision = {
    /* cardType */ E_CARD_TYPE_LDK,
    /* name */ "LDK",
    /* poll */ Poll_LDK,
    /* statusOk */ Card::StatusOk,
    /* condition */ Condition,
    /* get */ Card::Get,
    /* set */ Card::Set,
    /* configChanged */ ConfigChanged,
    /* allowsReconfig */ AllowsReconfig,
    /* readRunning */ ReadRunning,
    /* writeConfig */ WriteConfig,
    /* outputCfgReadable */ OutputCfgReadable,
    /* readOutputCfg */ ReadOutputCfg,
};

// The newest ring record when there is one; otherwise, at most once a
// second, the system status over the record's status part.
void Poll_LDK(int slot)
{
    LdkCardData &d = Data(slot);
    uint64_t now = GetMonotonicMillis();
    uint32_t record[LDK_RECORD_LONGS];
    if (ReadDataRecord_LDK(slot, record, 1)) {
        memcpy(d.data_record, record, sizeof record);
        d.record_ok = d.status_ok = 1;
        d.last_poll_ms = now;
        return;
    }
    if (now - d.last_poll_ms < STATUS_FALLBACK_MS)
        return;
    d.last_poll_ms = now;
    d.record_ok = 0;
    uint32_t status[LDK_SYS_STATUS_LONGS];
    int result = 0;
    d.status_ok = (uint32_t)ReadSysStatus_LDK(slot, status, &result);
    if (d.status_ok)
        memcpy(d.data_record + SYS_STATUS_AT, status, sizeof status);
}

// A new LDK card in the slot: the default frame size first, then the
// card's own, as the driver can use it.
void InitMaxDataSize_LDK(int slot)
{
    SetMaxDataSize_LDK(slot, LDK_DEFAULT_MAX_DATA_SIZE);
    uint32_t size = 0;
    if (!ReadMaxDataSize_LDK(slot, &size))
        size = LDK_DEFAULT_MAX_DATA_SIZE;
    size = UsableMaxDataSize_LDK(size);
    TraceDebug("LDKDRV: LDK slot %d set max-data-size %d\n", slot, (int)size);
    SetMaxDataSize_LDK(slot, size);
}
