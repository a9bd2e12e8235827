// The word stages of dpramtest: the slot scan, the single-word test and
// the full test's word, pattern and fill stages.
#include "dpramtest/dpramtest.h"
#include "rackhw/dpram_types.h"
#include "rackhw/vme.h"

#include <cstdio>
#include <initializer_list>

namespace
{

// The two patterns are complements, so writing both drives each of the 16 bits to 0 and to 1.
// Neither is 0xFFFF, so word 0 never takes the value of an empty slot from them.
const uint16_t PATTERN_A = 0x5555;
const uint16_t PATTERN_B = 0xAAAA;
const unsigned FIRST_SCANNED_SLOT = 3;

// Word 0 read, then each pattern written and read back.
void TestWordZero(unsigned slot)
{
    uint16_t word = 0xFFFF;
    int ok = ReadWord(slot, 0, &word);
    printf("Slot %d, offset %04X, read %04X, status %d\n", slot, 0, word, ok);
    for (uint16_t value : {PATTERN_A, PATTERN_B}) {
        ok = WriteWord(slot, 0, value);
        printf("Slot %d, offset %04X, written %04X, status=%d \n", slot, 0, value, ok);
        ok = ReadWord(slot, 0, &word);
        printf("Slot %d, offset %04X, read    %04X, status=%d, fault=%d\n", slot, 0, word, ok,
               word != value);
    }
}

void WriteOrReport(unsigned slot, uint32_t address, uint16_t value)
{
    if (!WriteWord(slot, address, value))
        printf("VME write error at Slot %d, offset=%04X \n", slot, address);
}

// Both patterns written and read back at every word of the range.
void TestPatterns(const DpramTestRange &r)
{
    printf("Test VME DPRAM locations slot=%d from 0x%04X to 0x%04X \n", r.slot, r.start, r.end);
    // A failed read leaves the previous word here. As the expected value alternates, that shows as
    // a fault: with 5555 left over from the first pattern, the check against AAAA fails.
    uint16_t word = 0xFFFF;
    uint32_t a = r.start;
    // The end address itself is not tested: 0000 to 1FFC stops after 1FFA, and the closing line
    // prints 1FFC.
    for (; a < r.end; a += 2) {
        Progress(a);
        // Collects the result of both patterns, so an address gets at most one FAULT line.
        bool fault = false;
        for (uint16_t value : {PATTERN_A, PATTERN_B}) {
            WriteOrReport(r.slot, a, value);
            ReadWord(r.slot, a, &word);
            fault = fault || word != value;
        }
        if (fault)
            printf("\nFAULT at slot=%d, offset=%04X \n", r.slot, a);
    }
    printf("%04X\n", a);
}

// Every word of the range written with `value`, then all read back.
void FillAndVerify(const DpramTestRange &r, uint16_t value)
{
    printf("Fill DPRAM with %04X \n", value);
    uint32_t a = r.start;
    // The whole range is filled before anything is read back, so a word disturbed by a later write
    // to another address is caught, which the write-then-read of TestPatterns would miss.
    for (; a < r.end; a += 2) {
        Progress(a);
        WriteOrReport(r.slot, a, value);
    }
    printf("%04X\n", a);
    printf("Verify DPRAM filled with %04X \n", value);
    uint16_t word = 0xFFFF;
    for (a = r.start; a < r.end; a += 2) {
        ReadWord(r.slot, a, &word);
        if (word != value)
            printf("FAULT at slot=%d, offset=%04X \n", r.slot, a);
    }
    printf("%04X\n", a);
}

// The four block stages of the full test, each after a pause.
void TestBlocks(const DpramTestRange &r)
{
    // Each pair is the value of the even and odd words, counted from the start of the range, not
    // from offset 0.
    const uint16_t blocks[4][2] = {{PATTERN_A, PATTERN_B}, {0x0000, 0xFFFF}, {1, 1}, {15, 15}};
    for (int i = 0; i < 4; i++) {
        FillBlock(blocks[i][0], blocks[i][1]);
        if (i == 0)
            printf("Will write complete block into DPRAM \n");
        Pause("Press any key");
        long faults;
        // The results are dropped here because WriteVerifyBlock prints the status and the fault
        // total itself.
        WriteVerifyBlock(r, &faults);
    }
}

} // namespace

bool HoldsCardType(uint32_t address)
{
    // With a power-of-two DPRAM_SIZE the mask drops bit 0 and everything above the DPRAM, so
    // offsets 1, DPRAM_SIZE and DPRAM_SIZE + 1 all reduce to 0.
    return (address & (DPRAM_SIZE - 2)) == DPRAM_DAU_ID;
}

const char *StatusText(int ok)
{
    return ok ? "OK" : "FAIL";
}

void Pause(const char *prompt)
{
    printf("%s", prompt);
    // The prompt has no line end, so line-buffered output would hold it back while getchar waits.
    // At end of input getchar returns at once and the pause does not hold.
    fflush(stdout);
    getchar();
}

void Progress(uint32_t address)
{
    if ((address & 0xFF) == 0)
        printf("%04X..", address);
}

int WriteWord(unsigned slot, uint32_t address, uint16_t value)
{
    return Write_VME(slot, address, 1, &value);
}

int ReadWord(unsigned slot, uint32_t address, uint16_t *word)
{
    return Read_VME16(slot, address, 1, word);
}

void ScanSlots(void)
{
    printf("Content of all slots : \n");
    for (unsigned slot = FIRST_SCANNED_SLOT; slot < VME_SLOTS; slot++) {
        // Set afresh for each slot, so a failed read prints FFFF and not the word of the slot
        // before.
        uint16_t word = VME_EMPTY_WORD; // what an empty slot shows on the bus
        int ok = ReadWord(slot, 0, &word);
        printf("Slot %2d, offset %04X, read %04X=%6d, VME status=%s\n", slot, 0, word, word,
               StatusText(ok));
    }
}

void TestOneWord(unsigned slot, uint32_t address)
{
    printf("Verify DPRAM location %04X \n", address);
    uint16_t word = VME_EMPTY_WORD;
    int ok = ReadWord(slot, address, &word);
    printf("Slot %d, offset %04X, read    %04X, status=%s \n", slot, address, word, StatusText(ok));
    // At the card-type word the last value is the word as found.
    uint16_t last = ok && HoldsCardType(address) ? word : (uint16_t)0xFFFF;
    // The last value is fixed before this loop because the reads overwrite word. If 0123 was found
    // at word 0, the writes are 5555, AAAA, 0000, 0123; elsewhere the location ends at FFFF.
    for (uint16_t value : {PATTERN_A, PATTERN_B, (uint16_t)0x0000, last}) {
        ok = WriteWord(slot, address, value);
        printf("Slot %d, offset %04X, written %04X, status=%s \n", slot, address, value,
               StatusText(ok));
        ok = ReadWord(slot, address, &word);
        printf("Slot %d, offset %04X, read    %04X, status=%s, fault=%d \n", slot, address, word,
               StatusText(ok), word != value);
    }
}

void RunFullTest(const DpramTestRange &range)
{
    // Writes word 0 even when the range starts above it.
    TestWordZero(range.slot);
    Pause("Press any key");
    TestPatterns(range);
    Pause("Press any key");
    for (uint16_t value : {PATTERN_A, PATTERN_B}) {
        FillAndVerify(range, value);
        Pause("Press any key");
    }
    TestBlocks(range);
    printf("Will proceed to address lines verification. \n");
    Pause("Press any key");
    // Uses only the slot and the end of the range: its addresses count up from 0, so words below
    // start are overwritten too.
    TestAddressLines(range);
}
