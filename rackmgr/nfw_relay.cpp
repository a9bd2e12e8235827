// The relay of clients' NFW packets (requests 0x101 and 0x102). On the
// way rackmgr keeps its own picture of the cards current: configuration
// packets go into the slot's configuration image and file, the
// reference-time packet sets the rack's reference time, a clear request
// empties the slot file, and three kinds of packet are answered from the
// slot table's cache without disturbing the card.
#include "common/trace.h"
#include "rackhw/nfw.h"
#include "rackmgr/rackmgr.h"
#include "rackmgr/slot_config.h"
#include "rackmgr/supervision_nfw.h"

#include <cstring>
#include <ctime>

namespace
{

const int ANSWER_AT = 4; // the answer packet in the reply data, behind its length

NfwMessage RelayRequest, RelayAnswer;

uint32_t GetU32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The request's NfwMessage, taken only when its length field agrees with
// the data received: the field and exactly that many packet bytes, a packet
// being at least its frame of start, address, command and check byte.
// `limit` bounds the packet (the relay's own buffer); a longer one with an
// agreeing length is not taken and reported through `tooLong`.
bool TakeMessage(const RackRequest *req, NfwMessage *msg, bool *tooLong)
{
    *tooLong = false;
    uint32_t received = req->h.length;
    if (received < sizeof msg->length)
        return false;
    uint32_t length = GetU32(req->data);
    if (length < NFW_PACKET_OVERHEAD || length != received - sizeof msg->length)
        return false;
    if (length > NFW_ANSWER_MAX) {
        *tooLong = true;
        return false;
    }
    msg->length = length;
    memcpy(msg->packet, req->data + sizeof msg->length, length);
    return true;
}

uint32_t PayloadLength(const NfwMessage &msg)
{
    return msg.length - NFW_PACKET_OVERHEAD;
}

const uint8_t *Payload(const NfwMessage &msg)
{
    return msg.packet + NFW_PACKET_HEAD;
}

void TraceRefused(const RackRequest *req, const char *what)
{
    TraceError("%s refused: message length %d for %d data bytes\n", what, (int)GetU32(req->data),
               (int)req->h.length);
}

// The reference time from the packet's first four payload bytes, when it
// carries them.
void TakeRefTime(const NfwMessage &msg)
{
    if (PayloadLength(msg) >= 4)
        SetRefTime((time_t)GetU32(Payload(msg)));
}

bool IsConfigPacket(uint8_t command)
{
    switch (command) {
    case E_NFW_PKT_BAND_CFG1:
    case E_NFW_PKT_BAND_CFG2:
    case E_NFW_PKT_CHANNEL_CFG2:
    case E_NFW_PKT_CHANNEL_CFG1:
    case E_NFW_PKT_INDEXED_CFG:
    case E_NFW_PKT_GLOBAL_CFG:
        return true;
    default:
        return false;
    }
}

// Queues a broadcast; one that already waits is sent first.
void QueueBroadcast(const NfwMessage &msg)
{
    if (BroadcastPending) {
        SendPendingBroadcast();
        BroadcastPending = 0;
    }
    if (msg.length <= NFW_ANSWER_MAX) {
        PendingBroadcast.length = msg.length;
        memcpy(PendingBroadcast.packet, msg.packet, msg.length);
        BroadcastPending = 1;
    }
}

// The reply of 0x102: status and the answer message (length and packet
// already in the reply data).
void Answer(const RackRequest *req, RackReply *rep, int32_t status, int traced)
{
    uint32_t length = GetU32(rep->data);
    uint8_t command = length > 2 ? rep->data[ANSWER_AT + 2] : 0;
    TraceDebug("=> ans %.2X status %.2d length %.4d\n", command, traced, (int)length);
    SetReply(req, rep, status, length + ANSWER_AT);
}

void SetAnswerLength(RackReply *rep, uint32_t length)
{
    memcpy(rep->data, &length, sizeof length);
}

// The card's answer, or an empty one when the exchange failed (the driver
// keeps the length it read when the packet read behind it fails).
void Forward(const RackRequest *req, RackReply *rep, int slot)
{
    int result = SendRequest_NFW(slot, &RelayRequest, &RelayAnswer);
    if (result == E_NFW_RES_FAILED)
        RelayAnswer.length = 0;
    SetAnswerLength(rep, RelayAnswer.length);
    memcpy(rep->data + ANSWER_AT, RelayAnswer.packet, RelayAnswer.length);
    if (result == E_NFW_RES_BROADCAST)
        QueueBroadcast(RelayAnswer);
    Answer(req, rep, result == E_NFW_RES_FAILED ? E_RACK_FAILED : E_RACK_OK, result);
}

// Answers built from the slot table's cache; false for a packet that goes
// to the card.
bool AnswerLocally(const RackRequest *req, RackReply *rep, int slot)
{
    NfwCardData &d = SlotTable[slot].card_data.nfw;
    uint8_t *answer = rep->data + ANSWER_AT;
    uint32_t length = 0;
    int32_t status = E_RACK_OK;
    switch (RelayRequest.packet[2]) {
    case E_NFW_PKT_READ_BANDS: {
        uint32_t values[NFW_BAND_VALUES];
        values[0] = d.status_word;
        memcpy(values + 1, d.band_values, sizeof d.band_values);
        BuildBandsAnswer_NFW(slot, values, d.band_mask, answer, &length);
        status = d.bands_ok == 1 ? E_RACK_OK : E_RACK_FAILED;
        break;
    }
    case E_NFW_PKT_READ_STATUS:
        BuildStatusAnswer_NFW(slot, d.status_block, answer, &length);
        status = d.status_ok == 1 ? E_RACK_OK : E_RACK_FAILED;
        break;
    case E_NFW_PKT_1C:
        if (!d.first_1c_pending)
            return false;
        d.first_1c_pending = 0;
        BuildAnswer1C_NFW(RelayRequest.packet[1], answer, &length);
        break;
    default:
        return false;
    }
    SetAnswerLength(rep, length);
    Answer(req, rep, status, status);
    return true;
}

// What the relay does itself before a packet goes to the card.
void NoteOnTheWay(const RackRequest *req, int slot)
{
    uint8_t command = RelayRequest.packet[2];
    if (command == E_NFW_PKT_GET_REVISION && PayloadLength(RelayRequest) >= 1 &&
        (Payload(RelayRequest)[0] & NFW_REV_CLEAR_FLAG)) {
        memset(ConfigFileBuffer, 0, sizeof ConfigFileBuffer);
        WriteSlotConfigFile(slot, 0, 0, nullptr);
        TraceDebug("request to clear cfgfile (PKT FA) ");
    } else if (command == E_NFW_PKT_SET_REFTIME) {
        TakeRefTime(RelayRequest);
    } else if (IsConfigPacket(command)) {
        NfwCardData &d = SlotTable[slot].card_data.nfw;
        d.output_cfg_ok = 0;
        d.status_ok = 0;
        d.bands_ok = 0;
        UpdateConfigImage_NFW(req);
        d.cfg_state = E_NFW_CFG_DONE;
    }
}

void TraceRequest(const RackRequest *req)
{
    char when[30];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    if (strftime(when, sizeof when, "%b %d %H:%M:%S", &local) == 0)
        when[0] = '\0';
    TraceDebug("%s RACKMGR: NFW[%.2d] req msg %.2X length %.4d ", when, (int)req->h.slot,
               req->data[sizeof(uint32_t) + 2], (int)GetU32(req->data));
}

} // namespace

