// Library kruv_fbusengine (fbusmgr/CMakeLists.txt).
// The register engine (see register_engine.h): its lock, the cache per data
// generation, and the items that need no operand.
#include "common/trace.h"
#include "fbusmgr/config/fbus_state.h"
#include "fbusmgr/engine_internal.h"
#include "fbusmgr/heartbeat.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace
{
// Recursive: an evaluation re-enters getItemValue through the heartbeat
// and status-delay steps, and callers that already hold it may evaluate.
std::recursive_mutex engineMutex;
} // namespace

void lockRegisterEngine()
{
    engineMutex.lock();
}

void unlockRegisterEngine()
{
    engineMutex.unlock();
}

static uint32_t getCommandItem(CommandItem *c, uint32_t *value, uint32_t *dataType)
{
    switch (c->command) {
    case E_COMMAND_RVT_ALARM_RESET:
    case E_COMMAND_RVT_CLR_STATUS_LATCH:
    case E_COMMAND_TACHOPARAM_UPDATE:
    case E_COMMAND_RVT_SENSOR_BYPASS:
    case E_COMMAND_LDK_ALARM_RESET:
    case E_COMMAND_LDK_CLR_STATUS_LATCH:
    case E_COMMAND_LDK_SENSOR_BYPASS:
        *value = c->lastValue;
        break;
    case E_COMMAND_TACHOPARAM_VALUE:
        *value = c->tachoValue ? *c->tachoValue : 0;
        break;
    default:
        TraceError("FBUSxxxMGR Unable to getCommandItem bad command=%d \n",
                   static_cast<int>(c->command));
        return E_MODBUS_SLAVE_DEVICE_BUSY;
    }
    *dataType = E_DATA_TYPE_U;
    return E_MODBUS_OK;
}

// A bit variable reads as the value its own item gives, typed as a bit.
static uint32_t getBitVariableItem(BitVariableRefItem *ref, uint32_t *value, uint32_t *dataType)
{
    uint32_t v = *value, t = *dataType;
    uint32_t r = evaluateItem(ref->target, &v, &t);
    if (r != E_MODBUS_OK)
        return r;
    *value = v;
    *dataType = E_DATA_TYPE_B;
    return E_MODBUS_OK;
}

static uint32_t getStoredItem(uint32_t storedType, uint32_t storedValue, uint32_t *value,
                              uint32_t *dataType)
{
    *value = storedValue;
    *dataType = storedType;
    return E_MODBUS_OK;
}

static uint32_t getSimpleItem(RhsItem *item, uint32_t *value, uint32_t *dataType)
{
    switch (item->itemType) {
    case E_ITEM_TYPE_WRITE: {
        WriteItem *w = static_cast<WriteItem *>(item);
        return getStoredItem(w->dataType, w->value, value, dataType);
    }
    case E_ITEM_TYPE_CONSTANT: {
        ConstantItem *c = static_cast<ConstantItem *>(item);
        return getStoredItem(c->dataType, c->value, value, dataType);
    }
    case E_ITEM_TYPE_MIN_MAX: {
        uint32_t bits;
        memcpy(&bits, &static_cast<MinMaxItem *>(item)->value, sizeof bits);
        return getStoredItem(E_DATA_TYPE_FL, bits, value, dataType);
    }
    case E_ITEM_TYPE_HEARTBEAT: {
        HeartbeatItem *h = static_cast<HeartbeatItem *>(item);
        stepHeartbeat(h);
        return getStoredItem(E_DATA_TYPE_U, h->currentValue, value, dataType);
    }
    case E_ITEM_TYPE_STATUS_WORD: {
        const uint16_t *word = static_cast<StatusWordItem *>(item)->word;
        return getStoredItem(E_DATA_TYPE_U, word ? *word : 0, value, dataType);
    }
    default:
        return getStatusDelayValue(static_cast<StatusDelayItem *>(item), value, dataType);
    }
}

