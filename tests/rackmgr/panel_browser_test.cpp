// The front panel's slot browser, one step at a time on a fake clock: the
// slot output tables filled by hand, the buttons pressed and the LCD and
// LEDs read back in the bus image's panel model; the alarm resets go to
// simulated cards.
#include "rackhw/ldk.h"
#include "rackhw/panel.h"
#include "rackmgr/panel_browser.h"
#include "rackmgr/rackmgr.h"
#include "rackmgr/slot_output.h"
#include "rackmgr/slot_table.h"
#include "tests/support/panel_reader.h"
#include "tests/support/sim_rack_fixture.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

enum : uint8_t {
    ALARM_RESET = PANEL_BTN_ALARM_RESET,
    OUT_PLUS = PANEL_BTN_OUT_PLUS,
    SLOT_PLUS = PANEL_BTN_SLOT_PLUS,
    SLOT_MINUS = PANEL_BTN_SLOT_MINUS,
    OUT_MINUS = PANEL_BTN_OUT_MINUS,
};

// LED bytes: DIAG is always on.
enum : uint8_t {
    LEDS_OK = 0x11,
    LEDS_NONE = 0x10,
    LED_A = 0x02,
    LED_D = 0x04,
};

class PanelBrowserTest : public SimRackTest
{
  protected:
    void SetUp() override
    {
        openRack(1000);
        runCardsOnPortReads();
        LcdInit();
        startOver();
    }
    // Empty tables, a dark display and the browser as at start-up.
    void startOver()
    {
        memset(OutputDescrTable, 0, sizeof OutputDescrTable);
        memset(OutputValueTable, 0, sizeof OutputValueTable);
        memset(SlotValid, 0, sizeof SlotValid);
        memset(SlotSummary, 0, sizeof SlotSummary);
        LcdClear(1);
        PanelBrowserReset();
    }

    // A slot with current values of `cardType` and `count` outputs, the
    // outputs in `defined` described; summary OK.
    void slot(int s, uint32_t cardType, uint32_t count, const std::vector<int> &defined)
    {
        OutputDescrTable[s].dau_id = OutputValueTable[s].dau_id = cardType;
        OutputDescrTable[s].ch_nbr = OutputValueTable[s].ch_nbr = count;
        OutputValueTable[s].valid = 1;
        for (int o : defined) {
            OutputDescrTable[s].output[o].defined = 1;
            OutputValueTable[s].output[o].present = 1;
            OutputValueTable[s].output[o].ok = 1;
        }
        SlotValid[s] = 1;
        SlotSummary[s] = {0, 0, 1};
    }
    OutputDescr &descr(int s, int o)
    {
        return OutputDescrTable[s].output[o];
    }
    OutputValue &value(int s, int o)
    {
        return OutputValueTable[s].output[o];
    }

    // One step with `buttons` held.
    void step(uint8_t buttons = 0)
    {
        VmeStore8(&SimImage()->panel.buttons, buttons);
        PanelStep();
    }
    // A press: a step with the buttons held, then one with them released.
    void press(uint8_t buttons)
    {
        step(buttons);
        step(0);
    }
    void waitMs(uint64_t ms)
    {
        FakeClockAdvance(ms * 1000000);
    }
    PanelDots lcd()
    {
        return PanelDots(SimImage()->panel);
    }
    std::string numbers()
    {
        return lcd().numbers();
    }
    uint8_t leds()
    {
        return VmeLoad8(&SimImage()->panel.leds);
    }
};

// The rack with the slots the browsing tests walk through: RVT in 3
// (outputs 0, 1, 5 described), LDK in 5 (none), RVT in 7 (output 10).
class BrowsingTest : public PanelBrowserTest
{
  protected:
    void SetUp() override
    {
        PanelBrowserTest::SetUp();
        slot(3, 510, 12, {0, 1, 5});
        slot(5, 550, 12, {});
        slot(7, 510, 12, {10});
        step();
    }
};

