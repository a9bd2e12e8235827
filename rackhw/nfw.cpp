// The NFW packet exchange: a packet goes into the card's message area and
// the card is asked by the request word to answer it (request 1) or to
// pass it on to every NFW card (request 2).
#include "rackhw/nfw.h"

#include "common/trace.h"
#include "rackhw/dpram.h"
#include "rackhw/dpram_types.h"
#include "rackhw/mailbox.h"
#include "rackhw/vme.h"

#include <cstring>

namespace
{

enum { NFW_MESSAGE_WORDS = NFW_ANSWER_MAX / 2 };

void ClearAnswer(int slot)
{
    uint16_t zero = 0;
    Write_VME(slot, DPRAM_ANSWER, 1, &zero);
}

// The attempt counter and the busy test: while the card reads busy the
// counter goes up, without sleeping; false once it reached MBX_ATTEMPTS.
// The counter is the caller's, so a retry answer counts against it too.
bool WaitNotBusy(int slot, int *attempt)
{
    while (IsBusy_NFW(slot)) {
        if (*attempt >= MBX_ATTEMPTS)
            return false;
        (*attempt)++;
    }
    return true;
}

// Length word and packet words into the message area. The packet travels
// as (length - 1) / 2 + 1 words, byte 2i the low byte of word i.
bool WriteMessage(int slot, const NfwMessage *msg)
{
    TraceHexDump("NFWDRV: ->NFW", (int)msg->length, msg->packet);
    uint16_t words[NFW_MESSAGE_WORDS] = {};
    memcpy(words, msg->packet, msg->length);
    uint16_t length = (uint16_t)msg->length;
    if (!Write_VME(slot, DPRAM_MSG_LENGTH, 1, &length) ||
        !Write_VME(slot, DPRAM_MSG_DATA, DPR_MessageWords((int32_t)msg->length), words)) {
        TraceError("NFWDRV: cannot write to VME message \n");
        return false;
    }
    return true;
}

// A packet that would not fit the card's message buffer is never copied.
bool FitsMessage(const NfwMessage *msg)
{
    if (msg->length <= NFW_ANSWER_MAX)
        return true;
    TraceError("NFWDRV: NFW request too large for buffer %d\n", (int)msg->length);
    return false;
}

// Takes the answer packet the card left in the message area. -1 for an
// answer above NFW_ANSWER_MAX (length 0) or a failed read (length as read).
int ReadAnswer(int slot, NfwMessage *answer)
{
    uint16_t length = 0;
    bool ok = Read_VME16(slot, DPRAM_MSG_LENGTH, 1, &length) != 0;
    answer->length = length;
    if (length > NFW_ANSWER_MAX) {
        TraceError("NFWDRV: NFW answer too large for buffer %d\n", (int)length);
        answer->length = 0;
        TraceHexDump("NFWDRV: NFW->", 0, answer->packet);
        return E_NFW_RES_FAILED;
    }
    uint16_t words[NFW_MESSAGE_WORDS];
    if (!Read_VME16(slot, DPRAM_MSG_DATA, DPR_MessageWords((int32_t)length), words))
        ok = false;
    else
        memcpy(answer->packet, words, length);
    TraceHexDump("NFWDRV: NFW->", (int)answer->length, answer->packet);
    return ok ? E_NFW_RES_OK : E_NFW_RES_FAILED;
}

// Sends the request until the card answers, asks for a retry too often, or
// fails; returns the card's answer value, or -1.
int RequestAnswer(int slot, const NfwMessage *request)
{
    int attempt = 1;
    for (;;) {
        if (!WaitNotBusy(slot, &attempt) || !WriteMessage(slot, request))
            return -1;
        ClearAnswer(slot);
        int answer = Request_NFW(slot, E_NFW_REQ_REQUEST);
        if (answer == E_NFW_ANS_ANSWER || answer == E_NFW_ANS_ANSWER_BROADCAST ||
            answer == E_NFW_ANS_DONE)
            return answer;
        TraceError("NFWDRV: request failed, CPU MBX %d \n", answer);
        TraceHexDumpAll("NFWDRV: failed request dump", (int)request->length, request->packet);
        if (answer != E_NFW_ANS_RETRY || attempt >= MBX_ATTEMPTS)
            return -1;
        attempt++;
    }
}

// The broadcast: the same attempts; only the acknowledge answer succeeds.
int BroadcastOnce(int slot, const NfwMessage *msg)
{
    if (!FitsMessage(msg))
        return E_NFW_RES_FAILED;
    int attempt = 1;
    for (;;) {
        if (!WaitNotBusy(slot, &attempt) || !WriteMessage(slot, msg))
            return E_NFW_RES_FAILED;
        ClearAnswer(slot);
        int answer = Request_NFW(slot, E_NFW_REQ_BROADCAST);
        if (answer == E_NFW_ANS_BROADCAST_ACK) {
            ClearAnswer(slot);
            return E_NFW_RES_OK;
        }
        TraceError("NFWDRV: BROADCAST request failed, CPU MBX %d \n", answer);
        TraceHexDumpAll("NFWDRV: failed request dump", (int)msg->length, msg->packet);
        if (answer != E_NFW_ANS_RETRY || attempt >= MBX_ATTEMPTS)
            return E_NFW_RES_FAILED;
        attempt++;
    }
}

} // namespace

