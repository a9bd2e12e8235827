// The front-panel driver on the panel model of a private bus image: what
// the LCD shows (read back as digits, bar, markers and symbols), the LEDs
// and buttons, and the port protocol of the controllers.
#include "common/trace.h"
#include "platform/clock.h"
#include "rackhw/panel.h"
#include "rackhw/panel_internal.h"
#include "tests/rackhw/rack_image_fixture.h"
#include "tests/support/panel_reader.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

struct PortAccess {
    uint16_t port;
    uint8_t value;
    bool write;
};
// A namespace-level list because the port hook is a plain function with no fixture pointer;
// trace() empties it, so what one test recorded does not leak into the next.
std::vector<PortAccess> Accesses;

void Record(uint16_t port, uint8_t value, bool write)
{
    Accesses.push_back({port, value, write});
}

class PanelTest : public RackImageTest
{
  protected:
    // The base fixture goes first because it supplies the image that the LCD calls draw into. The
    // fake clock is installed before LcdInit so that waiting during set-up costs no real time.
    void SetUp() override
    {
        RackImageTest::SetUp();
        FakeClockInstall(5000ull * 1000000);
        LcdInit();
        LcdClear(1);
        LcdDrawPicture();
    }
    // The hook comes off here as well as in the tests, since an ASSERT can leave a test before its
    // own reset. The base is torn down last, undoing SetUp in reverse.
    void TearDown() override
    {
        VmePortTrace(nullptr);
        FakeClockRemove();
        RackImageTest::TearDown();
    }
    // Built anew from the image on each call, so call it again after drawing instead of holding on
    // to an earlier result.
    PanelDots lcd() const
    {
        return PanelDots(image->panel);
    }
    void trace()
    {
        Accesses.clear();
        VmePortTrace(&Record);
    }
};

TEST_F(PanelTest, InitSetsUpBothControllersLedsAndButtons)
{
    // SetUp has already initialised the LCD, so without this wipe the displayOn checks below could
    // pass without PanelInit doing anything. The button is set afterwards because the wipe covers
    // the button byte too.
    memset(&image->panel, 0, sizeof image->panel); // a fresh, dark panel
    uint64_t before = GetMonotonicMillis();
    VmeStore8(&image->panel.buttons, PANEL_BTN_SLOT_PLUS);
    trace();
    PanelInit();
    VmePortTrace(nullptr);
    EXPECT_EQ(GetMonotonicMillis() - before, 1000u); // the first controller settles 1 s

    const std::vector<uint8_t> setUp = {0xE2, 0xAE, 0xA4, 0xA9, 0xA1, 0xC0, 0xB8, 0x13, 0xAF};
    std::vector<uint8_t> commands[2];
    int buttonReads = 0;
    // Commands are sorted by controller, index 0 for LCD1 and 1 for LCD2, and data writes are left
    // out. Only the first nine commands are compared below, as the drawing that follows sends more
    // of them.
    for (const PortAccess &a : Accesses) {
        if (a.write && (a.port == PANEL_PORT_LCD1_CMD || a.port == PANEL_PORT_LCD2_CMD))
            commands[a.port == PANEL_PORT_LCD2_CMD].push_back(a.value);
        buttonReads += !a.write && a.port == PANEL_PORT_BUTTONS;
    }
    for (auto &c : commands)
        EXPECT_EQ(std::vector<uint8_t>(c.begin(), c.begin() + setUp.size()), setUp);
    EXPECT_EQ(buttonReads, 1);
    EXPECT_EQ(image->panel.leds, PANEL_LED_DIAG);
    EXPECT_EQ(image->panel.lcd[0].displayOn, 1);
    EXPECT_EQ(image->panel.lcd[1].displayOn, 1);
    // Cleared, with the start-up mark in the rectification field.
    PanelDots shown = lcd();
    EXPECT_EQ(shown.symbol(115, LcdImages.activity, LCD_ACTIVITY_SYMBOLS), LCD_ACTIVITY_START);
    for (int x = 0; x < 115; x++)
        for (int row = 0; row < LCD_ROWS; row++)
            ASSERT_FALSE(shown.at(x, row)) << x << "," << row;
    // The first glyph after the start-up mark is symbol 0, and the sequence wraps after symbol 3.
    for (int expected : {0, 1, 2, 3, 0, 1}) {
        LcdDrawActivityGlyph();
        EXPECT_EQ(lcd().symbol(115, LcdImages.activity, LCD_ACTIVITY_SYMBOLS), expected);
    }
}