TEST_F(PanelBrowserTest, OverviewLedsForTheStatesOfTheRack)
{
    const struct {
        const char *rack;
        std::vector<int> slots;
        std::vector<SlotSummaryEntry> summaries;
        std::vector<uint32_t> types;
        uint8_t leds;
        bool current = true; // the slots' values are current (SlotValid)
    } cases[] = {
        {"no card", {}, {}, {}, LEDS_OK},
        {"RVT ok", {3}, {{0, 0, 1}}, {510}, LEDS_OK},
        {"RVT alert, LDK danger",
         {3, 5},
         {{1, 0, 1}, {0, 1, 1}},
         {510, 550},
         LEDS_OK | LED_A | LED_D},
        {"an NFW card's alarms are not the overview's", {9}, {{1, 1, 1}}, {530}, LEDS_OK},
        {"a slot without current values counts for nothing", {4}, {{1, 1, 0}}, {0}, LEDS_OK},
        {"nor does a described RVT slot whose values went stale",
         {4},
         {{1, 1, 0}},
         {510},
         LEDS_OK,
         false},
    };
    for (const auto &c : cases) {
        startOver();
        for (size_t i = 0; i < c.slots.size(); i++) {
            if (c.types[i])
                slot(c.slots[i], c.types[i], 12, {});
            SlotSummary[c.slots[i]] = c.summaries[i];
            SlotValid[c.slots[i]] = c.current && c.types[i];
        }
        step();
        EXPECT_EQ(leds(), c.leds) << c.rack;
        EXPECT_EQ(numbers(), "0/00.00") << c.rack;
        EXPECT_EQ(lcd().value(), "") << c.rack;
    }
}

struct OutputCase {
    const char *what;
    uint32_t cardType;
    int output;
    uint32_t pu, rect;
    float value; // the value, or for RVT the raw value
    float min, max;
    uint8_t alert1, danger0, ok;
    const char *shown, *numbers;
    int unit, rectSymbol;
    uint8_t leds;
};

TEST_F(PanelBrowserTest, OutputsOfEachFamily)
{
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    const OutputCase cases[] = {
        {"RVT in mm/s RMS", 510, 0, 2, 7, 8192, 500, 0, 0, 0, 1, "250.0", "3/01.01", 2, 7, LEDS_OK},
        {"RVT second output of channel 2, alert", 510, 3, 6, 1, -8192, 2000, 0, 1, 0, 1, "-1000",
         "3/02.02", 6, 1, LEDS_OK | LED_A},
        {"RVT speed, danger, not OK", 510, 10, 15, 0, 1638, 0, 0, 0, 1, 0, "1638", "3/07.01", 15, 0,
         LEDS_NONE | LED_D},
        {"RVT unit and rect beyond the symbols", 510, 11, 40, 11, 0, 999, 0, 0, 0, 1, "0.0",
         "3/08.01", 13, 0, LEDS_OK},
        {"LDK in degrees C, MIN", 550, 0, 2, 1, 1.5f, 0, 100, 0, 0, 1, "1.50", "3/01.", 12, 9,
         LEDS_OK},
        {"LDK codes beyond its maps", 550, 11, 7, 9, 42, -5, 50, 1, 1, 1, "42.000", "3/12.", 13, 0,
         LEDS_OK | LED_A | LED_D},
        {"NFW channel 3 band 4 in inch/s RMS, no alarm LEDs", 530, 23, 1, 3, 12.3456f, 0, 50, 1, 1,
         1, "12.346", "3/03.04", 3, 7, LEDS_OK},
        {"NFW codes beyond its maps", 530, 159, 20, 16, 7, 0, 5000, 0, 0, 1, "7.0", "3/16.10", 13,
         0, LEDS_OK},
        {"NFW value that is not a number", 530, 0, 8, 11, NaN, 0, 50, 0, 0, 1, "", "3/01.01", 15, 1,
         LEDS_OK},
    };
    for (const OutputCase &c : cases) {
        startOver();
        slot(3, c.cardType, c.cardType == 530 ? 160 : 12, {c.output});
        OutputDescr &d = descr(3, c.output);
        OutputValue &v = value(3, c.output);
        d.pu = c.pu;
        d.rect = c.rect;
        if (c.cardType == 510) {
            d.range_min.i = (int32_t)c.min; // the FSD
            v.value.i = (int32_t)c.value;
        } else {
            d.range_min.f = c.min;
            d.range_max = c.max;
            v.value.f = c.value;
        }
        v.alert[1] = c.alert1;
        v.danger[0] = c.danger0;
        v.ok = c.ok;
        press(SLOT_PLUS);
        PanelDots shown = lcd();
        EXPECT_EQ(shown.value(), c.shown) << c.what;
        EXPECT_EQ(shown.numbers(), c.numbers) << c.what;
        EXPECT_EQ(shown.unit(), c.unit) << c.what;
        EXPECT_EQ(shown.rect(), c.rectSymbol) << c.what;
        step();
        step(); // a not-OK output lights the OK LED in the second step only
        EXPECT_EQ(leds(), c.leds) << c.what;
    }
}

