// Card value locators of the NFW16 card: band values, status bytes and
// output records as the slot table lays them out.
#include "fbusmgr/config/locators.h"

#include "common/card_data.h"
#include "fbusmgr/config/locators_internal.h"
#include "fbusmgr/config/tokens.h"

namespace
{

constexpr size_t BAND_VALUES = offsetof(NfwCardData, band_values);
constexpr size_t STATUS_BLOCK = offsetof(NfwCardData, status_block);
constexpr size_t OUTPUT_RECORDS = offsetof(NfwCardData, output_records);
constexpr size_t BANDS_OK = offsetof(NfwCardData, bands_ok);
constexpr size_t STATUS_OK = offsetof(NfwCardData, status_ok);
constexpr size_t OUTPUT_CFG_OK = offsetof(NfwCardData, output_cfg_ok);

// The status block holds one byte per channel, then one per output.
enum { STATUS_FIRST_OUTPUT = NFW_CHANNELS };
static_assert(STATUS_FIRST_OUTPUT + NFW_OUTPUTS == NFW_STATUS_BLOCK_SIZE, "NFW status bytes");

enum : uint32_t { STATUS_LEVEL_MASK = 0x07, STATUS_DISABLED_MASK = 0x40 };

bool validChannel(uint32_t channel)
{
    return channel >= 1 && channel <= NFW_CHANNELS;
}

// Output index j of band b of channel c, or -1 when either is out of range.
int nfwOutput(uint32_t channel, uint32_t band)
{
    if (!validChannel(channel) || band < 1 || band > NFW_BANDS) {
        return -1;
    }
    return static_cast<int>((channel - 1) * NFW_BANDS + (band - 1));
}

size_t bandValue(int output)
{
    return BAND_VALUES + 4 * static_cast<size_t>(output);
}

size_t outputRecord(int output)
{
    return OUTPUT_RECORDS + static_cast<size_t>(output) * sizeof(NfwOutputRecord);
}

// The code a status byte is compared with; -1 for DIS (a mask, not a code)
// and -2 for a token that is no status code.
int statusCode(uint32_t code)
{
    switch (code) {
    case NORM:
        return 0;
    case ALM_MINUS:
        return 1;
    case ALM_PLUS:
        return 2;
    case ALT_MINUS:
        return 3;
    case ALT_PLUS:
        return 4;
    case VALID_FAULT:
        return 5;
    case SPD_FAULT:
        return 6;
    case DIS:
        return -1;
    default:
        return -2;
    }
}

// A status byte, either compared whole with a code or masked with DIS.
int bindStatusCode(ValueItem *item, size_t offset, uint32_t code)
{
    int value = statusCode(code);
    if (value == -2) {
        return 1;
    }
    uint32_t mask = value == -1 ? uint32_t(STATUS_DISABLED_MASK) : 0u;
    if (bindCardField(item, {offset, E_DATA_TYPE_C, STATUS_OK, E_VALUE_TYPE_LIVE, mask}) != 0) {
        return 1;
    }
    return value >= 0 ? setCompareByte(item, static_cast<uint8_t>(value)) : 0;
}

int bindConfig(ValueItem *item, size_t offset, uint32_t nativeType)
{
    return bindCardField(item, {offset, nativeType, OUTPUT_CFG_OK, E_VALUE_TYPE_CONFIG, 0});
}

} // namespace

// ANA reads a band value as the f32 it is.
int NfwOffsetAna(ValueItem *item, uint32_t channel, uint32_t band)
{
    int output = nfwOutput(channel, band);
    if (output < 0) {
        return 1;
    }
    return bindCardField(item, {bandValue(output), E_DATA_TYPE_FL, BANDS_OK, E_VALUE_TYPE_LIVE, 0});
}