// An empty `shown` means that no digits are drawn. `bar` is "left..right" in columns of the bar
// field, where 70 is the minimum and 0 the maximum, so the bar grows to the left; field column 70
// is display X 85.
struct FloatCase {
    float value, min, max;
    const char *shown;
    const char *bar;
};

// The static picture, dot by dot: the line that parts the number strip, the
// separators between the numbers, and the bar's scale with its ticks and
// marks; nothing else is lit.
TEST_F(PanelTest, StaticPicture)
{
    std::vector<std::pair<int, int>> lit; // (x, row)
    for (int row = 0; row < 32; row++)
        lit.push_back({9, row});
    for (int x : {0, 1, 2})
        lit.push_back({x, 9});
    for (int x : {4, 5, 6})
        lit.push_back({x, 8});
    lit.push_back({6, 21});
    for (int x = 15; x <= 85; x++)
        lit.push_back({x, 9});
    for (int x = 22; x <= 78; x += 7)
        lit.push_back({x, 10});
    for (int row : {8, 10})
        lit.push_back({50, row});
    for (int row : {8, 10, 11})
        lit.push_back({15, row});
    for (int row : {8, 10, 11, 12, 13, 14, 15})
        lit.push_back({85, row});
    std::vector<std::vector<bool>> expected(122, std::vector<bool>(32, false));
    for (const auto &dot : lit)
        expected[dot.first][dot.second] = true;
    PanelDots shown = lcd();
    for (int x = 0; x < 122; x++)
        for (int row = 0; row < 32; row++)
            EXPECT_EQ(shown.at(x, row), expected[x][row]) << "X " << x << " row " << row;
}

TEST_F(PanelTest, FloatValueAndBar)
{
    const FloatCase cases[] = {
        {12.3456f, 0, 50, "12.346", "53..70"},
        {12.3456f, 0, 200, "12.35", "66..70"},
        {150, 0, 100, "+++++", "0..70"},
        {-20, -10, 10, "-----", "70..70"},
        {-5, -10, 10, "-5.00", "53..70"},
        {7, 5, 5, "7", "64..70"},      // min = max: 0 decimals against -9999..99999
        {7, NaN, 5, "7", "64..70"},    // a range that does not compare likewise
        {0, 0, 50, "0.000", "70..70"}, // one bar column at X 85
        {200000, -20000, 300000, "!!!!!", "22..70"},
        {1234.5f, 0, 5000, "1234.5", "53..70"},
        {-99.99f, -99.995f, 0, "-99.99", "70..70"},
        // The leading zero is drawn once: never "00.000" or "000.05".
        {0.05f, 0, 500, "0.05", "70..70"},
        {0.5f, 0, 5000, "0.5", "70..70"},
        {10.5f, 0, 5000, "10.5", "70..70"},
        // Digits that would fill the field with the sign: fewer decimals.
        {-9.9996f, -9.9999f, 50, "-10.00", "70..70"},
        {99.9996f, 0, 99.9999f, "100.00", "1..70"},
        // Five digits and the sign with no decimal: a value not below its
        // minimum is shown, though it rounds to -10000.
        {-9999.6f, -9999.9f, 0, "-10000", "70..70"},
        // A value that is not a number is no value.
        {NaN, 0, 50, "", "70..70"},
        {Inf, 0, 50, "", "70..70"},
        {-Inf, 0, 50, "", "70..70"},
    };
    for (const FloatCase &c : cases) {
        uint8_t flag = 1;
        LcdDrawValueBar(c.value, c.min, c.max, &flag);
        EXPECT_EQ(lcd().value(), c.shown) << c.value << " in " << c.min << ".." << c.max;
        EXPECT_EQ(lcd().bar(), c.bar) << c.value << " in " << c.min << ".." << c.max;
        EXPECT_EQ(flag, 0);
    }
}

// `flagIn` and `flagOut` are the centre-zero flag before and after the call. The caller keeps it
// between calls, which is how one negative value changes the way later positive ones are drawn.
struct RvtCase {
    int32_t value, fsd;
    uint8_t flagIn;
    const char *shown;
    const char *bar;
    uint8_t flagOut;
};

