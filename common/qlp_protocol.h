// QLP V2, the request/response protocol of the ZQR16 cards over TCP: the
// 32-byte header of every message, the command ids and the statuses.
// Little-endian, packed; declared once here for zqrmgr, the simulated card
// and the tests.
//
// A message is the header followed, in this order and only when their
// count is non-zero, by the array of 8-byte elements, the array of 4-byte
// elements, the array of 2-byte elements and the array of 1-byte elements.
// Texts travel in the 1-byte array with their terminating NUL.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    QLP_MAGIC = 0xFF9AC381, // bytes 81 C3 9A FF on the wire
};

enum {
    QLP_VERSION = 2,
    QLP_ARRAY_COUNT = 4, // 8-, 4-, 2- and 1-byte arrays
};

// Element width of each array, in wire order.
constexpr uint32_t QlpArrayWidth[QLP_ARRAY_COUNT] = {8, 4, 2, 1};

#pragma pack(push, 1)

struct QlpV2Header {
    uint32_t magic;  // QLP_MAGIC in requests; not checked in replies
    uint8_t version; // QLP_VERSION in requests
    uint8_t reserved0;
    uint16_t reserved1;
    uint16_t CommandID; // a reply carries the request's
    uint16_t status;    // 0 in requests, E_QLP_STATUS_* in replies
    uint32_t sequenceID;
    uint32_t count[QLP_ARRAY_COUNT]; // count64, count32, count16, count8
};

#pragma pack(pop)

static_assert(sizeof(QlpV2Header) == 32, "QLP V2 header");
static_assert(offsetof(QlpV2Header, version) == 4 && offsetof(QlpV2Header, CommandID) == 8 &&
                  offsetof(QlpV2Header, status) == 10 && offsetof(QlpV2Header, sequenceID) == 12 &&
                  offsetof(QlpV2Header, count) == 16,
              "QLP V2 header offsets");

enum QlpArray {
    QLP_ARRAY_64 = 0,
    QLP_ARRAY_32 = 1,
    QLP_ARRAY_16 = 2,
    QLP_ARRAY_8 = 3,
};

enum QlpCommand : uint16_t {
    E_QLP_CMD_GET_DEVICE_INFO = 0x0000,
    E_QLP_CMD_PING = 0x0001,
    E_QLP_CMD_REQUEST_PAIRING = 0x1001,
    E_QLP_CMD_FORCE_PAIRING = 0x1002,
    E_QLP_CMD_LOCATE = 0x2001,
    E_QLP_CMD_GET_CONFIG = 0x3001,
    E_QLP_CMD_SET_CONFIG = 0x3002,
    E_QLP_CMD_STOP_ACQUISITION = 0x3003,
    E_QLP_CMD_GET_DEBUG_INFO = 0x3004,
    E_QLP_CMD_GET_PACKET_DESCRIPTION = 0x4001,
    E_QLP_CMD_GET_DATA_AVAILABILITY = 0x4002,
    E_QLP_CMD_GET_DATA = 0x4003,
};

enum QlpStatus : uint16_t {
    E_QLP_STATUS_OK = 0x0001,
    E_QLP_STATUS_PROCESSING = 0x0080, // the real reply header follows later
    E_QLP_STATUS_ALREADY_PAIRED = 0x1001,
    E_QLP_STATUS_INVALID_CONFIG = 0x1002,
    E_QLP_STATUS_NOT_CONFIGURED = 0x1004,
    E_QLP_STATUS_NOT_STARTED = 0x1005,
    E_QLP_STATUS_NOT_PAIRED = 0x1006,
    E_QLP_STATUS_DATA_NOT_AVAILABLE = 0x2001,
};

// A dataset's time stamp as the card gives it.
struct QlpTimeStamp {
    uint32_t seconds;
    uint32_t nanoseconds;
};

// Dataset time stamps as the cards give them; a dataset's number counts
// tenths of a second, so datasets 100 ms apart have consecutive numbers.
// 64 bits: seconds x 10 leaves 32 bits.
constexpr int64_t QlpDatasetNumber(uint32_t seconds, uint32_t nanoseconds)
{
    return static_cast<int32_t>(nanoseconds) / 100000000 + static_cast<int64_t>(seconds) * 10;
}

// An output reference of the packet description (attribute Ref): which
// card output an OutputBlock describes.
//   bits 28-31 top section id (1: processing section)
//   bits 24-27 channel type (0 tacho, 1 dynamic)
//   bits 16-23 channel number, from 0
//   bits  8-11 output sub type (0 or 1: scalar outputs)
//   bits  0-7  sub id, from 0
enum {
    QLP_SECTION_PROCESSING = 1,
    QLP_CHANNEL_TACHO = 0,
    QLP_CHANNEL_DYNAMIC = 1,
};

constexpr uint32_t QlpRefSection(uint32_t ref)
{
    return ref >> 28;
}
constexpr uint32_t QlpRefChannelType(uint32_t ref)
{
    return (ref >> 24) & 0xF;
}
constexpr uint32_t QlpRefChannel(uint32_t ref)
{
    return (ref >> 16) & 0xFF;
}
constexpr uint32_t QlpRefSubType(uint32_t ref)
{
    return (ref >> 8) & 0xF;
}
constexpr uint32_t QlpRefSubId(uint32_t ref)
{
    return ref & 0xFF;
}

constexpr uint32_t QlpMakeRef(uint32_t section, uint32_t channelType, uint32_t channel,
                              uint32_t subType, uint32_t subId)
{
    return section << 28 | (channelType & 0xF) << 24 | (channel & 0xFF) << 16 |
           (subType & 0xF) << 8 | (subId & 0xFF);
}

static_assert(QlpMakeRef(1, 0, 2, 1, 5) == 0x10020105, "output reference layout");
