// Reads the front panel's LCD as a person does: the dots of the display
// (from the panel model in the bus image or from `racksim-ctl lcd`), cut
// into the fields of the display and read as digits, symbols, bar and
// markers. The digits are recognised by the font's shapes, the symbols by
// the driver's own symbol tables.
#pragma once

#include "platform/vmebus_image.h"
#include "rackhw/panel_internal.h"

#include <sstream>
#include <string>
#include <vector>

class PanelDots
{
  public:
    PanelDots() : dot_(LCD_WIDTH, std::vector<bool>(LCD_ROWS, false)) {}
    // The display as the panel model shows it now.
    explicit PanelDots(const VmePanel &panel) : PanelDots()
    {
        for (int x = 0; x < LCD_WIDTH; x++)
            for (int row = 0; row < LCD_ROWS; row++)
                dot_[x][row] = VmePanelDot(&panel, x, row) != 0;
    }
    // The display from `racksim-ctl lcd`: 32 lines of 122 characters.
    static bool FromText(const std::string &text, PanelDots *dots)
    {
        std::istringstream in(text);
        std::string line;
        int row = 0;
        for (; row < LCD_ROWS && std::getline(in, line); row++) {
            if ((int)line.size() != LCD_WIDTH)
                return false;
            for (int x = 0; x < LCD_WIDTH; x++)
                dots->dot_[x][row] = line[x] == '#';
        }
        return row == LCD_ROWS && !std::getline(in, line);
    }
    bool at(int x, int row) const
    {
        return x >= 0 && x < LCD_WIDTH && row >= 0 && row < LCD_ROWS && dot_[x][row];
    }
    int litCount() const
    {
        int n = 0;
        for (int x = 0; x < LCD_WIDTH; x++)
            for (int row = 0; row < LCD_ROWS; row++)
                n += at(x, row);
        return n;
    }

    // The number strip (X 0-6): slot, separator, output, dot, sub-output,
    // e.g. "12/03.1"; a field of the picture only reads "/.".
    std::string numbers() const
    {
        return readGlyphs(0, 1);
    }
    // The value field (X 90-103), e.g. "12.346", "-5.00", "+++++"
    // (over-range), "-----" (under-range), "!!!!!" (no format), "" (empty).
    std::string value() const
    {
        return readGlyphs(90, 2);
    }
    // The symbol shown in a 7-column field (unit X 106, rectification X 115),
    // as its number in `table` (LcdImages.unit, .rect, .activity); -1 for none.
    int symbol(int x0, const LcdSymbol *table, int count) const
    {
        for (int i = 0; i < count; i++) {
            bool same = true;
            for (int c = 0; c < LCD_SYMBOL_COLUMNS && same; c++)
                for (int row = 0; row < LCD_ROWS && same; row++)
                    same =
                        at(x0 + c, row) == (((table[i].column[c][row / 8] >> (row % 8)) & 1) != 0);
            if (same)
                return i;
        }
        return -1;
    }
    int unit() const
    {
        return symbol(106, LcdImages.unit, LCD_UNIT_SYMBOLS);
    }
    int rect() const
    {
        return symbol(115, LcdImages.rect, LCD_RECT_SYMBOLS);
    }
    // The bar columns i (X 15 + i) whose fill rows 12-14 are lit, as
    // "first..last", or "gaps" when they do not form one run. Column 70
    // (X 85) cannot be told from the scale's end mark there, so it counts
    // as part of a run that reaches column 69, and an empty bar reads
    // "70..70" as does the bar of a value at the minimum.
    std::string bar() const
    {
        int first = -1, last = -1;
        for (int i = 0; i < 70; i++) {
            if (!(at(15 + i, 12) && at(15 + i, 13) && at(15 + i, 14)))
                continue;
            if (last >= 0 && last != i - 1)
                return "gaps";
            if (first < 0)
                first = i;
            last = i;
        }
        if (first < 0)
            return "70..70";
        return std::to_string(first) + ".." + std::to_string(last == 69 ? 70 : last);
    }
    // The markers of page 2 over X 10-89, e.g. "A@50 D@20" (alert 0x15,
    // danger 0x1F, "?" for another byte).
    std::string markers() const
    {
        std::string out;
        for (int x = 10; x <= 89; x++) {
            int byte = 0;
            for (int n = 0; n < 8; n++)
                byte |= at(x, 16 + n) << n;
            if (!byte)
                continue;
            const char *kind = byte == 0x15 ? "A" : byte == 0x1F ? "D" : "?";
            out += (out.empty() ? "" : " ") + std::string(kind) + "@" + std::to_string(x);
        }
        return out;
    }

  private:
    // A shape as seen: 7 lines of dots, one string per line.
    typedef std::vector<std::string> Shape;

