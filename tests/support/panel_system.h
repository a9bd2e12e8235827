// A rack system whose front panel a test reads and presses: the LCD and
// LEDs through racksim-ctl, the buttons held until the program that drives
// the panel has surely read them (counted by the panel model).
#pragma once

#include "platform/vmebus_image.h"
#include "rackhw/panel_internal.h"
#include "tests/support/panel_reader.h"
#include "tests/support/rack_system.h"

class PanelSystemTest : public RackSystemTest
{
  protected:
    void TearDown() override
    {
        VmeBusUnmap(image);
        RackSystemTest::TearDown();
    }
    // After racksim has made the bus image: the panel in it.
    void mapPanel()
    {
        image = VmeBusMap(false);
        ASSERT_NE(image, nullptr);
        LcdConvertImages(); // the symbols the reader compares with
    }
    PanelDots lcd()
    {
        PanelDots dots;
        EXPECT_TRUE(PanelDots::FromText(ctl({"lcd"}), &dots));
        return dots;
    }
    // The LED byte, the first word of `racksim-ctl leds`.
    std::string leds()
    {
        return ctl({"leds"}).substr(0, 2);
    }
    // Holds `mask` pressed until the panel's button port was read twice
    // (once may have been under way already).
    void hold(const char *mask)
    {
        ctl({"buttons", mask});
        uint32_t seen = VmeLoad32(&image->panel.buttonReads);
        ASSERT_TRUE(until(10000, [&] { return VmeLoad32(&image->panel.buttonReads) - seen >= 2; }));
    }
    void press(const char *mask)
    {
        ASSERT_NO_FATAL_FAILURE(hold(mask));
        ASSERT_NO_FATAL_FAILURE(hold("0"));
    }

    VmeBusImage *image = nullptr;
};
