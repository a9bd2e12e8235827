// The front panel model behind the panel ports: the two LCD controllers'
// commands and memory as the display shows them, the LEDs and the buttons,
// kept in the bus image of the test's own root.
#include "platform/port_io.h"
#include "platform/vmebus_image.h"
#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>

namespace
{

class PanelModelTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("KRUV_ROOT", root.path().c_str(), 1);
        image = VmeBusMap(true);
        ASSERT_NE(image, nullptr);
        for (uint16_t cmd : {0x242, 0x240}) // both controllers: reset, on
            send(cmd, {0xE2, 0xAF});
    }
    void TearDown() override
    {
        VmeBusUnmap(image);
    }
    void send(uint16_t port, std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            out8(port, b);
    }
    int dot(int x, int row)
    {
        return VmePanelDot(&image->panel, x, row);
    }

    TempRoot root;
    VmeBusImage *image = nullptr;
};

TEST_F(PanelModelTest, DataLandsAtColumnAndPageOfEachController)
{
    send(0x242, {19, 0xB8 + 1}); // controller 1, column 19 (X 0), page 1
    send(0x243, {0x01, 0x80});   // X 0 row 8, X 1 row 15
    send(0x240, {79, 0xBB});     // controller 2, column 79 (X 121), page 3
    send(0x241, {0x40, 0xFF});   // row 30; the second byte is past the last column
    EXPECT_EQ(dot(0, 8), 1);
    EXPECT_EQ(dot(1, 15), 1);
    EXPECT_EQ(dot(121, 30), 1);
    EXPECT_EQ(image->panel.lcd[1].column, 80);
    int lit = 0;
    for (int x = 0; x < VMEBUS_PANEL_WIDTH; x++)
        for (int row = 0; row < VMEBUS_PANEL_ROWS; row++)
            lit += dot(x, row);
    EXPECT_EQ(lit, 3);
    EXPECT_EQ(dot(122, 0) + dot(0, 32) + dot(-1, 0), 0);
}

TEST_F(PanelModelTest, DisplayOffStartLineAndStaticDrive)
{
    send(0x242, {19, 0xB8});
    send(0x243, {0x01}); // X 0 row 0
    send(0x242, {0xC0 + 4});
    EXPECT_EQ(dot(0, 28), 1); // the start line moves the memory's line 0 to row 28
    EXPECT_EQ(dot(0, 0), 0);
    send(0x242, {0xAE});
    EXPECT_EQ(dot(0, 28), 0);
    send(0x242, {0xE2, 0xAF}); // reset: start line 0, memory kept
    EXPECT_EQ(dot(0, 0), 1);
    send(0x240, {0xA5});
    EXPECT_EQ(dot(61, 5), 1);
    EXPECT_EQ(dot(60, 5), 0);
}

TEST_F(PanelModelTest, LedsAndButtons)
{
    out8(0x246, 0x11);
    EXPECT_EQ(image->panel.leds, 0x11);
    VmeStore8(&image->panel.buttons, 0x0C);
    uint32_t reads = image->panel.buttonReads;
    EXPECT_EQ(in8(0x244), 0x0C);
    EXPECT_EQ(in8(0x244), 0x0C);
    EXPECT_EQ(image->panel.buttonReads, reads + 2);
}

} // namespace
