// The LDK card driver: messages of up to 7,080 bytes travel through the
// card's small mailbox window in frames. The KRUV writes a frame and its
// descriptor, the card takes it; after the last request frame the card's
// descriptor announces the answer, which the KRUV fetches frame by frame.
//
// On top of the framed transfer sit the message functions of the rack
// manager (configuration, system status, output configuration, frame size,
// alarm reset) and the builders of the answers that the rack manager gives
// from its own cache. Everything runs in rackmgr's single loop; one
// transfer at a time per card.
#pragma once

#include "common/rack_protocol.h"

#include <cstddef>
#include <cstdint>

enum {
    LDK_MESSAGE_SIZE = 7084, // LdkMessage in the KRUV's memory
    LDK_MESSAGE_MAX = 7080,  // header and payload in front of the length field
    LDK_HEADER_SIZE = 4,
    LDK_PAYLOAD_MAX = LDK_MESSAGE_MAX - LDK_HEADER_SIZE,
    LDK_DEFAULT_MAX_DATA_SIZE = 8, // frame size of a card not yet asked
    // Frame data lies between the descriptor and the record ring at 0x1000.
    LDK_FRAME_AREA_SIZE = 0x1000 - 0x002C,
    LDK_SYS_STATUS_SIZE = 104,
    LDK_SYS_STATUS_LONGS = 26,
    LDK_OUTPUT_CFG_SIZE = 820,
    LDK_OUTPUT_CFG_LONGS = 205,
    LDK_OUTPUT_VALUE_SIZE = 108,
    LDK_OUTPUT_VALUE_LONGS = 27,
};

// Message types (msg_type, bits 0-4 of header byte 0).
enum LdkMsgType {
    E_LDK_MSG_READ_CONFIG = 0,
    E_LDK_MSG_READ_OP_CFG = 1,
    E_LDK_MSG_OUTPUT_VALUE = 2,
    E_LDK_MSG_READ_SYS_STATUS = 3,
    E_LDK_MSG_READ_MAX_DATA_SIZE = 8,
    E_LDK_MSG_WRITE_CONFIG = 16,
    E_LDK_MSG_CLR_STATUS_LATCH = 0x16,
    E_LDK_MSG_ALARM_RESET = 0x17,
    E_LDK_MSG_SENSOR_BYPASS = 0x1C,
};

// msg_kind (bits 4-5 of header byte 1) and the result that means "not available".
enum LdkMsgKind {
    E_LDK_KIND_REQUEST = 0,
    E_LDK_KIND_ANSWER = 1,     // answer with payload
    E_LDK_KIND_NO_PAYLOAD = 2, // answer without payload
    E_LDK_RES_DONE = 0,
    E_LDK_RES_NOT_AVAILABLE = 3,
};

// Mailbox values of the frame protocol.
enum LdkMailbox {
    E_LDK_REQ_FRAME = 1,      // take the frame, or send the next answer frame
    E_LDK_ANS_BUSY = 1,       // the wait goes on up to 2,000 ms
    E_LDK_ANS_FRAME_DONE = 2, // frame taken, descriptor valid
    E_LDK_ANS_RETRY = 3,      // send the frame again
};

// Results of the framed transfer (a byte), handed on signed by the message
// functions, and the message layer's own statuses.
enum LdkDriverResult {
    E_DRV_OK = 0x00,
    E_DRV_NOT_SENT = 0xFF,      // -1: no frame sent
    E_DRV_VME_ERROR = 0xFD,     // -3: a mailbox write or read failed
    E_DRV_EMPTY_MESSAGE = 0xFC, // -4: length + 4 is 0
    E_DRV_BUSY = 0xF5,          // -11: busy before the request on every attempt
    E_DRV_RETRY = 0xF4,         // -12: the card asked for the frame again every time
    E_DRV_REFUSED = 0xF3,       // -13: the answer word stayed busy through the wait
    E_DRV_NO_ANSWER = 0xF2,     // -14: no answer, or not 1, 2 or 3
    E_DRV_PROTOCOL = 0xE9,      // -23: frame protocol error
};

