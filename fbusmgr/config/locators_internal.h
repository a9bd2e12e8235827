// Shared steps of the card value locators (locators.h): bounds-checked
// binding of a value item to a field of its slot's image or of the tacho
// table. Not for use outside the locators.
#pragma once

#include "fbusmgr/config/register_map.h"

#include <cstddef>
#include <cstdint>

// statusOffset of a field that no availability word guards.
constexpr size_t NO_STATUS = SIZE_MAX;

// One field of a slot's card data as a locator row describes it.
struct CardField {
    size_t offset;       // card-data offset of the field
    uint32_t nativeType; // E_DATA_TYPE_C, U, FL or L: 1, 2, 4 or 4 bytes
    size_t statusOffset; // card-data offset of the availability word, or NO_STATUS
    uint32_t valueType;  // ValueType
    uint32_t mask;       // 0 = none
};

// Binds `item` to the field in the image of item->slot. The availability
// word is 16 bits wide for RVT4 and ZQR16 cards, 32 bits for the others.
// 1, with the item untouched, when the slot has no image or the field or
// its word would reach beyond the card data.
int bindCardField(ValueItem *item, const CardField &field);

// Binds `item` to the u16 at byte `offset` of its slot's tacho parameters
// (value type TACHO_PARAM, no availability word); 1 when outside.
int bindTachoField(ValueItem *item, size_t offset);

// Binds `item` to its slot image's card-type word (native L, DAU_ID).
int bindCardTypeWord(ValueItem *item);

// Gives a bound item its own compare byte holding `value`. 1, with a
// configuration error, when the byte cannot be allocated: the item then
// loses its binding, since it cannot be evaluated without the byte.
int setCompareByte(ValueItem *item, uint8_t value);

// A status-bit keyword (its token) and the bit it names in a status word:
// the cards' bit layouts as tables.
struct BitMask {
    uint32_t bit;
    uint32_t mask;
};

// The mask that `table` gives `bit`; 0 when the table does not name it.
template <size_t N> uint32_t maskOf(const BitMask (&table)[N], uint32_t bit)
{
    for (const BitMask &entry : table) {
        if (entry.bit == bit) {
            return entry.mask;
        }
    }
    return 0;
}
