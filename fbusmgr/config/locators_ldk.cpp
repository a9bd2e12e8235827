// Card value locators of the LDK8 card: its data record, output
// configuration records and availability words as the slot table lays
// them out.
#include "fbusmgr/config/locators.h"

#include "common/card_data.h"
#include "fbusmgr/config/locators_internal.h"
#include "fbusmgr/config/tokens.h"

namespace
{

enum { LDK_CHANNELS = 8, LDK_MULTICHANNELS = 4 };
enum { MULTI_BASE = 32 }; // Mn and AFn arrive as n + 32

constexpr size_t RECORD = offsetof(LdkCardData, data_record);
constexpr size_t OUTPUT_CFG = offsetof(LdkCardData, output_cfg);
constexpr size_t RECORD_OK = offsetof(LdkCardData, record_ok);
constexpr size_t OUTPUT_CFG_OK = offsetof(LdkCardData, output_cfg_ok);

// The data record of the card (212 bytes, u32 words): the twelve output
// values (C1-C8, then M1-M4), the twelve output status words in the same
// order, the common status, the logical functions and the two CRC halves.
enum : size_t {
    REC_VALUES = 0,
    REC_STATUS = 48,
    REC_COMMON = 96,
    REC_LOGICAL = 100,
    REC_CRC_LOW = 104,
    REC_CRC_HIGH = 106,
};

// An output configuration record (68 bytes): unit, range, then a level and
// its enabled flag for A+, A-, D+ and D- in turn.
enum : size_t {
    CFG_UNIT = 4,
    CFG_MIN = 24,
    CFG_MAX = 28,
    CFG_A_PLUS = 36,
    CFG_A_MINUS = 44,
    CFG_D_PLUS = 52,
    CFG_D_MINUS = 60,
    CFG_ENABLED = 4, // the flag follows its level
};

static_assert(RECORD + REC_CRC_HIGH + 2 <= RECORD + LDK_RECORD_SIZE, "LDK record fields");
static_assert(CFG_D_MINUS + CFG_ENABLED + 4 == LDK_OUTPUT_RECORD_SIZE, "LDK output record");

// Output index 0..11 of channel 1..8 or multichannel 33..36; -1 otherwise.
int ldkOutput(uint32_t channel)
{
    if (channel >= 1 && channel <= LDK_CHANNELS) {
        return static_cast<int>(channel) - 1;
    }
    if (channel > MULTI_BASE && channel <= MULTI_BASE + LDK_MULTICHANNELS) {
        return LDK_CHANNELS + static_cast<int>(channel - MULTI_BASE) - 1;
    }
    return -1;
}

size_t outputRecord(int output)
{
    return OUTPUT_CFG + static_cast<size_t>(output) * LDK_OUTPUT_RECORD_SIZE;
}

int bindLive(ValueItem *item, size_t offset, uint32_t nativeType, uint32_t mask)
{
    return bindCardField(item, {RECORD + offset, nativeType, RECORD_OK, E_VALUE_TYPE_LIVE, mask});
}

int bindConfig(ValueItem *item, size_t offset, uint32_t nativeType)
{
    return bindCardField(item, {offset, nativeType, OUTPUT_CFG_OK, E_VALUE_TYPE_CONFIG, 0});
}

// Level field of A+, A-, D+, D- in an output record; 0 for another token.
size_t levelField(uint32_t level)
{
    switch (level) {
    case A_PLUS:
        return CFG_A_PLUS;
    case A_MINUS:
        return CFG_A_MINUS;
    case D_PLUS:
        return CFG_D_PLUS;
    case D_MINUS:
        return CFG_D_MINUS;
    default:
        return 0;
    }
}

} // namespace

int LdkOffsetValue(ValueItem *item, uint32_t channel)
{
    int output = ldkOutput(channel);
    if (output < 0) {
        return 1;
    }
    return bindLive(item, REC_VALUES + 4 * static_cast<size_t>(output), E_DATA_TYPE_FL, 0);
}

// A+ 0x1, A- 0x2, D+ 0x4, D- 0x8, then GOKF .. CJERR from 0x10 up and SBP
// 0x8000, in the output's status word.
int LdkOffsetChannelStatus(ValueItem *item, uint32_t channel, uint32_t bit)
{
    int output = ldkOutput(channel);
    uint32_t mask = 0;
    if (bit == A_PLUS) {
        mask = 0x1;
    } else if (bit == A_MINUS) {
        mask = 0x2;
    } else if (bit == D_PLUS) {
        mask = 0x4;
    } else if (bit == D_MINUS) {
        mask = 0x8;
    } else if (bit >= GOKF && bit <= CJERR) {
        mask = 0x10u << (bit - GOKF);
    } else if (bit == SBP) {
        mask = 0x8000;
    }
    if (output < 0 || mask == 0) {
        return 1;
    }
    return bindLive(item, REC_STATUS + 4 * static_cast<size_t>(output), E_DATA_TYPE_U, mask);
}

int LdkOffsetCommonStatus(ValueItem *item, uint32_t bit)
{
    static const BitMask commonBits[] = {{ACNR, 0x1}, {AR, 0x2}, {DBP, 0x4}, {SL, 0x8}};
    uint32_t mask = maskOf(commonBits, bit);
    if (mask == 0) {
        return 1;
    }
    return bindLive(item, REC_COMMON, E_DATA_TYPE_L, mask);
}

// BF1..BF16 are bits 0..15 of the logical word, AF1..AF8 (33..40) bits 16..23.
int LdkOffsetLogical(ValueItem *item, uint32_t function)
{
    uint32_t bit;
    if (function >= 1 && function <= 16) {
        bit = function - 1;
    } else if (function >= MULTI_BASE + 1 && function <= MULTI_BASE + 8) {
        bit = function - MULTI_BASE + 15;
    } else {
        return 1;
    }
    return bindLive(item, REC_LOGICAL, E_DATA_TYPE_L, 1u << bit);
}

int LdkOffsetConfigCrc(ValueItem *item, uint32_t low)
{
    return bindLive(item, low ? REC_CRC_LOW : REC_CRC_HIGH, E_DATA_TYPE_U, 0);
}

// VALUE_UNIT, MIN_VALUE, MAX_VALUE or a level of an output record.
int LdkOffsetConfig(ValueItem *item, uint32_t channel, uint32_t field)
{
    int output = ldkOutput(channel);
    if (output < 0) {
        return 1;
    }
    size_t record = outputRecord(output);
    switch (field) {
    case VALUE_UNIT:
        return bindConfig(item, record + CFG_UNIT, E_DATA_TYPE_L);
    case MIN_VALUE:
        return bindConfig(item, record + CFG_MIN, E_DATA_TYPE_FL);
    case MAX_VALUE:
        return bindConfig(item, record + CFG_MAX, E_DATA_TYPE_FL);
    default: {
        size_t level = levelField(field);
        return level ? bindConfig(item, record + level, E_DATA_TYPE_FL) : 1;
    }
    }
}

// The enabled flag that follows a level in an output record.
int LdkOffsetConfigUsed(ValueItem *item, uint32_t channel, uint32_t level)
{
    int output = ldkOutput(channel);
    size_t field = levelField(level);
    if (output < 0 || field == 0) {
        return 1;
    }
    return bindConfig(item, outputRecord(output) + field + CFG_ENABLED, E_DATA_TYPE_L);
}
