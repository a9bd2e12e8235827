// The LCD's two controllers: start-up, clearing, the static picture, the
// number strip and the symbols, on the ports of the panel.
#include "platform/clock.h"
#include "rackhw/panel.h"
#include "rackhw/panel_internal.h"
#include "rackhw/vme.h"

#include <cstring>

// All zero until LcdConvertImages has run, so a symbol or number drawn earlier comes out blank.
LcdImageTables LcdImages;

namespace
{

// Command and data port of each controller.
const uint16_t CMD_PORT[2] = {PANEL_PORT_LCD1_CMD, PANEL_PORT_LCD2_CMD};
const uint16_t DATA_PORT[2] = {PANEL_PORT_LCD1_DATA, PANEL_PORT_LCD2_DATA};

enum : uint8_t {
    LCD_RESET = 0xE2,
    LCD_PAGE = 0xB8, // + page
};

// After the reset: display off, static drive off, duty 1/32, reversed
// segment order, start line 0, page 0, column 19, display on.
const uint8_t SET_UP[] = {0xAE, 0xA4, 0xA9, 0xA1, 0xC0, 0xB8, 0x13, 0xAF};

// Controller 2 addresses are X - 42: 106 - 42 = 64 here, and 115 - 42 = 73 for the rectification
// field.
const uint8_t UNIT_COLUMN = 64; // controller 2: X 106-112
const uint8_t RECT_COLUMN = 73; // controller 2: X 115-121
const uint8_t NUMBER_COLUMNS = 7;
const uint8_t ZEROS[LCD_HALF] = {};

int ActivitySymbol = LCD_ACTIVITY_START;

void SetUpController(int controller, bool settle)
{
    LcdCommand(controller, LCD_RESET);
    if (settle)
        delay(1000);
    for (uint8_t command : SET_UP)
        LcdCommand(controller, command);
}

// Symbols are stored column by column but sent page by page, so each pass gathers one page byte
// from all 7 columns. Both symbol fields lie wholly on controller 2, so no split is needed.
void DrawSymbol(uint8_t column, const LcdSymbol &symbol)
{
    for (int page = 0; page < LCD_PAGES; page++) {
        uint8_t bytes[LCD_SYMBOL_COLUMNS];
        for (int c = 0; c < LCD_SYMBOL_COLUMNS; c++)
            bytes[c] = symbol.column[c][page];
        LcdWrite(LCD_CTRL_2, column, page, bytes, LCD_SYMBOL_COLUMNS);
    }
}

} // namespace

void LcdCommand(int controller, uint8_t command)
{
    PortWrite(CMD_PORT[controller], command);
}

// The column address is sent once per call and the data bytes fill the columns after it, so each
// page needs its own call and a run must not cross from one controller to the other.
void LcdWrite(int controller, uint8_t column, int page, const uint8_t *bytes, int count)
{
    LcdCommand(controller, column);
    LcdCommand(controller, (uint8_t)(LCD_PAGE + page));
    for (int i = 0; i < count; i++)
        PortWrite(DATA_PORT[controller], bytes[i]);
}

uint32_t LcdPictureColumn(int x)
{
    const uint8_t *pages = LcdImages.picture.column[x];
    return (uint32_t)pages[0] | (uint32_t)pages[1] << 8 | (uint32_t)pages[2] << 16 |
           (uint32_t)pages[3] << 24;
}

// The count must not exceed LCD_HALF (61), the size of the page buffer; it is not checked here.
void LcdSendColumns(int controller, uint8_t column, const uint32_t *words, int count)
{
    uint8_t bytes[LCD_HALF];
    for (int page = 0; page < LCD_PAGES; page++) {
        for (int i = 0; i < count; i++)
            bytes[i] = (uint8_t)(words[i] >> (8 * page));
        LcdWrite(controller, column, page, bytes, count);
    }
}

// The words are ORed, not replaced, so the caller supplies the background and must provide 7 x
// repeat entries.
void LcdPlaceGlyph(uint32_t *words, int glyph, int p, int repeat)
{
    if (glyph < 0 || glyph >= LCD_GLYPHS)
        return;
    // In display form a glyph's pixels are bits 0-3, so bit 3 lands on row p. With p = 6 the shift
    // is 3 and the glyph covers rows 3-6; with p = 1 it is -2 and only bits 2 and 3 remain, on
    // rows 0 and 1.
    int shift = p - 3;
    for (int line = 0; line < LCD_GLYPH_LINES; line++) {
        uint32_t g = LcdImages.font[glyph][line];
        // The range tests keep the shift count below 32, since shifting a 32-bit word by its width
        // or more is undefined.
        uint32_t placed =
            shift >= 0 ? (shift < 32 ? g << shift : 0) : (-shift < 8 ? g >> -shift : 0);
        for (int r = 0; r < repeat; r++)
            words[line * repeat + r] |= placed;
    }
}

void LcdInit(void)
{
    SetUpController(LCD_CTRL_1, true);
    SetUpController(LCD_CTRL_2, false);
    PanelSetLeds(0, 0, 0, 1);
    PanelReadButtons(nullptr, nullptr, nullptr, nullptr, nullptr);
    LcdConvertImages();
}

