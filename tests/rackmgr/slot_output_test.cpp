// The slot output tables: descriptions from the RVT and LDK output
// configurations, the conversion of each family's card data into values
// and alarm flags, the periodic refresh, and the description trace. The
// offsets and numbers below are written out from the card layouts, not
// computed the way the code computes them.
#include "common/trace.h"
#include "platform/clock.h"
#include "rackhw/rvt.h"
#include "rackmgr/rackmgr.h"
#include "rackmgr/slot_output.h"
#include "rackmgr/slot_table.h"
#include "rackmgr/supervision.h"
#include "tests/support/sim_rack_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace
{

void Put16(uint8_t *bytes, int at, uint16_t v)
{
    memcpy(bytes + at, &v, 2);
}
void Put32(uint8_t *bytes, int at, uint32_t v)
{
    memcpy(bytes + at, &v, 4);
}
void PutF(uint8_t *bytes, int at, float v)
{
    memcpy(bytes + at, &v, 4);
}

// An output's alarm flags and OK flag.
struct Flags {
    uint8_t alert0, alert1, danger0, danger1, ok;
};

void ExpectFlags(const OutputValue &o, const Flags &f, int output)
{
    EXPECT_EQ(o.alert[0], f.alert0) << output;
    EXPECT_EQ(o.alert[1], f.alert1) << output;
    EXPECT_EQ(o.danger[0], f.danger0) << output;
    EXPECT_EQ(o.danger[1], f.danger1) << output;
    EXPECT_EQ(o.ok, f.ok) << output;
}

void ExpectSummary(const SlotSummaryEntry &s, const SlotSummaryEntry &expected)
{
    EXPECT_EQ(s.alert, expected.alert);
    EXPECT_EQ(s.danger, expected.danger);
    EXPECT_EQ(s.ok, expected.ok);
}

class SlotOutputTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        memset(SlotTable, 0, sizeof SlotTable);
        memset(OutputDescrTable, 0, sizeof OutputDescrTable);
        memset(OutputValueTable, 0, sizeof OutputValueTable);
        memset(SlotValid, 0, sizeof SlotValid);
        memset(SlotSummary, 0, sizeof SlotSummary);
    }
    std::string traced(int slot)
    {
        TraceSetVerbose(1);
        testing::internal::CaptureStdout();
        PrintOutputDescr(slot);
        std::string out = testing::internal::GetCapturedStdout();
        TraceSetVerbose(0);
        return out;
    }
    static bool has(const std::string &text, const std::string &line)
    {
        return text.find(line) != std::string::npos;
    }
};

// An RVT output configuration: ten 24-byte output records, two 10-byte
// speed records at 240 and 250. A record whose used word is 0x0100 exists
// too; an undefined record leaves its entry as it was.
TEST_F(SlotOutputTest, RvtDescriptions)
{
    uint8_t cfg[RVT_OUTPUT_CFG_SIZE] = {};
    // Output 0: used, FSD 1000, unit 3, rect 2, A+ 800 on, A- -800 off,
    // D+ 900 on, D- -900 on.
    uint16_t out0[12] = {1, 1000, 3, 2, 800, 1, (uint16_t)-800, 0, 900, 1, (uint16_t)-900, 1};
    memcpy(cfg, out0, sizeof out0);
    Put16(cfg, 24, 0x0100); // output 1: used in the high byte only
    Put16(cfg, 24 + 2, 250);
    // Speed 1: used, A+ raw 0xFFFF on, A- raw 0x0009 on; speed 2 unused.
    uint16_t speed1[5] = {1, 0xFFFF, 1, 0x0009, 1};
    memcpy(cfg + 240, speed1, sizeof speed1);

    OutputDescr d[SLOT_OUTPUTS_MAX];
    memset(d, 0xAA, sizeof d);
    BuildOutputDescr_RVT(cfg, d);

    EXPECT_EQ(d[0].defined, 1);
    EXPECT_EQ(d[0].pu, 3u);
    EXPECT_EQ(d[0].rect, 2u);
    EXPECT_EQ(d[0].range_min.i, 1000);
    EXPECT_EQ(((uint8_t *)&d[0])[8], 0); // reserved byte 8
    const int levels[4][2] = {{1, 800}, {0, -800}, {1, 900}, {1, -900}};
    for (int l = 0; l < 4; l++) {
        EXPECT_EQ(d[0].alarm[l].enabled, levels[l][0]) << l;
        EXPECT_EQ(d[0].alarm[l].level.i, levels[l][1]) << l;
    }
    EXPECT_EQ(d[1].defined, 1);
    EXPECT_EQ(d[1].range_min.i, 250);
    EXPECT_EQ(d[2].defined, 0);
    EXPECT_EQ(d[2].pu, 0xAAAAAAAAu); // not touched

    EXPECT_EQ(d[10].defined, 1);
    EXPECT_EQ(d[10].pu, 15u);
    EXPECT_EQ(d[10].rect, 0u);
    EXPECT_EQ(d[10].range_min.i, 0);
    EXPECT_EQ(d[10].alarm[0].enabled, 1);
    EXPECT_EQ(d[10].alarm[0].level.i, 0x3FFF);
    EXPECT_EQ(d[10].alarm[1].enabled, 1);
    EXPECT_EQ(d[10].alarm[1].level.i, 2);
    for (int l = 2; l < 4; l++) {
        EXPECT_EQ(d[10].alarm[l].enabled, 0);
        EXPECT_EQ(d[10].alarm[l].level.i, 0);
    }
    EXPECT_EQ(d[11].defined, 0);
}