static uint32_t evaluateKind(RhsItem *item, uint32_t *value, uint32_t *dataType)
{
    switch (item->itemType) {
    case E_ITEM_TYPE_BIT_VARIABLE:
        return getBitVariableItem(static_cast<BitVariableRefItem *>(item), value, dataType);
    case E_ITEM_TYPE_COMMAND:
        return getCommandItem(static_cast<CommandItem *>(item), value, dataType);
    case E_ITEM_TYPE_OP:
        return getOperatorItem(static_cast<OperatorItem *>(item), value, dataType);
    case E_ITEM_TYPE_QOPERATION:
        return getQOperationItem(static_cast<QualityOperatorItem *>(item), value, dataType);
    case E_ITEM_TYPE_PACK:
        return getPackedItem(static_cast<PackItem *>(item), value, dataType);
    case E_ITEM_TYPE_UNPACK:
        return getUnPackedItem(static_cast<UnpackItem *>(item), value, dataType);
    case E_ITEM_TYPE_VALUE:
        return getValueItem(static_cast<ValueItem *>(item), value, dataType);
    case E_ITEM_TYPE_MINMAX_OPERATION:
        return getMinMaxOperationItem(static_cast<MinMaxOperationItem *>(item), value, dataType);
    case E_ITEM_TYPE_SELECT:
        return getSelectOperationItem(static_cast<SelectOperatorItem *>(item), value, dataType);
    case E_ITEM_TYPE_CALCULATOR:
        return getCalculatorItem(static_cast<CalculatorItem *>(item), value, dataType);
    case E_ITEM_TYPE_BITSSCALING:
        return getBitsScalingItem(static_cast<BitsScalingItem *>(item), value, dataType);
    case E_ITEM_TYPE_COMPARATOR:
        return getComparatorItem(static_cast<ComparatorItem *>(item), value, dataType);
    case E_ITEM_TYPE_WRITE:
    case E_ITEM_TYPE_CONSTANT:
    case E_ITEM_TYPE_MIN_MAX:
    case E_ITEM_TYPE_HEARTBEAT:
    case E_ITEM_TYPE_STATUS_WORD:
    case E_ITEM_TYPE_STATUS_DELAY:
        return getSimpleItem(item, value, dataType);
    default:
        return E_MODBUS_ILLEGAL_DATA_VALUE;
    }
}

// The cache of an item is a sequence lock keyed by the generation: the one
// evaluation that writes it (under the engine lock) first marks it
// invalid, then stores value, result and type, then the generation. A
// reader without the lock takes the three fields only when it finds the
// same valid generation before and after reading them.
static void storeCache(RhsItem *item, uint32_t generation, uint32_t value, uint32_t result,
                       uint32_t dataType)
{
    item->cachedGeneration.store(RHS_NO_GENERATION, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    item->cachedValue.store(value, std::memory_order_relaxed);
    item->cachedResult.store(result, std::memory_order_relaxed);
    item->cachedDataType.store(dataType, std::memory_order_relaxed);
    item->cachedGeneration.store(generation, std::memory_order_release);
}

bool cachedItemValue(const RhsItem *item, uint32_t generation, uint32_t *value, uint32_t *dataType,
                     uint32_t *result)
{
    if (generation == RHS_NO_GENERATION ||
        item->cachedGeneration.load(std::memory_order_acquire) != generation)
        return false;
    uint32_t v = item->cachedValue.load(std::memory_order_relaxed);
    uint32_t r = item->cachedResult.load(std::memory_order_relaxed);
    uint32_t t = item->cachedDataType.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (item->cachedGeneration.load(std::memory_order_relaxed) != generation)
        return false;
    *value = v;
    *dataType = t;
    *result = r;
    return true;
}

// An item is evaluated at most once per data generation; whatever that
// evaluation gave, failures included, answers every later call of the same
// generation. The generation is read once, so a value is cached for the
// generation it was computed in.
uint32_t evaluateItem(RhsItem *item, uint32_t *value, uint32_t *dataType)
{
    if (!item) {
        TraceError("getItemValue called with item = NULL!\n");
        return E_MODBUS_ILLEGAL_DATA_VALUE;
    }
    uint32_t generation = valueGeneration.load();
    if (item->cachedGeneration.load(std::memory_order_relaxed) == generation) {
        *value = item->cachedValue.load(std::memory_order_relaxed);
        *dataType = item->cachedDataType.load(std::memory_order_relaxed);
        return item->cachedResult.load(std::memory_order_relaxed);
    }
    uint32_t result = evaluateKind(item, value, dataType);
    storeCache(item, generation, *value, result, *dataType);
    return result;
}

// A value already cached for the current generation is answered without
// the lock; anything else is evaluated under it.
uint32_t getItemValue(RhsItem *item, uint32_t *value, uint32_t *dataType)
{
    uint32_t result;
    if (item && cachedItemValue(item, valueGeneration.load(), value, dataType, &result))
        return result;
    std::lock_guard<std::recursive_mutex> hold(engineMutex);
    return evaluateItem(item, value, dataType);
}
