// The slot addressing of nfwlink: a procedure's slot is a rack slot, or an
// NFW card address with bit 8 set. Card addresses are the slot plus 15
// (16 to 29 for the slots 1 to 14); 255 addresses every NFW card.
#pragma once

enum {
    NFW_ADDRESS_BIT = 0x100,
    NFW_ADDRESS_OFFSET = 15,
    NFW_SLOT_INVALID = -1,
};

// The slot that `slot` (a signed 16-bit value) names: with bit 8 clear the
// value itself, with bit 8 set the slot of card address 16 to 29 or the
// address itself above 254 (0x1FF is 255); NFW_SLOT_INVALID for the other
// addresses.
int nfw_map_slot(short slot);