// An LDK record holds each level before its enabled flag; the description
// holds the flag first.
TEST_F(SlotOutputTest, LdkDescriptions)
{
    LdkOutputConfig cfg = {};
    uint8_t *rec = cfg.outputs[4];
    rec[0] = 1;
    Put32(rec, 4, 2);
    PutF(rec, 24, -10.5f);
    PutF(rec, 28, 150.25f);
    Put32(rec, 32, 3);
    const float level[4] = {100.0f, -5.0f, 120.0f, -8.0f};
    const uint32_t on[4] = {1, 0, 1, 1};
    for (int l = 0; l < 4; l++) {
        PutF(rec, 36 + 8 * l, level[l]);
        Put32(rec, 40 + 8 * l, on[l]);
    }
    OutputDescr d[SLOT_OUTPUTS_MAX];
    memset(d, 0, sizeof d);
    BuildOutputDescr_LDK(&cfg, d);
    EXPECT_EQ(d[3].defined, 0);
    ASSERT_EQ(d[4].defined, 1);
    EXPECT_EQ(d[4].pu, 2u);
    EXPECT_EQ(d[4].range_min.f, -10.5f);
    EXPECT_EQ(d[4].range_max, 150.25f);
    EXPECT_EQ(d[4].rect, 3u);
    for (int l = 0; l < 4; l++) {
        EXPECT_EQ(d[4].alarm[l].level.f, level[l]) << l;
        EXPECT_EQ(d[4].alarm[l].enabled, on[l]) << l;
    }
}

// RVT values: where each output's value word, FSD, status byte and OK byte
// sit in the 176-byte record, and which configuration record defines it.
TEST_F(SlotOutputTest, RvtConversions)
{
    struct Case {
        int output;
        int valueAt, fsdAt, flagsAt, okAt, definedAt;
        uint16_t word;
        int16_t fsd;
        uint8_t flags, okByte;
        int value;
        Flags expect;
    } cases[] = {
        // channel 1 output 1: bit 14 is the sign, 0x4001 is -16383
        {0, 0, 12, 8, 7, 0, 0x4001, 1000, 0x01, 0x01, -16383, 1, 0, 0, 0, 1},
        // channel 2 output 2: bit 15 (ERR) is not part of the value
        {3, 18, 30, 26, 23, 48, 0x8001, 500, 0x32, 0x00, 1, 0, 1, 1, 1, 0},
        {7, 50, 62, 58, 55, 144, 0x3FFF, -5, 0x10, 0x01, 16383, 0, 0, 1, 0, 1},
        {8, 64, 76, 72, 71, 192, 0x7FFF, 10, 0x20, 0x01, -1, 0, 0, 0, 1, 1},     // M1
        {9, 80, 92, 88, 87, 216, 0xC000, 20, 0x03, 0xFE, -16384, 1, 1, 0, 0, 0}, // M2
    };
    for (const Case &c : cases) {
        RvtCardData d = {};
        Put16(d.output_cfg, c.definedAt, 0x0100);
        Put16(d.data_record, c.valueAt, c.word);
        Put16(d.data_record, c.fsdAt, (uint16_t)c.fsd);
        d.data_record[c.flagsAt] = c.flags;
        d.data_record[c.okAt] = c.okByte;
        OutputValue v[SLOT_OUTPUTS_MAX] = {};
        SlotSummaryEntry s;
        ConvertOutputValues_RVT(d, v, &s);
        const OutputValue &o = v[c.output];
        EXPECT_EQ(o.present, 1) << c.output;
        EXPECT_EQ(o.value.i, c.value) << c.output;
        EXPECT_EQ(o.fsd, c.fsd) << c.output;
        ExpectFlags(o, c.expect, c.output);
    }
}

