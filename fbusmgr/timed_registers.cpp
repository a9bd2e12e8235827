// Library kruv_fbusengine (fbusmgr/CMakeLists.txt).
// Heartbeat steps, status delays (see heartbeat.h) and the value-freeze
// step (side_tables.h).
#include "common/trace.h"
#include "fbusmgr/config/lists.h"
#include "fbusmgr/config/register_map.h"
#include "fbusmgr/config/side_tables.h"
#include "fbusmgr/heartbeat.h"
#include "fbusmgr/register_engine.h"

#include <cstring>

// Whole periods since the last step boundary advance the count; the rest
// of a period carries over. The count folds back into start..end with a
// floor modulo on 64 bits: a count that passes 65,535 goes on from where
// it would have been, never below the start (k steps at once land where k
// single steps do).
void stepHeartbeat(HeartbeatItem *h)
{
    uint64_t now = GetMonotonicMillis();
    if (h->enableValue == 0) {
        h->currentValue = h->errorValue;
        h->lastStepTime = 0;
        return;
    }
    if (h->lastStepTime == 0 || h->period == 0) {
        h->currentValue = h->startValue;
        h->lastStepTime = now;
        return;
    }
    uint64_t k = (now - h->lastStepTime) / h->period;
    h->lastStepTime += k * h->period;
    int64_t span = static_cast<int64_t>(h->endValue) + 1 - h->startValue;
    if (span <= 0)
        return;
    int64_t offset = static_cast<int64_t>(h->currentValue) - h->startValue +
                     static_cast<int64_t>(k % static_cast<uint64_t>(span)) * h->deltaValue;
    int64_t folded = ((offset % span) + span) % span;
    h->currentValue = static_cast<uint16_t>(folded + h->startValue);
}

void updateHeartbeats()
{
    lockRegisterEngine();
    for (int32_t i = 0; i < heartbeatCount && i < HEARTBEAT_TABLE_SIZE; i++) {
        HeartbeatItem *h = heartbeatTable[i];
        uint32_t value = 0, dataType = E_DATA_TYPE_B;
        if (getItemValue(h->enableReg, &value, &dataType) != E_MODBUS_OK)
            value = 0;
        h->enableValue = value;
        stepHeartbeat(h);
    }
    unlockRegisterEngine();
}

// The delay in seconds: the item's own, else what its register reads.
static uint32_t delaySeconds(StatusDelayItem *d)
{
    if (d->delayTime != 0)
        return d->delayTime;
    uint32_t seconds = 0, dataType = E_DATA_TYPE_U;
    if (!d->delayTimeRegister)
        TraceError("Status delay failed to locate the delayTime register!");
    else if (getItemValue(d->delayTimeRegister, &seconds, &dataType) != E_MODBUS_OK)
        TraceError("Status delay failed to read the delayTime register!");
    return seconds;
}

// The output leaves the trigger state with the source at once, and enters
// it only after the source stayed there for the delay.
static void stepStatusDelay(StatusDelayItem *d, uint64_t now)
{
    uint32_t value = 0, dataType = E_DATA_TYPE_B;
    getItemValue(d->source, &value, &dataType);
    uint32_t b = value != 0;
    if (b != d->triggerState) {
        d->outputState = b;
        d->lastChangeTime = now;
        return;
    }
    uint64_t delayMs = static_cast<uint64_t>(delaySeconds(d)) * 1000u;
    if (d->outputState != b && now - d->lastChangeTime >= delayMs) {
        d->outputState = b;
        TraceDebug("StatusDelay triggered!\n");
    }
}

void processStatusDelays()
{
    if (!statusDelayList)
        return;
    lockRegisterEngine();
    uint64_t now = GetMonotonicMillis();
    for (LinkedListItem *node = statusDelayList->first; node; node = node->next)
        stepStatusDelay(static_cast<StatusDelayItem *>(node->data), now);
    unlockRegisterEngine();
}

uint32_t getStatusDelayValue(StatusDelayItem *d, uint32_t *value, uint32_t *dataType)
{
    *dataType = E_DATA_TYPE_B;
    if (d->outputState == d->triggerState) {
        uint32_t v = 0, t = E_DATA_TYPE_B;
        getItemValue(d->source, &v, &t);
        *value = v != 0;
    } else {
        *value = d->triggerState ? 0 : 1;
    }
    return E_MODBUS_OK;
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
