// The card data of a slot as the rack manager keeps it: one SlotRecord per
// slot with the card-type code and the card data of its family. The
// leading part of each card data layout travels to clients in the rack
// output reply, where fbusmgr's register map reads single fields by byte
// offset: every offset below is part of that contract and pinned at
// compile time. Multi-byte fields are little-endian.
#pragma once

#include "common/card_types.h"
#include "common/rack_protocol.h"
#include "common/rvt_records.h"

#include <cstddef>
#include <cstdint>

// Lays the card data of three families over one block of 6000 bytes, so that slots have the same
// size whatever card they hold. Each family's structure starts with the readings, the output
// configuration and their ok flags, which clients receive, and ends with fields the supervision
// keeps for itself. The *_RACK_OUTPUT_SIZE values mark that border. The union carries no tag, so
// the code stored beside it in the slot record has to select the member. The assertions at the end
// stop the build when a field moves.
enum {
    CARD_DATA_SIZE = 6000,
    RVT_OUTPUT_CFG_SIZE = 284,
    LDK_OUTPUTS = 12,
    LDK_OUTPUT_RECORD_SIZE = 68,
    NFW_CHANNELS = 16,
    NFW_BANDS = 10,
    NFW_OUTPUTS = NFW_CHANNELS * NFW_BANDS, // 160
    NFW_STATUS_BLOCK_SIZE = 176,
    // Bytes of card data that go into a slot's rack output record.
    RVT_RACK_OUTPUT_SIZE = 468,
    LDK_RACK_OUTPUT_SIZE = 1044,
    // The sum of the fields ahead of band_mask: 4 + 640 + 176 + 160 x 32 + 3 x 4 = 5952.
    NFW_RACK_OUTPUT_SIZE = 5952,
};

// NFW configuration states (cfg_state).
enum NfwCfgState {
    // Being 0, this is the state that zero-filled card data shows.
    E_NFW_CFG_WAIT = 0,
    E_NFW_CFG_CHECK = 1,
    E_NFW_CFG_DONE = 2,
    E_NFW_CFG_NO_FILE = 3,
};

#pragma pack(push, 1)

struct RvtCardData {
    uint8_t data_record[RVT_RECORD_SIZE]; // newest ring record; status block at 114..157
    uint8_t output_cfg[RVT_OUTPUT_CFG_SIZE];
    uint16_t record_ok;
    uint16_t status_ok;
    uint16_t record_ok2;
    uint16_t output_cfg_ok;
    uint16_t last_running[4];     // days, hours, minutes, seconds
    uint16_t last_cfg_started[4]; // days, hours, minutes, seconds
    uint8_t changed_by_self;
    uint8_t reserved0[3];
    uint32_t last_check;
    // Packing adds no padding, so these bytes are what puts the 64-bit times at 496 and 504,
    // multiples of 8.
    uint8_t reserved1[4];
    uint64_t last_poll_ms;
    uint64_t stopped_since_ms;
};

// The CRC follows the 12 x 68 = 816 bytes of output records, and both lie inside the part sent to
// clients.
struct LdkOutputConfig {
    uint8_t outputs[LDK_OUTPUTS][LDK_OUTPUT_RECORD_SIZE];
    uint32_t config_crc;
};

struct LdkCardData {
    uint8_t data_record[LDK_RECORD_SIZE]; // newest ring record; system status at 108
    LdkOutputConfig output_cfg;
    uint32_t record_ok;
    uint32_t status_ok;
    uint32_t output_cfg_ok;
    // Two 32-bit numbers here, against four 16-bit ones in the RVT layout; both take 8 bytes, but
    // code for one family cannot read the other's.
    uint32_t last_running[2];     // days, seconds
    uint32_t last_cfg_started[2]; // days, seconds
    uint8_t changed_by_self;
    uint8_t reserved0[3];
    uint32_t last_check;
    uint8_t reserved1[4];
    uint64_t last_poll_ms;
    uint64_t stopped_since_ms;
};

struct NfwOutputRecord {
    uint8_t defined;
    uint8_t format; // 2: the band value is a raw 16-bit value, else an f32
    uint8_t pu;
    uint8_t rect;
    float span;
    float value_offset;
    float danger_high;
    uint8_t danger_high_enabled;
    // The one-byte flags push this float and the two after it to offsets 17, 22 and 27. Access
    // them through the packed structure or with memcpy, as a plain float pointer would be
    // misaligned.
    float danger_low;
    uint8_t danger_low_enabled;
    float alert_high;
    uint8_t alert_high_enabled;
    float alert_low;
    uint8_t alert_low_enabled;
};

struct NfwCardData {
    uint32_t status_word;
    // A 32-bit cell whose meaning depends on the output's `format`. Channel 3, band 2 lies at 4 +
    // (3 x 10 + 2) x 4 = 132.
    uint32_t band_values[NFW_CHANNELS][NFW_BANDS];
    uint8_t status_block[NFW_STATUS_BLOCK_SIZE];
    NfwOutputRecord output_records[NFW_OUTPUTS];
    uint32_t bands_ok;
    uint32_t status_ok;
    uint32_t output_cfg_ok;
    uint8_t band_mask[NFW_CHANNELS];
    // Held as uint32_t rather than as the enum, which fixes its width at 4 bytes.
    uint32_t cfg_state; // NfwCfgState
    uint8_t reserved0[4];
    uint64_t next_poll_ms;
    uint32_t first_1c_pending;
    uint8_t reserved1[4];
    uint64_t first_seen_ms;
};

// The members share offset 0, so writing one family's data overwrites another's. After a change of
// card type, the flags and times read through the new member are leftovers of the old one until
// they are cleared or written.
union CardData {
    uint8_t bytes[CARD_DATA_SIZE];
    RvtCardData rvt;
    LdkCardData ldk;
    NfwCardData nfw;
};

