// The value-freeze table and its periodic step.
#include "common/trace.h"
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/register_map.h"
#include "fbusmgr/config/side_tables.h"
#include "fbusmgr/register_engine.h"

#include <cstring>

int ValueFreezeTableAdd(ConstantItem *output, RhsItem *valueRegister, RhsItem *deltaRegister,
                        int32_t maxTime)
{
    if (valueFreezeCount >= VALUE_FREEZE_TABLE_SIZE) {
        semanticError("Value freeze table overflow: maximum is %d entries\n",
                      VALUE_FREEZE_TABLE_SIZE);
        return 1;
    }
    ValueFreezeEntry &e = valueFreezeTable[valueFreezeCount];
    e.output = output;
    e.valueRegister = valueRegister;
    e.deltaRegister = deltaRegister;
    e.maxTime = maxTime;
    e.reference = 0.0f;
    e.lastChangeTime = 0;
    valueFreezeCount++;
    return 0;
}

// A value as a float: float types by their bits, every other type as a
// signed 32-bit integer.
static bool readAsFloat(RhsItem *item, float *out)
{
    uint32_t value = 0;
    uint32_t dataType = E_DATA_TYPE_U;
    if (getItemValue(item, &value, &dataType) != 0)
        return false;
    if (isFloatType(dataType))
        memcpy(out, &value, sizeof *out);
    else
        *out = static_cast<float>(static_cast<int32_t>(value));
    return true;
}

// The output rises only after the value stayed strictly inside the band
// (reference - d, reference + d) for more than maxTime seconds, and falls at
// the first sample outside it, which also centres a new band on that sample.
static void stepEntry(ValueFreezeEntry &e, uint64_t now, float v, float d)
{
    if (v >= e.reference + d || e.reference - d >= v) {
        e.reference = v;
        e.lastChangeTime = now;
        e.output->value = 0;
    } else if (now - e.lastChangeTime > static_cast<uint64_t>(e.maxTime) * 1000u) {
        e.output->value = 1;
    }
}

void updateValueFreeze()
{
    for (int32_t i = 0; i < valueFreezeCount; i++) {
        ValueFreezeEntry &e = valueFreezeTable[i];
        float v = e.reference;
        float d = 0.0f;
        if (!readAsFloat(e.valueRegister, &v)) {
            TraceError("ValueFreeze failed to read the value!\n");
            v = e.reference;
        }
        if (!readAsFloat(e.deltaRegister, &d)) {
            TraceError("ValueFreeze failed to read the Delta value!\n");
            d = 0.0f;
        }
        stepEntry(e, GetMonotonicMillis(), v, d);
    }
}