TEST_F(SlotOutputTest, RvtSpeedsAndSummary)
{
    RvtCardData d = {};
    Put16(d.output_cfg, 240, 1);
    Put16(d.output_cfg, 250, 1);
    Put16(d.data_record, 96, 0xFFFF); // speeds are unsigned
    d.data_record[100] = 0x03;
    d.data_record[101] = 0x01;
    Put16(d.data_record, 102, 1234);
    d.data_record[106] = 0x32; // A- only: bits 4, 5 are no danger for speeds
    d.data_record[110] = 0x24; // common alert and bit 2: not OK
    // Output 1 follows channel 1's first record, which is undefined.
    Put16(d.output_cfg, 24, 1);
    OutputValue v[SLOT_OUTPUTS_MAX];
    memset(v, 0x55, sizeof v);
    SlotSummaryEntry s;
    ConvertOutputValues_RVT(d, v, &s);
    EXPECT_EQ(v[10].value.i, 65535);
    EXPECT_EQ(v[10].fsd, 10);
    EXPECT_EQ(v[10].alert[0] + v[10].alert[1], 2);
    EXPECT_EQ(v[10].ok, 1);
    EXPECT_EQ(v[11].value.i, 1234);
    EXPECT_EQ(v[11].alert[0], 0);
    EXPECT_EQ(v[11].alert[1], 1);
    EXPECT_EQ(v[11].danger[0] + v[11].danger[1], 0);
    EXPECT_EQ(v[11].ok, 0);
    EXPECT_EQ(v[1].present, 0);
    EXPECT_EQ(v[1].fsd, 0x55555555); // kept from before
    ExpectSummary(s, {1, 0, 0});
    d.data_record[110] = 0x40;
    ConvertOutputValues_RVT(d, v, &s);
    ExpectSummary(s, {0, 1, 1});
}

// LDK values are the record's floats; the status word's low byte carries
// A+, A-, D+, D- and GOKF. Undefined outputs do not count in the summary.
TEST_F(SlotOutputTest, LdkConversions)
{
    struct Case {
        int output;
        float value;
        uint8_t flags;
        Flags expect;
    } cases[] = {
        {0, 12.5f, 0x01, 1, 0, 0, 0, 1},
        {5, -3.25f, 0x0C, 0, 0, 1, 1, 1},
        {11, 1e6f, 0x12, 0, 1, 0, 0, 0},
    };
    LdkCardData d = {};
    for (const Case &c : cases) {
        d.output_cfg.outputs[c.output][0] = 1;
        PutF(d.data_record, 4 * c.output, c.value);
        d.data_record[48 + 4 * c.output] = c.flags;
    }
    OutputValue v[SLOT_OUTPUTS_MAX] = {};
    SlotSummaryEntry s;
    ConvertOutputValues_LDK(d, v, &s);
    for (const Case &c : cases) {
        const OutputValue &o = v[c.output];
        EXPECT_EQ(o.present, 1) << c.output;
        EXPECT_EQ(o.value.f, c.value) << c.output;
        ExpectFlags(o, c.expect, c.output);
    }
    ExpectSummary(s, {1, 1, 0});

    LdkCardData calm = {};
    calm.output_cfg.outputs[2][0] = 1;
    calm.data_record[48 + 4 * 3] = 0x1F; // output 3 is not defined
    ConvertOutputValues_LDK(calm, v, &s);
    ExpectSummary(s, {0, 0, 1});
}

