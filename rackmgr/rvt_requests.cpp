// The RVT requests: copies of what the supervision keeps of a slot, reads
// from the card now, the set requests, the debug memory access and the
// configuration writes that keep the slot file current.
//
// A slot is an RVT slot when it is a rack slot (0..14) whose card-type code
// is 510; any other slot answers -4, except for the requests that give
// their own status with zeros.
#include "common/trace.h"
#include "rackhw/rvt.h"
#include "rackhw/rvt_config.h"
#include "rackmgr/rackmgr.h"
#include "rackmgr/slot_config.h"
#include "rackmgr/slot_table.h"

#include <cstring>

namespace
{

enum RvtRequestStatus : int32_t {
    RVT_OUTPUT_CFG_STATUS = 1,
    RVT_VALUES_STATUS = 2,
    RVT_STATUS_STATUS = 3,
    RVT_REQ18_STATUS = 4,
    RVT_REQ17_STATUS = 5,
    RVT_READ_CFG_STATUS = 6,
    RVT_READ_DEBUG_STATUS = 12,
    RVT_WRITE_DEBUG_STATUS = 13,
    RVT_TACHO_STATUS = 15,
    RVT_READ_DEBUG_FAILED = -3596,
    RVT_WRITE_DEBUG_FAILED = -3597,
    RVT_TACHO_FAILED = -3599,
};

// Word buffers of the card's answers and images, aligned for the driver.
uint16_t Words[RVT_CFG_WORDS];
uint16_t Image[RVT_CFG_WORDS];
RvtDebugBlock DebugBlock;

bool IsRvt(int slot)
{
    return SlotCardType(slot) == E_CARD_TYPE_RVT;
}

int32_t SetStatus(int done)
{
    return done ? E_RACK_RVT_DONE : E_RACK_RVT_REFUSED;
}

// A read from the card now: the statuses of success, of a failed read and
// of a slot that is not an RVT slot, and the fixed reply size.
struct RvtRead {
    int (*read)(int slot, uint16_t *words);
    int words;
    int32_t done, failed, noCard;
};

int ReadTacho(int slot, uint16_t *words)
{
    TachoParameters tp;
    int ok = ReadTachoParams_RVT(slot, &tp);
    memcpy(words, &tp, sizeof tp);
    return ok;
}

const RvtRead READ_STATUS = {
    /* read */ ReadStatus_RVT,
    /* words */ RVT_STATUS_WORDS,
    /* done */ RVT_STATUS_STATUS,
    /* failed */ RVT_STATUS_STATUS,
    /* noCard */ RVT_STATUS_STATUS,
};
const RvtRead READ_REQ18 = {
    /* read */ ReadReq18_RVT,
    /* words */ RVT_REQ18_WORDS,
    /* done */ RVT_REQ18_STATUS,
    /* failed */ RVT_REQ18_STATUS,
    /* noCard */ RVT_REQ18_STATUS,
};
const RvtRead READ_REQ17 = {
    /* read */ ReadReq17_RVT,
    /* words */ RVT_REQ17_WORDS,
    /* done */ RVT_REQ17_STATUS,
    /* failed */ E_RACK_NO_CARD,
    /* noCard */ E_RACK_NO_CARD,
};
const RvtRead READ_CFG = {
    /* read */ UploadConfig_RVT,
    /* words */ RVT_CFG_WORDS,
    /* done */ RVT_READ_CFG_STATUS,
    /* failed */ E_RACK_NO_CARD,
    /* noCard */ E_RACK_NO_CARD,
};
const RvtRead READ_TACHO = {
    /* read */ ReadTacho,
    /* words */ sizeof(TachoParameters) / 2,
    /* done */ RVT_TACHO_STATUS,
    /* failed */ RVT_TACHO_FAILED,
    /* noCard */ E_RACK_NO_CARD,
};
const RvtRead READ_REQ28 = {
    /* read */ ReadReq28_RVT,
    /* words */ RVT_REQ28_WORDS,
    /* done */ E_RACK_RVT_DONE,
    /* failed */ E_RACK_RVT_REFUSED,
    /* noCard */ E_RACK_NO_CARD,
};

// The reply has its fixed size whatever happens; only a good read fills it.
void ReadNow(const RackRequest *req, RackReply *rep, const RvtRead &r)
{
    int slot = req->h.slot;
    uint32_t bytes = static_cast<uint32_t>(2 * r.words);
    int32_t status = r.noCard;
    memset(rep->data, 0, bytes);
    if (IsRvt(slot)) {
        status = r.failed;
        if (r.read(slot, Words)) {
            memcpy(rep->data, Words, bytes);
            status = r.done;
        }
    }
    SetReply(req, rep, status, bytes);
}

// A copy of what the slot table holds, or zeros when it is not there.
void CopyCached(const RackRequest *req, RackReply *rep, int32_t status, const void *cached,
                uint32_t bytes)
{
    if (cached)
        memcpy(rep->data, cached, bytes);
    else
        memset(rep->data, 0, bytes);
    SetReply(req, rep, status, bytes);
}

// After the card took an image that rackmgr wrote: its next configuration
// change is rackmgr's own, the image is the slot file, and the panel
// leaves the slot.
void ConfigAccepted(int slot, const uint16_t *image, const char *line)
{
    SlotTable[slot].card_data.rvt.changed_by_self = 1;
    if (!WriteSlotConfigFile(slot, E_CARD_TYPE_RVT, RVT_CFG_BYTES, image))
        TraceError("RACKMGR: slot %d cannot save the RVT config file\n", slot);
    TraceDebug(line, slot);
    PanelForgetSlot(static_cast<uint32_t>(slot));
}

// The head of a debug request as received; bytes not received read 0.
RvtDebugHead RequestHead(const RackRequest *req)
{
    RvtDebugHead head = {0, 0, 0};
    uint32_t n = req->h.length < sizeof head ? req->h.length : sizeof head;
    memcpy(&head, req->data, n);
    return head;
}

void ReplyHead(const RackRequest *req, RackReply *rep, int32_t status, const RvtDebugHead &head)
{
    memcpy(rep->data, &head, sizeof head);
    SetReply(req, rep, status, sizeof head);
}

} // namespace

