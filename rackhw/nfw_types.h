// What the KRUV knows of an NFW card's packets: the packet frame, the
// mailbox request and answer values, the command bytes the system sends or
// answers, the layout of the band-value, status and revision answers, and
// the card's outputs (16 channels of 10 bands).
//
// A packet is start, address, command, payload and an XOR check byte over
// everything before it; n payload bytes make a packet of n + 4 bytes. In
// the rack messages it travels as an NfwMessage (common/rack_protocol.h).
#pragma once

#include "common/card_data.h"
#include "common/rack_protocol.h"

#include <cstddef>
#include <cstdint>

// The card's outputs (NFW_CHANNELS x NFW_BANDS, common/card_data.h): output
// k = channel x 10 + band. The status block (0xC4) holds output k's status
// at byte 16 + k.
enum {
    NFW_BAND_VALUES = 1 + NFW_OUTPUTS, // status word, then the 160 outputs
    NFW_STATUS_FIRST_OUTPUT = 16,
};

// The packet frame.
enum NfwFrame {
    NFW_START_REQUEST = 1,
    NFW_START_ANSWER = 2,
    NFW_ADDR_OFFSET = 15,       // a request's address: slot + 15
    NFW_ADDR_BROADCAST = 0xFF,  // a broadcast's address
    NFW_ANSWER_ADDR_OFFSET = 9, // the address of an answer the rack manager builds: slot + 9
    NFW_PACKET_HEAD = 3,        // start, address, command; the payload follows
    NFW_PACKET_OVERHEAD = 4,    // head and check byte
    NFW_PAYLOAD_MAX = NFW_ANSWER_MAX - NFW_PACKET_OVERHEAD,
};

// Mailbox request-word values.
enum NfwRequest {
    E_NFW_REQ_REQUEST = 1, // a packet that expects an answer
    E_NFW_REQ_BROADCAST = 2,
};

// Mailbox answer values.
enum NfwAnswer {
    E_NFW_ANS_BROADCAST_ACK = 1,
    E_NFW_ANS_ANSWER = 2,
    E_NFW_ANS_ANSWER_BROADCAST = 3, // answer ready, to be broadcast to all NFW cards
    E_NFW_ANS_BUSY = 4,
    E_NFW_ANS_RETRY = 5,
    E_NFW_ANS_DONE = 6, // done, no answer packet
};

// Results of the exchange functions.
enum NfwResult {
    E_NFW_RES_OK = 0,
    E_NFW_RES_BROADCAST = 4, // the caller is to broadcast the answer
    E_NFW_RES_FAILED = -1,
};

// Command bytes.
enum NfwCommand {
    E_NFW_PKT_1C = 0x1C, // the first after a card change is answered by the rack manager
    E_NFW_PKT_READ_CFG_STATE = 0x1D,
    E_NFW_PKT_BAND_CFG1 = 0x23,
    E_NFW_PKT_BAND_CFG2 = 0x24,
    E_NFW_PKT_CHANNEL_CFG2 = 0x25,
    E_NFW_PKT_READ_BANDS = 0x4C, // 'L'
    E_NFW_PKT_CHANNEL_CFG1 = 0xB2,
    E_NFW_PKT_INDEXED_CFG = 0xB3,
    E_NFW_PKT_GLOBAL_CFG = 0xBC,
    E_NFW_PKT_READ_STATUS = 0xC4,
    E_NFW_PKT_SET_REFTIME = 0xE5,
    E_NFW_PKT_GET_REVISION = 0xFA,
};

// A configuration state byte below this means the card holds no configuration.
enum { NFW_CFG_STATE_CONFIGURED = 16 };

// The band-value answer ('L'): status word, 16 masks, the value count, then
// the values (u32, little-endian, unaligned). Mask bit b (0..6) of a
// channel gives one value for band b; bit 7 three values, bands 7, 8, 9.
enum NfwBandsAnswer {
    NFW_BANDS_STATUS_AT = 0,
    NFW_BANDS_MASKS_AT = 4,
    NFW_BANDS_COUNT_AT = 20,
    NFW_BANDS_VALUES_AT = 21,
    NFW_MASK_GROUP_BIT = 7, // bands 7, 8 and 9 together
    NFW_MASK_GROUP_BANDS = 3,
};

// The revision request's payload byte and the answer's layout.
enum NfwRevision {
    NFW_REV_CLEAR_FLAG = 0x80,
    NFW_REV_DETAIL_FLAG = 0x40,
    NFW_REV_SELECTOR_MASK = 0x1F,
    NFW_REV_FLAGS_AT = 2,   // bit 6 has details, bit 7 flash active
    NFW_REV_DATE_AT = 3,    // u32 seconds since 1970
    NFW_REV_DETAILS_AT = 7, // the EPROM part, then the FLASH part
    NFW_REV_PAYLOAD = NFW_REV_DETAILS_AT,
    NFW_REV_PAYLOAD_DETAILS = NFW_REV_DETAILS_AT + 18,
};

#pragma pack(push, 1)
// One firmware part of a card (EPROM or FLASH) as its revision answer gives it.
struct NfwFirmwarePart {
    uint8_t major;
    uint8_t minor;
    uint8_t build;
    uint32_t date;
    uint16_t crc;
};

struct NfwRevisionRecord {
    uint8_t ver_major;
    uint8_t ver_minor;
    uint8_t has_details;
    uint8_t flash_active;
    uint32_t rev_date; // seconds since 1970
    NfwFirmwarePart eprom;
    NfwFirmwarePart flash;
};

// The buffer of the command functions: a whole packet, then the number of
// payload bytes it carries.
struct NfwPacketBuffer {
    uint8_t packet[NFW_ANSWER_MAX];
    uint32_t payload_length;
};
#pragma pack(pop)

static_assert(sizeof(NfwFirmwarePart) == 9, "NFW firmware part");
static_assert(sizeof(NfwRevisionRecord) == 26, "NFW revision record");
static_assert(NFW_REV_PAYLOAD_DETAILS - NFW_REV_DETAILS_AT == 2 * sizeof(NfwFirmwarePart),
              "NFW revision details");
static_assert(NFW_STATUS_FIRST_OUTPUT + NFW_OUTPUTS == NFW_STATUS_BLOCK_SIZE, "NFW status block");