TEST_F(BrowsingTest, SlotsAndOutputsByTheButtons)
{
    const struct {
        uint8_t button;
        const char *numbers;
    } walk[] = {
        {OUT_PLUS, "0/00.00"},   // nothing on the overview
        {OUT_MINUS, "0/00.00"},  //
        {SLOT_PLUS, "3/01.01"},  // slot 3, its first defined output
        {OUT_PLUS, "3/01.02"},   // output 1
        {OUT_PLUS, "3/03.02"},   // output 5
        {OUT_PLUS, "3/00.00"},   // past the last: the slot view
        {OUT_PLUS, "3/01.01"},   // and on to the first
        {OUT_MINUS, "3/00.00"},  // from output 0: the slot view
        {OUT_MINUS, "3/03.02"},  // from the slot view: the last
        {OUT_MINUS, "3/01.02"},  //
        {SLOT_PLUS, "5/00.00"},  // no defined output: the slot view
        {OUT_PLUS, "5/00.00"},   //
        {SLOT_PLUS, "7/07.01"},  // the first speed output
        {SLOT_PLUS, "0/00.00"},  // past the highest valid slot: the overview
        {SLOT_MINUS, "7/07.01"}, // from the overview: the highest valid slot
        {SLOT_MINUS, "5/00.00"}, //
        {SLOT_MINUS, "3/01.01"}, //
        {SLOT_MINUS, "0/00.00"}, //
    };
    for (const auto &w : walk) {
        press(w.button);
        EXPECT_EQ(numbers(), w.numbers) << "after " << (int)w.button;
    }
    // A slot that loses its values drops out of the walk.
    SlotValid[5] = 0;
    press(SLOT_PLUS);
    press(SLOT_PLUS);
    EXPECT_EQ(numbers(), "7/07.01");
}

TEST_F(BrowsingTest, SlotViewLedsAreTheSlotSummary)
{
    SlotSummary[5] = {1, 1, 1};
    press(SLOT_PLUS);
    press(SLOT_PLUS);
    EXPECT_EQ(numbers(), "5/00.00");
    EXPECT_EQ(leds(), LEDS_OK | LED_A | LED_D);
    OutputValueTable[5].dau_id = 530; // a family without alarm LEDs
    OutputDescrTable[5].dau_id = 530;
    step();
    EXPECT_EQ(leds(), LEDS_OK);
}

TEST_F(BrowsingTest, AutoScanStepsEveryThreeSecondsUntilABrowsingPress)
{
    step(SLOT_PLUS | SLOT_MINUS); // starts auto-scan; the presses are used up
    step();
    EXPECT_EQ(numbers(), "0/00.00");
    waitMs(3000);
    step();
    EXPECT_EQ(numbers(), "0/00.00"); // not yet: more than 3,000 ms
    const char *scan[] = {"3/01.01", "3/01.02", "3/03.02", "5/00.00",
                          "7/07.01", "0/00.00", "3/01.01"};
    for (const char *shown : scan) {
        waitMs(3001);
        step();
        EXPECT_EQ(numbers(), shown);
    }
    press(ALARM_RESET); // does not stop it
    waitMs(3001);
    step();
    EXPECT_EQ(numbers(), "3/01.02");
    press(OUT_MINUS); // does
    EXPECT_EQ(numbers(), "3/01.01");
    waitMs(3001);
    step();
    EXPECT_EQ(numbers(), "3/01.01");
}

