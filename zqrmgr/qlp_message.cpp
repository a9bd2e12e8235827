// The QLP V2 message layer (see qlp_message.h).
#include "zqrmgr/qlp_message.h"

#include "common/trace.h"
#include "platform/clock.h"
#include "zqrmgr/card_link.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>

namespace
{
// One request counter for the whole process; several threads send.
std::atomic<uint32_t> nextSequenceID{1};

// Bytes of an array as its count announces them, in 64 bits: a count
// from a card times its width does not fit 32 bits.
uint64_t arrayBytes(const QlpV2Header &h, int which)
{
    return static_cast<uint64_t>(h.count[which]) * QlpArrayWidth[which];
}

uint64_t messageBytes(const QlpV2Header &h)
{
    uint64_t total = 0;
    for (int i = 0; i < QLP_ARRAY_COUNT; i++)
        total += arrayBytes(h, i);
    return total;
}

// A reply too large to be one the system asked for: the card is cut off,
// since the rest of its stream can no longer be told apart from a reply.
bool refuseOversized(const QlpV2Header &h, int socket)
{
    uint64_t bytes = messageBytes(h);
    if (bytes <= QLP_MAX_REPLY_BYTES)
        return false;
    TraceError("readMessage refused a reply of %llu bytes, the card is disconnected\n",
               static_cast<unsigned long long>(bytes));
    shutdown(socket, SHUT_RDWR);
    return true;
}
} // namespace

void InitRequest(QlpMessage *message, uint16_t command)
{
    memset(message, 0, sizeof *message);
    message->header.magic = QLP_MAGIC;
    message->header.version = QLP_VERSION;
    message->header.CommandID = command;
    message->header.sequenceID = nextSequenceID.fetch_add(1);
}

void SetRequestArray(QlpMessage *message, QlpArray which, const void *elements, uint32_t count)
{
    message->array[which] = const_cast<void *>(elements);
    message->header.count[which] = elements ? count : 0;
}

int SendMessage(const QlpMessage *message, int socket)
{
    struct iovec pieces[1 + QLP_ARRAY_COUNT];
    int n = 0;
    pieces[n++] = {const_cast<QlpV2Header *>(&message->header), sizeof message->header};
    for (int i = 0; i < QLP_ARRAY_COUNT; i++) {
        uint64_t bytes = arrayBytes(message->header, i);
        if (bytes != 0 && message->array[i])
            pieces[n++] = {message->array[i], static_cast<size_t>(bytes)};
    }
    return SendVOnSocket(socket, pieces, n);
}

void FreeMessage(QlpMessage *message)
{
    for (int i = 0; i < QLP_ARRAY_COUNT; i++) {
        free(message->array[i]);
        message->array[i] = nullptr;
    }
}

// The end of the wait for the next header: the socket's time-out from
// now, but never past the limit of the whole reply.
static uint64_t headerDeadline(uint64_t replyDeadline)
{
    uint64_t d = GetMonotonicMillis() + QLP_HEADER_TIME_LIMIT_MS;
    return d < replyDeadline ? d : replyDeadline;
}

// The header of the reply, after any run of "processing" headers, each
// waited for within its own time limit; the run itself is bounded by a
// count and by the limit of the whole reply. *deadline: the end of the
// wait of the reply's header, which its arrays share.
static int readReplyHeader(QlpMessage *message, int socket, uint64_t *deadline)
{
    uint64_t replyDeadline = GetMonotonicMillis() + QLP_PROCESSING_TIME_LIMIT_MS;
    *deadline = headerDeadline(replyDeadline);
    memset(&message->header, 0, sizeof message->header);
    if (!ReadOnSocketUntil(socket, sizeof message->header, &message->header, *deadline)) {
        TraceError("readMessage failed to read the header\n");
        return 0;
    }
    for (unsigned processing = 1; message->header.status == E_QLP_STATUS_PROCESSING; processing++) {
        TraceDebug("zqrControllerV2 readProcessingMessage\n");
        if (processing > QLP_MAX_PROCESSING_HEADERS) {
            TraceError("readMessage gave up after %u processing headers\n", processing - 1);
            return 0;
        }
        memset(&message->header, 0, sizeof message->header);
        *deadline = headerDeadline(replyDeadline);
        if (!ReadOnSocketUntil(socket, sizeof message->header, &message->header, *deadline)) {
            TraceError("readMessage failed to re-read the header while waiting for the processing "
                       "to finish.\n");
            return 0;
        }
        delay(QLP_PROCESSING_PAUSE_MS);
    }
    return 1;
}

int readMessage(QlpMessage *message, int socket)
{
    memset(message->array, 0, sizeof message->array);
    uint64_t deadline;
    if (!readReplyHeader(message, socket, &deadline))
        return 0;
    if (refuseOversized(message->header, socket))
        return 0;
    for (int i = 0; i < QLP_ARRAY_COUNT; i++) {
        uint32_t count = message->header.count[i];
        if (count == 0)
            continue;
        message->array[i] = calloc(count, QlpArrayWidth[i]);
        if (!message->array[i] ||
            !ReadOnSocketUntil(socket, static_cast<size_t>(arrayBytes(message->header, i)),
                               message->array[i], deadline)) {
            TraceError("readMessage failed to read the message content.\n");
            FreeMessage(message);
            return 0;
        }
    }
    return 1;
}

int MessagesMatch(const QlpMessage *request, const QlpMessage *reply)
{
    if (request->header.CommandID == reply->header.CommandID &&
        request->header.sequenceID == reply->header.sequenceID)
        return 1;
    ConfigLog("qlpV2 request/response mismatch error: CommandID=%d/%d sequenceID=%d/%d\n",
              request->header.CommandID, reply->header.CommandID, request->header.sequenceID,
              reply->header.sequenceID);
    return 0;
}

int SendAndReceive(int socket, QlpMessage *request, QlpMessage *reply)
{
    ConfigLog("Trying to send message: CommandId = %.4x\n", request->header.CommandID);
    if (!SendMessage(request, socket) || !readMessage(reply, socket))
        return 0;
    ConfigLog("Message received!\n");
    return MessagesMatch(request, reply);
}
