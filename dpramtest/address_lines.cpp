// The address-line passes of dpramtest's full test: each pass writes a
// value at a short list of addresses chosen so that every address line is
// set (or cleared) alone, then reads them all back, so that a line held at
// one level shows as words that another address overwrote.
#include "dpramtest/dpramtest.h"

#include <cstdio>

namespace
{

// One pass: its addresses and the value written at each.
struct AddressPass {
    uint32_t address[DPRAMTEST_ADDRESS_LINES];
    uint16_t value[DPRAMTEST_ADDRESS_LINES];
    int count;
};

void Add(AddressPass *pass, uint32_t address, uint16_t value)
{
    pass->address[pass->count] = address;
    pass->value[pass->count] = value;
    pass->count++;
}

// Writes every address of the pass, then reads them back in the same order.
void RunPass(unsigned slot, const AddressPass &pass)
{
    for (int i = 0; i < pass.count; i++)
        WriteWord(slot, pass.address[i], pass.value[i]);
    uint16_t word = 0xFFFF;
    for (int i = 0; i < pass.count; i++) {
        ReadWord(slot, pass.address[i], &word);
        printf("%2d: Slot %d, offset %04X, written %04X, read %04X, fault=%d\n", i, slot,
               pass.address[i], pass.value[i], word, word != pass.value[i]);
    }
}

// Entry k of the second increasing pass: k x 0x11 and its complement.
uint16_t LinePattern(int k)
{
    return (uint16_t)((k * 0x11) << 8 | (0xFF - k * 0x11));
}

} // namespace

void TestAddressLines(const DpramTestRange &r)
{
    // Increasing, first pass: a + 1 at 0, 2, 6, 14, ... up to the end.
    printf("Verify increasing addresses\n");
    AddressPass pass = {};
    uint32_t a = 0;
    for (; pass.count < DPRAMTEST_ADDRESS_LINES && a <= r.end; a = 2 * a + 2)
        Add(&pass, a, (uint16_t)(a + 1));
    RunPass(r.slot, pass);
    Pause("Press any key");

    // Decreasing, first pass: below the address the first pass stopped at,
    // one more low line cleared at each address.
    printf("Verify decreasing addresses from %04X \n", r.end);
    uint32_t mask = a / 2;
    pass = {};
    for (uint32_t b = (2 * mask) & mask; b != 0 && pass.count < DPRAMTEST_ADDRESS_LINES;
         b = (2 * b) & mask)
        Add(&pass, b, (uint16_t)b);
    RunPass(r.slot, pass);
    Pause("Press any key");

    // Increasing, second pass: one line set alone, 2, 4, 8, ...
    printf("Verify increasing addresses\n");
    pass = {};
    uint32_t p = 2;
    for (; pass.count < DPRAMTEST_ADDRESS_LINES && p <= r.end; p *= 2)
        Add(&pass, p, LinePattern(pass.count));
    RunPass(r.slot, pass);
    Pause("Press any key");

    // Decreasing, second pass: halving from where the second pass stopped.
    printf("Verify decreasing addresses from %04X \n", r.end);
    pass = {};
    for (uint32_t q = (p / 2) & ~1u; q != 0 && pass.count < DPRAMTEST_ADDRESS_LINES;
         q = (q / 2) & ~1u)
        Add(&pass, q, (uint16_t)q);
    RunPass(r.slot, pass);
}