uint8_t NfwCheckByte(const uint8_t *bytes, uint32_t count)
{
    uint8_t check = 0;
    for (uint32_t i = 0; i < count; i++)
        check ^= bytes[i];
    return check;
}

int Broadcast_NFW(int slot, const NfwMessage *msg)
{
    int result = BroadcastOnce(slot, msg);
    TracePrint("NFWDRV: NFW -> broadcast acknowledge \n");
    return result;
}

int SendRequest_NFW(int slot, const NfwMessage *request, NfwMessage *answer)
{
    int card = FitsMessage(request) ? RequestAnswer(slot, request) : -1;
    if (card < 0) {
        answer->length = 0;
        return E_NFW_RES_FAILED;
    }
    ClearAnswer(slot);
    if (card == E_NFW_ANS_DONE) {
        answer->length = 0;
        return E_NFW_RES_OK;
    }
    int result = ReadAnswer(slot, answer);
    if (result != E_NFW_RES_OK)
        return result;
    return card == E_NFW_ANS_ANSWER_BROADCAST ? E_NFW_RES_BROADCAST : E_NFW_RES_OK;
}

// The packet is framed in the caller's buffer and sent from a private
// message, so the buffer keeps the packet if the exchange fails. An answer
// shorter than a packet's frame carries no payload.
int SendPacket_NFW(int slot, int broadcast, NfwPacketBuffer *buffer)
{
    if (buffer->payload_length > NFW_PAYLOAD_MAX) {
        TraceError("NFWDRV: NFW request too large for buffer %d\n",
                   (int)(buffer->payload_length + NFW_PACKET_OVERHEAD));
        return E_NFW_RES_FAILED;
    }
    uint32_t framed = buffer->payload_length + NFW_PACKET_HEAD;
    buffer->packet[0] = NFW_START_REQUEST;
    buffer->packet[1] = broadcast ? (uint8_t)NFW_ADDR_BROADCAST : (uint8_t)(slot + NFW_ADDR_OFFSET);
    buffer->packet[framed] = NfwCheckByte(buffer->packet, framed);
    NfwMessage message;
    message.length = framed + 1;
    memcpy(message.packet, buffer->packet, message.length);
    int result =
        broadcast ? Broadcast_NFW(slot, &message) : SendRequest_NFW(slot, &message, &message);
    if (result != E_NFW_RES_OK)
        return result;
    memcpy(buffer->packet, message.packet, message.length);
    buffer->payload_length =
        message.length > NFW_PACKET_OVERHEAD ? message.length - NFW_PACKET_OVERHEAD : 0;
    return E_NFW_RES_OK;
}
