// The output descriptions of the RVT and LDK cards, built from the output
// configuration each card gives, and their trace.
#include "common/trace.h"
#include "rackhw/rvt.h"
#include "rackmgr/card_bytes.h"
#include "rackmgr/slot_output.h"

namespace
{

enum {
    RVT_OUTPUT_RECORDS = 10, // channel outputs and the two multichannels
    RVT_OUTPUT_RECORD_SIZE = 24,
    RVT_SPEED_RECORD_AT = 240,
    RVT_SPEED_RECORD_SIZE = 10,
    RVT_SPEED_OUTPUTS = 2,
    RVT_SPEED_UNIT = 15,
    LDK_LEVELS_AT = 36, // level (f32) and enabled (u32) pairs of A+, A-, D+, D-
    LDK_LEVEL_PAIR = 8,
};

// {enabled, level} offsets of A+, A-, D+, D- in an RVT output record, and of
// A+, A- in a speed record (D+ and D- do not exist for speeds).
const int RVT_LEVEL_AT[OUTPUT_ALARM_LEVELS][2] = {{10, 8}, {14, 12}, {18, 16}, {22, 20}};
const int RVT_SPEED_LEVEL_AT[2][2] = {{4, 2}, {8, 6}};

// The card writes a whole word for "the output exists"; any non-zero word
// counts, also one whose low byte is 0.
uint8_t Defined(const uint8_t *record)
{
    return CardU16(record, 0) != 0;
}

void DescribeRvtOutput(const uint8_t *rec, OutputDescr &d)
{
    d.defined = Defined(rec);
    if (!d.defined)
        return;
    d.reserved1[0] = 0;
    d.pu = CardU16(rec, 4);
    d.rect = CardU16(rec, 6);
    d.range_min.i = CardI16(rec, 2);
    for (int l = 0; l < OUTPUT_ALARM_LEVELS; l++) {
        d.alarm[l].enabled = static_cast<uint8_t>(CardU16(rec, RVT_LEVEL_AT[l][0]));
        d.alarm[l].level.i = CardI16(rec, RVT_LEVEL_AT[l][1]);
    }
}

// A speed output has a fixed unit, no rectification and no danger levels;
// its raw alert levels are brought to the 14-bit scale of the values.
void DescribeRvtSpeed(const uint8_t *rec, OutputDescr &d)
{
    d.defined = Defined(rec);
    if (!d.defined)
        return;
    d.pu = RVT_SPEED_UNIT;
    d.rect = 0;
    d.range_min.i = 0;
    for (int l = 0; l < 2; l++) {
        d.alarm[l].enabled = static_cast<uint8_t>(CardU16(rec, RVT_SPEED_LEVEL_AT[l][0]));
        d.alarm[l].level.i = RawTo14Bit_RVT(CardU16(rec, RVT_SPEED_LEVEL_AT[l][1]));
    }
    for (int l = E_OUTPUT_ALARM_D_PLUS; l <= E_OUTPUT_ALARM_D_MINUS; l++) {
        d.alarm[l].enabled = 0;
        d.alarm[l].level.i = 0;
    }
}

void PrintLevels(const OutputDescr &d, bool integers)
{
    const OutputAlarm *a = d.alarm;
    if (integers)
        TraceDebug("    A+: %.1d %.5d A-: %.1d %.5d D+: %.1d %.5d D-:%.1d %.5d\n", a[0].enabled,
                   a[0].level.i, a[1].enabled, a[1].level.i, a[2].enabled, a[2].level.i,
                   a[3].enabled, a[3].level.i);
    else
        TraceDebug("    A+: %.1d %8.2f A-: %.1d %8.2f D+: %.1d %8.2f D-:%.1d %8.2f\n", a[0].enabled,
                   a[0].level.f, a[1].enabled, a[1].level.f, a[2].enabled, a[2].level.f,
                   a[3].enabled, a[3].level.f);
}

} // namespace

void BuildOutputDescr_RVT(const uint8_t outputCfg[RVT_OUTPUT_CFG_SIZE], OutputDescr *entries)
{
    for (int r = 0; r < RVT_OUTPUT_RECORDS; r++)
        DescribeRvtOutput(outputCfg + r * RVT_OUTPUT_RECORD_SIZE, entries[r]);
    for (int s = 0; s < RVT_SPEED_OUTPUTS; s++)
        DescribeRvtSpeed(outputCfg + RVT_SPEED_RECORD_AT + s * RVT_SPEED_RECORD_SIZE,
                         entries[RVT_OUTPUT_RECORDS + s]);
}

// The record keeps each level before its enabled flag; the description
// the other way round.
void BuildOutputDescr_LDK(const LdkOutputConfig *outputCfg, OutputDescr *entries)
{
    for (int i = 0; i < LDK_OUTPUTS; i++) {
        const uint8_t *rec = outputCfg->outputs[i];
        OutputDescr &d = entries[i];
        d.defined = rec[0];
        if (!d.defined)
            continue;
        d.pu = CardU32(rec, 4);
        d.range_min.f = CardF32(rec, 24);
        d.range_max = CardF32(rec, 28);
        d.rect = CardU32(rec, 32);
        for (int l = 0; l < OUTPUT_ALARM_LEVELS; l++) {
            int at = LDK_LEVELS_AT + l * LDK_LEVEL_PAIR;
            d.alarm[l].level.f = CardF32(rec, at);
            d.alarm[l].enabled = static_cast<uint8_t>(CardU32(rec, at + 4));
        }
    }
}

// RVT blocks hold integers (FSD and levels), the others floats.
void PrintOutputDescr(int slot)
{
    if (slot < 0 || slot >= RACK_SLOT_COUNT)
        return;
    const SlotOutputDescr &block = OutputDescrTable[slot];
    TraceDebug("\nRACKMGR: Display descr for slot %d\n", slot);
    TraceDebug("  Dau type: %d, ch_nbr: %.2d, config_crc: %.4x\n", static_cast<int>(block.dau_id),
               static_cast<int>(block.ch_nbr), block.config_crc);
    bool integers = block.dau_id == E_CARD_TYPE_RVT;
    uint32_t count = block.ch_nbr < SLOT_OUTPUTS_MAX ? block.ch_nbr : uint32_t{SLOT_OUTPUTS_MAX};
    for (uint32_t i = 0; i < count; i++) {
        const OutputDescr &d = block.output[i];
        if (!d.defined)
            continue;
        TraceDebug("  out[%.2d]:\n", static_cast<int>(i));
        if (integers)
            TraceDebug("    pu:%x, FSD: %.5d, RECT:%d\n", d.pu, d.range_min.i,
                       static_cast<int>(d.rect));
        else
            TraceDebug("    pu:%x, MIN: % 8.2f, MAX: % 8.2f, RECT:%d\n", d.pu, d.range_min.f,
                       d.range_max, static_cast<int>(d.rect));
        PrintLevels(d, integers);
    }
}
