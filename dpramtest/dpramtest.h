// The stages of dpramtest. Every word goes over the bus with one Write_VME
// or Read_VME16; every word that does not read back what was written is
// printed as a fault. Everything goes to standard output; a pause reads one
// character from standard input. Read failures are not reported by the
// verifying stages: a failed read leaves the word read before in place.
#pragma once

#include <cstdint>

enum {
    DPRAMTEST_BLOCK_WORDS = 4096, // the block buffer, 8 KB
    DPRAMTEST_ADDRESS_LINES = 16, // addresses of an address-line pass at most
};

struct DpramTestRange {
    unsigned slot;
    uint32_t start; // byte offsets in the slot window
    uint32_t end;
};

// Whether a byte offset reaches the card-type word, word 0 of the DPRAM
// (bit 0 ignored, the DPRAM mirrored across the window). A card whose word 0
// reads 0xFFFF counts as no card on the bus, so the tests put the word they
// found back there in place of their own values.
bool HoldsCardType(uint32_t address);
// "OK" for a transfer that was made, "FAIL" for one that found no card.
const char *StatusText(int ok);
// Prints `prompt` without a line end and waits for one character.
void Pause(const char *prompt);
// "%04X.." before the word at an address whose low byte is 0.
void Progress(uint32_t address);
// One word; the read leaves *word alone when it fails.
int WriteWord(unsigned slot, uint32_t address, uint16_t value);
int ReadWord(unsigned slot, uint32_t address, uint16_t *word);

// Word 0 of slots 3 to 14.
void ScanSlots(void);
// Read, then write and read back four patterns at one address.
void TestOneWord(unsigned slot, uint32_t address);
// The full test: word 0, word patterns, fills, blocks, address lines.
void RunFullTest(const DpramTestRange &range);

// The block buffer, filled with `even` and `odd` alternating.
void FillBlock(uint16_t even, uint16_t odd);
// Writes the block from start to end (at most 4,096 words) in one transfer
// and reads it back from start up to, not including, end. Returns the
// write's result; *faults the words that differed.
int WriteVerifyBlock(const DpramTestRange &range, long *faults);
// The block test: value1/value2 blocks `repeat` times, for ever when
// repeat is 0 or below.
void RunBlockTest(const DpramTestRange &range, uint16_t value1, uint16_t value2, long repeat);
// The four address-line passes of the full test.
void TestAddressLines(const DpramTestRange &range);
