// Library kruv_fbusengine (fbusmgr/CMakeLists.txt).
// Card values: one field of a slot image (or of the tacho table) as a
// locator bound it, checked against the card type and availability word.
#include "common/trace.h"
#include "fbusmgr/config/fbus_state.h"
#include "fbusmgr/config/side_tables.h"
#include "fbusmgr/engine_internal.h"

#include <cstring>

// The availability word of a card family at its own width: RVT4 flags and
// the ZQR16 `valid` word are 16 bits, so the bytes behind them (another
// flag, or the next field) never make a missing value look available.
static bool valueAvailable(const ValueItem *item)
{
    if (!item->status)
        return true;
    if (item->cardType == CARD_TYPE_RVT4 || item->cardType == CARD_TYPE_ZQR16) {
        uint16_t flag;
        memcpy(&flag, item->status, sizeof flag);
        return flag != 0;
    }
    uint32_t flag;
    memcpy(&flag, item->status, sizeof flag);
    return flag != 0;
}

// Compatibility answer of an RVT4 item whose card is missing: the card-type
// word reads 510, every other value 0.
static bool compatibleAnswer(const ValueItem *item, uint32_t *value)
{
    if (item->cardType != CARD_TYPE_RVT4 || globalOptions.isFullyCompatible == 0)
        return false;
    *value = item->valueType == E_VALUE_TYPE_DAU_ID ? CARD_TYPE_RVT4 : 0;
    return true;
}

static bool compareByte(const ValueItem *item, uint32_t field)
{
    return static_cast<int32_t>(field) == static_cast<int8_t>(*item->compareValue);
}

// Reads the field by its native type; false for a type without a width.
static bool readField(const ValueItem *item, uint32_t *value, uint32_t *dataType)
{
    const uint8_t *at = item->offset;
    uint32_t mask = item->mask;
    if (item->nativeType <= E_DATA_TYPE_C) {
        uint32_t byte = mask ? (at[0] & mask) : at[0];
        if (item->nativeType == E_DATA_TYPE_B)
            *value = byte != 0;
        else
            *value = item->compareValue ? compareByte(item, byte) : byte;
        *dataType = E_DATA_TYPE_B;
        return true;
    }
    if (item->nativeType == E_DATA_TYPE_U) {
        uint16_t word;
        memcpy(&word, at, sizeof word);
        uint32_t field = mask ? (word & mask) : word;
        *value = item->compareValue ? compareByte(item, field) : field;
        if (item->compareValue)
            *dataType = E_DATA_TYPE_B;
        return true;
    }
    if (item->nativeType > E_DATA_TYPE_L)
        return false;
    uint32_t word;
    memcpy(&word, at, sizeof word);
    *value = mask ? (word & mask) : word;
    return true;
}

uint32_t getValueItem(ValueItem *item, uint32_t *value, uint32_t *dataType)
{
    *value = 0;
    *dataType = item->nativeType;
    if (item->slot >= FBUS_SLOT_COUNT || !item->offset) {
        TraceError("BUSY: getValueItem: no card value bound for slot %d\n",
                   static_cast<int>(item->slot));
        return E_MODBUS_SLAVE_DEVICE_BUSY;
    }
    const SlotImage &image = slotImages[item->slot];
    if (image.cardType != item->cardType) {
        if (compatibleAnswer(item, value))
            return E_MODBUS_OK;
        TraceError("BUSY: getValueItem: The card type in slot %d is %d and does not match the "
                   "requested type %d \n",
                   static_cast<int>(item->slot), static_cast<int>(image.cardType),
                   static_cast<int>(item->cardType));
        return E_MODBUS_SLAVE_DEVICE_BUSY;
    }
    if (!valueAvailable(item)) {
        if (compatibleAnswer(item, value))
            return E_MODBUS_OK;
        TraceError("BUSY: GetValueItem: The value requested for card in slot %d is not "
                   "available! valueType=%d\n",
                   static_cast<int>(item->slot), static_cast<int>(item->valueType));
        return E_MODBUS_SLAVE_DEVICE_BUSY;
    }
    if (!readField(item, value, dataType)) {
        TraceError("BUSY: getValueItem: The requested nativeType for card in slot %d is not "
                   "available! nativeType=%d\n",
                   static_cast<int>(item->slot), static_cast<int>(item->nativeType));
        return E_MODBUS_SLAVE_DEVICE_BUSY;
    }
    return E_MODBUS_OK;
}
