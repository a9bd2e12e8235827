// The panel's buttons and LEDs, and its start-up.
#include "rackhw/panel.h"
#include "rackhw/vme.h"

namespace
{

// Skipping a null pointer lets a caller ask for only some buttons, or for none, as LcdInit does.
void Store(uint8_t *to, uint8_t buttons, uint8_t bit)
{
    if (to)
        *to = (buttons & bit) ? 1 : 0;
}

} // namespace

void PanelReadButtons(uint8_t *slotPlus, uint8_t *slotMinus, uint8_t *outPlus, uint8_t *outMinus,
                      uint8_t *alarmReset)
{
    uint8_t buttons = 0;
    PortRead(PANEL_PORT_BUTTONS, &buttons);
    Store(slotPlus, buttons, PANEL_BTN_SLOT_PLUS);
    Store(slotMinus, buttons, PANEL_BTN_SLOT_MINUS);
    Store(outPlus, buttons, PANEL_BTN_OUT_PLUS);
    Store(outMinus, buttons, PANEL_BTN_OUT_MINUS);
    Store(alarmReset, buttons, PANEL_BTN_ALARM_RESET);
}

void PanelSetLeds(uint8_t ok, uint8_t a, uint8_t d, uint8_t diag)
{
    uint8_t leds = (ok ? PANEL_LED_OK : 0) | (a ? PANEL_LED_A : 0) | (d ? PANEL_LED_D : 0) |
                   (diag ? PANEL_LED_DIAG : 0);
    PortWrite(PANEL_PORT_LEDS, leds);
}

// The caller keeps one remembered byte per button and must also call with pressed 0, because that
// re-arms it: calls with 0, 1, 1, 0, 1 return 0, 1, 0, 0, 1.
uint8_t PanelButtonEdge(uint8_t pressed, uint8_t *remembered)
{
    if (!pressed) {
        *remembered = 0;
        return 0;
    }
    if (*remembered)
        return 0;
    *remembered = 1;
    return 1;
}

void PanelInit(void)
{
    // LcdInit goes first because it fills LcdImages; the activity symbol would otherwise be drawn
    // from zeros.
    LcdInit();
    LcdClear(1);
    LcdDrawActivityGlyph();
}