TEST_F(PanelTest, RvtValueAndBar)
{
    const RvtCase cases[] = {
        {8192, 500, 0, "250.0", "35..70", 0},
        {8192, 2000, 0, "1000", "35..70", 0},
        {8192, 0, 0, "8192", "62..70", 0}, // no scale: the value itself, bar of value / 4
        {0, 500, 0, "0.0", "70..70", 0},
        {5, 500, 0, "0.2", "70..70", 0},
        {-8192, 500, 0, "-250.0", "35..52", 1}, // negative: centre-zero mode
        {4096, 500, 1, "125.0", "27..35", 1},   // and it stays on
        {-16383, 999, 0, "-999.0", "35..70", 1},
        {65535, 10, 0, "40.0", "0..70", 0}, // a speed above full scale: the bar stays inside
        // Too many digits for the sign with a decimal: none. Five digits
        // without a point leave the sign its place at row position 0.
        {-16383, 9999, 0, "-9999", "35..70", 1},
        {-16383, 20000, 0, "-20000", "35..70", 1},
        {-16384, 32767, 0, "-32769", "35..70", 1},
        {16383, 32767, 0, "32767", "0..70", 0},
    };
    for (const RvtCase &c : cases) {
        uint8_t flag = c.flagIn;
        LcdDrawValueBar_RVT(c.value, c.fsd, &flag);
        EXPECT_EQ(lcd().value(), c.shown) << c.value << " fsd " << c.fsd;
        EXPECT_EQ(lcd().bar(), c.bar) << c.value << " fsd " << c.fsd;
        EXPECT_EQ(flag, c.flagOut) << c.value << " fsd " << c.fsd;
    }
}

TEST_F(PanelTest, MarkersAreDrawnOnlyInsideTheBar)
{
    // Markers use display X, 85 at the minimum and 15 at the maximum: 25 in 0..50 lands at 85 - 35
    // = 50. For RVT, 4680 is 20 columns of 70, hence X 65.
    LcdDrawAlarmMarker(LCD_MARKER_ALERT, 25, 0, 50, 0);
    LcdDrawAlarmMarker(LCD_MARKER_DANGER, 50, 0, 50, 0);
    LcdDrawAlarmMarker(LCD_MARKER_DANGER, 60, 0, 50, 0); // above the range
    LcdDrawAlarmMarker(LCD_MARKER_ALERT, NaN, 0, 50, 0);
    LcdDrawAlarmMarker(LCD_MARKER_ALERT, 3, 5, 5, 0); // no range
    LcdDrawAlertMarker_RVT(4680, 0);
    LcdDrawDangerMarker_RVT(-1, 0);       // negative without centre zero
    LcdDrawDangerMarker_RVT(20000, 0);    // X 0 would be the number strip
    LcdDrawDangerMarker_RVT(-16380, 1);   // X 85
    LcdDrawAlertMarker_RVT(-20000, 1);    // X 92 would be the value field
    LcdDrawAlertMarker_RVT(16380 * 4, 1); // X 50 - 140
    EXPECT_EQ(lcd().markers(), "D@15 A@50 A@65 D@85");
    EXPECT_EQ(lcd().value(), "");
    // Same position as the first alert marker, so the empty marker erases A@50 and leaves the
    // others alone.
    LcdDrawAlarmMarker(7, 25, 0, 50, 0); // another kind writes an empty marker
    EXPECT_EQ(lcd().markers(), "D@15 A@65 D@85");
    LcdDrawAlarmMarker(LCD_MARKER_ALERT, 25, 0, 50, 1); // centre zero: X 50 - 35 x 0.5
    EXPECT_EQ(lcd().markers(), "D@15 A@32 A@65 D@85");
    LcdClearMarkerRow();
    EXPECT_EQ(lcd().markers(), "");
}

TEST_F(PanelTest, NumberStrip)
{
    // A negative sub-number leaves its digits blank but keeps the point. The slot has no leading
    // zero, while output and sub-number are padded to two digits.
    const struct {
        int32_t slot, output, sub;
        const char *shown;
    } cases[] = {{12, 3, -1, "12/03."},
                 {0, 0, 0, "0/00.00"},
                 {14, 9, 9, "14/09.09"},
                 {3, 16, 10, "3/16.10"}};
    for (const auto &c : cases) {
        LcdDrawNumbers(c.slot, c.output, c.sub);
        EXPECT_EQ(lcd().numbers(), c.shown);
    }
}

