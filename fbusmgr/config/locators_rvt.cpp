// Card value locators of the RVT4 card: its data record, output
// configuration and availability words as the slot table lays them out,
// and its tacho parameters in the tacho table.
#include "fbusmgr/config/locators.h"

#include "common/card_data.h"
#include "common/rvt_records.h"
#include "fbusmgr/config/locators_internal.h"
#include "fbusmgr/config/tokens.h"

namespace
{

enum { RVT_CHANNELS = 4, RVT_MULTICHANNELS = 2, RVT_OUTPUTS = 2, RVT_SPEEDS = 2 };
enum { MULTI_BASE = 32 }; // Mn arrives as n + 32

constexpr size_t RECORD = offsetof(RvtCardData, data_record);
constexpr size_t OUTPUT_CFG = offsetof(RvtCardData, output_cfg);
constexpr size_t RECORD_OK = offsetof(RvtCardData, record_ok);
constexpr size_t STATUS_OK = offsetof(RvtCardData, status_ok);
constexpr size_t RECORD_OK2 = offsetof(RvtCardData, record_ok2);
constexpr size_t OUTPUT_CFG_OK = offsetof(RvtCardData, output_cfg_ok);

// Where a channel or multichannel lives: its data-record block, its
// latched status word and its output-configuration record.
struct RvtChannel {
    size_t block;    // RvtChannelBlock in the data record
    size_t latched;  // u16 latched word
    size_t config;   // RvtOutputBlock of the output
    uint32_t output; // 1 or 2 (always 1 for a multichannel)
};

// Decodes channel 1..4 with output 1..2, or multichannel 33..34 with
// output 1; false for anything else, so no address is ever formed from it.
bool rvtChannel(uint32_t channel, uint32_t output, RvtChannel *out)
{
    size_t index;
    if (channel >= 1 && channel <= RVT_CHANNELS && output >= 1 && output <= RVT_OUTPUTS) {
        index = channel - 1;
        out->block = RECORD + offsetof(RvtDataRecord, channel) + index * sizeof(RvtChannelBlock);
        out->latched = RECORD + offsetof(RvtDataRecord, latchedChannel) + index * 2;
        out->config = OUTPUT_CFG + offsetof(RvtOutputConfig, output) +
                      (index * RVT_OUTPUTS + output - 1) * sizeof(RvtOutputBlock);
    } else if (channel > MULTI_BASE && channel <= MULTI_BASE + RVT_MULTICHANNELS && output == 1) {
        index = channel - MULTI_BASE - 1;
        out->block = RECORD + offsetof(RvtDataRecord, multi) + index * sizeof(RvtChannelBlock);
        out->latched = RECORD + offsetof(RvtDataRecord, latchedMulti) + index * 2;
        out->config = OUTPUT_CFG + offsetof(RvtOutputConfig, output) +
                      (RVT_CHANNELS * RVT_OUTPUTS + index) * sizeof(RvtOutputBlock);
    } else {
        return false;
    }
    out->output = output;
    return true;
}

bool validSpeed(uint32_t speedChannel)
{
    return speedChannel >= 1 && speedChannel <= RVT_SPEEDS;
}

size_t speedBlock(uint32_t speedChannel)
{
    return RECORD + offsetof(RvtDataRecord, speed) + (speedChannel - 1) * sizeof(RvtSpeedBlock);
}

size_t speedConfig(uint32_t speedChannel)
{
    return OUTPUT_CFG + offsetof(RvtOutputConfig, speed) +
           (speedChannel - 1) * sizeof(RvtSpeedOutput);
}

int bindLive(ValueItem *item, size_t offset, uint32_t mask)
{
    return bindCardField(item, {offset, E_DATA_TYPE_U, RECORD_OK, E_VALUE_TYPE_LIVE, mask});
}

int bindLatched(ValueItem *item, size_t offset, uint32_t mask)
{
    return bindCardField(item, {offset, E_DATA_TYPE_U, RECORD_OK2, E_VALUE_TYPE_LATCHED, mask});
}

int bindConfig(ValueItem *item, size_t offset)
{
    return bindCardField(item, {offset, E_DATA_TYPE_U, OUTPUT_CFG_OK, E_VALUE_TYPE_CONFIG, 0});
}

// Live output bits A+, A-, D+, D- of an output status word.
const BitMask kLiveLevelBits[] = {{A_PLUS, 0x1}, {A_MINUS, 0x2}, {D_PLUS, 0x10}, {D_MINUS, 0x20}};

// Latched output bits of output 1; output 2 uses the same bits six higher.
const BitMask kLatchedOutputBits[] = {
    {A_PLUS, 0x1}, {A_MINUS, 0x2}, {D_PLUS, 0x4}, {D_MINUS, 0x8}, {ERR, 0x10}};

// A speed block's live status word, and the latched bits of speed channel 1.
const BitMask kLiveSpeedBits[] = {{A_PLUS, 0x1}, {A_MINUS, 0x2}, {SBP, 0x80},
                                  {SOK, 0x100},  {ERR, 0x200},   {SOL, 0x8000}};
const BitMask kLatchedSpeedBits[] = {
    {A_PLUS, 0x1}, {A_MINUS, 0x2}, {ERR, 0x4}, {SNOK, 0x8}, {SBP, 0x10}};

// A channel block's live channel status word, and the channel bits at the
// high end of the channel's latched word.
const BitMask kLiveChannelBits[] = {{CME, 0x4},  {ISE, 0x8},   {PSE, 0x10},   {DSE, 0x20},
                                    {SBP, 0x80}, {SOK, 0x100}, {TOR, 0x1000}, {TRL, 0x2000}};
const BitMask kLatchedChannelBits[] = {{SBP, 0x2000}, {PSE, 0x4000}, {SNOK, 0x8000}};

} // namespace

