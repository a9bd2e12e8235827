// What the supervision of an RVT card needs to know about it: its ring
// record and status block (at data-record offset 114), its run state and
// times in days, hours, minutes and seconds, and its configuration image.
#include "common/trace.h"
#include "rackhw/dpram.h"
#include "rackhw/rvt.h"
#include "rackhw/rvt_config.h"
#include "rackmgr/slot_config.h"
#include "rackmgr/slot_output.h"
#include "rackmgr/supervision.h"
#include "rackmgr/supervision_card_data.h"

#include <cstring>

namespace
{

enum {
    STATUS_AT = 114, // status block inside the data record
    CONDITION_AT = 115,
    RUN_STATE_AT = 124,
    CFG_STARTED_AT = 126, // days, hours, minutes, seconds
    RUNNING_AT = 138,
};

// Image buffers with the alignment of the driver's words.
uint16_t RunningImage[RVT_CFG_WORDS];
uint16_t FileImage[RVT_CFG_WORDS];

using Card = FamilyCardData<RvtCardData, &CardData::rvt>;

RvtCardData &Data(int slot)
{
    return Card::Data(slot);
}

uint16_t RecordWord(int slot, int offset)
{
    return Card::Record<uint16_t>(slot, offset);
}

bool Ready(int slot)
{
    return (Data(slot).data_record[STATUS_AT] & 0x05) == 0x05;
}

CardCondition Condition(int slot)
{
    uint16_t run = RecordWord(slot, RUN_STATE_AT);
    if (!Ready(slot))
        return CARD_NEITHER;
    if (!(run & 0x1))
        return CARD_STOPPED;
    return (run & 0x6) ? CARD_WAITING : CARD_RUNNING;
}

// The running duration and the configuration start (days, hours,
// minutes, seconds), as NoteCardTimes judges them.
bool ConfigChanged(int slot)
{
    RvtCardData &d = Data(slot);
    uint16_t running[4], started[4];
    memcpy(running, d.data_record + RUNNING_AT, sizeof running);
    memcpy(started, d.data_record + CFG_STARTED_AT, sizeof started);
    if (!NoteCardTimes(d, slot, running, started))
        return false;
    TraceDebug("RVT running duration = %4ddays, %2dhours, %2dmin, %2dsec\n", running[0], running[1],
               running[2], running[3]);
    TraceDebug("RVT cfg_started time = %4ddays, %2dhours, %2dmin, %2dsec\n", started[0], started[1],
               started[2], started[3]);
    return true;
}

int AllowsReconfig(int slot)
{
    return (Data(slot).data_record[CONDITION_AT] >> 6) == 1;
}

bool ReadRunning(int slot, uint32_t *length)
{
    if (!UploadConfig_RVT(slot, RunningImage))
        return false;
    memcpy(RunningConfigBuffer, RunningImage, RVT_CFG_BYTES);
    *length = RVT_CFG_BYTES;
    return true;
}

void WriteConfig(int slot, uint8_t *data, uint32_t)
{
    memcpy(FileImage, data, RVT_CFG_BYTES);
    DownloadConfig_RVT(slot, FileImage);
}

bool OutputCfgReadable(int slot)
{
    return (Data(slot).data_record[STATUS_AT] & 0x02) != 0;
}

// The read's result is not looked at, as for the LDK card.
void ReadOutputCfg(int slot)
{
    RvtCardData &d = Data(slot);
    uint16_t cfg[RVT_OUTPUT_CFG_WORDS];
    memcpy(cfg, d.output_cfg, sizeof cfg);
    ReadOutputCfg_RVT(slot, cfg);
    memcpy(d.output_cfg, cfg, sizeof cfg);
    d.output_cfg_ok = 1;
    DescribeSlotOutputs(slot);
}

} // namespace

const SupervisedFamily RvtSupervision = {
    /* cardType */ E_CARD_TYPE_RVT,
    /* name */ "RVT",
    /* poll */ Poll_RVT,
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
// second, the status block over bytes 114..157 of the record.
void Poll_RVT(int slot)
{
    RvtCardData &d = Data(slot);
    uint64_t now = GetMonotonicMillis();
    uint16_t record[RVT_RECORD_WORDS];
    if (ReadDataRecord_RVT(slot, record, 1)) {
        memcpy(d.data_record, record, sizeof record);
        d.record_ok = d.status_ok = d.record_ok2 = 1;
        d.last_poll_ms = now;
        return;
    }
    if (now - d.last_poll_ms < STATUS_FALLBACK_MS)
        return;
    d.last_poll_ms = now;
    d.record_ok = d.record_ok2 = 0;
    uint16_t status[RVT_STATUS_WORDS];
    memcpy(status, d.data_record + STATUS_AT, sizeof status);
    d.status_ok = (uint16_t)ReadStatus_RVT(slot, status);
    memcpy(d.data_record + STATUS_AT, status, sizeof status);
}
