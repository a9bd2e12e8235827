// The rack request protocol: the messages between rackmgr (and zqrmgr's
// data request) and every client. All integers little-endian, all records
// packed; declared once here for servers, clients and tests.
#pragma once

#include <cstddef>
#include <cstdint>

#define RACKMGR_NAME "rackmgr"

enum {
    RACK_REQUEST_HEADER_SIZE = 28,
    RACK_REPLY_HEADER_SIZE = 12,
    RACK_RECEIVE_BUFFER_SIZE = 12580,                                        // one request
    RACK_MAX_REQUEST_DATA = RACK_RECEIVE_BUFFER_SIZE - RACK_REQUEST_HEADER_SIZE, // 12,552
    RACK_MAX_REPLY = 89412,                                                  // 12 + 15 x (8 + 5,952)
    RACK_MAX_REPLY_DATA = RACK_MAX_REPLY - RACK_REPLY_HEADER_SIZE,           // 89,400
    RACK_REPLY_BUFFER_SIZE = 89440,                                          // rackmgr's static buffer
    RACK_SLOT_COUNT = 15,
};

// The largest NFW packet, request or answer.
enum { NFW_ANSWER_MAX = 1300 };

#pragma pack(push, 1)

struct RackRequestHeader {
    uint8_t hdr[16]; // message header: u16 type at offset 0 (0 for requests)
    uint32_t code;   // E_RACK_REQ_*
    uint16_t slot;   // 0..14
    uint16_t reserved;
    uint32_t length; // data bytes after the header
};

struct RackReplyHeader {
    int32_t status; // E_RACK_* or the request's own value
    uint16_t slot;  // the request's slot, echoed
    uint16_t reserved;
    uint32_t length; // data bytes after the header
};

struct RackRequest {
    RackRequestHeader h;
    uint8_t data[RACK_MAX_REQUEST_DATA];
};

struct RackReply {
    RackReplyHeader h;
    uint8_t data[RACK_REPLY_BUFFER_SIZE - RACK_REPLY_HEADER_SIZE];
};

// One slot of the rack output reply; `length` data bytes follow.
struct RackOutputRecord {
    uint32_t cardType;
    uint32_t length; // 5,952 NFW, 1,044 LDK, 468 RVT, 0 otherwise
};

// One ready card of the DAU rack-output reply; `size` data bytes follow.
struct DauOutputRecord {
    uint16_t slot;
    uint16_t cardType;
    uint16_t reserved;
    uint16_t size; // 176 RVT, 212 LDK
};

struct DauIdTable {
    uint16_t cardType[RACK_SLOT_COUNT]; // 0xFFFF where the read failed
};

// DPRAM read, write and fill requests, and their common reply form.
struct DpramRequest {
    uint16_t addr;  // DPRAM byte offset
    uint16_t count; // 16-bit words
    uint32_t byteCount;
    // write request and reply: the bytes follow
};

struct DpramFillRequest {
    uint16_t addr;
    uint16_t count;
    uint16_t value;
};

struct DebugSlotOutput {
    uint32_t board_id; // card-type code to give the slot
    uint32_t size;     // at most 5,952 bytes of card data follow
};

struct VersionRecord {
    uint8_t sw_ver[3];
    uint8_t reserved;
    uint32_t release_time;
    char part_number[16];
};

struct RvtDebugHead {
    uint16_t addressMsb;
    uint16_t addressLsb;
    uint16_t len; // bytes that follow the head
};

// An NFW packet as carried in requests 0x101 and 0x102 and in the answer
// of 0x102: the packet's length, then the packet (start byte, address,
// command, payload, XOR check byte).
struct NfwMessageHead {
    uint32_t length; // packet bytes, at most 1,300
};

struct NfwMessage {
    uint32_t length;
    uint8_t packet[NFW_ANSWER_MAX];
};

#pragma pack(pop)

