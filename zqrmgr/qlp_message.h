// The QLP V2 message layer: building, sending and receiving messages on
// the connected, blocking socket of a card, the wait while the card is
// processing, and request/response matching. Operations return 1 for
// success and 0 for failure; one connection must not be used by two
// threads at once.
#pragma once

#include "common/qlp_protocol.h"

#include <cstddef>
#include <cstdint>

enum {
    QLP_SOCKET_TIMEOUT_S = 6, // every send and receive on a card's connection
    // "Processing" headers accepted before one reply: a card that sends
    // more is given up, so that it cannot hold the caller for ever.
    QLP_MAX_PROCESSING_HEADERS = 100,
};

enum : uint64_t {
    // Largest reply accepted (its four arrays together): a card that
    // announces more is disconnected before anything is allocated.
    QLP_MAX_REPLY_BYTES = 4u << 20,
    // Longest wait for each header, the first one, every "processing"
    // header and the real reply's; the real reply's arrays arrive within
    // the wait of their header. The socket's time-out, for the whole
    // header, so that a card that trickles bytes cannot stretch it.
    QLP_HEADER_TIME_LIMIT_MS = QLP_SOCKET_TIMEOUT_S * 1000,
    // Longest wait for one whole reply however the card keeps saying that
    // it is still working.
    QLP_PROCESSING_TIME_LIMIT_MS = 60000,
    QLP_PROCESSING_PAUSE_MS = 10,
};

// A message in memory: the header and one pointer per array (8-, 4-, 2-,
// 1-byte), null for an empty array. A request's arrays belong to the
// caller; a received reply's arrays are allocated by readMessage and freed
// by FreeMessage (an operation that hands one to its caller clears its
// pointer and count first).
struct QlpMessage {
    QlpV2Header header;
    void *array[QLP_ARRAY_COUNT];
};

// Zeroes the message and fills the header of a request: magic, version,
// command and the next sequence number of the process.
void InitRequest(QlpMessage *message, uint16_t command);
// Sets one array of a request (the caller keeps owning it).
void SetRequestArray(QlpMessage *message, QlpArray which, const void *elements, uint32_t count);

int SendMessage(const QlpMessage *message, int socket);
int readMessage(QlpMessage *message, int socket);
void FreeMessage(QlpMessage *message);
// Sends the request, reads the reply and checks that they match.
int SendAndReceive(int socket, QlpMessage *request, QlpMessage *reply);
int MessagesMatch(const QlpMessage *request, const QlpMessage *reply);

// The elements of a received array (null when empty) and their count.
inline const uint32_t *QlpElements32(const QlpMessage &m)
{
    return static_cast<const uint32_t *>(m.array[QLP_ARRAY_32]);
}
inline const char *QlpBytes(const QlpMessage &m)
{
    return static_cast<const char *>(m.array[QLP_ARRAY_8]);
}
inline uint32_t QlpCount(const QlpMessage &m, QlpArray which)
{
    return m.header.count[which];
}
