// The front panel of a running rackmgr on a simulated rack: the buttons
// pressed and the LCD and LEDs read through racksim-ctl, the values and
// alarm states set on the simulated cards.
#include "tests/support/panel_system.h"
#include "tests/support/sim_info.h"

namespace
{

const char RACK[] = "insert 3 RVT\nrvt-stream 3 50\n"
                    "insert 5 LDK\n" // no records: never current, never shown
                    "insert 8 RVT\nrvt-stream 8 50\n";

class PanelE2E : public PanelSystemTest
{
  protected:
    void SetUp() override
    {
        PanelSystemTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(start(RACK));
        ASSERT_NO_FATAL_FAILURE(mapPanel());
    }
    // Waits until the number strip and the value field read so.
    bool shows(const std::string &numbers, const std::string &value)
    {
        return until(10000, [&] {
            PanelDots shown = lcd();
            return shown.numbers() == numbers && shown.value() == value;
        });
    }
};

TEST_F(PanelE2E, BrowsesTheSlotsWithTheirValuesAndAlarms)
{
    ASSERT_TRUE(shows("0/00.00", "")) << rackmgr->output();
    ASSERT_TRUE(until(10000, [&] { return leds() == "11"; }));
    ctl({"rvt-set", "3", "110", "0x0020"}); // slot 3 in alert
    ctl({"rvt-set", "8", "110", "0x0040"}); // slot 8 in danger
    EXPECT_TRUE(until(10000, [&] { return leds() == "17"; }));

    ctl({"rvt-value", "3", "1", "8192"});
    ctl({"rvt-value", "3", "1", "-4096", "2"});
    ctl({"rvt-value", "8", "1", "16383"});
    press("4");
    ASSERT_TRUE(shows("3/01.01", "500")) << lcd().value(); // FSD 1000
    EXPECT_EQ(lcd().unit(), 1);                            // m/s²
    EXPECT_EQ(lcd().rect(), 0);
    EXPECT_EQ(lcd().bar(), "35..70");
    press("2");
    ASSERT_TRUE(shows("3/01.02", "-250"));
    EXPECT_EQ(lcd().bar(), "35..43"); // centre zero
    press("4");                       // past the LDK slot without current values
    ASSERT_TRUE(shows("8/01.01", "1000"));
    EXPECT_EQ(lcd().bar(), "0..70");
    press("4");
    ASSERT_TRUE(shows("0/00.00", ""));
    press("8");
    ASSERT_TRUE(shows("8/01.01", "1000"));

    press("1");
    EXPECT_TRUE(until(10000, [&] {
        return SimInfoValue(ctl({"rvt-info", "3"}), "alarmresets") == 1 &&
               SimInfoValue(ctl({"rvt-info", "8"}), "alarmresets") == 1 &&
               SimInfoValue(ctl({"ldk-info", "5"}), "alarmresets") == 1;
    })) << rackmgr->output();
}

TEST_F(PanelE2E, AutoScanStartsWithSlotPlusAndSlotMinusTogether)
{
    ASSERT_TRUE(shows("0/00.00", ""));
    press("c");
    ASSERT_TRUE(shows("3/01.01", "0"));
    ASSERT_TRUE(shows("3/01.02", "0"));
}

} // namespace