void pr_rvt_output_cfg(const RackRequest *req, RackReply *rep)
{
    int slot = req->h.slot;
    bool ready = IsRvt(slot) && SlotTable[slot].card_data.rvt.output_cfg_ok;
    CopyCached(req, rep, RVT_OUTPUT_CFG_STATUS,
               ready ? SlotTable[slot].card_data.rvt.output_cfg : nullptr, RVT_OUTPUT_CFG_SIZE);
}

void pr_rvt_values(const RackRequest *req, RackReply *rep)
{
    int slot = req->h.slot;
    CopyCached(req, rep, RVT_VALUES_STATUS,
               RvtValuesReady(slot) ? SlotTable[slot].card_data.rvt.data_record : nullptr,
               RVT_RECORD_SIZE);
}

void pr_rvt_status(const RackRequest *req, RackReply *rep)
{
    ReadNow(req, rep, READ_STATUS);
}

void pr_rvt_req18(const RackRequest *req, RackReply *rep)
{
    ReadNow(req, rep, READ_REQ18);
}

void pr_rvt_req17(const RackRequest *req, RackReply *rep)
{
    ReadNow(req, rep, READ_REQ17);
}

void pr_rvt_read_cfg(const RackRequest *req, RackReply *rep)
{
    ReadNow(req, rep, READ_CFG);
}

void pr_rvt_tacho_params(const RackRequest *req, RackReply *rep)
{
    ReadNow(req, rep, READ_TACHO);
}

void pr_rvt_req28(const RackRequest *req, RackReply *rep)
{
    ReadNow(req, rep, READ_REQ28);
}

void pr_rvt_alarm_reset(const RackRequest *req, RackReply *rep)
{
    int slot = req->h.slot;
    SetReply(req, rep, IsRvt(slot) ? SetStatus(AlarmReset_RVT(slot)) : E_RACK_NO_CARD, 0);
}

void pr_rvt_clr_status_latch(const RackRequest *req, RackReply *rep)
{
    int slot = req->h.slot;
    SetReply(req, rep, IsRvt(slot) ? SetStatus(ClrStatusLatch_RVT(slot)) : E_RACK_NO_CARD, 0);
}

// The bypass value is the request's one u16; a request without it is not
// sent to the card.
void pr_rvt_sensor_bypass(const RackRequest *req, RackReply *rep)
{
    int slot = req->h.slot;
    int32_t status = E_RACK_NO_CARD;
    uint16_t value;
    if (IsRvt(slot)) {
        status = E_RACK_RVT_REFUSED;
        if (req->h.length >= sizeof value) {
            memcpy(&value, req->data, sizeof value);
            status = SetStatus(SetSensorBypass_RVT(slot, value));
        }
    }
    SetReply(req, rep, status, 0);
}