// AMPL and PHASE are the low and the high u16 of the same band value.
int NfwOffsetValue(ValueItem *item, uint32_t channel, uint32_t band, uint32_t kind)
{
    int output = nfwOutput(channel, band);
    if (output < 0 || (kind != AMPL && kind != PHASE)) {
        return 1;
    }
    size_t offset = bandValue(output) + (kind == PHASE ? 2 : 0);
    return bindCardField(item, {offset, E_DATA_TYPE_U, BANDS_OK, E_VALUE_TYPE_LIVE, 0});
}

int NfwOffsetStatus(ValueItem *item, uint32_t channel)
{
    if (!validChannel(channel)) {
        return 1;
    }
    return bindCardField(item, {STATUS_BLOCK + channel - 1, E_DATA_TYPE_C, STATUS_OK,
                                E_VALUE_TYPE_LIVE, STATUS_LEVEL_MASK});
}

int NfwOffsetStatusBand(ValueItem *item, uint32_t channel, uint32_t band)
{
    int output = nfwOutput(channel, band);
    if (output < 0) {
        return 1;
    }
    return bindCardField(item, {STATUS_BLOCK + STATUS_FIRST_OUTPUT + static_cast<size_t>(output),
                                E_DATA_TYPE_C, STATUS_OK, E_VALUE_TYPE_LIVE, STATUS_LEVEL_MASK});
}

int NfwOffsetChannelStatus(ValueItem *item, uint32_t channel, uint32_t code)
{
    if (!validChannel(channel)) {
        return 1;
    }
    return bindStatusCode(item, STATUS_BLOCK + channel - 1, code);
}

int NfwOffsetBandStatus(ValueItem *item, uint32_t channel, uint32_t band, uint32_t code)
{
    int output = nfwOutput(channel, band);
    if (output < 0) {
        return 1;
    }
    return bindStatusCode(item, STATUS_BLOCK + STATUS_FIRST_OUTPUT + static_cast<size_t>(output),
                          code);
}

// The byte fields and the range floats of an output record.
int NfwOffsetConfig(ValueItem *item, uint32_t channel, uint32_t band, uint32_t field)
{
    int output = nfwOutput(channel, band);
    if (output < 0) {
        return 1;
    }
    size_t record = outputRecord(output);
    switch (field) {
    case USED:
        return bindConfig(item, record + offsetof(NfwOutputRecord, defined), E_DATA_TYPE_C);
    case TYPE:
        return bindConfig(item, record + offsetof(NfwOutputRecord, format), E_DATA_TYPE_C);
    case UNITS:
        return bindConfig(item, record + offsetof(NfwOutputRecord, pu), E_DATA_TYPE_C);
    case RECT:
        return bindConfig(item, record + offsetof(NfwOutputRecord, rect), E_DATA_TYPE_C);
    case RANGE:
        return bindConfig(item, record + offsetof(NfwOutputRecord, span), E_DATA_TYPE_FL);
    case BASE:
        return bindConfig(item, record + offsetof(NfwOutputRecord, value_offset), E_DATA_TYPE_FL);
    default:
        return 1;
    }
}

// The level of one of the record's four levels (packed, unaligned f32):
// ALM+ danger high, ALM- danger low, ALT+ alert high, ALT- alert low.
int NfwOffsetConfigLevel(ValueItem *item, uint32_t channel, uint32_t band, uint32_t level)
{
    int output = nfwOutput(channel, band);
    if (output < 0) {
        return 1;
    }
    size_t field;
    switch (level) {
    case ALM_PLUS:
        field = offsetof(NfwOutputRecord, danger_high);
        break;
    case ALM_MINUS:
        field = offsetof(NfwOutputRecord, danger_low);
        break;
    case ALT_PLUS:
        field = offsetof(NfwOutputRecord, alert_high);
        break;
    case ALT_MINUS:
        field = offsetof(NfwOutputRecord, alert_low);
        break;
    default:
        return 1;
    }
    return bindConfig(item, outputRecord(output) + field, E_DATA_TYPE_FL);
}