    // The shapes that can be read: the font's glyphs (bits 7-4, 7-3 for the
    // marks, as a line reads from left to right), the decimal point and the
    // separator of the number strip.
    static const std::vector<std::pair<char, Shape>> &Shapes()
    {
        static const uint8_t FONT[13][7] = {
            {0x60, 0x90, 0x90, 0xB0, 0xD0, 0x90, 0x60}, {0x10, 0x30, 0x10, 0x10, 0x10, 0x10, 0x10},
            {0x60, 0x90, 0x10, 0x20, 0x40, 0x80, 0xF0}, {0x60, 0x90, 0x10, 0x60, 0x10, 0x90, 0x60},
            {0x20, 0x60, 0xA0, 0xA0, 0xF0, 0x20, 0x20}, {0xF0, 0x80, 0x80, 0x60, 0x10, 0x90, 0x60},
            {0x30, 0x40, 0x80, 0xE0, 0x90, 0x90, 0x60}, {0xF0, 0x10, 0x20, 0x40, 0x80, 0x80, 0x80},
            {0x60, 0x90, 0x90, 0x60, 0x90, 0x90, 0x60}, {0x60, 0x90, 0x90, 0x70, 0x20, 0x40, 0x80},
            {0x00, 0x00, 0x00, 0x38, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x10, 0x38, 0x10, 0x00, 0x00},
            {0x10, 0x10, 0x10, 0x10, 0x10, 0x00, 0x10}};
        static const char NAMES[] = "0123456789-+!";
        static std::vector<std::pair<char, Shape>> shapes;
        if (shapes.empty()) {
            for (int g = 0; g < 13; g++) {
                Shape s(7);
                for (int line = 0; line < 7; line++)
                    for (int bit = 7; bit >= 0; bit--)
                        s[line] += (FONT[g][line] >> bit) & 1 ? '#' : '.';
                shapes.push_back({NAMES[g], Trim(s)});
            }
            shapes.push_back({'.', Trim(Shape{".", ".", ".", ".", ".", ".", "#"})});
            // The minus at row position 0: its first dot row lies above the display.
            shapes.push_back({'-', Trim(Shape{".", ".", ".", "##", ".", ".", "."})});
            shapes.push_back({'/', Trim(Shape{".#", ".#", ".#", "..", "#.", "#.", "#."})});
        }
        return shapes;
    }
    // Cuts off the columns that are empty in every line.
    static Shape Trim(const Shape &s)
    {
        size_t first = std::string::npos, last = 0;
        for (const std::string &line : s) {
            size_t f = line.find('#');
            if (f == std::string::npos)
                continue;
            first = std::min(first, f);
            last = std::max(last, line.rfind('#'));
        }
        Shape out(s.size());
        for (size_t i = 0; i < s.size(); i++)
            out[i] = first == std::string::npos ? "" : s[i].substr(first, last - first + 1);
        for (std::string &line : out)
            if (line.find('#') == std::string::npos)
                line.clear();
        return out;
    }
    static char Name(const Shape &s)
    {
        Shape trimmed = Trim(s);
        for (const auto &known : Shapes())
            if (known.second == trimmed)
                return known.first;
        return '?';
    }
    // A run of dot rows [from, to] of a field as one shape; `repeat` columns
    // make one line (they must agree).
    Shape shapeOf(int x0, int repeat, int from, int to, bool *agree) const
    {
        Shape s(7);
        for (int line = 0; line < 7; line++)
            for (int row = from; row <= to; row++) {
                bool lit = at(x0 + line * repeat, row);
                for (int r = 1; r < repeat; r++)
                    *agree = *agree && at(x0 + line * repeat + r, row) == lit;
                s[line] += lit ? '#' : '.';
            }
        return s;
    }
    // The glyphs of a field of 7 x repeat columns, read from row 0 to 31:
    // runs of dot rows parted by empty rows. A run that is no known shape
    // is tried as a glyph with a decimal point right after it.
    std::string readGlyphs(int x0, int repeat) const
    {
        std::string text;
        int row = 0;
        while (row < LCD_ROWS) {
            bool agree = true;
            if (shapeOf(x0, repeat, row, row, &agree) == Shape(7, ".")) {
                row++;
                continue;
            }
            int end = row;
            while (end + 1 < LCD_ROWS &&
                   shapeOf(x0, repeat, end + 1, end + 1, &agree) != Shape(7, "."))
                end++;
            char c = Name(shapeOf(x0, repeat, row, end, &agree));
            if (c == '?' && end > row) {
                char point = Name(shapeOf(x0, repeat, end, end, &agree));
                c = Name(shapeOf(x0, repeat, row, end - 1, &agree));
                text += c;
                c = point == '.' ? '.' : '?';
            }
            text += agree ? c : '?';
            row = end + 1;
        }
        return text;
    }

    std::vector<std::vector<bool>> dot_;
};