// Only a whole image goes to the card and into the slot file.
void pr_rvt_write_cfg(const RackRequest *req, RackReply *rep)
{
    int slot = req->h.slot;
    if (!IsRvt(slot))
        return SetReply(req, rep, E_RACK_NO_CARD, 0);
    if (req->h.length != RVT_CFG_BYTES) {
        TraceError("RACKMGR: slot %d RVT config of %u bytes refused, %d expected\n", slot,
                   req->h.length, RVT_CFG_BYTES);
        return SetReply(req, rep, E_RACK_RVT_REFUSED, 0);
    }
    memcpy(Image, req->data, RVT_CFG_BYTES);
    if (!DownloadConfig_RVT(slot, Image))
        return SetReply(req, rep, E_RACK_RVT_REFUSED, 0);
    ConfigAccepted(slot, Image, "RACKMGR: saved new RVT config slot %d\n");
    SetReply(req, rep, E_RACK_RVT_DONE, 0);
}

// The six value/changed pairs go into the slot file's image, which is
// downloaded whole and, once the card took it, saved again.
void pr_new_tacho_params(const RackRequest *req, RackReply *rep)
{
    int slot = req->h.slot;
    if (!IsRvt(slot))
        return SetReply(req, rep, E_RACK_NO_CARD, 0);
    NewTachoParams params;
    memset(&params, 0, sizeof params);
    if (req->h.length < sizeof params.entry) {
        TraceError("RACKMGR: slot %d tacho params of %u bytes refused\n", slot, req->h.length);
        return SetReply(req, rep, E_RACK_RVT_REFUSED, 0);
    }
    memcpy(params.entry, req->data, sizeof params.entry);
    const TachoParamEntry *e = params.entry;
    TraceDebug("RACKMGR got <New Tacho Params> for slot %d, %d %d %d %d %d %d \n", slot, e[0].value,
               e[1].value, e[2].value, e[3].value, e[4].value, e[5].value);
    uint32_t type = 0, length = 0;
    if (!ReadSlotConfigFile(slot, &type, &length, ConfigFileBuffer) || type != E_CARD_TYPE_RVT)
        return SetReply(req, rep, E_RACK_RVT_REFUSED, 0);
    memcpy(Image, ConfigFileBuffer, RVT_CFG_BYTES);
    if (!WriteTachoParams_RVT(slot, params.entry, Image))
        return SetReply(req, rep, E_RACK_RVT_REFUSED, 0);
    ConfigAccepted(slot, Image, "RACKMGR: slot %2d updated config with new tacho par\n");
    SetReply(req, rep, E_RACK_RVT_DONE, 0);
}

// The card's head and as many bytes as its length says; -4 and failures
// answer the request's head with length 0.
void pr_rvt_read_debug(const RackRequest *req, RackReply *rep)
{
    int slot = req->h.slot;
    RvtDebugHead head = RequestHead(req);
    RvtDebugHead none = {head.addressMsb, head.addressLsb, 0};
    if (!IsRvt(slot))
        return ReplyHead(req, rep, E_RACK_NO_CARD, none);
    if (req->h.length < sizeof head)
        return ReplyHead(req, rep, RVT_READ_DEBUG_FAILED, none);
    TraceDebug("RACKMGR got <RVT read debug> for slot %d, MSB %04x, LSB %04x, len %04x\n", slot,
               head.addressMsb, head.addressLsb, head.len);
    if (!DebugRead_RVT(slot, &head, &DebugBlock))
        return ReplyHead(req, rep, RVT_READ_DEBUG_FAILED, none);
    uint32_t bytes = sizeof DebugBlock.head + DebugBlock.head.len;
    memcpy(rep->data, &DebugBlock, bytes);
    SetReply(req, rep, RVT_READ_DEBUG_STATUS, bytes);
}

// The driver holds the head's length to the bytes received.
void pr_rvt_write_debug(const RackRequest *req, RackReply *rep)
{
    int slot = req->h.slot;
    RvtDebugHead head = RequestHead(req);
    if (!IsRvt(slot))
        return ReplyHead(req, rep, E_RACK_NO_CARD, head);
    TraceDebug("RACKMGR got <RVT write debug> for slot %d, MSB %04x, LSB %04x, len %04x\n", slot,
               head.addressMsb, head.addressLsb, head.len);
    int done = DebugWrite_RVT(slot, req->data, req->h.length);
    ReplyHead(req, rep, done ? RVT_WRITE_DEBUG_STATUS : RVT_WRITE_DEBUG_FAILED, head);
}
