// The front panel: its graphic LCD of 122 x 32 dots with two controllers,
// its four LED lines and five buttons, all on byte ports next to the VME
// bridge (reached with PortWrite and PortRead after Map_VME).
//
// The display is addressed by panel column X = 0..121: X 0..60 are
// controller 1 at column addresses X + 19, X 61..121 controller 2 at
// X - 42. A column of 4 pages is one 32-bit column word whose bit r is dot
// row r. Every drawing operation sends the column address, then the page,
// then the data bytes, and writes only its own field:
//
//   number strip   X 0-6, all pages        slot, output, sub-output numbers
//   bar row        page 1, X 15-85         bar graph
//   marker row     page 2, X 15-85         alarm level markers
//   value field    X 90-103, all pages     the value's digits
//   unit symbol    X 106-112, all pages    one of 18 unit symbols
//   rect. symbol   X 115-121, all pages    one of 11 rectification symbols
//
// LcdInit must run before any drawing. No function keeps a lock or logs;
// the panel is driven by one program at a time, from one thread.
#pragma once

#include <cstdint>

// Ports of the panel.
enum : uint16_t {
    PANEL_PORT_LCD2_CMD = 0x240,
    PANEL_PORT_LCD2_DATA = 0x241,
    PANEL_PORT_LCD1_CMD = 0x242,
    PANEL_PORT_LCD1_DATA = 0x243,
    PANEL_PORT_BUTTONS = 0x244, // read: a set bit means pressed
    PANEL_PORT_LEDS = 0x246,    // write
};

// Bits of the button port.
enum : uint8_t {
    PANEL_BTN_ALARM_RESET = 0x01,
    PANEL_BTN_OUT_PLUS = 0x02,
    PANEL_BTN_SLOT_PLUS = 0x04,
    PANEL_BTN_SLOT_MINUS = 0x08,
    PANEL_BTN_OUT_MINUS = 0x10,
};

// Bits of the LED port.
enum : uint8_t {
    PANEL_LED_OK = 0x01,
    PANEL_LED_A = 0x02,
    PANEL_LED_D = 0x04,
    PANEL_LED_DIAG = 0x10,
};

// Sizes of the symbol tables.
enum {
    LCD_UNIT_SYMBOLS = 18,
    LCD_RECT_SYMBOLS = 11,
    LCD_UNIT_NONE = 13, // a double dash: no unit
    LCD_RECT_NONE = 0,  // a double dash: no rectification
};

// Marker kinds of a float output.
enum {
    LCD_MARKER_ALERT = 0,
    LCD_MARKER_DANGER = 1,
};

// Resets and configures both controllers, switches the LEDs off with DIAG
// set, reads the button port once and converts the image tables.
void LcdInit(void);
// Clears the display; with all = 0 the number strip (X 0-9) is spared.
void LcdClear(uint8_t all);
// Draws the static picture over the whole display.
void LcdDrawPicture(void);
// Draws the number strip; sub < 0: no sub-output.
void LcdDrawNumbers(int32_t slot, int32_t output, int32_t sub);
// Draw one symbol; an index beyond the table draws the "none" symbol.
void LcdDrawUnitGlyph(uint32_t index);
void LcdDrawRectGlyph(uint32_t index);
// Draws the current activity symbol in the rectification field and
// advances the counter (4, the start-up mark, first; then 0, 1, 2, 3, 0 ...).
void LcdDrawActivityGlyph(void);
// Value field and bar of a float output (NFW and LDK); leaves the
// centre-zero flag 0. A value that is not a number shows no value.
void LcdDrawValueBar(float value, float min, float max, uint8_t *centreZero);
// Value field and bar of an RVT output (value a 14-bit fraction of fsd);
// sets the centre-zero flag when the value is negative.
void LcdDrawValueBar_RVT(int32_t value, int32_t fsd, uint8_t *centreZero);
// Clears the marker row (page 2, X 10-89).
void LcdClearMarkerRow(void);
// One marker of a float output (kind LCD_MARKER_ALERT or _DANGER).
void LcdDrawAlarmMarker(int32_t kind, float level, float min, float max, uint8_t centreZero);
// One marker of an RVT output at a position on the value's 14-bit scale.
void LcdDrawAlertMarker_RVT(int32_t position, uint8_t centreZero);
void LcdDrawDangerMarker_RVT(int32_t position, uint8_t centreZero);

// One read of the button port; each non-null pointer gets 1 for pressed.
void PanelReadButtons(uint8_t *slotPlus, uint8_t *slotMinus, uint8_t *outPlus, uint8_t *outMinus,
                      uint8_t *alarmReset);
// Writes the LED port; each flag counts as set when non-zero.
void PanelSetLeds(uint8_t ok, uint8_t a, uint8_t d, uint8_t diag);
// 1 only when the button is pressed now and was not at the previous call.
uint8_t PanelButtonEdge(uint8_t pressed, uint8_t *remembered);

// The panel's start-up, run once by the rack manager: LcdInit, a full
// clear and the start-up activity symbol.
void PanelInit(void);