// NFW values: format 2 bands are raw 16-bit values scaled by span / 4,095
// plus the offset, other formats are floats; the status byte's low 3 bits
// give the alarm state.
TEST_F(SlotOutputTest, NfwConversions)
{
    struct Case {
        int output;
        uint8_t format;
        uint32_t band;
        float span, offset;
        uint8_t status;
        float value;
        Flags expect;
    } cases[] = {
        {0, 2, 4095, 10.0f, -5.0f, 0, 5.0f, 0, 0, 0, 0, 1},
        {1, 2, 0xABCDF001, 10.0f, -5.0f, 4, -15.0f, 1, 0, 0, 0, 1}, // raw -4,095
        {13, 1, 0x40200000, 0, 0, 3, 2.5f, 0, 1, 0, 0, 1},          // the f32 2.5
        {27, 0, 0xC0A00000, 0, 0, 2, -5.0f, 0, 0, 1, 0, 1},
        {99, 2, 0, 8.0f, 1.5f, 1, 1.5f, 0, 0, 0, 1, 1},
        {150, 2, 2047, 4095.0f, 0, 6, 2047.0f, 0, 0, 0, 0, 0},
        {159, 1, 0, 0, 0, 0xFD, 0.0f, 0, 0, 0, 0, 0}, // low bits 5
    };
    NfwCardData d = {};
    for (const Case &c : cases) {
        NfwOutputRecord &r = d.output_records[c.output];
        r.defined = 1;
        r.format = c.format;
        r.span = c.span;
        r.value_offset = c.offset;
        d.band_values[c.output / 10][c.output % 10] = c.band;
        d.status_block[16 + c.output] = c.status;
    }
    d.status_block[16 + 50] = 6; // an undefined output counts for nothing
    OutputValue v[SLOT_OUTPUTS_MAX] = {};
    SlotSummaryEntry s;
    ConvertOutputValues_NFW(d, v, &s);
    for (const Case &c : cases) {
        const OutputValue &o = v[c.output];
        EXPECT_EQ(o.present, 1) << c.output;
        EXPECT_FLOAT_EQ(o.value.f, c.value) << c.output;
        ExpectFlags(o, c.expect, c.output);
    }
    EXPECT_EQ(v[50].present, 0);
    ExpectSummary(s, {1, 1, 0});
}

// The refresh: a slot's values are current only with its family's flags at
// exactly 1; other card types get no header; a slot that is not current
// loses its outputs and SlotValid but keeps its summary.
TEST_F(SlotOutputTest, RefreshTellsCurrentSlots)
{
    SlotTable[1].dau_id = E_CARD_TYPE_RVT;
    RvtCardData &rvt = SlotTable[1].card_data.rvt;
    rvt.record_ok = rvt.output_cfg_ok = 1;
    Put16(rvt.output_cfg, 0, 1);
    Put16(rvt.data_record, 0, 123);
    SlotTable[2].dau_id = E_CARD_TYPE_LDK; // output configuration, no record yet
    LdkCardData &ldk = SlotTable[2].card_data.ldk;
    ldk.output_cfg_ok = ldk.status_ok = 1;
    ldk.output_cfg.outputs[0][0] = 1;
    SlotTable[3].dau_id = E_CARD_TYPE_NFW;
    NfwCardData &nfw = SlotTable[3].card_data.nfw;
    nfw.bands_ok = nfw.status_ok = 1;
    nfw.output_cfg_ok = 2; // set, but not 1
    SlotTable[4].dau_id = E_CARD_TYPE_WEK;
    OutputValueTable[4] = {505, 12, 1, {}};
    OutputValueTable[2].output[0].present = 1;
    SlotSummary[2] = {1, 1, 0};

    RefreshOutputValues();
    EXPECT_EQ(OutputValueTable[1].dau_id, 510u);
    EXPECT_EQ(OutputValueTable[1].ch_nbr, 12u);
    EXPECT_EQ(OutputValueTable[1].valid, 1u);
    EXPECT_EQ(OutputValueTable[1].output[0].value.i, 123);
    EXPECT_EQ(SlotValid[1], 1);

    EXPECT_EQ(OutputValueTable[2].dau_id, 550u);
    EXPECT_EQ(OutputValueTable[2].valid, 0u);
    EXPECT_EQ(OutputValueTable[2].output[0].present, 0);
    EXPECT_EQ(SlotValid[2], 0);
    EXPECT_EQ(SlotSummary[2].alert, 1); // kept
    EXPECT_EQ(SlotSummary[2].ok, 0);

    EXPECT_EQ(OutputValueTable[3].ch_nbr, 160u);
    EXPECT_EQ(SlotValid[3], 0);
    nfw.output_cfg_ok = 1;
    RefreshOutputValues();
    EXPECT_EQ(SlotValid[3], 1);

    EXPECT_EQ(OutputValueTable[4].dau_id, 0u);
    EXPECT_EQ(OutputValueTable[4].ch_nbr, 0u);
    EXPECT_EQ(OutputValueTable[4].valid, 0u);
    EXPECT_EQ(SlotValid[4], 0);
    for (int slot : {0, 5, 14})
        EXPECT_EQ(SlotValid[slot], 0) << slot;
}