void LcdClear(uint8_t all)
{
    // When the strip is spared, clearing starts at column address 29 (X 10) and the count falls
    // from 61 to 51, so it still ends at X 60.
    uint8_t first = all ? LCD_FIRST_COLUMN : LCD_FIRST_COLUMN + 10;
    for (int page = 0; page < LCD_PAGES; page++) {
        LcdWrite(LCD_CTRL_1, first, page, ZEROS, LCD_HALF - (first - LCD_FIRST_COLUMN));
        LcdWrite(LCD_CTRL_2, LCD_FIRST_COLUMN, page, ZEROS, LCD_HALF);
    }
}

void LcdDrawPicture(void)
{
    uint32_t words[LCD_WIDTH];
    for (int x = 0; x < LCD_WIDTH; x++)
        words[x] = LcdPictureColumn(x);
    for (int page = 0; page < LCD_PAGES; page++) {
        uint8_t bytes[LCD_WIDTH];
        for (int x = 0; x < LCD_WIDTH; x++)
            bytes[x] = (uint8_t)(words[x] >> (8 * page));
        LcdWrite(LCD_CTRL_1, LCD_FIRST_COLUMN, page, bytes, LCD_HALF);
        LcdWrite(LCD_CTRL_2, LCD_FIRST_COLUMN, page, bytes + LCD_HALF, LCD_HALF);
    }
}

// A number of two digits: the units at `units`, the tens 6 rows before
// (0 for a number below 10).
static void PlaceTwoDigits(uint32_t *words, int32_t number, int units)
{
    // The number must be 0-99: from 100 to 129 the tens index would be 10-12, which are the font's
    // marks and not digits.
    LcdPlaceGlyph(words, number % 10, units, 1);
    LcdPlaceGlyph(words, number / 10, units - 5, 1);
}

void LcdDrawNumbers(int32_t slot, int32_t output, int32_t sub)
{
    // Starting from the picture's columns wipes the previous digits and restores the artwork
    // around them in the same write.
    uint32_t words[NUMBER_COLUMNS];
    for (int x = 0; x < NUMBER_COLUMNS; x++)
        words[x] = LcdPictureColumn(x);
    // This mask clears rows 12-19 of the last strip column, so it must come before the output
    // number is placed, whose units digit covers rows 16-19.
    if (sub < 0)
        words[6] &= 0xFFF00FFFu; // page 1 keeps its low, page 2 its high four bits
    else
        PlaceTwoDigits(words, sub, 31);
    PlaceTwoDigits(words, output, 19);
    LcdPlaceGlyph(words, slot % 10, 6, 1);
    if (slot > 9)
        LcdPlaceGlyph(words, slot / 10, 1, 1);
    LcdSendColumns(LCD_CTRL_1, LCD_FIRST_COLUMN, words, NUMBER_COLUMNS);
}

// The index is unsigned, so a negative number converted to it is also beyond the table and gives
// the "none" symbol.
void LcdDrawUnitGlyph(uint32_t index)
{
    DrawSymbol(UNIT_COLUMN,
               LcdImages.unit[index < LCD_UNIT_SYMBOLS ? index : (uint32_t)LCD_UNIT_NONE]);
}

void LcdDrawRectGlyph(uint32_t index)
{
    DrawSymbol(RECT_COLUMN,
               LcdImages.rect[index < LCD_RECT_SYMBOLS ? index : (uint32_t)LCD_RECT_NONE]);
}

void LcdDrawActivityGlyph(void)
{
    DrawSymbol(RECT_COLUMN, LcdImages.activity[ActivitySymbol]);
    // The test catches both 3, the end of the cycle, and the start-up mark 4, which therefore
    // never comes back.
    ActivitySymbol = ActivitySymbol >= 3 ? 0 : ActivitySymbol + 1;
}

// Every byte of the stored tables bit-reversed: bit n becomes bit 7 - n.
static uint8_t Reverse(uint8_t b)
{
    uint8_t r = 0;
    // For example, 0x10 becomes 0x08: a font pixel stored in bit 4 moves to bit 3, the bit
    // LcdPlaceGlyph puts on row p.
    for (int n = 0; n < 8; n++)
        r |= (uint8_t)(((b >> n) & 1) << (7 - n));
    return r;
}

static void ReverseBytes(uint8_t *to, const uint8_t *from, size_t count)
{
    for (size_t i = 0; i < count; i++)
        to[i] = Reverse(from[i]);
}

// The stored tables are only read, so a second LcdInit gives the same images. Each size is taken
// from the destination, whose dimensions match those of its stored table.
void LcdConvertImages(void)
{
    ReverseBytes(&LcdImages.font[0][0], &LCD_FONT_STORED[0][0], sizeof LcdImages.font);
    ReverseBytes(&LcdImages.unit[0].column[0][0], &LCD_UNIT_STORED[0].column[0][0],
                 sizeof LcdImages.unit);
    ReverseBytes(&LcdImages.rect[0].column[0][0], &LCD_RECT_STORED[0].column[0][0],
                 sizeof LcdImages.rect);
    ReverseBytes(&LcdImages.activity[0].column[0][0], &LCD_ACTIVITY_STORED[0].column[0][0],
                 sizeof LcdImages.activity);
    ReverseBytes(&LcdImages.picture.column[0][0], &LCD_PICTURE_STORED.column[0][0],
                 sizeof LcdImages.picture);
}