// The presses auto-scan acts are presses: they end centre-zero mode and
// arm the idle return. The two that start it are used up: they do neither.
TEST_F(BrowsingTest, AutoScanPressesEndCentreZeroAndArmTheIdleReturn)
{
    for (int o : {0, 1}) {
        descr(3, o).range_min.i = 500;
        value(3, o).value.i = 4096;
    }
    value(3, 0).value.i = -4096;
    press(SLOT_PLUS);
    ASSERT_EQ(numbers(), "3/01.01");
    EXPECT_EQ(lcd().bar(), "35..43"); // centre zero
    value(3, 0).value.i = 4096;
    step(SLOT_PLUS | SLOT_MINUS);
    step();
    EXPECT_EQ(lcd().bar(), "27..35"); // still centre zero
    waitMs(3001);
    step();
    EXPECT_EQ(numbers(), "3/01.02");
    EXPECT_EQ(lcd().bar(), "53..70"); // the acted OUT+ ended it

    // Scanning for more than ten minutes after the last press by hand: the
    // idle return never breaks into the walk.
    const char *walk[] = {"3/01.01", "3/01.02", "3/03.02", "5/00.00", "7/07.01", "0/00.00"};
    for (int i = 2; i < 212; i++) {
        waitMs(3001);
        step();
        ASSERT_EQ(numbers(), walk[i % 6]) << "scan step " << i;
        waitMs(1);
        step();
        ASSERT_EQ(numbers(), walk[i % 6]) << "after scan step " << i;
    }
}

TEST_F(BrowsingTest, IdleForTenMinutesReturnsToTheOverviewOnce)
{
    press(SLOT_PLUS);
    EXPECT_EQ(numbers(), "3/01.01");
    waitMs(600000);
    step();
    EXPECT_EQ(numbers(), "3/01.01");
    waitMs(1);
    step();
    EXPECT_EQ(numbers(), "0/00.00");
    press(SLOT_MINUS);
    EXPECT_EQ(numbers(), "7/07.01");
    waitMs(599999);
    press(ALARM_RESET); // any press arms the idle time again
    waitMs(599999);
    step();
    EXPECT_EQ(numbers(), "7/07.01");
    waitMs(2);
    step();
    EXPECT_EQ(numbers(), "0/00.00");
}

TEST_F(BrowsingTest, ForgetSlotLeavesOnlyTheSlotShown)
{
    press(SLOT_PLUS);
    PanelForgetSlot(7);
    step();
    EXPECT_EQ(numbers(), "3/01.01");
    PanelForgetSlot(3);
    step();
    EXPECT_EQ(numbers(), "0/00.00");
    OutputDescrTable[3].ch_nbr = 0; // its descriptions gone: no output to show
    press(SLOT_PLUS);
    EXPECT_EQ(numbers(), "3/00.00");
}

// The rack manager's tables: a shown slot whose values are no longer
// current leaves the walk, and the overview comes back at once.
TEST_F(PanelBrowserTest, AShownSlotWhoseValuesGoStaleBringsTheOverviewBack)
{
    memset(&SlotTable[3], 0, sizeof SlotTable[3]);
    SlotTable[3].dau_id = E_CARD_TYPE_RVT;
    RvtCardData &rvt = SlotTable[3].card_data.rvt;
    uint16_t output0[2] = {1, 1000}; // used, FSD
    memcpy(rvt.output_cfg, output0, sizeof output0);
    rvt.output_cfg_ok = 1;
    rvt.record_ok = 1;
    ASSERT_EQ(DescribeSlotOutputs(3), 1);
    RefreshOutputValues();
    ASSERT_EQ(SlotValid[3], 1);
    press(SLOT_PLUS);
    ASSERT_EQ(numbers(), "3/01.01");
    rvt.record_ok = 0;
    RefreshOutputValues();
    step();
    EXPECT_EQ(numbers(), "0/00.00");
    EXPECT_EQ(lcd().value(), "");
    press(SLOT_PLUS); // nothing valid to go to
    EXPECT_EQ(numbers(), "0/00.00");
    memset(&SlotTable[3], 0, sizeof SlotTable[3]);
}

