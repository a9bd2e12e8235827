// The beta-1 protocol of the ZQR16 cards, as zqrmgr and the simulated card
// speak it: the name/value messages of the configuration channel, the NTP
// set-up exchange of the system configuration service and the message
// types of the data stream; its output references are those of the QLP
// protocol (QlpRef*). Numbers are little-endian on the wire.
#pragma once

#include "common/qlp_protocol.h"

#include <cstddef>
#include <cstdint>

// A name/value message: u32 header size, the name (no NUL), u32 body size,
// the value.
enum {
    BETA1_SIZE_WORD = 4,
    BETA1_SMALL_MESSAGE_SIZE = 512,  // the buffer of the fixed messages
    BETA1_REPLY_PART_SIZE = 512,     // room for the reply's header and body
    BETA1_SOCKET_TIMEOUT_S = 20,     // the configuration channel's send and receive
    BETA1_NTP_TIMEOUT_S = 20,        // the wait for the NTP answer
    BETA1_FIRST_DATA_TIMEOUT_S = 20, // the wait for the first bytes of a stream
    BETA1_STREAM_SILENCE_S = 1,      // a stream silent this long has ended
    BETA1_STREAM_BUFFER_SIZE = 8192,
    BETA1_STREAM_PROTOCOL_VERSION = 2, // the stream version before the card sends its own
    BETA1_LOGGER_PORT = 8537,          // default port of the logger endpoint
    BETA1_MAX_SUB_ID = 19,
};

#define BETA1_MSG_WAVEFORM_NAME "sendwaveform"
#define BETA1_MSG_SPECTRUM_NAME "sendspectrum"
#define BETA1_MSG_STOP_NAME "stop"
#define BETA1_MSG_LOGGER_HOST_NAME "loggerhost"
#define BETA1_MSG_LOGGER_CARD_NAME "loggercardname"
#define BETA1_MSG_CONFIG_NAME "config xml"
#define BETA1_LOGGER_CARD_NAME "Card 01"
#define BETA1_CONFIG_ACCEPTED "configSuccessfullyStarted"
#define BETA1_NTP_TEXT_HEAD "<NtpConfiguration Server=\""
#define BETA1_NTP_TEXT_TAIL "\" />"

// The type byte of a data-stream message.
enum Beta1MessageType : uint8_t {
    E_BETA1_MSG_BEGIN_SEND = 2,  // 8 bytes: starts a dataset
    E_BETA1_MSG_FINISH_SEND = 3, // ends a dataset
    E_BETA1_MSG_WAVEFORM = 4,    // the card ignored the disabling message
    E_BETA1_MSG_SPECTRUM = 5,
    E_BETA1_MSG_EXTRACTED_VALUE = 6, // u32 reference, f32 value, u32 status
    E_BETA1_MSG_BLOCK_A = 9,         // u32 count n, then 4 x n bytes
    E_BETA1_MSG_BLOCK_B = 10,
    E_BETA1_MSG_PROTOCOL_VERSION = 11, // u32
    E_BETA1_MSG_LAST_KNOWN = 11,
};

enum {
    BETA1_BEGIN_SEND_PAYLOAD = 8,
    BETA1_EXTRACTED_VALUE_PAYLOAD = 12,
};

#pragma pack(push, 1)

// The header of the NTP set-up request and of its response.
struct QlpV1Header {
    uint32_t magic; // QLP_MAGIC in the request; not checked in the response
    uint8_t b4, b5, b6, b7;
    uint16_t command;
    uint8_t status; // response: 1 done
    uint8_t b11;
    uint32_t transactionId; // the response must carry the request's
    uint32_t payloadSize;
};

// One extracted value of the stream, after its type byte.
struct Beta1ExtractedValue {
    uint32_t reference;
    float value;
    uint32_t status;
};

#pragma pack(pop)

enum {
    QLP_V1_NTP_COMMAND = 6,
    QLP_V1_STATUS_DONE = 1,
};

// The constant bytes of the NTP set-up request header.
const QlpV1Header QLP_V1_NTP_REQUEST = {QLP_MAGIC, 1, 1, 1, 4, QLP_V1_NTP_COMMAND, 0, 1, 0, 0};

static_assert(sizeof(QlpV1Header) == 20, "QLP V1 header");
static_assert(offsetof(QlpV1Header, command) == 8 && offsetof(QlpV1Header, status) == 10 &&
                  offsetof(QlpV1Header, transactionId) == 12,
              "QLP V1 header offsets");
static_assert(sizeof(Beta1ExtractedValue) == BETA1_EXTRACTED_VALUE_PAYLOAD, "beta-1 value");

// Writes a name/value message into `buffer` (room for `capacity` bytes);
// its size, or 0 when it does not fit. A null value or a length below 1
// gives body size 0.
size_t BuildBeta1Message(const char *name, const void *value, long valueLength, uint8_t *buffer,
                         size_t capacity);
