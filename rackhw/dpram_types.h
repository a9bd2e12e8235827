// What every card family shares in its dual-port RAM: the map of the DPRAM
// (byte offsets inside the slot window), the mailbox answer values and the
// geometry of the RVT and LDK record rings. The card-type codes of word 0
// and the ring record sizes are the system's own (common/card_types.h).
//
// 16-bit fields are word values; 32-bit fields are two words with the high
// half at the lower offset, as the bus carries them.
#pragma once

#include "common/card_types.h"

#include <cstdint>

// The DPRAM map of all families.
enum DpramOffset {
    DPRAM_DAU_ID = 0x0000,
    DPRAM_MSG_LENGTH = 0x0020,     // NFW, WEK: message length in bytes
    DPRAM_MSG_DATA = 0x0022,       // NFW, WEK: message bytes
    DPRAM_LDK_FRAME_INFO = 0x0020, // LDK: 3 longs
    DPRAM_LDK_FRAME_DATA = 0x002C, // LDK: frame data
    DPRAM_RVT_RING = 0x0100,       // RVT: ring header of 4 words
    DPRAM_RVT_DATA = 0x1000,       // RVT: mailbox data area
    DPRAM_LDK_RING = 0x1000,       // LDK: ring header of 4 longs
    DPRAM_RVT_DEBUG_DATA = 0x1006,
    DPRAM_RVT_HEADER_SUM = 0x1800,
    DPRAM_RVT_FILTER_SUM = 0x1802,
    DPRAM_RVT_STD_CFG_SUM = 0x1900,
    DPRAM_ANSWER = 0x1FFC,  // written by the card; low 4 bits count
    DPRAM_REQUEST = 0x1FFE, // written by the CPU
    DPRAM_SIZE = 0x2000,    // bytes of a card's DPRAM
};

// The fields of the two ring headers: ring_length, record_size, read_index
// (written by the CPU), write_index (written by the card), then the records.
enum RingOffset {
    DPRAM_RVT_RING_LENGTH = 0x0100,
    DPRAM_RVT_RECORD_SIZE = 0x0102,
    DPRAM_RVT_READ_INDEX = 0x0104,
    DPRAM_RVT_WRITE_INDEX = 0x0106,
    DPRAM_RVT_RECORDS = 0x0108,
    DPRAM_LDK_RING_LENGTH = 0x1000,
    DPRAM_LDK_RECORD_SIZE = 0x1004,
    DPRAM_LDK_READ_INDEX = 0x1008,
    DPRAM_LDK_WRITE_INDEX = 0x100C,
    DPRAM_LDK_RECORDS = 0x1010,
};

// The most record places each card's ring area holds: the RVT records lie
// below its mailbox data area, the LDK records below the mailbox words. A
// card that shows a longer ring would have its last records read outside
// its memory.
constexpr uint32_t RVT_RING_PLACES_MAX =
    (uint32_t)(DPRAM_RVT_DATA - DPRAM_RVT_RECORDS) / RVT_RECORD_SIZE;
constexpr uint32_t LDK_RING_PLACES_MAX =
    (uint32_t)(DPRAM_ANSWER - DPRAM_LDK_RECORDS) / LDK_RECORD_SIZE;

enum Mailbox {
    MBX_ANSWER_MASK = 0x000F,
    E_MBX_ANS_NONE = 0,
    MBX_ATTEMPTS = 3, // tries of the families that repeat a transaction
};

// The ring geometry a slot's card had when the rack manager last saw it
// change; the ring readers check the card against it.
struct RvtRingGeometryEntry {
    uint16_t ring_length;
    uint16_t record_size;
};

struct LdkRingGeometryEntry {
    uint32_t ring_length;
    uint32_t record_size;
};