// Cn:On:V and Mn:V read the output value word of the data record; FSD the
// full-scale word of the output's configuration record.
int RvtOffsetOutputValue(ValueItem *item, uint32_t channel, uint32_t output, uint32_t kind)
{
    RvtChannel c;
    if (!rvtChannel(channel, output, &c)) {
        return 1;
    }
    if (kind == V) {
        return bindLive(item, c.block + offsetof(RvtChannelBlock, value) + (c.output - 1) * 2, 0);
    }
    if (kind == FSD) {
        return bindConfig(item, c.config + offsetof(RvtOutputBlock, fsd));
    }
    return 1;
}

// Cn:DC, channels only.
int RvtOffsetDc(ValueItem *item, uint32_t channel)
{
    RvtChannel c;
    if (channel > RVT_CHANNELS || !rvtChannel(channel, 1, &c)) {
        return 1;
    }
    return bindLive(item, c.block + offsetof(RvtChannelBlock, dcValue), 0);
}

int RvtOffsetSpeed(ValueItem *item, uint32_t speedChannel, uint32_t kind)
{
    if (!validSpeed(speedChannel)) {
        return 1;
    }
    if (kind == SPEED) {
        return bindLive(item, speedBlock(speedChannel) + offsetof(RvtSpeedBlock, value), 0);
    }
    if (kind == DC) {
        return bindLive(item, speedBlock(speedChannel) + offsetof(RvtSpeedBlock, dcValue), 0);
    }
    return 1;
}

// Live: ERR is bit 15 of the output's value word, the levels bits of its
// output status word. Latched: one word per channel, five bits per output.
int RvtOffsetOutputStatus(ValueItem *item, uint32_t channel, uint32_t output, uint32_t bit,
                          uint32_t latched)
{
    RvtChannel c;
    if (!rvtChannel(channel, output, &c)) {
        return 1;
    }
    if (latched) {
        uint32_t mask = maskOf(kLatchedOutputBits, bit);
        return mask ? bindLatched(item, c.latched, mask << (6 * (c.output - 1))) : 1;
    }
    if (bit == ERR) {
        return bindLive(item, c.block + offsetof(RvtChannelBlock, value) + (c.output - 1) * 2,
                        0x8000);
    }
    uint32_t mask = maskOf(kLiveLevelBits, bit);
    if (mask == 0) {
        return 1;
    }
    return bindLive(item, c.block + offsetof(RvtChannelBlock, outputStatus) + (c.output - 1) * 2,
                    mask);
}

// Live bits of a speed block's status word, or the latched speed word
// (five bits per speed channel, channel 2 six bits higher).
int RvtOffsetSpeedStatus(ValueItem *item, uint32_t speedChannel, uint32_t bit, uint32_t latched)
{
    if (!validSpeed(speedChannel)) {
        return 1;
    }
    uint32_t mask = latched ? maskOf(kLatchedSpeedBits, bit) : maskOf(kLiveSpeedBits, bit);
    if (mask == 0) {
        return 1;
    }
    if (latched) {
        return bindLatched(item, RECORD + offsetof(RvtDataRecord, latchedSpeed),
                           mask << (6 * (speedChannel - 1)));
    }
    return bindLive(item, speedBlock(speedChannel) + offsetof(RvtSpeedBlock, status), mask);
}

// Live bits of a channel block's channel status word, or the latched
// channel bits in the high end of the channel's latched word.
int RvtOffsetChannelStatus(ValueItem *item, uint32_t channel, uint32_t bit, uint32_t latched)
{
    RvtChannel c;
    if (!rvtChannel(channel, 1, &c)) {
        return 1;
    }
    uint32_t mask = latched ? maskOf(kLatchedChannelBits, bit) : maskOf(kLiveChannelBits, bit);
    if (mask == 0) {
        return 1;
    }
    if (latched) {
        return bindLatched(item, c.latched, mask);
    }
    return bindLive(item, c.block + offsetof(RvtChannelBlock, channelStatus), mask);
}