// Descriptions by the slot's family, and their trace: integers for an RVT
// block, floats for an LDK block, only defined outputs below ch_nbr.
TEST_F(SlotOutputTest, DescribeAndPrint)
{
    SlotTable[6].dau_id = E_CARD_TYPE_RVT;
    uint16_t out0[12] = {1, 1000, 3, 2, 800, 1, (uint16_t)-800, 0, 900, 1, (uint16_t)-900, 1};
    memcpy(SlotTable[6].card_data.rvt.output_cfg, out0, sizeof out0);
    ASSERT_EQ(DescribeSlotOutputs(6), 1);
    EXPECT_EQ(OutputDescrTable[6].dau_id, 510u);
    EXPECT_EQ(OutputDescrTable[6].ch_nbr, 12u);
    EXPECT_EQ(OutputDescrTable[6].config_crc, 0u);
    std::string out = traced(6);
    EXPECT_TRUE(has(out, "\nRACKMGR: Display descr for slot 6\n")) << out;
    EXPECT_TRUE(has(out, "  Dau type: 510, ch_nbr: 12, config_crc: 0000\n")) << out;
    EXPECT_TRUE(has(out, "  out[00]:\n")) << out;
    EXPECT_TRUE(has(out, "    pu:3, FSD: 01000, RECT:2\n")) << out;
    EXPECT_TRUE(has(out, "    A+: 1 00800 A-: 0 -00800 D+: 1 00900 D-:1 -00900\n")) << out;
    EXPECT_FALSE(has(out, "out[01]")) << out;

    SlotTable[7].dau_id = E_CARD_TYPE_LDK;
    LdkOutputConfig &cfg = SlotTable[7].card_data.ldk.output_cfg;
    cfg.config_crc = 0xBEEF;
    cfg.outputs[11][0] = 1;
    Put32(cfg.outputs[11], 4, 0x1A);
    PutF(cfg.outputs[11], 24, -10.5f);
    PutF(cfg.outputs[11], 28, 150.25f);
    PutF(cfg.outputs[11], 36, 1.0f);
    Put32(cfg.outputs[11], 40, 1);
    ASSERT_EQ(DescribeSlotOutputs(7), 1);
    EXPECT_EQ(OutputDescrTable[7].config_crc, 0xBEEFu);
    out = traced(7);
    EXPECT_TRUE(has(out, "  Dau type: 550, ch_nbr: 12, config_crc: beef\n")) << out;
    EXPECT_TRUE(has(out, "  out[11]:\n")) << out;
    EXPECT_TRUE(has(out, "    pu:1a, MIN:   -10.50, MAX:   150.25, RECT:0\n")) << out;
    EXPECT_TRUE(has(out, "    A+: 1     1.00 A-: 0     0.00 D+: 0     0.00 D-:0     0.00\n"))
        << out;

    SlotTable[8].dau_id = 1234; // no family: nothing to describe
    OutputDescrTable[8].ch_nbr = 7;
    EXPECT_EQ(DescribeSlotOutputs(8), 0);
    EXPECT_EQ(OutputDescrTable[8].ch_nbr, 7u);
    EXPECT_EQ(DescribeSlotOutputs(15), 0);

    ClearSlotOutputHeaders(6);
    EXPECT_EQ(OutputDescrTable[6].dau_id, 0u);
    EXPECT_EQ(OutputDescrTable[6].ch_nbr, 0u);
    EXPECT_EQ(OutputDescrTable[6].output[0].defined, 1); // only the header goes
}

