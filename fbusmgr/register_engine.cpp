// Evaluation of right-hand-side items: the constant and written values.
// The other kinds answer busy until the full register engine replaces this.
#include "fbusmgr/register_engine.h"

#include "common/trace.h"
#include "fbusmgr/config/register_map.h"

uint32_t getItemValue(RhsItem *item, uint32_t *value, uint32_t *dataType)
{
    if (!item) {
        TraceError("getItemValue called with item = NULL!\n");
        return E_MODBUS_ILLEGAL_DATA_VALUE;
    }
    switch (item->itemType) {
    case E_ITEM_TYPE_CONSTANT: {
        const ConstantItem *c = static_cast<const ConstantItem *>(item);
        *value = c->value;
        *dataType = c->dataType;
        return E_MODBUS_OK;
    }
    case E_ITEM_TYPE_WRITE: {
        const WriteItem *w = static_cast<const WriteItem *>(item);
        *value = w->value;
        *dataType = w->dataType;
        return E_MODBUS_OK;
    }
    default:
        return E_MODBUS_SLAVE_DEVICE_BUSY;
    }
}
