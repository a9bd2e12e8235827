// The LDK requests: the gateway that relays a client's message to the card
// and returns its answer, the new-configuration request that also keeps the
// slot file, and the answers that rackmgr builds from what the supervision
// keeps of the card.
//
// Each reply carries an LDK message's header and payload, its `length`
// the payload length + 4; a refused or failed request carries an empty
// header (4 zero bytes), never the bytes of an earlier answer.
#include "common/trace.h"
#include "rackhw/ldk.h"
#include "rackmgr/rackmgr.h"
#include "rackmgr/slot_config.h"
#include "rackmgr/slot_table.h"

#include <cstring>

namespace
{

// The client's message as the card is to get it, and the card's answer:
// two buffers, so that a new configuration can be saved after the transfer.
LdkMessage Request;
LdkMessage Answer;

bool IsLdk(int slot)
{
    return SlotCardType(slot) == E_CARD_TYPE_LDK;
}

void ReplyEmpty(const RackRequest *req, RackReply *rep, int32_t status)
{
    memset(rep->data, 0, LDK_HEADER_SIZE);
    SetReply(req, rep, status, LDK_HEADER_SIZE);
}

// Header and payload; an empty answer (length -4: not even a header)
// gives no bytes at all.
void ReplyMessage(const RackRequest *req, RackReply *rep, const LdkMessage &msg)
{
    uint32_t bytes = msg.length + LDK_HEADER_SIZE;
    memcpy(rep->data, &msg, bytes);
    SetReply(req, rep, E_RACK_OK, bytes);
}

// Exactly the request's data bytes become the message, its length field set
// from the request's length. A request that does not hold a header, or
// holds more than the message buffer, is not relayed: the transfer must not
// read beyond what was received.
bool TakeRequest(const RackRequest *req)
{
    uint32_t bytes = req->h.length;
    if (bytes < LDK_HEADER_SIZE || bytes > LDK_MESSAGE_SIZE) {
        TraceError("RACKMGR: slot %d LDK message of %u bytes refused\n", req->h.slot, bytes);
        return false;
    }
    memset(&Request, 0, sizeof Request);
    memcpy(&Request, req->data, bytes);
    Request.length = bytes - LDK_HEADER_SIZE;
    return true;
}

// Transfers the client's message and replies with the answer. Returns
// false, with the result E_DRV_NOT_SENT, when the request was refused
// before any transfer; else true with the driver result.
bool Relay(const RackRequest *req, RackReply *rep, int *result)
{
    Answer.length = 0;
    if (!TakeRequest(req)) {
        ReplyEmpty(req, rep, E_RACK_FAILED);
        *result = static_cast<int8_t>(E_DRV_NOT_SENT);
        return false;
    }
    uint8_t r = Transfer_LDK(req->h.slot, &Request, &Answer);
    if (r == E_DRV_OK)
        ReplyMessage(req, rep, Answer);
    else
        ReplyEmpty(req, rep, E_RACK_FAILED);
    *result = static_cast<int8_t>(r);
    return true;
}

void TraceAnswer(int result)
{
    uint16_t first;
    memcpy(&first, Answer.payload, sizeof first);
    TraceDebug("RACKMGR got from LDK : status %d length %d val %d \n", result,
               static_cast<int>(Answer.length), first);
}

// The slot checks of every LDK request but the gateway's unchecked form:
// -2 for a slot above 14, then -4 without an LDK card. True when answered.
bool RefusedSlot(const RackRequest *req, RackReply *rep, bool needLdk)
{
    if (req->h.slot >= RACK_SLOT_COUNT) {
        ReplyEmpty(req, rep, E_RACK_BAD_SLOT);
        return true;
    }
    if (needLdk && !IsLdk(req->h.slot)) {
        ReplyEmpty(req, rep, E_RACK_NO_CARD);
        return true;
    }
    return false;
}

// An answer rackmgr builds itself starts from a header whose reserved bits
// are 0.
LdkMessage *NewAnswer(void)
{
    memset(&Answer.header, 0, sizeof Answer.header);
    return &Answer;
}

} // namespace

void pr_ldk_gateway(const RackRequest *req, RackReply *rep, int gateway)
{
    TraceBeat(RACKMGR_BEAT_CHAR);
    TraceDebug("RACKMGR got <LDK gateway request> msg=%02X for slot %d \n", req->data[0],
               req->h.slot);
    if (RefusedSlot(req, rep, !gateway))
        return;
    int result;
    Relay(req, rep, &result);
    TraceAnswer(result);
}

// A write-config message the card took is the slot's new configuration.
void pr_ldk_new_cfg(const RackRequest *req, RackReply *rep)
{
    int slot = req->h.slot;
    TraceDebug("RACKMGR got <LDK new-cfg request> for slot %d \n", slot);
    if (RefusedSlot(req, rep, true))
        return;
    int result;
    if (Relay(req, rep, &result))
        SlotTable[slot].card_data.ldk.changed_by_self = 1;
    if (result == E_DRV_OK) {
        if (IsWriteConfigMsg_LDK(&Request.header)) {
            if (WriteSlotConfigFile(slot, E_CARD_TYPE_LDK, Request.length + LDK_HEADER_SIZE,
                                    &Request))
                TraceDebug("RACKMGR: slot %2d saved new hotswap config for LDK \n", slot);
            else
                TraceError("RACKMGR: slot %2d cannot save the LDK config file\n", slot);
        }
        PanelForgetSlot(static_cast<uint32_t>(slot));
    }
    TraceAnswer(result);
}

void pr_ldk_output_cfg(const RackRequest *req, RackReply *rep)
{
    int slot = req->h.slot;
    TraceDebug("RACKMGR got <LDK output-cfg request> for slot %d \n", slot);
    if (RefusedSlot(req, rep, true))
        return;
    const LdkCardData &d = SlotTable[slot].card_data.ldk;
    int built;
    if (!d.output_cfg_ok) {
        built = BuildNoOutputCfgAnswer_LDK(NewAnswer());
    } else {
        uint32_t cfg[LDK_OUTPUT_CFG_LONGS];
        memcpy(cfg, &d.output_cfg, sizeof cfg);
        built = BuildOutputCfgAnswer_LDK(cfg, NewAnswer());
    }
    if (built)
        ReplyMessage(req, rep, Answer);
    else
        ReplyEmpty(req, rep, E_RACK_FAILED);
}

void pr_ldk_output_value(const RackRequest *req, RackReply *rep)
{
    int slot = req->h.slot;
    TraceDebug("RACKMGR got <LDK output-value request> for slot %d \n", slot);
    if (RefusedSlot(req, rep, true))
        return;
    const LdkCardData &d = SlotTable[slot].card_data.ldk;
    if (!d.record_ok) {
        BuildNoOutputValueAnswer_LDK(NewAnswer());
    } else {
        uint32_t values[LDK_OUTPUT_VALUE_LONGS];
        memcpy(values, d.data_record, sizeof values);
        BuildOutputValueAnswer_LDK(values, NewAnswer());
    }
    ReplyMessage(req, rep, Answer);
}
