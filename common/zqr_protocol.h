// The records zqrmgr publishes for the network-attached ZQR16 cards and
// fbusmgr reads back as two more rack slots: one ZqrSlotRecord per card in
// the reply to the rack output request, its extracted values copied byte
// for byte into the card data of a slot image. Packed and little-endian;
// declared once here for the server, the field-bus server and the tests.
#pragma once

#include "common/card_types.h"

#include <cstddef>
#include <cstdint>

// The registered name under which zqrmgr serves the records.
#define ZQRMGR_NAME "zqrmgr"

enum {
    ZQR_TACHO_BLOCKS = 4,             // TAC1..TAC4
    ZQR_TACHO_OUTPUTS = 20,           // outputs of a tacho block (sub ids 0..19 used)
    ZQR_DYNAMIC_BLOCKS = 16,          // DYN1..DYN16
    ZQR_DYNAMIC_OUTPUTS = 21,         // outputs of a dynamic block
    ZQR_OUTPUTS_PER_BLOCK = 21,       // entry stride of one block
    ZQR_FIRST_DYNAMIC_ENTRY = 84,     // ZQR_TACHO_BLOCKS x ZQR_OUTPUTS_PER_BLOCK
    ZQR_EXTRACTED_VALUES = 420,       // 84 tacho + 336 dynamic entries
    ZQR_SLOT_RECORD_HEAD_SIZE = 9,    // cardType, length, slotID
    ZQR_SLOT_RECORD_DATA_SIZE = 3360, // ZQR_EXTRACTED_VALUES x 8
};

#pragma pack(push, 1)

// One extracted value of a card output.
struct ZqrExtractedValue {
    uint16_t valid;  // 1 once a value was stored since the entry was last cleared
    uint16_t status; // the value's severity as the card delivered it
    float value;     // IEEE 754 single precision
};

// One card in the rack output reply: 9 bytes of head, then `length` bytes of
// values (3,360 once the card's data thread has written the record, else 0).
struct ZqrSlotRecord {
    uint32_t cardType; // E_CARD_TYPE_ZQR (570) while the card is configured, else 0
    uint32_t length;
    uint8_t slotID; // the rack slot the card's values are reported under
    ZqrExtractedValue values[ZQR_EXTRACTED_VALUES];
};

#pragma pack(pop)

enum {
    ZQR_CARD_COUNT = 2, // cards, and records in the rack output reply
    // Data of the rack output reply with both records written: 6,738.
    ZQR_RACK_OUTPUT_DATA_MAX =
        ZQR_CARD_COUNT * (ZQR_SLOT_RECORD_HEAD_SIZE + ZQR_SLOT_RECORD_DATA_SIZE),
};

static_assert(sizeof(ZqrExtractedValue) == 8, "ZQR extracted value");
static_assert(offsetof(ZqrExtractedValue, valid) == 0 && offsetof(ZqrExtractedValue, status) == 2 &&
                  offsetof(ZqrExtractedValue, value) == 4,
              "ZQR extracted value offsets");
static_assert(sizeof(ZqrSlotRecord) == 3369, "ZQR slot record");
static_assert(offsetof(ZqrSlotRecord, length) == 4 && offsetof(ZqrSlotRecord, slotID) == 8 &&
                  offsetof(ZqrSlotRecord, values) == ZQR_SLOT_RECORD_HEAD_SIZE,
              "ZQR slot record offsets");
static_assert(ZQR_EXTRACTED_VALUES * sizeof(ZqrExtractedValue) == ZQR_SLOT_RECORD_DATA_SIZE,
              "ZQR value bytes");
static_assert(ZQR_FIRST_DYNAMIC_ENTRY == ZQR_TACHO_BLOCKS * ZQR_OUTPUTS_PER_BLOCK &&
                  ZQR_EXTRACTED_VALUES ==
                      ZQR_FIRST_DYNAMIC_ENTRY + ZQR_DYNAMIC_BLOCKS * ZQR_OUTPUTS_PER_BLOCK,
              "ZQR entry index ranges");

// Entry index of output `output` (from 1) of tacho block `block` (from 1),
// and of dynamic block `block`; the caller checks the ranges.
constexpr uint32_t ZqrTachoEntry(uint32_t block, uint32_t output)
{
    return (block - 1) * ZQR_OUTPUTS_PER_BLOCK + (output - 1);
}
constexpr uint32_t ZqrDynamicEntry(uint32_t block, uint32_t output)
{
    return ZQR_FIRST_DYNAMIC_ENTRY + (block - 1) * ZQR_OUTPUTS_PER_BLOCK + (output - 1);
}
