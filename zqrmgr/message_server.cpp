// The message loop of zqrmgr (see message_server.h).
#include "zqrmgr/message_server.h"

#include "common/trace.h"
#include "platform/msg.h"
#include "zqrmgr/zqrmgr.h"

#include <cerrno>
#include <cstring>

namespace
{

struct Handler {
    uint32_t code;
    void (*handle)(const RackRequestHeader *, ZqrReply *);
};

// A code missing from this table is answered by pr_unexpected_msg, so a new request needs only a
// row here and a handler that finishes with setReply.
const Handler handlers[] = {
    {E_RACK_REQ_RACK_OUTPUT, pr_zqr_rack_output},
};

void setReply(const RackRequestHeader *request, ZqrReply *reply, int32_t status, uint32_t length)
{
    reply->h.status = status;
    reply->h.slot = request->slot;
    reply->h.reserved = 0;
    reply->h.length = length;
}

// The receive buffer: a request or a pulse. The bytes past what arrived
// are zeroed, so that a short message reads as zeros.
union ReceiveBuffer {
    RackRequestHeader request;
    struct _pulse pulse;
    uint8_t bytes[ZQR_RECEIVE_BUFFER_SIZE];
};

// One request is handled at a time, so a single buffer pair serves the loop; a second thread
// running ServeMessages would overwrite both.
ReceiveBuffer client_msg;
ZqrReply replyBuffer;

// A request longer than the receive buffer arrived cut: it is refused
// whole, as an unknown request, rather than answered from part of it.
void refuseCutRequest(const RackRequestHeader *request, ZqrReply *reply, int sent)
{
    TraceError("zqrmgr request %#x of %d bytes refused, at most %d taken\n",
               static_cast<unsigned>(request->code), sent, static_cast<int>(sizeof client_msg));
    setReply(request, reply, E_RACK_UNKNOWN_REQUEST, 0);
}

void onPulse()
{
    // Both sides are narrowed to a byte, so the comparison holds whether the code is stored signed
    // or unsigned.
    if (static_cast<uint8_t>(client_msg.pulse.code) == static_cast<uint8_t>(_PULSE_CODE_DISCONNECT))
        ConnectDetach(client_msg.pulse.scoid);
}

void onMessage(int rcvid, const struct _msg_info &info)
{
    size_t received = info.msglen > 0 ? static_cast<size_t>(info.msglen) : 0;
    if (received < sizeof client_msg)
        memset(client_msg.bytes + received, 0, sizeof client_msg - received);
    uint16_t type;
    memcpy(&type, client_msg.request.hdr, sizeof type);
    if (type == _IO_CONNECT) {
        TraceDebug(" client_msg.hdr.type == _IO_CONNECT\t");
        MsgReply(rcvid, 0, nullptr, 0);
        return;
    }
    if (type > _IO_BASE && type <= _IO_MAX) {
        TraceDebug("(client_msg.hdr.type > _IO_BASE) && (client_msg.hdr.type <= _IO_MAX)\t");
        MsgError(rcvid, ENOSYS);
        return;
    }
    if (info.srcmsglen > info.msglen)
        refuseCutRequest(&client_msg.request, &replyBuffer, info.srcmsglen);
    else
        AnswerRackRequest(&client_msg.request, &replyBuffer);
    MsgReply(rcvid, 0, &replyBuffer, RACK_REPLY_HEADER_SIZE + replyBuffer.h.length);
}

} // namespace

void pr_unexpected_msg(const RackRequestHeader *request, ZqrReply *reply)
{
    TraceDebug("zqrmgr pr_unexpected_msg\n");
    setReply(request, reply, E_RACK_UNKNOWN_REQUEST, 0);
}

// Record i as the client sees it: the card type only while the card's
// controller is configured; a record no data thread has written yet is
// its 9-byte head alone.
void pr_zqr_rack_output(const RackRequestHeader *request, ZqrReply *reply)
{
    uint32_t p = 0;
    for (int i = 0; i < ZQR_CARD_COUNT; i++) {
        const ZqrSlotRecord &record = zqrSlotRecords[i];
        // A card that is not configured loses only its type here; its length and values still go
        // out.
        uint32_t cardType = GetState(i) == E_ZQR_STATE_CONFIGURED ? record.cardType : 0;
        // An oversized length becomes 0 because it bounds the copy below. Records are packed
        // without padding: if the first holds 100 value bytes it takes 109, and the second starts
        // at offset 109.
        uint32_t length = record.length <= ZQR_SLOT_RECORD_DATA_SIZE ? record.length : 0;
        memcpy(reply->data + p, &cardType, 4);
        memcpy(reply->data + p + 4, &length, 4);
        reply->data[p + 8] = record.slotID;
        memcpy(reply->data + p + ZQR_SLOT_RECORD_HEAD_SIZE, record.values, length);
        p += ZQR_SLOT_RECORD_HEAD_SIZE + length;
    }
    setReply(request, reply, E_RACK_OK, p);
}

void AnswerRackRequest(const RackRequestHeader *request, ZqrReply *reply)
{
    void (*handle)(const RackRequestHeader *, ZqrReply *) = pr_unexpected_msg;
    for (const Handler &h : handlers)
        if (h.code == request->code)
            handle = h.handle;
    // Both handlers run under this lock, so the records cannot change while they are being copied;
    // sending happens later from replyBuffer, and a slow client never holds up a writer.
    pthread_rwlock_rdlock(&dataReadWriteMutex);
    handle(request, reply);
    pthread_rwlock_unlock(&dataReadWriteMutex);
}

int ServeMessages(int chid)
{
    for (;;) {
        struct _msg_info info;
        int rcvid = MsgReceive(chid, &client_msg, sizeof client_msg, &info);
        if (rcvid < 0)
            return errno;
        if (rcvid == 0)
            onPulse();
        else
            onMessage(rcvid, info);
    }
}