TEST_F(PanelTest, SymbolsBeyondTheirTablesShowNone)
{
    for (uint32_t i = 0; i < LCD_UNIT_SYMBOLS; i++) {
        LcdDrawUnitGlyph(i);
        EXPECT_EQ(lcd().unit(), (int)i);
    }
    LcdDrawUnitGlyph(25);
    EXPECT_EQ(lcd().unit(), LCD_UNIT_NONE);
    LcdDrawRectGlyph(11);
    EXPECT_EQ(lcd().rect(), LCD_RECT_NONE);
    // The largest 32-bit index would become -1 if it were taken as signed and slip under an
    // upper-limit check.
    LcdDrawRectGlyph(0xFFFFFFFFu);
    EXPECT_EQ(lcd().rect(), LCD_RECT_NONE);
    LcdDrawRectGlyph(9);
    EXPECT_EQ(lcd().rect(), 9);
}

TEST_F(PanelTest, ClearSparesTheNumberStripOnRequest)
{
    // Strip and bar are both drawn first, so that there are dots to keep and dots to erase.
    LcdDrawNumbers(12, 3, 1);
    uint8_t flag = 0;
    LcdDrawValueBar(1, 0, 5, &flag);
    PanelDots before = lcd();
    LcdClear(0);
    PanelDots after = lcd();
    int kept = 0;
    for (int x = 0; x < LCD_WIDTH; x++)
        for (int row = 0; row < LCD_ROWS; row++) {
            if (x <= 9)
                kept += after.at(x, row) == before.at(x, row);
            else
                EXPECT_FALSE(after.at(x, row)) << x << "," << row;
        }
    // Ten columns, X 0 to 9, must match dot for dot, dark ones included.
    EXPECT_EQ(kept, 10 * LCD_ROWS);
    EXPECT_EQ(after.numbers(), "12/03.01");
    LcdClear(1);
    EXPECT_EQ(lcd().litCount(), 0);
}

TEST_F(PanelTest, EveryDrawingSendsColumnThenPageThenData)
{
    trace();
    LcdDrawUnitGlyph(3);
    VmePortTrace(nullptr);
    // Four pages of nine accesses: column, page, then seven data bytes. The size is asserted
    // before the loop indexes the list.
    ASSERT_EQ(Accesses.size(), 4u * 9);
    for (int page = 0; page < 4; page++) {
        const PortAccess *a = &Accesses[page * 9];
        EXPECT_EQ(a[0].port, PANEL_PORT_LCD2_CMD);
        EXPECT_EQ(a[0].value, 64); // X 106
        EXPECT_EQ(a[1].port, PANEL_PORT_LCD2_CMD);
        EXPECT_EQ(a[1].value, 0xB8 + page);
        for (int i = 2; i < 9; i++)
            EXPECT_EQ(a[i].port, PANEL_PORT_LCD2_DATA);
    }
}

TEST_F(PanelTest, LedsAndButtons)
{
    trace();
    PanelSetLeds(1, 0, 0, 1);
    VmePortTrace(nullptr);
    // All four LEDs go out in a single port write, so no intermediate pattern is ever shown.
    ASSERT_EQ(Accesses.size(), 1u);
    EXPECT_EQ(Accesses[0].port, PANEL_PORT_LEDS);
    EXPECT_EQ(Accesses[0].value, 0x11);
    PanelSetLeds(0, 7, 0x80, 0); // any non-zero flag counts as set
    EXPECT_EQ(image->panel.leds, PANEL_LED_A | PANEL_LED_D);

    VmeStore8(&image->panel.buttons,
              PANEL_BTN_SLOT_PLUS | PANEL_BTN_OUT_MINUS | PANEL_BTN_ALARM_RESET);
    // Filled with 9 so that a released button is seen to be written as 0 and not just left
    // untouched.
    uint8_t b[5] = {9, 9, 9, 9, 9};
    PanelReadButtons(&b[0], &b[1], &b[2], &b[3], &b[4]);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 5), (std::vector<uint8_t>{1, 0, 0, 1, 1}));
    // Callers may pass null for buttons they do not need.
    PanelReadButtons(nullptr, &b[1], nullptr, nullptr, nullptr);
    EXPECT_EQ(b[1], 0);

    // The remembered state carries over between calls: a held button reports one edge only, and it
    // must be seen released before it reports another.
    uint8_t remembered = 0;
    std::vector<uint8_t> edges;
    for (uint8_t pressed : {1, 1, 0, 1})
        edges.push_back(PanelButtonEdge(pressed, &remembered));
    EXPECT_EQ(edges, (std::vector<uint8_t>{1, 0, 0, 1}));
}

} // namespace
