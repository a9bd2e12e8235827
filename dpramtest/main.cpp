// dpramtest [slot [start] end [value1 [value2 [repeat]]]]: checks by hand
// that the KRUV reaches one card's dual-port RAM over the VME bus. Slot and
// repeat are decimal, addresses and values hexadecimal; nothing is
// validated. Slot 0 scans the card-type words of the slots, start = end
// tests one word, four to six arguments run the block test, anything else
// the full test. It sends no messages, must not run while rackmgr uses the
// bus, and always exits with status 0.
#include "dpramtest/dpramtest.h"
#include "rackhw/vme.h"

#include <cstdio>
#include <cstdlib>

namespace
{

struct Arguments {
    DpramTestRange range = {10, 0x0000, 0x1FFC};
    uint16_t value1 = 0x0000;
    uint16_t value2 = 0xFFFF;
    long repeat = 1;
    bool block = false; // four to six arguments
};

void Usage(const char *program)
{
    printf("*** Zemlar rack test program *** \n");
    printf("* Verify the VME access to the DPRAM of one card. \n");
    printf("* Usage# %s slot start-addr end-addr value1 value2 repeat \n\n", program);
    printf("* All values are hexadecimal, excepted slot and repeat in decimal. \n");
    printf("* Addresses must be even (word). \n");
    printf("* If start = end then check only one location. \n");
    printf("* If slot = 0 then scan all slots for card ident. \n");
    printf("* If repeat = 0 then infinite loop. \n");
    printf("***\n");
}

uint32_t Hex(const char *text)
{
    return (uint32_t)strtoul(text, nullptr, 16);
}

// The arguments by their number; seven or more are all ignored.
Arguments Parse(int argc, char **argv)
{
    Arguments a;
    int n = argc - 1;
    if (n < 1 || n > 6)
        return a;
    a.range.slot = (unsigned)strtol(argv[1], nullptr, 10);
    if (n == 2)
        a.range.end = Hex(argv[2]);
    if (n >= 3) {
        a.range.start = Hex(argv[2]);
        a.range.end = Hex(argv[3]);
    }
    if (n >= 4) {
        a.block = true;
        a.value1 = (uint16_t)Hex(argv[4]);
    }
    if (n >= 5)
        a.value2 = (uint16_t)Hex(argv[5]);
    if (n >= 6)
        a.repeat = strtol(argv[6], nullptr, 10);
    return a;
}

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0); // progress shows as it goes, also in a pipe
    if (argc < 2)
        Usage(argv[0]);
    Arguments a = Parse(argc, argv);
    Map_VME();
    printf("Will initialise VME \n");
    Init_VME();
    Pause("Done, Press any key");
    if (a.range.slot == 0)
        ScanSlots();
    else if (a.range.start == a.range.end)
        TestOneWord(a.range.slot, a.range.start);
    else if (a.block)
        RunBlockTest(a.range, a.value1, a.value2, a.repeat);
    else
        RunFullTest(a.range);
    return 0;
}
