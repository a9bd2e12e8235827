/*
 * Turns a card address into its slot by subtraction: 0x110 without bit 8 is 16, hence slot 1.
 */
#include "rpclink/nfwlink/nfwlink_slot.h"

int nfw_map_slot(short slot)
{
    if (!(slot & NFW_ADDRESS_BIT))
        return slot;
    int address = slot & ~NFW_ADDRESS_BIT;
    if (address >= 1 + NFW_ADDRESS_OFFSET && address <= 14 + NFW_ADDRESS_OFFSET)
        return address - NFW_ADDRESS_OFFSET;
    if (address > 254)
        return address;
    return NFW_SLOT_INVALID;
}
