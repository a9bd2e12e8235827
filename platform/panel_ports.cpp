// The front panel model behind ports 0x240-0x247, kept in the bus image.
//
// Ports 0x240/0x241 are the command and data ports of LCD controller 2,
// 0x242/0x243 those of controller 1: each controller keeps its registers
// and its 4 pages x 80 columns of display memory as the SED1520 command set
// drives them. Port 0x244 reads the buttons a tool holds pressed in the
// image; port 0x246 sets the LED byte. Every port also keeps the last byte
// written to it, which a read of any other port returns (the system reads
// neither the controllers' status nor their memory back).
// Without a bus image the panel is kept in this process only.
#include "platform/vmebus_image.h"

namespace
{

enum : uint16_t {
    PORT_FIRST = 0x240,
    PORT_LCD2_CMD = 0x240,
    PORT_LCD2_DATA = 0x241,
    PORT_LCD1_CMD = 0x242,
    PORT_LCD1_DATA = 0x243,
    PORT_BUTTONS = 0x244,
    PORT_LEDS = 0x246,
};

// Commands of the controllers.
enum : uint8_t {
    LCD_DISPLAY_OFF = 0xAE,
    LCD_DISPLAY_ON = 0xAF,
    LCD_SEGMENTS_NORMAL = 0xA0,
    LCD_SEGMENTS_REVERSED = 0xA1,
    LCD_STATIC_OFF = 0xA4,
    LCD_STATIC_ON = 0xA5,
    LCD_DUTY_16 = 0xA8,
    LCD_DUTY_32 = 0xA9,
    LCD_RESET = 0xE2,
    LCD_START_LINE = 0xC0, // 0xC0..0xDF
    LCD_PAGE = 0xB8,       // 0xB8..0xBB
};

VmePanel LocalPanel;

// The panel of the image. A button read and a controller reset (the
// start of every program that drives the panel) look for a new image
// first, so that a restarted simulator is followed.
VmePanel *Panel(bool follow)
{
    VmeBusImage *img = follow ? VmeBusFollow() : VmeBusCurrent();
    return img ? &img->panel : &LocalPanel;
}

// The controller behind an LCD port, or null for another port.
VmePanelLcd *LcdOf(VmePanel *panel, uint16_t port)
{
    if (port == PORT_LCD1_CMD || port == PORT_LCD1_DATA)
        return &panel->lcd[0];
    if (port == PORT_LCD2_CMD || port == PORT_LCD2_DATA)
        return &panel->lcd[1];
    return nullptr;
}

bool IsDataPort(uint16_t port)
{
    return port == PORT_LCD1_DATA || port == PORT_LCD2_DATA;
}

void LcdCommand(VmePanelLcd *lcd, uint8_t cmd)
{
    if (cmd < VMEBUS_LCD_COLUMNS) {
        VmeStore8(&lcd->column, cmd);
        return;
    }
    if (cmd >= LCD_PAGE && cmd < LCD_PAGE + VMEBUS_LCD_PAGES) {
        VmeStore8(&lcd->page, cmd - LCD_PAGE);
        return;
    }
    if (cmd >= LCD_START_LINE && cmd < LCD_START_LINE + 32) {
        VmeStore8(&lcd->startLine, cmd - LCD_START_LINE);
        return;
    }
    switch (cmd) {
    case LCD_DISPLAY_OFF:
    case LCD_DISPLAY_ON:
        VmeStore8(&lcd->displayOn, cmd == LCD_DISPLAY_ON);
        break;
    case LCD_SEGMENTS_NORMAL:
    case LCD_SEGMENTS_REVERSED:
        VmeStore8(&lcd->reversed, cmd == LCD_SEGMENTS_REVERSED);
        break;
    case LCD_STATIC_OFF:
    case LCD_STATIC_ON:
        VmeStore8(&lcd->staticDrive, cmd == LCD_STATIC_ON);
        break;
    case LCD_DUTY_16:
    case LCD_DUTY_32:
        VmeStore8(&lcd->duty32, cmd == LCD_DUTY_32);
        break;
    case LCD_RESET: // display memory and on/off state are kept
        VmeStore8(&lcd->startLine, 0);
        VmeStore8(&lcd->column, 0);
        VmeStore8(&lcd->page, VMEBUS_LCD_PAGES - 1);
        VmeStore8(&lcd->staticDrive, 0);
        break;
    default:
        break; // read-modify-write and the like change nothing shown
    }
}

// A data byte lands at the current column of the current page, and the
// column moves on; past the last column further bytes are dropped.
void LcdData(VmePanelLcd *lcd, uint8_t value)
{
    uint8_t column = VmeLoad8(&lcd->column);
    if (column >= VMEBUS_LCD_COLUMNS)
        return;
    VmeStore8(&lcd->ram[VmeLoad8(&lcd->page) & (VMEBUS_LCD_PAGES - 1)][column], value);
    VmeStore8(&lcd->column, column + 1);
}

} // namespace

uint8_t VmePanelIn(uint16_t port)
{
    VmePanel *panel = Panel(port == PORT_BUTTONS);
    if (port == PORT_BUTTONS) {
        uint8_t buttons = VmeLoad8(&panel->buttons);
        __atomic_fetch_add(&panel->buttonReads, 1, __ATOMIC_RELEASE);
        return buttons;
    }
    return VmeLoad8(&panel->latch[(port - PORT_FIRST) & (VMEBUS_PANEL_PORTS - 1)]);
}

void VmePanelOut(uint16_t port, uint8_t value)
{
    VmePanel *panel = Panel((port == PORT_LCD1_CMD || port == PORT_LCD2_CMD) && value == LCD_RESET);
    VmeStore8(&panel->latch[(port - PORT_FIRST) & (VMEBUS_PANEL_PORTS - 1)], value);
    if (VmePanelLcd *lcd = LcdOf(panel, port)) {
        if (IsDataPort(port))
            LcdData(lcd, value);
        else
            LcdCommand(lcd, value);
    }
    if (port == PORT_LEDS)
        VmeStore8(&panel->leds, value);
    __atomic_fetch_add(&panel->writes, 1, __ATOMIC_RELEASE);
}

int VmePanelDot(const VmePanel *panel, int x, int row)
{
    if (x < 0 || x >= VMEBUS_PANEL_WIDTH || row < 0 || row >= VMEBUS_PANEL_ROWS)
        return 0;
    const int half = VMEBUS_PANEL_WIDTH / 2;
    const VmePanelLcd &lcd = panel->lcd[x < half ? 0 : 1];
    int column = x < half ? x + 19 : x - 42;
    if (!VmeLoad8(&lcd.displayOn))
        return 0;
    if (VmeLoad8(&lcd.staticDrive))
        return 1;
    int line = (row + VmeLoad8(&lcd.startLine)) % VMEBUS_PANEL_ROWS;
    return (VmeLoad8(&lcd.ram[line / 8][column]) >> (line % 8)) & 1;
}
