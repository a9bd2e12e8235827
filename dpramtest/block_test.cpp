// The block stages of dpramtest: one transfer of up to 4,096 words and its
// verification word by word.
#include "dpramtest/dpramtest.h"
#include "rackhw/vme.h"

#include <cstdio>
#include <cstring>

namespace
{
uint16_t Block[DPRAMTEST_BLOCK_WORDS];
} // namespace

void FillBlock(uint16_t even, uint16_t odd)
{
    for (int i = 0; i < DPRAMTEST_BLOCK_WORDS; i++)
        Block[i] = (i % 2) ? odd : even;
}

int WriteVerifyBlock(const DpramTestRange &r, long *faults)
{
    uint32_t words = (r.end - r.start) / 2 + 1; // unsigned: an end below start gives the most
    if (words > DPRAMTEST_BLOCK_WORDS)
        words = DPRAMTEST_BLOCK_WORDS;
    // A word of 0xFFFF on the card-type word would take the card off the
    // bus (it would read as an empty slot): the word found there goes in
    // its place, and the word found is put back after the verification.
    uint16_t written[DPRAMTEST_BLOCK_WORDS];
    memcpy(written, Block, words * sizeof written[0]);
    uint16_t cardType = 0;
    bool found = false;
    for (uint32_t i = 0; i < words; i++) {
        if (HoldsCardType(r.start + 2 * i) && (found || ReadWord(r.slot, 0, &cardType))) {
            found = true;
            if (written[i] == VME_EMPTY_WORD)
                written[i] = cardType;
        }
    }
    int ok = Write_VME(r.slot, r.start, (int)words, written);
    printf("Block written, offset=%04X, size=%04X, data=%04X/%04X, VME status=%s \n", r.start,
           words, Block[0], Block[1], StatusText(ok));
    // The word at the end address is written but not read back.
    *faults = 0;
    uint16_t word = VME_EMPTY_WORD;
    uint32_t a = r.start;
    for (uint32_t i = 0; a < r.end && i < words; a += 2, i++) {
        Progress(a);
        ReadWord(r.slot, a, &word);
        if (word != written[i]) {
            printf("\nFAULT at slot=%d, offset=%04X \n", r.slot, a);
            ++*faults;
        }
    }
    printf("%04X\n", a);
    printf("Verify DPRAM, total fault=%ld \n", *faults);
    if (found)
        WriteWord(r.slot, 0, cardType);
    return ok;
}

void RunBlockTest(const DpramTestRange &range, uint16_t value1, uint16_t value2, long repeat)
{
    FillBlock(value1, value2);
    printf("Will write %ld complete block into DPRAM \n", repeat);
    long vmeErrors = 0, dataErrors = 0;
    for (long run = 1; repeat <= 0 || run <= repeat; run++) {
        long faults;
        if (!WriteVerifyBlock(range, &faults))
            vmeErrors++;
        dataErrors += faults;
        printf("Block #%3ld, VME error=%ld, data error=%ld \n", run, vmeErrors, dataErrors);
    }
}