TEST_F(PanelBrowserTest, NotOkBlinksTheOkLedOneStepInFour)
{
    slot(3, 510, 12, {});
    SlotSummary[3].ok = 0;
    std::string lit;
    for (int i = 1; i <= 12; i++) {
        step();
        lit += (leds() & PANEL_LED_OK) ? '#' : '.';
    }
    EXPECT_EQ(lit, ".#...#...#..");
}

TEST_F(PanelBrowserTest, NegativeRvtValueSwitchesToCentreZeroUntilTheNextPress)
{
    slot(3, 510, 12, {0, 2});
    for (int o : {0, 2}) {
        descr(3, o).range_min.i = 500;
        descr(3, o).alarm[0] = {1, {}, {}};
        descr(3, o).alarm[0].level.i = 4680;
        descr(3, o).alarm[2] = {1, {}, {}};
        descr(3, o).alarm[2].level.i = 9360;
        value(3, o).fsd = 10; // markers at 4,680 and 9,360 on the value's scale
        value(3, o).value.i = 4096;
    }
    press(SLOT_PLUS);
    EXPECT_EQ(lcd().markers(), "D@45 A@65");
    EXPECT_EQ(lcd().bar(), "53..70");
    value(3, 0).value.i = -4096;
    step();
    EXPECT_EQ(lcd().value(), "-125.0");
    EXPECT_EQ(lcd().bar(), "35..43");
    EXPECT_EQ(lcd().markers(), "D@30 A@40");
    value(3, 0).value.i = 4096;
    step();
    EXPECT_EQ(lcd().bar(), "27..35"); // still centre zero
    EXPECT_EQ(lcd().markers(), "D@30 A@40");
    press(OUT_PLUS);
    EXPECT_EQ(numbers(), "3/02.01");
    EXPECT_EQ(lcd().bar(), "53..70");
    EXPECT_EQ(lcd().markers(), "D@45 A@65");
}

TEST_F(PanelBrowserTest, FloatMarkersAndTheirRedraw)
{
    slot(3, 550, 12, {4});
    OutputDescr &d = descr(3, 4);
    d.range_min.f = 0;
    d.range_max = 50;
    d.alarm[1] = {1, {}, {}};
    d.alarm[1].level.f = 25; // A-
    d.alarm[3] = {1, {}, {}};
    d.alarm[3].level.f = 50; // D-
    d.alarm[0].level.f = 10; // A+ not enabled
    value(3, 4).value.f = 5;
    press(SLOT_PLUS);
    EXPECT_EQ(lcd().value(), "5.000");
    EXPECT_EQ(lcd().markers(), "D@15 A@50");
    // Markers are drawn with the layout only: a step does not redraw them.
    LcdClearMarkerRow();
    step();
    EXPECT_EQ(lcd().markers(), "");
}

TEST_F(PanelBrowserTest, AlarmResetGoesToEveryRvtAndLdkCard)
{
    insert(3, 510);
    insert(5, 510);
    insert(7, 550);
    SetMaxDataSize_LDK(7, 256); // as the supervision sets it for a new LDK card
    insert(9, 505);
    slot(3, 510, 12, {});
    slot(5, 510, 12, {});
    slot(7, 550, 12, {});
    OutputDescrTable[9].dau_id = 505;
    step();
    EXPECT_EQ(info("rvt", 3, "alarmresets"), 0);
    press(ALARM_RESET);
    EXPECT_EQ(info("rvt", 3, "alarmresets"), 1);
    EXPECT_EQ(info("rvt", 5, "alarmresets"), 1);
    EXPECT_EQ(info("ldk", 7, "alarmresets"), 1);
    EXPECT_EQ(numbers(), "0/00.00"); // it browses nowhere
    step(ALARM_RESET);
    step(ALARM_RESET); // held: once
    EXPECT_EQ(info("rvt", 3, "alarmresets"), 2);
}

} // namespace