// The 32-bit common status word, live or latched; MCR and SL exist live only.
int RvtOffsetCommonStatus(ValueItem *item, uint32_t bit, uint32_t latched)
{
    static const uint32_t masks[] = {
        0x1,   0x2,   0x4,   0x8,    0x10,   0x20,    0x40,       0x80,       0x100,
        0x200, 0x400, 0x800, 0x1000, 0x2000, 0x10000, 0x20000000, 0x40000000, 0x80000000,
    }; // MCR .. AR in token order
    if (bit < MCR || bit > AR || (latched && (bit == MCR || bit == SL))) {
        return 1;
    }
    size_t offset = RECORD + (latched ? offsetof(RvtDataRecord, latchedCommon)
                                      : offsetof(RvtDataRecord, commonStatus));
    CardField field = {offset, E_DATA_TYPE_L, latched ? RECORD_OK2 : RECORD_OK,
                       latched ? E_VALUE_TYPE_LATCHED : E_VALUE_TYPE_LIVE, 0};
    field.mask |= masks[bit - MCR];
    return bindCardField(item, field);
}

// STATUS:GST is the card's status word (guarded by status_ok); STATUS:DAU_ID
// the slot image's card-type word.
int RvtOffsetCardStatus(ValueItem *item, uint32_t kind)
{
    if (kind == GST) {
        return bindCardField(item, {RECORD + offsetof(RvtDataRecord, status), E_DATA_TYPE_U,
                                    STATUS_OK, E_VALUE_TYPE_LIVE, 0});
    }
    if (kind == DAU_ID) {
        return bindCardTypeWord(item);
    }
    return 1;
}

// BF1..BF8 are bits 0..7 of the logical flags, AF1..AF4 (33..36) bits 12..15.
int RvtOffsetLogical(ValueItem *item, uint32_t function)
{
    uint32_t bit;
    if (function >= 1 && function <= 8) {
        bit = function - 1;
    } else if (function >= MULTI_BASE + 1 && function <= MULTI_BASE + 4) {
        bit = function - MULTI_BASE + 11;
    } else {
        return 1;
    }
    return bindLive(item, RECORD + offsetof(RvtDataRecord, logicalFlags), 1u << bit);
}

// USED and the four level words of an output's configuration record.
int RvtOffsetOutputCfg(ValueItem *item, uint32_t channel, uint32_t output, uint32_t field)
{
    RvtChannel c;
    if (!rvtChannel(channel, output, &c)) {
        return 1;
    }
    switch (field) {
    case USED:
        return bindConfig(item, c.config + offsetof(RvtOutputBlock, used));
    case A_PLUS:
        return bindConfig(item, c.config + offsetof(RvtOutputBlock, aPlusLevel));
    case A_MINUS:
        return bindConfig(item, c.config + offsetof(RvtOutputBlock, aMinusLevel));
    case D_PLUS:
        return bindConfig(item, c.config + offsetof(RvtOutputBlock, dPlusLevel));
    case D_MINUS:
        return bindConfig(item, c.config + offsetof(RvtOutputBlock, dMinusLevel));
    default:
        return 1;
    }
}

// USED, A+ and A- of a speed output's configuration; NWT, TRN and TRD of
// the speed channel in the tacho table.
int RvtOffsetSpeedCfg(ValueItem *item, uint32_t speedChannel, uint32_t field)
{
    if (!validSpeed(speedChannel)) {
        return 1;
    }
    constexpr size_t perChannel = offsetof(TachoParameters, nwt2) - offsetof(TachoParameters, nwt1);
    size_t tacho = (speedChannel - 1) * perChannel;
    switch (field) {
    case USED:
        return bindConfig(item, speedConfig(speedChannel) + offsetof(RvtSpeedOutput, used));
    case A_PLUS:
        return bindConfig(item, speedConfig(speedChannel) + offsetof(RvtSpeedOutput, aPlusLevel));
    case A_MINUS:
        return bindConfig(item, speedConfig(speedChannel) + offsetof(RvtSpeedOutput, aMinusLevel));
    case NWT:
        return bindTachoField(item, tacho + offsetof(TachoParameters, nwt1));
    case TRN:
        return bindTachoField(item, tacho + offsetof(TachoParameters, trn1));
    case TRD:
        return bindTachoField(item, tacho + offsetof(TachoParameters, trd1));
    default:
        return 1;
    }
}

// The low and high halves of the card's configuration sum in the tacho table.
int RvtOffsetConfigCrc(ValueItem *item, uint32_t high)
{
    return bindTachoField(item, offsetof(TachoParameters, stdCfgSum) + (high ? 2 : 0));
}
