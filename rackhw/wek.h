// The WEK card driver: the card runs a monitor that answers WEKMON
// messages. A length-prefixed message goes into the card's message area
// and the card answers with a message in the same area. The driver does
// not interpret the messages; it reads the command byte (byte 2) only to
// name it in its log lines. Everything runs in rackmgr's single loop; one
// exchange at a time per card.
#pragma once

#include "rackhw/dpram_types.h"

#include <cstddef>
#include <cstdint>

enum {
    // The message area runs from DPRAM_MSG_DATA up to the answer word.
    WEK_MESSAGE_MAX = DPRAM_ANSWER - DPRAM_MSG_DATA, // 8,154 bytes
    WEK_ANSWER_MAX = WEK_MESSAGE_MAX + 1,            // the first refused answer length
    WEK_HEADER_SIZE = 4,                             // the u32 length in front of the bytes
    WEK_COMMAND_BYTE = 2,
};

// Mailbox values of the monitor.
enum WekMailbox {
    E_WEK_REQ_REQUEST = 1,
    E_WEK_ANS_BUSY = 1,  // busy: the wait goes on up to 2,000 ms
    E_WEK_ANS_READY = 2, // the answer message is ready
    E_WEK_ANS_RETRY = 3, // send the message again
};

#pragma pack(push, 1)
struct WekmonMessage {
    uint32_t length; // bytes that follow, at most WEK_MESSAGE_MAX
    uint8_t bytes[WEK_MESSAGE_MAX];
};
#pragma pack(pop)

static_assert(WEK_MESSAGE_MAX == 8154, "WEK message area");
static_assert(offsetof(WekmonMessage, bytes) == WEK_HEADER_SIZE, "WEKMON message");

// Sends `request` and fills `answer`. Returns a driver result of the LDK
// driver's set, signed: 0 done, -3 a mailbox write or read failed, -11 busy
// before the request on every attempt, -12 the card asked for the message
// again every time, -13 any other answer, -14 an answer too large for the
// area. At most three attempts, busy tests and repeats counted alike. The
// answer's length is 0 after a failure, except after a failed read of the
// answer bytes, which leaves the length read. A request longer than the
// message area is not sent (-1): the card is not touched.
int Request_WEK(int slot, const WekmonMessage *request, WekmonMessage *answer);
