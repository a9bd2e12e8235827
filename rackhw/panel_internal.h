// What the front-panel functions share: the image tables as stored and in
// their display form, and the port steps of the two LCD controllers.
#pragma once

#include "rackhw/panel.h"

#include <cstdint>

enum {
    LCD_WIDTH = 122, // panel columns
    LCD_PAGES = 4,   // pages of 8 dot rows
    LCD_ROWS = 32,
    LCD_HALF = 61,         // panel columns per controller
    LCD_FIRST_COLUMN = 19, // column address of a controller's first panel column
    LCD_GLYPHS = 13,
    LCD_GLYPH_LINES = 7,
    LCD_SYMBOL_COLUMNS = 7,
    LCD_ACTIVITY_SYMBOLS = 5,
    LCD_ACTIVITY_START = 4, // the start-up mark
};

// Glyphs of the small font beyond the digits 0-9.
enum {
    LCD_GLYPH_MINUS = 10, // also the under-range mark
    LCD_GLYPH_OVER = 11,  // the over-range mark
    LCD_GLYPH_NO_FORMAT = 12,
};

enum LcdController {
    LCD_CTRL_1 = 0, // panel columns 0..60
    LCD_CTRL_2 = 1, // panel columns 61..121
};

// A symbol: 7 columns of 4 page bytes, page 0 first.
struct LcdSymbol {
    uint8_t column[LCD_SYMBOL_COLUMNS][LCD_PAGES];
};

// The static picture: every panel column's 4 page bytes, page 0 first.
struct LcdPicture {
    uint8_t column[LCD_WIDTH][LCD_PAGES];
};

// The image tables as stored: each byte bit-reversed against the display
// (bit 7 - n is dot row n of its page; a font byte's pixels in bits 7-4).
extern const uint8_t LCD_FONT_STORED[LCD_GLYPHS][LCD_GLYPH_LINES];
extern const LcdSymbol LCD_UNIT_STORED[LCD_UNIT_SYMBOLS];
extern const LcdSymbol LCD_RECT_STORED[LCD_RECT_SYMBOLS];
extern const LcdSymbol LCD_ACTIVITY_STORED[LCD_ACTIVITY_SYMBOLS];
extern const LcdPicture LCD_PICTURE_STORED;

// The tables in display form (bit n is dot row n), made by LcdInit.
struct LcdImageTables {
    uint8_t font[LCD_GLYPHS][LCD_GLYPH_LINES];
    LcdSymbol unit[LCD_UNIT_SYMBOLS];
    LcdSymbol rect[LCD_RECT_SYMBOLS];
    LcdSymbol activity[LCD_ACTIVITY_SYMBOLS];
    LcdPicture picture;
};
extern LcdImageTables LcdImages;

// Converts the stored tables into LcdImages.
void LcdConvertImages(void);

// One command byte to a controller.
void LcdCommand(int controller, uint8_t command);
// Column address, page, then `count` data bytes to a controller.
void LcdWrite(int controller, uint8_t column, int page, const uint8_t *bytes, int count);

// A column word (bit r = dot row r) of a picture column.
uint32_t LcdPictureColumn(int x);
// Sends column words page by page to a controller from `column` on.
void LcdSendColumns(int controller, uint8_t column, const uint32_t *words, int count);
// ORs glyph `glyph` (display form) into column words at row position p: line
// i of the glyph lands in `repeat` neighbouring columns from i x repeat on,
// shifted so that its pixels end at row p; dots outside rows 0..31 are
// dropped, and so is a glyph that is not in the font.
void LcdPlaceGlyph(uint32_t *words, int glyph, int p, int repeat);
