// paneltest COMMAND [ARGS]: checks the KRUV's front panel by hand. It
// clears the LCD, sets the four LEDs, or runs an interactive test in which
// the buttons light the LEDs and draw values. It drives the panel ports
// directly and must not run while rackmgr owns the panel. Only the first
// character of the command counts; the exit status is always 0.
#include "rackhw/panel.h"
#include "rackhw/vme.h"

#include <cstdio>
#include <cstdlib>

namespace
{

const float BAR_HIGH = 999.9f;  // OUT+
const float BAR_LOW = -499.95f; // OUT-
const float BAR_MIN = -999.9f;
const float BAR_MAX = 999.9f;

void Usage(const char *program)
{
    fprintf(stderr, "\nClear LCD                   : %s c\n", program);
    fprintf(stderr, "Control LEDs (<x> = 0 or 1) : %s l <OK> <A> <D> <DIAG>\n", program);
    fprintf(stderr, "Run front panel test        : %s t\n\n", program);
}

// A value of the l command: hexadecimal, one byte; anything else counts as 0.
uint8_t LedValue(const char *text)
{
    return (uint8_t)strtoul(text, nullptr, 16);
}

void PrintInstructions(void)
{
    printf("\nStart of front panel test\n");
    printf("   Use 'SLOT+' button to light all LEDs\n");
    printf("   Use 'SLOT-' button to clear all LEDs\n");
    printf("   Use 'OUT+'  button to display %3.1f bar graph value\n\n", BAR_HIGH);
    printf("   Use 'OUT-'  button to display %3.1f bar graph value\n\n", BAR_LOW);
    printf("   Use 'ALARM RESET' button to end test.\n");
    fflush(stdout);
}

// The interactive test: each press counts once; ALARM RESET ends it.
void RunTest(void)
{
    LcdInit();
    LcdClear(1);
    LcdDrawPicture();
    LcdDrawNumbers(99, 9, 9);
    LcdDrawUnitGlyph(7);
    LcdDrawRectGlyph(4);
    PrintInstructions();
    uint8_t held[5] = {}; // SLOT+, SLOT-, OUT+, OUT-, ALARM RESET
    uint8_t centreZero = 1;
    for (;;) {
        uint8_t now[5];
        PanelReadButtons(&now[0], &now[1], &now[2], &now[3], &now[4]);
        uint8_t pressed[5];
        for (int i = 0; i < 5; i++)
            pressed[i] = PanelButtonEdge(now[i], &held[i]);
        if (pressed[0])
            PanelSetLeds(1, 1, 1, 1);
        if (pressed[1])
            PanelSetLeds(0, 0, 0, 0);
        if (pressed[2])
            LcdDrawValueBar(BAR_HIGH, BAR_MIN, BAR_MAX, &centreZero);
        if (pressed[3])
            LcdDrawValueBar(BAR_LOW, BAR_MIN, BAR_MAX, &centreZero);
        if (pressed[4]) {
            LcdClear(1);
            PanelSetLeds(1, 0, 0, 1);
            printf("End of front panel test\n\n");
            return;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    Map_VME();
    char command = argc > 1 ? argv[1][0] : '\0';
    if (command == 'c') {
        LcdInit();
        LcdClear(1);
    } else if (command == 'l' && argc == 6) {
        PanelSetLeds(LedValue(argv[2]), LedValue(argv[3]), LedValue(argv[4]), LedValue(argv[5]));
    } else if (command == 't') {
        RunTest();
    } else {
        Usage(argv[0]);
    }
    return 0;
}
