// The racksim-ctl verbs of the front panel: the LCD drawn as text, the LED
// byte and the buttons held pressed. They name no slot.
#include "sim/panel_ctl.h"

#include "sim/firmware.h"
#include "sim/rack.h"

#include <cstdio>
#include <cstring>

namespace
{

enum : uint8_t {
    BUTTONS_ALL = 0x1F, // the five buttons of the button port
};

// LED bits of the LED port and their names, in bit order.
struct NamedLed {
    uint8_t bit;
    const char *name;
};
const NamedLed LEDS[] = {{0x01, "OK"}, {0x02, "A"}, {0x04, "D"}, {0x10, "DIAG"}};

// lcd: one line per dot row, one character per panel column.
int CmdLcd(const VmePanel &panel, int argc, std::string *reply)
{
    if (argc != 1) {
        *reply = "usage: lcd\n";
        return SIM_CMD_ERROR;
    }
    for (int row = 0; row < VMEBUS_PANEL_ROWS; row++) {
        for (int x = 0; x < VMEBUS_PANEL_WIDTH; x++)
            *reply += VmePanelDot(&panel, x, row) ? '#' : '.';
        *reply += '\n';
    }
    return SIM_CMD_OK;
}

// leds: the LED byte in hex, then the names of the LEDs it lights.
int CmdLeds(const VmePanel &panel, int argc, std::string *reply)
{
    if (argc != 1) {
        *reply = "usage: leds\n";
        return SIM_CMD_ERROR;
    }
    uint8_t leds = VmeLoad8(&panel.leds);
    char text[8];
    snprintf(text, sizeof text, "%02x", leds);
    *reply = text;
    for (const NamedLed &led : LEDS) {
        if (leds & led.bit)
            *reply += std::string(" ") + led.name;
    }
    *reply += '\n';
    return SIM_CMD_OK;
}

// buttons HEXMASK: the buttons of MASK read as pressed until the next call.
int CmdButtons(VmePanel &panel, int argc, char **argv, std::string *reply)
{
    uint16_t mask;
    if (argc != 2 || !SimParseHexWord(argv[1], &mask) || (mask & ~BUTTONS_ALL)) {
        *reply = "usage: buttons HEXMASK (1 ALARM RESET, 2 OUT+, 4 SLOT+, 8 SLOT-, 10 OUT-; "
                 "0 releases)\n";
        return SIM_CMD_ERROR;
    }
    VmeStore8(&panel.buttons, (uint8_t)mask);
    return SIM_CMD_OK;
}

} // namespace

const char *const SIM_PANEL_HELP =
    "lcd                        the LCD, a line per dot row ('#' lit, '.' dark)\n"
    "leds                       the LED byte (hex) and the LEDs it lights\n"
    "buttons HEXMASK            hold buttons pressed (1 ALARM RESET, 2 OUT+, 4 SLOT+,\n"
    "                           8 SLOT-, 10 OUT-; 0 releases them)\n";

int SimPanelCommand(int argc, char **argv, std::string *reply)
{
    VmeBusImage *img = SimImage();
    if (argc < 1 || !img)
        return SIM_CMD_UNKNOWN;
    if (!strcmp(argv[0], "lcd"))
        return CmdLcd(img->panel, argc, reply);
    if (!strcmp(argv[0], "leds"))
        return CmdLeds(img->panel, argc, reply);
    if (!strcmp(argv[0], "buttons"))
        return CmdButtons(img->panel, argc, argv, reply);
    return SIM_CMD_UNKNOWN;
}
