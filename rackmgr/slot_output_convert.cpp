// The conversion of each card family's card data into the output values and
// the slot's alarm summary.
#include "rackhw/rvt.h"
#include "rackmgr/card_bytes.h"
#include "rackmgr/slot_output.h"

#include <cstring>

namespace
{

enum {
    RVT_CHANNEL_OUTPUTS = 8, // two outputs of each of four channels
    RVT_MULTI_OUTPUTS = 2,   // M1, M2 after them
    RVT_SPEED_FIRST = RVT_CHANNEL_OUTPUTS + RVT_MULTI_OUTPUTS,
    RVT_OUTPUT_COUNT = 12,
    RVT_BLOCK_SIZE = 16, // channel and multichannel blocks of the data record
    RVT_CFG_RECORD_SIZE = 24,
    RVT_SPEED_BLOCK_AT = 96,
    RVT_SPEED_BLOCK_SIZE = 6,
    RVT_SPEED_CFG_AT = 240,
    RVT_SPEED_CFG_SIZE = 10,
    RVT_SPEED_FSD = 10,
    RVT_COMMON_STATUS_AT = 110,
    LDK_FLAGS_AT = 48,
    NFW_STATUS_AT = 16, // status byte of output i in the status block
    NFW_RAW_FULL_SCALE = 4095,
    NFW_FORMAT_RAW = 2,
};

inline uint8_t Bit(uint8_t byte, int bit)
{
    return (byte >> bit) & 1;
}

// Where an RVT output (0..9) lies: its value word, FSD, status-word byte
// and OK byte in the data record, and the configuration record whose
// defined word it follows (both outputs of a channel follow the channel's
// first record).
struct RvtOutputPlace {
    int value, fsd, flags, okByte, definedAt;
};

RvtOutputPlace RvtPlace(int i)
{
    int block = i < RVT_CHANNEL_OUTPUTS ? i / 2 : i - RVT_CHANNEL_OUTPUTS / 2;
    int output = i < RVT_CHANNEL_OUTPUTS ? i % 2 : 0;
    int value = RVT_BLOCK_SIZE * block + 2 * output;
    int record = i < RVT_CHANNEL_OUTPUTS ? 2 * block : i;
    return {value, value + 12, value + 8, RVT_BLOCK_SIZE * block + 7, RVT_CFG_RECORD_SIZE * record};
}

void ConvertRvtOutput(const RvtCardData &d, int i, OutputValue &v)
{
    RvtOutputPlace p = RvtPlace(i);
    v.present = CardU16(d.output_cfg, p.definedAt) != 0;
    if (!v.present)
        return;
    v.value.i = RvtOutputValue(CardU16(d.data_record, p.value));
    v.fsd = CardI16(d.data_record, p.fsd);
    uint8_t f = d.data_record[p.flags];
    v.alert[0] = Bit(f, 0);
    v.alert[1] = Bit(f, 1);
    v.danger[0] = Bit(f, 4);
    v.danger[1] = Bit(f, 5);
    v.ok = Bit(d.data_record[p.okByte], 0);
}

void ConvertRvtSpeed(const RvtCardData &d, int s, OutputValue &v)
{
    v.present = CardU16(d.output_cfg, RVT_SPEED_CFG_AT + s * RVT_SPEED_CFG_SIZE) != 0;
    if (!v.present)
        return;
    int block = RVT_SPEED_BLOCK_AT + s * RVT_SPEED_BLOCK_SIZE;
    v.value.i = CardU16(d.data_record, block);
    v.fsd = RVT_SPEED_FSD;
    uint8_t status = d.data_record[block + 4];
    v.alert[0] = Bit(status, 0);
    v.alert[1] = Bit(status, 1);
    v.danger[0] = v.danger[1] = 0;
    v.ok = Bit(d.data_record[block + 5], 0);
}

// NFW and LDK slots: any present output's alarm raises the slot's, and the
// slot is OK only while every present output is.
void StartSummary(SlotSummaryEntry *summary)
{
    summary->alert = 0;
    summary->danger = 0;
    summary->ok = 1;
}

void AddToSummary(const OutputValue &v, SlotSummaryEntry *summary)
{
    summary->alert |= v.alert[0] | v.alert[1];
    summary->danger |= v.danger[0] | v.danger[1];
    summary->ok &= v.ok;
}

} // namespace

void ConvertOutputValues_RVT(const RvtCardData &data, OutputValue *values,
                             SlotSummaryEntry *summary)
{
    for (int i = 0; i < RVT_SPEED_FIRST; i++)
        ConvertRvtOutput(data, i, values[i]);
    for (int i = RVT_SPEED_FIRST; i < RVT_OUTPUT_COUNT; i++)
        ConvertRvtSpeed(data, i - RVT_SPEED_FIRST, values[i]);
    uint8_t common = data.data_record[RVT_COMMON_STATUS_AT];
    summary->alert = Bit(common, 5);
    summary->danger = Bit(common, 6);
    summary->ok = !Bit(common, 2);
}

void ConvertOutputValues_LDK(const LdkCardData &data, OutputValue *values,
                             SlotSummaryEntry *summary)
{
    StartSummary(summary);
    for (int i = 0; i < LDK_OUTPUTS; i++) {
        OutputValue &v = values[i];
        v.present = data.output_cfg.outputs[i][0];
        if (!v.present)
            continue;
        v.value.f = CardF32(data.data_record, 4 * i);
        uint8_t f = data.data_record[LDK_FLAGS_AT + 4 * i];
        v.alert[0] = Bit(f, 0);
        v.alert[1] = Bit(f, 1);
        v.danger[0] = Bit(f, 2);
        v.danger[1] = Bit(f, 3);
        v.ok = !Bit(f, 4);
        AddToSummary(v, summary);
    }
}

// A band of format 2 is a raw signed 16-bit value over the full scale of
// 4,095, mapped onto the output's range; the other formats are floats.
void ConvertOutputValues_NFW(const NfwCardData &data, OutputValue *values,
                             SlotSummaryEntry *summary)
{
    StartSummary(summary);
    for (int i = 0; i < NFW_OUTPUTS; i++) {
        const NfwOutputRecord &rec = data.output_records[i];
        OutputValue &v = values[i];
        v.present = rec.defined;
        if (!v.present)
            continue;
        uint32_t band = data.band_values[i / NFW_BANDS][i % NFW_BANDS];
        if (rec.format == NFW_FORMAT_RAW) {
            int16_t raw = static_cast<int16_t>(band & 0xFFFF);
            v.value.f = static_cast<float>(raw) / NFW_RAW_FULL_SCALE * rec.span + rec.value_offset;
        } else {
            memcpy(&v.value.f, &band, sizeof band);
        }
        int s = data.status_block[NFW_STATUS_AT + i] & 0x07;
        v.alert[0] = s == 4;
        v.alert[1] = s == 3;
        v.danger[0] = s == 2;
        v.danger[1] = s == 1;
        v.ok = s != 5 && s != 6;
        AddToSummary(v, summary);
    }
}
