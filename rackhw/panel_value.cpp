// The value field, the bar graph and the alarm markers of one output.
//
// The value field (X 90-103) holds up to five digits, each glyph line drawn
// into two columns, right-aligned at row position 30 and 6 rows apart, with
// a decimal point taking 2 more rows; a minus sign goes at the position
// after the digits while that is still on the display (row position 0 and
// up: five digits without a point leave it there). A number that does not
// fit with its sign is shown with fewer decimals, or else as five
// under-range (negative) or over-range marks.
// The bar (page 1, X 15-85) grows from X 85 toward X 15, or both ways from
// X 50 in centre-zero mode; markers (page 2) are drawn only inside it.
#include "rackhw/panel.h"
#include "rackhw/panel_internal.h"

#include <cmath>
#include <cstring>

namespace
{

enum {
    FIELD_COLUMNS = 14,
    FIELD_COLUMN = 48,      // controller 2: X 90-103
    FIELD_PLACES = 5,       // digit places of the field
    FIRST_POSITION = 30,    // row position of the last digit
    LAST_SIGN_POSITION = 0, // the lowest row position a minus sign is drawn at
    DIGIT_STEP = 6,
    POINT_STEP = 2,   // the decimal point's own rows
    BAR_FIRST_X = 15, // i = 0
    BAR_LAST = 70,    // i = 0..70, X 15..85
    BAR_CENTRE = 35,  // X 50
    MARKER_PAGE = 2,
    BAR_PAGE = 1,
    RVT_FULL_SCALE = 16383,
};

const uint8_t BAR_FILL = 0x70; // rows 12-14
const uint8_t MARKER_ALERT = 0x15;
const uint8_t MARKER_DANGER = 0x1F;
const double SCALE[4] = {1, 10, 100, 1000};

// Where the decimal point goes: the float point is the dot 0x10 placed at
// the row position after the digit (row p + 1), the RVT point bit 7 of
// page 2 (row 23, the row after the units digit of a one-decimal number).
enum PointStyle { POINT_FLOAT, POINT_RVT };

struct ValueField {
    uint32_t column[FIELD_COLUMNS];
};

// Decimal digits of n (1 for 0).
int DigitCount(uint64_t n)
{
    int digits = 1;
    while (n >= 10) {
        n /= 10;
        digits++;
    }
    return digits;
}

void PlaceMarks(ValueField *field, int glyph)
{
    for (int i = 0; i < FIELD_PLACES; i++)
        LcdPlaceGlyph(field->column, glyph, FIRST_POSITION - DIGIT_STEP * i, 2);
}

void PlacePoint(ValueField *field, PointStyle style, int p)
{
    uint32_t dot = style == POINT_FLOAT ? (uint32_t)0x10 << (p - 3) : (uint32_t)0x80 << 16;
    field->column[12] |= dot;
    field->column[13] |= dot;
}

// The digits of n with `decimals` of them after the point, at least one
// before it; returns the row position after the last digit.
int PlaceDigits(ValueField *field, uint64_t n, int decimals, PointStyle style)
{
    int p = FIRST_POSITION;
    bool zeroToCome;
    do {
        LcdPlaceGlyph(field->column, (int)(n % 10), p, 2);
        n /= 10;
        p -= DIGIT_STEP;
        zeroToCome = false;
        if (decimals > 0) {
            zeroToCome = n == 0; // a 0 before the point is still to come
            if (decimals == 1) {
                PlacePoint(field, style, p);
                p -= POINT_STEP;
            }
            decimals--;
        }
    } while ((n != 0 || zeroToCome) && p > 3);
    return p;
}

// The number `units` (its value with no decimals) with up to `decimals`
// decimals; fewer when its digits and sign would not fit, the under- or
// over-range marks when none do.
void PlaceNumber(ValueField *field, double units, int decimals, PointStyle style)
{
    bool negative = units < 0;
    double magnitude = std::fabs(units);
    for (; decimals >= 0; decimals--) {
        double scaled = magnitude * SCALE[decimals] + 0.5;
        if (scaled >= 100000.0)
            continue;
        uint64_t n = (uint64_t)scaled;
        int digits = DigitCount(n) > decimals ? DigitCount(n) : decimals + 1;
        int signAt = FIRST_POSITION - DIGIT_STEP * digits - (decimals > 0 ? POINT_STEP : 0);
        if (digits > FIELD_PLACES || (negative && signAt < LAST_SIGN_POSITION))
            continue;
        int p = PlaceDigits(field, n, decimals, style);
        if (negative)
            LcdPlaceGlyph(field->column, LCD_GLYPH_MINUS, p, 2);
        return;
    }
    PlaceMarks(field, negative ? LCD_GLYPH_MINUS : LCD_GLYPH_OVER);
}

void SendField(const ValueField &field)
{
    LcdSendColumns(LCD_CTRL_2, FIELD_COLUMN, field.column, FIELD_COLUMNS);
}

// The bar row with the bar columns i = from..to (clipped to 0..70) filled.
void DrawBar(int from, int to)
{
    uint8_t bytes[BAR_LAST + 1];
    for (int i = 0; i <= BAR_LAST; i++) {
        uint8_t background = (uint8_t)(LcdPictureColumn(BAR_FIRST_X + i) >> (8 * BAR_PAGE));
        bytes[i] = (i >= from && i <= to) ? (uint8_t)(background | BAR_FILL) : background;
    }
    int first = LCD_HALF - BAR_FIRST_X; // i 0..45 on controller 1
    LcdWrite(LCD_CTRL_1, LCD_FIRST_COLUMN + BAR_FIRST_X, BAR_PAGE, bytes, first);
    LcdWrite(LCD_CTRL_2, LCD_FIRST_COLUMN, BAR_PAGE, bytes + first, BAR_LAST + 1 - first);
}

// A bar length truncated toward zero, held to what the bar can show (a
// length that is not a number fills nothing).
int BarLength(double length)
{
    if (std::isnan(length))
        return -1;
    if (length > BAR_LAST + 1)
        return BAR_LAST + 1;
    if (length < -(BAR_LAST + 1))
        return -(BAR_LAST + 1);
    return (int)length;
}

// Decimals for a range, or -1 when none fits.
int DecimalsFor(float min, float max)
{
    if (min > -10 && max < 100)
        return 3;
    if (min > -100 && max < 1000)
        return 2;
    if (min > -1000 && max < 10000)
        return 1;
    if (min > -10000 && max < 100000)
        return 0;
    return -1;
}

// One marker byte at page 2 of panel column x.
void DrawMarkerAt(int x, uint8_t marker)
{
    if (x < LCD_HALF)
        LcdWrite(LCD_CTRL_1, (uint8_t)(x + LCD_FIRST_COLUMN), MARKER_PAGE, &marker, 1);
    else
        LcdWrite(LCD_CTRL_2, (uint8_t)(x - (LCD_HALF - LCD_FIRST_COLUMN)), MARKER_PAGE, &marker, 1);
}

// An RVT marker: X 85 - position / 234, or X 50 - position / 468 in
// centre-zero mode; nothing outside the bar.
void DrawMarker_RVT(int32_t position, uint8_t centreZero, uint8_t marker)
{
    int x;
    if (centreZero) {
        x = BAR_FIRST_X + BAR_CENTRE - position / 468;
    } else {
        if (position < 0)
            return;
        x = BAR_FIRST_X + BAR_LAST - position / 234;
    }
    if (x >= BAR_FIRST_X && x <= BAR_FIRST_X + BAR_LAST)
        DrawMarkerAt(x, marker);
}

} // namespace

