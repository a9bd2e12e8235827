// paneltest as a program on the simulated rack's front panel: its usage,
// the LED and clear commands, and the interactive test driven by button
// presses through racksim-ctl, judged by the LEDs and the LCD.
#include "tests/support/panel_system.h"

#include <cstring>

namespace
{

// %1 stands for the path of the program, which usage() fills in.
const char USAGE[] = "\nClear LCD                   : %1 c\n"
                     "Control LEDs (<x> = 0 or 1) : %1 l <OK> <A> <D> <DIAG>\n"
                     "Run front panel test        : %1 t\n\n";

// Runs each test against a freshly started racksim with its panel mapped. Short commands go
// through run(), which waits for the program and collects its output; the interactive test keeps
// its process in the paneltest member.
class PaneltestTest : public PanelSystemTest
{
  protected:
    void SetUp() override
    {
        PanelSystemTest::SetUp();
        // A fatal failure inside a helper returns from that helper alone; the wrapper makes SetUp
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(startRacksim(""));
        ASSERT_NO_FATAL_FAILURE(mapPanel());
    }
    void TearDown() override
    {
        // An assertion that fails halfway leaves the interactive program running, so it is stopped
        // before the base class takes the rack down.
        if (paneltest)
            paneltest->stop();
        PanelSystemTest::TearDown();
    }
    std::string usage()
    {
        std::string text = USAGE;
        // Each pass replaces the first marker left, until none is found.
        for (size_t at; (at = text.find("%1")) != std::string::npos;)
            text.replace(at, 2, BinPath("paneltest"));
        return text;
    }
    int run(const std::vector<std::string> &args, std::string *out)
    {
        return RunProgram(root, BinPath("paneltest"), args, out);
    }

