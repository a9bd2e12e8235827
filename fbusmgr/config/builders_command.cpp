// Builders that fill the command items of writable command registers.
#include "fbusmgr/config/builders.h"

#include "fbusmgr/config/fbus_state.h"
#include "fbusmgr/config/tokens.h"

static CommandItem *asCommand(RhsItem *item)
{
    if (!item || item->itemType != E_ITEM_TYPE_COMMAND)
        return nullptr;
    return static_cast<CommandItem *>(item);
}

static uint32_t commandCode(uint32_t cardToken, uint32_t commandToken)
{
    if (cardToken == RVT4) {
        switch (commandToken) {
        case ALARM_RESET:
            return E_COMMAND_RVT_ALARM_RESET;
        case CLR_STATUS_LATCH:
            return E_COMMAND_RVT_CLR_STATUS_LATCH;
        case UPDATE_TACHO:
            return E_COMMAND_TACHOPARAM_UPDATE;
        case SENSOR_BYPASS:
            return E_COMMAND_RVT_SENSOR_BYPASS;
        }
    } else if (cardToken == LDK8) {
        switch (commandToken) {
        case ALARM_RESET:
            return E_COMMAND_LDK_ALARM_RESET;
        case CLR_STATUS_LATCH:
            return E_COMMAND_LDK_CLR_STATUS_LATCH;
        case SENSOR_BYPASS:
            return E_COMMAND_LDK_SENSOR_BYPASS;
        }
    }
    return 0;
}

int CommandCreate(RhsItem *item, uint8_t slot, uint32_t cardToken, uint32_t commandToken)
{
    CommandItem *c = asCommand(item);
    uint32_t code = commandCode(cardToken, commandToken);
    if (!c || code == 0)
        return 1;
    c->command = code;
    c->slot = slot;
    return 0;
}

// Position of a parameter within a speed channel's three pairs.
static int tachoPairIndex(uint32_t parameterToken)
{
    switch (parameterToken) {
    case NWT:
        return 0;
    case TRN:
        return 1;
    case TRD:
        return 2;
    default:
        return -1;
    }
}

// The pair lies at slot x 28 + (speedChannel - 1) x 12 + 4 x index of
// tachoCommandTable. A slot beyond the table (already reported by the
// parser's slot check) gets no pointers, never one past the table.
int CommandRvtTachoParam(RhsItem *item, uint8_t slot, uint32_t speedChannel,
                         uint32_t parameterToken)
{
    CommandItem *c = asCommand(item);
    int index = tachoPairIndex(parameterToken);
    if (!c)
        return 1;
    c->command = E_COMMAND_TACHOPARAM_VALUE;
    c->slot = slot;
    if (slot >= FBUS_SLOT_COUNT || speedChannel < 1 || speedChannel > 2 || index < 0)
        return 1;
    TachoCommandPair &pair = tachoCommandTable[slot].pairs[(speedChannel - 1) * 3 + index];
    c->tachoValue = &pair.value;
    c->tachoChanged = &pair.changed;
    return 0;
}