void LcdDrawValueBar(float value, float min, float max, uint8_t *centreZero)
{
    ValueField field = {};
    int decimals = -1;
    if (min < max)
        decimals = DecimalsFor(min, max);
    else
        min = -9999, max = 99999, decimals = 0;
    // A value that is not a number is no value: an empty field and bar.
    bool number = std::isfinite(value);
    if (number && decimals < 0)
        PlaceMarks(&field, LCD_GLYPH_NO_FORMAT);
    else if (number && value < min)
        PlaceMarks(&field, LCD_GLYPH_MINUS);
    else if (number && value > max)
        PlaceMarks(&field, LCD_GLYPH_OVER);
    else if (number)
        PlaceNumber(&field, value, decimals, POINT_FLOAT);
    SendField(field);
    *centreZero = 0;
    int length = number ? BarLength(((double)value - min) / ((double)max - min) * BAR_LAST) : -1;
    DrawBar(BAR_LAST - length, BAR_LAST);
}

void LcdDrawValueBar_RVT(int32_t value, int32_t fsd, uint8_t *centreZero)
{
    double shown = value; // the number shown, with no decimals
    int decimals = 0;
    int32_t base = value;
    if (fsd == 0)
        base = value / 4;
    else if (fsd > 999)
        shown = (double)((int64_t)value * fsd) / RVT_FULL_SCALE;
    else
        shown = (double)((int64_t)value * fsd) / RVT_FULL_SCALE, decimals = 1;
    if (shown < 0)
        *centreZero = 1;
    ValueField field = {};
    PlaceNumber(&field, shown, decimals, POINT_RVT);
    SendField(field);
    if (*centreZero) {
        int length = base / 468;
        if (length >= 1)
            DrawBar(BAR_CENTRE - length, BAR_CENTRE);
        else
            DrawBar(BAR_CENTRE, BAR_CENTRE - length);
    } else {
        DrawBar(BAR_LAST - base / 234, BAR_LAST);
    }
}

void LcdClearMarkerRow(void)
{
    static const uint8_t zeros[LCD_HALF] = {};
    LcdWrite(LCD_CTRL_1, LCD_FIRST_COLUMN + 10, MARKER_PAGE, zeros, LCD_HALF - 10);
    LcdWrite(LCD_CTRL_2, LCD_FIRST_COLUMN, MARKER_PAGE, zeros, 29);
}

void LcdDrawAlarmMarker(int32_t kind, float level, float min, float max, uint8_t centreZero)
{
    uint8_t marker = kind == LCD_MARKER_ALERT    ? MARKER_ALERT
                     : kind == LCD_MARKER_DANGER ? MARKER_DANGER
                                                 : 0;
    double span = centreZero ? BAR_CENTRE : BAR_LAST;
    double q = span - span * ((double)level - min) / ((double)max - min);
    // Truncated toward zero, q must be 0..70: anything else (a level that
    // is not a number included) draws nothing.
    if (!(q > -1 && q < BAR_LAST + 1))
        return;
    DrawMarkerAt(BAR_FIRST_X + (int)q, marker);
}

void LcdDrawAlertMarker_RVT(int32_t position, uint8_t centreZero)
{
    DrawMarker_RVT(position, centreZero, MARKER_ALERT);
}

void LcdDrawDangerMarker_RVT(int32_t position, uint8_t centreZero)
{
    DrawMarker_RVT(position, centreZero, MARKER_DANGER);
}
