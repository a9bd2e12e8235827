// Raw access to a card's DPRAM and the card-type scan of the rack.
#include "rackhw/dpram.h"

#include "rackhw/vme.h"

int DPR_ReadWords(uint16_t slot, uint16_t offset, uint16_t count, uint16_t *buffer)
{
    return Read_VME16(slot, offset, count, buffer);
}

int DPR_WriteWords(uint16_t slot, uint16_t offset, uint16_t count, const uint16_t *buffer)
{
    return Write_VME(slot, offset, count, buffer);
}

// One bus write per word, so that a card that watches single words sees
// each of them; a failed write does not stop the rest.
int DPR_Fill(uint16_t slot, uint16_t offset, uint16_t count, uint16_t value)
{
    int ok = 1;
    for (int i = 0; i < count; i++) {
        if (!Write_VME(slot, (uint16_t)(offset + 2 * i), 1, &value))
            ok = 0;
    }
    return ok;
}

// The card-type word of every slot as the cards show it now; a slot whose
// probe fails shows 0xFFFF, the word an empty slot reads on the bus.
int DPR_ReadDauIds(DauIdTable *table)
{
    for (int slot = 0; slot < RACK_SLOT_COUNT; slot++) {
        uint16_t id = 0;
        if (!Read_VME16(slot, DPRAM_DAU_ID, 1, &id))
            id = 0xFFFF;
        table->cardType[slot] = id;
    }
    return 0;
}

// Signed on purpose: with an unsigned length of 0 the count would wrap to
// about 2^31 and a transfer would run over the whole window.
int32_t DPR_MessageWords(int32_t length)
{
    return (length - 1) / 2 + 1;
}

int32_t DPR_FrameLongs(int32_t size)
{
    return (size - 1) / 4 + 1;
}