// A simulated RVT card followed by the supervision: its output
// configuration becomes the slot's descriptions, its pushed record the
// values; pulled, the slot loses its header at the next tick and its
// SlotValid at the next refresh.
class SlotOutputRackTest : public SimRackTest
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openRack(50000));
        memset(SlotTable, 0, sizeof SlotTable);
        memset(OutputDescrTable, 0, sizeof OutputDescrTable);
        memset(OutputValueTable, 0, sizeof OutputValueTable);
        memset(SlotValid, 0, sizeof SlotValid);
        DebugMode = 0;
        runCardsOnPortReads();
    }
    void tick()
    {
        RefreshDauIds();
        if (SlotCardType(4) == E_CARD_TYPE_RVT)
            Supervise_RVT(4, 0);
        FakeClockAdvance(100ull * 1000000ull);
        SimRound(GetMonotonicMillis());
    }
};

TEST_F(SlotOutputRackTest, SupervisedCardFillsTheTables)
{
    insert(4, E_CARD_TYPE_RVT);
    ctl("rvt-outcfg 4 12 0");    // record 1 unused: output 1 has no description
    ctl("rvt-outcfg 4 24 0");    // record 2 unused: outputs 2 and 3 have no values
    ctl("rvt-outcfg 4 109 250"); // M2's FSD, which its record words follow
    ctl("rvt-value 4 1 0x4001 1");
    ctl("rvt-push 4");
    for (int i = 0; i < 5 && !SlotTable[4].card_data.rvt.output_cfg_ok; i++)
        tick();
    ASSERT_EQ(SlotTable[4].card_data.rvt.output_cfg_ok, 1);
    const SlotOutputDescr &descr = OutputDescrTable[4];
    EXPECT_EQ(descr.dau_id, 510u);
    EXPECT_EQ(descr.ch_nbr, 12u);
    EXPECT_EQ(descr.output[0].range_min.i, 1000);
    EXPECT_EQ(descr.output[0].alarm[0].level.i, 800);
    EXPECT_EQ(descr.output[1].defined, 0);
    EXPECT_EQ(descr.output[2].defined, 0);
    EXPECT_EQ(descr.output[10].alarm[0].level.i, 0x3000); // raw 0xC000 >> 2

    ctl("rvt-push 4");
    tick();
    RefreshOutputValues();
    ASSERT_EQ(SlotValid[4], 1);
    EXPECT_EQ(OutputValueTable[4].output[0].value.i, -16383);
    EXPECT_EQ(OutputValueTable[4].output[1].present, 1); // follows record 0
    EXPECT_EQ(OutputValueTable[4].output[2].present, 0);
    EXPECT_EQ(OutputValueTable[4].output[3].present, 0);
    // Each value's FSD is the one of its output's configuration.
    for (auto fsd : {std::make_pair(0, 1000), std::make_pair(5, 1000), std::make_pair(8, 1000),
                     std::make_pair(9, 250), std::make_pair(10, 10)})
        EXPECT_EQ(OutputValueTable[4].output[fsd.first].fsd, fsd.second) << fsd.first;

    SimRemove(4);
    tick();
    EXPECT_EQ(OutputDescrTable[4].ch_nbr, 0u);
    EXPECT_EQ(OutputValueTable[4].ch_nbr, 0u);
    EXPECT_EQ(SlotValid[4], 1);
    RefreshOutputValues();
    EXPECT_EQ(SlotValid[4], 0);
}

} // namespace