// The broadcast is queued for the end of the next tick (or sent when the
// next one is queued); the reply never waits for a card.
void pr_nfw_broadcast(const RackRequest *req, RackReply *rep)
{
    TraceBeat(RACKMGR_BEAT_CHAR);
    if (BroadcastPending) {
        SendPendingBroadcast();
        BroadcastPending = 0;
    }
    SetAnswerLength(rep, 0);
    SetReply(req, rep, E_RACK_OK, sizeof(uint32_t));
    TraceDebug("RACKMGR got <NFW broadcast> for slot %d \n", (int)req->h.slot);
    bool tooLong = false;
    if (!TakeMessage(req, &RelayRequest, &tooLong)) {
        if (tooLong) {
            if (req->data[sizeof(uint32_t) + 2] == E_NFW_PKT_SET_REFTIME)
                SetRefTime((time_t)GetU32(req->data + sizeof(uint32_t) + NFW_PACKET_HEAD));
            return; // a longer message is not queued; the reply says nothing of it
        }
        TraceRefused(req, "RACKMGR: NFW broadcast");
        SetReply(req, rep, E_RACK_FAILED, sizeof(uint32_t));
        return;
    }
    if (RelayRequest.packet[2] == E_NFW_PKT_SET_REFTIME)
        TakeRefTime(RelayRequest);
    PendingBroadcast = RelayRequest;
    BroadcastPending = 1;
    TraceDebug("RACKMGR broadcast will proceed ... \n");
}

void pr_nfw_request(const RackRequest *req, RackReply *rep)
{
    TraceBeat(RACKMGR_BEAT_CHAR);
    SetAnswerLength(rep, 0);
    SetReply(req, rep, E_RACK_OK, sizeof(uint32_t));
    TraceRequest(req);
    int slot = req->h.slot;
    if (slot >= RACK_SLOT_COUNT || SlotCardType(slot) != E_CARD_TYPE_NFW) {
        TraceDebug("=> No NFW in slot %d\n", slot);
        SetReply(req, rep, E_RACK_NO_CARD, sizeof(uint32_t));
        return;
    }
    bool tooLong = false;
    if (!TakeMessage(req, &RelayRequest, &tooLong)) {
        TraceRefused(req, "=>");
        SetReply(req, rep, E_RACK_FAILED, sizeof(uint32_t));
        return;
    }
    if (AnswerLocally(req, rep, slot))
        return;
    NoteOnTheWay(req, slot);
    Forward(req, rep, slot);
}