    std::unique_ptr<Child> paneltest;
};

TEST_F(PaneltestTest, UsageForAnyOtherCommand)
{
    // No command, an unknown letter, and the LED command with three and with five values: it takes
    // exactly four.
    for (const std::vector<std::string> &args : {std::vector<std::string>{},
                                                 {"x"},
                                                 {"l", "1", "0", "0"},
                                                 {"l", "1", "0", "0", "1", "1"}}) {
        std::string out;
        EXPECT_EQ(run(args, &out), 0);
        EXPECT_EQ(out, usage()) << args.size() << " arguments";
    }
    // The panel's write counter is still zero, so a wrong command touches neither LEDs nor LCD.
    EXPECT_EQ(VmeLoad32(&image->panel.writes), 0u);
    // The usage goes to standard error.
    std::string out;
    EXPECT_EQ(RunProgram(root, "/bin/sh", {"-c", BinPath("paneltest") + " q 2>/dev/null"}, &out),
              0);
    EXPECT_EQ(out, "");
}

TEST_F(PaneltestTest, LedsAreSetWithoutTouchingTheLcd)
{
    // The expected text is the LED register in hexadecimal: OK is 01, A and D together are 06,
    // DIAG is 10. So OK and DIAG give 11.
    const struct {
        std::vector<std::string> args;
        const char *leds;
    } cases[] = {
        {{"l", "1", "0", "0", "1"}, "11"},
        {{"l", "0", "1", "1", "0"}, "06"},
        {{"led", "ff", "zz", "0", "100"}, "01"}, // not hexadecimal: 0; one byte of 0x100: 0
    };
    for (const auto &c : cases) {
        // The counter runs on through the cases, so each one compares with its own starting value.
        // One more write means that all four LEDs change in a single store.
        uint32_t writes = VmeLoad32(&image->panel.writes);
        std::string out;
        EXPECT_EQ(run(c.args, &out), 0);
        EXPECT_EQ(out, "");
        EXPECT_EQ(leds(), c.leds);
        EXPECT_EQ(VmeLoad32(&image->panel.writes), writes + 1);
    }
    EXPECT_EQ(image->panel.lcd[0].displayOn + image->panel.lcd[1].displayOn, 0);
}

TEST_F(PaneltestTest, ClearInitialisesAndClearsTheLcd)
{
    // Both display memories start with lit dots, so a count of zero shows that each was really
    // cleared.
    memset(image->panel.lcd[0].ram, 0xFF, sizeof image->panel.lcd[0].ram);
    memset(image->panel.lcd[1].ram, 0x81, sizeof image->panel.lcd[1].ram);
    std::string out;
    EXPECT_EQ(run({"clear"}, &out), 0); // only the first character counts
    EXPECT_EQ(out, "");
    EXPECT_EQ(image->panel.lcd[0].displayOn + image->panel.lcd[1].displayOn, 2);
    EXPECT_EQ(lcd().litCount(), 0);
    EXPECT_EQ(leds(), "10"); // LEDs off, DIAG on
}

TEST_F(PaneltestTest, InteractiveTestFollowsTheButtons)
{
    paneltest.reset(new Child(root, BinPath("paneltest"), {"t"}));
    // The LCD is read right after the last menu line appears, so the program must have drawn its
    // picture by then.
    ASSERT_TRUE(paneltest->waitForOutput("end test.\n", 10000)) << paneltest->output();
    EXPECT_EQ(paneltest->output(), "\nStart of front panel test\n"
                                   "   Use 'SLOT+' button to light all LEDs\n"
                                   "   Use 'SLOT-' button to clear all LEDs\n"
                                   "   Use 'OUT+'  button to display 999.9 bar graph value\n\n"
                                   "   Use 'OUT-'  button to display -500.0 bar graph value\n\n"
                                   "   Use 'ALARM RESET' button to end test.\n");
    PanelDots shown = lcd();
    // 99, 9, 9; the slot's tens digit has room for a 1 only (rack slots
    // are below 15), so only the units read.
    std::string numbers = shown.numbers();
    EXPECT_EQ(numbers.substr(numbers.size() - 7), "9/09.09");
    EXPECT_EQ(shown.unit(), 7);
    EXPECT_EQ(shown.rect(), 4);
    EXPECT_EQ(shown.value(), "");
    EXPECT_EQ(leds(), "10");

    hold("4"); // SLOT+ held: the LEDs light once
    EXPECT_EQ(leds(), "17");
    // The LEDs are cleared behind the program's back while SLOT+ stays down. They stay dark, which
    // shows that it acts on a new press and not on the button's level; after the release below,
    // the next press lights them again.
    VmeStore8(&image->panel.leds, 0);
    hold("4");
    EXPECT_EQ(leds(), "00");
    press("0");
    press("4");
    EXPECT_EQ(leds(), "17");
    press("8");
    EXPECT_EQ(leds(), "00");
    // 0x55 is neither all on nor all off, so the 00 that follows must come from the program.
    VmeStore8(&image->panel.leds, 0x55);
    press("c"); // SLOT+ and SLOT- together: on, then off
    EXPECT_EQ(leds(), "00");

    // The button bits are hexadecimal: 1 is ALARM RESET, 2 OUT+, 4 SLOT+, 8 SLOT- and 10 OUT-.
    press("2");
    EXPECT_EQ(lcd().value(), "999.9");
    EXPECT_EQ(lcd().bar(), "0..70");
    press("10");
    EXPECT_EQ(lcd().value(), "-500.0");
    EXPECT_EQ(lcd().bar(), "53..70");
    // None of the other four buttons may end the test.
    EXPECT_TRUE(paneltest->running());

    ctl({"buttons", "1"});
    EXPECT_EQ(paneltest->waitExit(10000), 0);
    // "end test.\n" is 10 characters long, so the comparison starts just after the menu.
    EXPECT_EQ(paneltest->output().substr(paneltest->output().find("end test.\n") + 10),
              "End of front panel test\n\n");
    EXPECT_EQ(lcd().litCount(), 0);
    // On leaving, OK is lit beside DIAG; during the test's start DIAG was lit alone.
    EXPECT_EQ(leds(), "11");
}

} // namespace