static_assert(sizeof(RackRequestHeader) == 28, "request header");
static_assert(offsetof(RackRequestHeader, code) == 16, "request code");
static_assert(offsetof(RackRequestHeader, slot) == 20, "request slot");
static_assert(offsetof(RackRequestHeader, length) == 24, "request length");
static_assert(sizeof(RackReplyHeader) == 12, "reply header");
static_assert(offsetof(RackReplyHeader, slot) == 4, "reply slot");
static_assert(offsetof(RackReplyHeader, length) == 8, "reply length");
static_assert(sizeof(RackRequest) == RACK_RECEIVE_BUFFER_SIZE, "receive buffer");
static_assert(sizeof(RackReply) == RACK_REPLY_BUFFER_SIZE, "reply buffer");
static_assert(sizeof(RackOutputRecord) == 8, "output record head");
static_assert(sizeof(DauOutputRecord) == 8, "DAU record head");
static_assert(sizeof(DauIdTable) == 30, "DAU id table");
static_assert(sizeof(DpramRequest) == 8, "DPRAM request");
static_assert(sizeof(DpramFillRequest) == 6, "DPRAM fill request");
static_assert(sizeof(DebugSlotOutput) == 8, "debug slot output head");
static_assert(sizeof(VersionRecord) == 24, "version record");
static_assert(offsetof(VersionRecord, release_time) == 4, "release time");
static_assert(offsetof(VersionRecord, part_number) == 8, "part number");
static_assert(sizeof(RvtDebugHead) == 6, "RVT debug head");
static_assert(sizeof(NfwMessage) == 4 + NFW_ANSWER_MAX && offsetof(NfwMessage, packet) == 4,
              "NFW message");
static_assert(RACK_MAX_REQUEST_DATA == 12552, "largest request data");

// Shared statuses.
enum RackStatus {
    E_RACK_OK = 0,
    E_RACK_FAILED = -1,
    E_RACK_BAD_SLOT = -2,
    E_RACK_UNKNOWN_REQUEST = -3,
    E_RACK_NO_CARD = -4,
    E_RACK_RVT_DONE = 7,
    E_RACK_RVT_REFUSED = 8,
    E_RACK_PROFIBUS_OK = 32,
    E_RACK_PROFIBUS_FAILED = 33,
    E_RACK_PROFIBUS_OUTPUTS = 34,
};

// Request codes.
enum RackRequestCode {
    E_RACK_REQ_RVT_OUTPUT_CFG = 0x002,
    E_RACK_REQ_RVT_VALUES = 0x003,
    E_RACK_REQ_RVT_STATUS = 0x004,
    E_RACK_REQ_RVT_REQ18 = 0x005,
    E_RACK_REQ_RVT_REQ17 = 0x006,
    E_RACK_REQ_RVT_READ_CFG = 0x007,
    E_RACK_REQ_RVT_WRITE_CFG = 0x008,
    E_RACK_REQ_RVT_ALARM_RESET = 0x009,
    E_RACK_REQ_RVT_CLR_STATUS_LATCH = 0x00A,
    E_RACK_REQ_RVT_ALL_VALUES = 0x00B,
    E_RACK_REQ_RVT_READ_DEBUG = 0x00C,
    E_RACK_REQ_RVT_WRITE_DEBUG = 0x00D,
    E_RACK_REQ_NEW_TACHO_PARAMS = 0x00E,
    E_RACK_REQ_RVT_TACHO_PARAMS = 0x00F,
    E_RACK_REQ_RVT_REQ28 = 0x010,
    E_RACK_REQ_RVT_SENSOR_BYPASS = 0x011,
    E_RACK_REQ_NFW_BROADCAST = 0x101,
    E_RACK_REQ_NFW_REQUEST = 0x102,
    E_RACK_REQ_LDK_GATEWAY = 0x301,
    E_RACK_REQ_LDK_NEW_CFG = 0x302,
    E_RACK_REQ_LDK_OUTPUT_CFG = 0x303,
    E_RACK_REQ_LDK_OUTPUT_VALUE = 0x304,
    E_RACK_REQ_LDK_RACK_OUTPUT = 0x305,
    E_RACK_REQ_WEKMON = 0xD01,
    E_RACK_REQ_DAU_IDS = 0xF01,
    E_RACK_REQ_DPRAM_READ = 0xF03,
    E_RACK_REQ_DPRAM_WRITE = 0xF04,
    E_RACK_REQ_DPRAM_FILL = 0xF05,
    E_RACK_REQ_DEBUG_SLOT_OUTPUT = 0xF06,
    E_RACK_REQ_VERSION_INFO = 0xF11,
    E_RACK_REQ_VERSION_FILE = 0xF12,
    E_RACK_REQ_DAU_RACK_OUTPUT = 0xF21,
    E_RACK_REQ_RACK_OUTPUT = 0xF31,
    E_RACK_REQ_PROFIBUS_INPUTS = 0xF41,
    E_RACK_REQ_PROFIBUS_OUTPUTS = 0xF42,
    E_RACK_REQ_PROFIBUS_CONFIGURE = 0xF43,
    E_RACK_REQ_PROFIBUS_START_POLL = 0xF44,
};
