// The labels of an output on the panel: unit and rectification symbols by
// the card family's code maps, and the slot, output and sub-output numbers
// as each family counts its outputs.
#include "common/card_types.h"
#include "rackhw/panel.h"
#include "rackmgr/panel_browser.h"

#include <cstddef>

namespace
{

// Symbol maps of the families whose codes are not symbol numbers.
const uint32_t NFW_UNITS[16] = {0, 3, 2, 4, 6, 5, 13, 13, 15};
const uint32_t NFW_RECTS[16] = {0, 1, 2, 7, 1, 2, 7, 1, 1, 2, 7, 1};
const uint32_t LDK_UNITS[4] = {13, 17, 12, 16};
const uint32_t LDK_RECTS[8] = {0, 9, 10, 5};

struct CodeMap {
    const uint32_t *symbols; // null: the code is the symbol number
    size_t count;
};

// A code beyond its map's entries shows `none`, never a neighbouring table.
uint32_t Symbol(const CodeMap &map, uint32_t code, uint32_t none)
{
    if (!map.symbols)
        return code;
    return code < map.count ? map.symbols[code] : none;
}

// NFW: channel and band of output = channel x 10 + band, counted from 1.
void NumbersNfw(int32_t slot, int32_t output)
{
    LcdDrawNumbers(slot, output / 10 + 1, output % 10 + 1);
}

void NumbersLdk(int32_t slot, int32_t output)
{
    LcdDrawNumbers(slot, output + 1, -1);
}

// RVT: outputs 0-7 are the two outputs of channels 1-4, 8 and 9 the two
// multichannel outputs, 10 and 11 the two speeds (channels 5-8).
void NumbersRvt(int32_t slot, int32_t output)
{
    int32_t channel = 0, sub = 1;
    if (output >= 0 && output < 8) {
        channel = output / 2 + 1;
        sub = output % 2 + 1;
    } else if (output >= 8 && output < 12) {
        channel = output - 3;
    }
    LcdDrawNumbers(slot, channel, sub);
}

struct LabelFamily {
    uint32_t cardType;
    CodeMap units, rects;
    void (*numbers)(int32_t slot, int32_t output);
};

const LabelFamily LABEL_FAMILIES[] = {
    {E_CARD_TYPE_NFW, {NFW_UNITS, 16}, {NFW_RECTS, 16}, NumbersNfw},
    {E_CARD_TYPE_LDK, {LDK_UNITS, 4}, {LDK_RECTS, 8}, NumbersLdk},
    {E_CARD_TYPE_RVT, {nullptr, 0}, {nullptr, 0}, NumbersRvt},
};

} // namespace

void PanelDrawOutputLabels(int32_t slot, int32_t output, uint32_t cardType,
                           const OutputDescr &descr)
{
    for (const LabelFamily &f : LABEL_FAMILIES) {
        if (f.cardType != cardType)
            continue;
        LcdDrawUnitGlyph(Symbol(f.units, descr.pu, LCD_UNIT_NONE));
        LcdDrawRectGlyph(Symbol(f.rects, descr.rect, LCD_RECT_NONE));
        f.numbers(slot, output);
        return;
    }
}