enum LdkMessageStatus {
    E_LDK_SIZE_ERROR = -21, // answer payload of the wrong size
    E_LDK_CARD_ERROR = -30, // the card answered with a result other than 0 and 3
};

#pragma pack(push, 1)
struct LdkMessageHeader {
    uint8_t type;   // bits 0-4 msg_type, 5-7 reserved
    uint8_t result; // bits 0-3 msg_result, 4-5 msg_kind, 6-7 reserved
    uint16_t reserved;
};

struct LdkMessage {
    LdkMessageHeader header;
    uint8_t payload[LDK_PAYLOAD_MAX];
    uint32_t length; // payload bytes; -4 (as u32) after an empty answer
};

// Descriptor of the frame in the mailbox window (3 longs at 0x0020).
struct LdkFrameInfo {
    uint32_t frame_count;
    uint32_t frame_index;
    uint32_t frame_size;
};
#pragma pack(pop)

static_assert(sizeof(LdkMessageHeader) == LDK_HEADER_SIZE, "LDK message header");
static_assert(sizeof(LdkMessage) == LDK_MESSAGE_SIZE && offsetof(LdkMessage, length) == 7080,
              "LDK message");
static_assert(sizeof(LdkFrameInfo) == 12, "LDK frame descriptor");

inline int LdkMsgType(const LdkMessageHeader &h)
{
    return h.type & 0x1F;
}
inline int LdkMsgResult(const LdkMessageHeader &h)
{
    return h.result & 0x0F;
}
inline int LdkMsgKind(const LdkMessageHeader &h)
{
    return (h.result >> 4) & 0x03;
}
// Sets msg_type, msg_result and msg_kind; the reserved bits stay as they are.
void SetLdkHeader(LdkMessageHeader *h, int type, int result, int kind);

// Largest frame data size of each slot's card (0: the slot never held one).
extern uint32_t LdkMaxDataSize[RACK_SLOT_COUNT];

// The framed transfer. Request and answer may be one buffer: the request
// is sent whole before the answer is written. On E_DRV_OK the answer holds
// the answer's header and payload and its length field the payload length.
uint8_t Transfer_LDK(int slot, LdkMessage *request, LdkMessage *answer);

// A frame size the transfer can use for a card that reported `size`: a
// multiple of 4 within the frame area; a size below 4 gives the default.
uint32_t UsableMaxDataSize_LDK(uint32_t size);
// Stores the slot's frame size, made usable as above.
void SetMaxDataSize_LDK(int slot, uint32_t size);

// The message functions; each returns 1 for success and 0 for failure and,
// where it has one, puts the transfer result or message status in `status`.
int AlarmReset_LDK(int slot);
int WriteConfig_LDK(int slot, LdkMessage *msg);
// On success the caller's buffer holds a write-config message with the
// card's configuration (status 0); status 1 when the card has none to give.
int ReadConfig_LDK(int slot, LdkMessage *msg, int *status);
int ReadSysStatus_LDK(int slot, uint32_t out[LDK_SYS_STATUS_LONGS], int *status);
int ReadOpCfg_LDK(int slot, uint32_t out[LDK_OUTPUT_CFG_LONGS], int *status);
int ReadOutputCfg_LDK(int slot, uint32_t out[LDK_OUTPUT_CFG_LONGS]);
int ReadMaxDataSize_LDK(int slot, uint32_t *out);

// A write-config request: type 16, result 0, kind 0.
int IsWriteConfigMsg_LDK(const LdkMessageHeader *header);

// Answers from the rack manager's cache, into the caller's buffer; each
// returns 1.
int BuildOutputValueAnswer_LDK(const uint32_t values[LDK_OUTPUT_VALUE_LONGS], LdkMessage *msg);
int BuildNoOutputValueAnswer_LDK(LdkMessage *msg);
int BuildOutputCfgAnswer_LDK(const uint32_t cfg[LDK_OUTPUT_CFG_LONGS], LdkMessage *msg);
int BuildNoOutputCfgAnswer_LDK(LdkMessage *msg);
