// Bounds-checked binding steps shared by the card value locators.
#include "fbusmgr/config/locators_internal.h"

#include "fbusmgr/config/config_arena.h"
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/fbus_state.h"

// Turns byte offsets chosen by the card locators into pointers held in a value item. Each bind
// function relies on the item's slot being set already, makes its checks first and writes to the
// item only once they have passed. setCompareByte comes after a successful bind, because on
// failure it takes the pointers away again.
static size_t nativeWidth(uint32_t nativeType)
{
    switch (nativeType) {
    case E_DATA_TYPE_C:
        return 1;
    case E_DATA_TYPE_U:
        return 2;
    case E_DATA_TYPE_FL:
    case E_DATA_TYPE_L:
        return 4;
    default:
        // A width of 0 makes fits() refuse the field, so an unknown native type is never bound.
        return 0;
    }
}

// True when `width` bytes at `offset` lie inside a region of `size` bytes.
static bool fits(size_t offset, size_t width, size_t size)
{
    // Subtracting after the offset <= size test cannot wrap, whereas offset + width could. With
    // size 100, offset 98 and width 4, 4 <= 2 fails.
    return width > 0 && offset <= size && width <= size - offset;
}

int bindCardField(ValueItem *item, const CardField &field)
{
    if (item == nullptr || item->slot >= FBUS_SLOT_COUNT) {
        return 1;
    }
    if (!fits(field.offset, nativeWidth(field.nativeType), SLOT_IMAGE_DATA_SIZE)) {
        return 1;
    }
    size_t statusWidth =
        (item->cardType == CARD_TYPE_RVT4 || item->cardType == CARD_TYPE_ZQR16) ? 2 : 4;
    // NO_STATUS is SIZE_MAX and would fail fits(), so it is tested first.
    if (field.statusOffset != NO_STATUS &&
        !fits(field.statusOffset, statusWidth, SLOT_IMAGE_DATA_SIZE)) {
        return 1;
    }
    const uint8_t *data = slotImages[item->slot].cardData;
    item->offset = data + field.offset;
    item->status = field.statusOffset == NO_STATUS ? nullptr : data + field.statusOffset;
    item->nativeType = field.nativeType;
    item->valueType = field.valueType;
    item->mask = field.mask;
    return 0;
}

int bindTachoField(ValueItem *item, size_t offset)
{
    if (item == nullptr || item->slot >= FBUS_SLOT_COUNT || !fits(offset, 2, TACHO_RECORD_SIZE)) {
        return 1;
    }
    item->offset = tachoImageTable + item->slot * TACHO_RECORD_SIZE + offset;
    item->status = nullptr;
    item->nativeType = E_DATA_TYPE_U;
    item->valueType = E_VALUE_TYPE_TACHO_PARAM;
    item->mask = 0;
    return 0;
}

int bindCardTypeWord(ValueItem *item)
{
    if (item == nullptr || item->slot >= FBUS_SLOT_COUNT) {
        return 1;
    }
    // The word lies outside cardData, so no offset needs checking.
    item->offset = reinterpret_cast<const uint8_t *>(&slotImages[item->slot].cardType);
    item->status = nullptr;
    item->nativeType = E_DATA_TYPE_L;
    item->valueType = E_VALUE_TYPE_DAU_ID;
    item->mask = 0;
    return 0;
}

int setCompareByte(ValueItem *item, uint8_t value)
{
    uint8_t *byte = ConfigNew<uint8_t>();
    if (byte == nullptr) {
        semanticError("Unable to allocate space for the compare value of a value item");
        // Only the two pointers are cleared; types and mask keep their bound values.
        item->offset = nullptr;
        item->status = nullptr;
        return 1;
    }
    *byte = value;
    item->compareValue = byte;
    return 0;
}