struct SlotRecord {
    // May hold a value outside CardType, so compare it with the known codes before choosing a
    // union member.
    uint32_t dau_id; // card-type code, or whatever word 0 of the DPRAM holds
    // Puts card_data at offset 8, which keeps its 64-bit fields on multiples of 8 within the
    // record.
    uint32_t reserved;
    CardData card_data;
};

#pragma pack(pop)

static_assert(sizeof(RvtCardData) == 512, "RVT card data");
static_assert(offsetof(RvtCardData, output_cfg) == 176 && offsetof(RvtCardData, record_ok) == 460 &&
                  offsetof(RvtCardData, status_ok) == 462 &&
                  offsetof(RvtCardData, record_ok2) == 464 &&
                  offsetof(RvtCardData, output_cfg_ok) == 466 &&
                  offsetof(RvtCardData, last_running) == 468 &&
                  offsetof(RvtCardData, last_cfg_started) == 476 &&
                  offsetof(RvtCardData, changed_by_self) == 484 &&
                  offsetof(RvtCardData, last_check) == 488 &&
                  offsetof(RvtCardData, last_poll_ms) == 496 &&
                  offsetof(RvtCardData, stopped_since_ms) == 504,
              "RVT card data offsets");
static_assert(sizeof(LdkOutputConfig) == 820 && offsetof(LdkOutputConfig, config_crc) == 816,
              "LDK output configuration");
static_assert(sizeof(LdkCardData) == 1088, "LDK card data");
static_assert(offsetof(LdkCardData, output_cfg) == 212 &&
                  offsetof(LdkCardData, output_cfg.config_crc) == 1028 &&
                  offsetof(LdkCardData, record_ok) == 1032 &&
                  offsetof(LdkCardData, status_ok) == 1036 &&
                  offsetof(LdkCardData, output_cfg_ok) == 1040 &&
                  offsetof(LdkCardData, last_running) == 1044 &&
                  offsetof(LdkCardData, last_cfg_started) == 1052 &&
                  offsetof(LdkCardData, changed_by_self) == 1060 &&
                  offsetof(LdkCardData, last_check) == 1064 &&
                  offsetof(LdkCardData, last_poll_ms) == 1072 &&
                  offsetof(LdkCardData, stopped_since_ms) == 1080,
              "LDK card data offsets");
// 4 + 3 x 4 + 1 + 3 x 5 = 32 bytes, so output record k starts at 820 + 32 x k and the last, 159,
// ends at 5940, where bands_ok begins.
static_assert(sizeof(NfwOutputRecord) == 32, "NFW output record");
static_assert(offsetof(NfwOutputRecord, span) == 4 &&
                  offsetof(NfwOutputRecord, value_offset) == 8 &&
                  offsetof(NfwOutputRecord, danger_high) == 12 &&
                  offsetof(NfwOutputRecord, danger_high_enabled) == 16 &&
                  offsetof(NfwOutputRecord, danger_low) == 17 &&
                  offsetof(NfwOutputRecord, danger_low_enabled) == 21 &&
                  offsetof(NfwOutputRecord, alert_high) == 22 &&
                  offsetof(NfwOutputRecord, alert_high_enabled) == 26 &&
                  offsetof(NfwOutputRecord, alert_low) == 27 &&
                  offsetof(NfwOutputRecord, alert_low_enabled) == 31,
              "NFW output record offsets");
// The NFW layout fills the block to the last byte; a field added to it needs a larger
// CARD_DATA_SIZE, which also changes the slot record's size.
static_assert(sizeof(NfwCardData) == CARD_DATA_SIZE, "NFW card data");
static_assert(
    offsetof(NfwCardData, band_values) == 4 && offsetof(NfwCardData, status_block) == 644 &&
        offsetof(NfwCardData, output_records) == 820 && offsetof(NfwCardData, bands_ok) == 5940 &&
        offsetof(NfwCardData, status_ok) == 5944 && offsetof(NfwCardData, output_cfg_ok) == 5948 &&
        offsetof(NfwCardData, band_mask) == 5952 && offsetof(NfwCardData, cfg_state) == 5968 &&
        offsetof(NfwCardData, next_poll_ms) == 5976 &&
        offsetof(NfwCardData, first_1c_pending) == 5984 &&
        offsetof(NfwCardData, first_seen_ms) == 5992,
    "NFW card data offsets");
static_assert(sizeof(CardData) == CARD_DATA_SIZE, "card data");
static_assert(sizeof(SlotRecord) == 6008 && offsetof(SlotRecord, card_data) == 8, "slot record");

// The card data holds this configuration as raw bytes, so its size has to follow the structure
// declared elsewhere.
static_assert(sizeof(RvtOutputConfig) == RVT_OUTPUT_CFG_SIZE,
              "RVT output configuration in card data");
// A field inserted ahead of these borders would shift what clients read; new supervision fields
// belong behind them.
static_assert(RVT_RACK_OUTPUT_SIZE == offsetof(RvtCardData, last_running) &&
                  LDK_RACK_OUTPUT_SIZE == offsetof(LdkCardData, last_running) &&
                  NFW_RACK_OUTPUT_SIZE == offsetof(NfwCardData, band_mask),
              "rack output records end before the supervision's own fields");
// Sized for a rack with an NFW card in every slot, the largest of the three records, so any mix of
// these families fits.
static_assert(RACK_MAX_REPLY ==
                  RACK_REPLY_HEADER_SIZE +
                      RACK_SLOT_COUNT * (sizeof(RackOutputRecord) + NFW_RACK_OUTPUT_SIZE),
              "largest rack output reply");
