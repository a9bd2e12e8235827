// Builders of the time-driven items: value freeze, status delays and
// heartbeats. Each also enters its item into the table that steps it.
#include "fbusmgr/config/builders.h"
#include "fbusmgr/config/item_alloc.h"

#include "common/trace.h"
#include "fbusmgr/config/lists.h"
#include "fbusmgr/config/side_tables.h"

// The right-hand side of an operand register, or nullptr when the register
// or its right-hand side is missing (range and function reported by the
// lookup).
static RhsItem *operandValue(uint32_t address, int32_t function)
{
    AddressItem *entry = AddressItemFind(address, function);
    return entry ? entry->rhs : nullptr;
}

// Builds the B-type output item and registers it with the two operands in the value freeze table.
// The operands are only referred to, so they must live as long as the table entry does.
ConstantItem *ValueFreezeCreate(uint32_t valueAddress, int32_t valueFunction, uint32_t deltaAddress,
                                int32_t deltaFunction, int32_t maxTime)
{
    RhsItem *value = operandValue(valueAddress, valueFunction);
    if (!value) {
        semanticError("Unable to get value for freeze operator, reg=%.4d:%.1d\n",
                      static_cast<int>(valueAddress), valueFunction);
        return nullptr;
    }
    RhsItem *delta = operandValue(deltaAddress, deltaFunction);
    if (!delta) {
        semanticError("Unable to get delta for freeze operator, reg=%.4d:%.1d\n",
                      static_cast<int>(deltaAddress), deltaFunction);
        return nullptr;
    }
    // Zero is refused as well as negative times, so the table receives a maxTime of at least 1.
    if (maxTime <= 0) {
        semanticError("Invalid maxTime (%d) for freeze operator", maxTime);
        return nullptr;
    }
    // The results are dereferenced without a test, which relies on operandValue having found both
    // registers above. Keep these lookups behind those two checks.
    uint32_t valueType = AddressItemLookup(valueAddress, valueFunction)->dataType;
    uint32_t deltaType = AddressItemLookup(deltaAddress, deltaFunction)->dataType;
    if (baseDataType(valueType) != baseDataType(deltaType)) {
        semanticError("Value freeze value and delta must have the same data type! "
                      "valueDataType=%d deltaDataType=%d",
                      static_cast<int>(valueType), static_cast<int>(deltaType));
        return nullptr;
    }
    ConstantItem *output = newItem<ConstantItem>(E_ITEM_TYPE_CONSTANT,
                                                 "Unable to allocate space for value freeze item");
    if (!output)
        return nullptr;
    output->dataType = E_DATA_TYPE_B;
    // The output is entered last, when its fields are set. If the table refuses it, nothing else
    // refers to the item yet, so it can be given back at once.
    if (ValueFreezeTableAdd(output, value, delta, maxTime) != 0) {
        semanticError("Unable to allocate space for a value freeze item");
        ConfigFree(output);
        return nullptr;
    }
    return output;
}

// The trigger state is tested as the number written: 256 is not 0.
static void checkTriggerState(int32_t triggerState)
{
    // Only reports; the caller goes on and still builds the item. The bad state cannot take effect
    // in an accepted load, because semanticError sets configErrorFlag and the load is rejected at
    // its end. Going on lets later errors on the same line be reported too.
    if (triggerState < 0 || triggerState > 1)
        semanticError("Invalid triggerState for STATUS_DELAY definition");
}

// Builds the item and appends it to statusDelayList, which refers to it
// without owning it.
static StatusDelayItem *newStatusDelay(RhsItem *source, int32_t triggerState, uint32_t delayTime,
                                       RhsItem *delayTimeRegister)
{
    StatusDelayItem *s = newItem<StatusDelayItem>(E_ITEM_TYPE_STATUS_DELAY,
                                                  "Unable to allocate space for status Delay item");
    if (!s)
        return nullptr;
    // The cast keeps a refused negative state as a large number, for example -1 as 4294967295,
    // rather than turning it into a valid 0 or 1.
    s->triggerState = static_cast<uint32_t>(triggerState);
    s->outputState = 1;
    // The delay comes from one of two sources. StatusDelayCreate passes 0 and a register,
    // StatusDelayTimeCreate a fixed time and nullptr, so a non-null delayTimeRegister marks the
    // first form.
    s->delayTime = delayTime;
    s->delayTimeRegister = delayTimeRegister;
    s->source = source;
    // Stamped with the current monotonic time, as the zero-filled field would otherwise place the
    // last change at the clock's origin.
    s->lastChangeTime = GetMonotonicMillis();
    // ListAdd also fails when statusDelayList is null, so the list must exist before the first
    // status delay is built. Once the append succeeds, the list holds a plain pointer, and freeing
    // the item alone would leave it dangling.
    if (ListAdd(statusDelayList, s) != 0) {
        semanticError("Unable to allocate space for status Delay item");
        ConfigFree(s);
        return nullptr;
    }
    return s;
}

StatusDelayItem *StatusDelayCreate(const char *name, uint32_t timeoutAddress,
                                   int32_t timeoutFunction, int32_t triggerState)
{
    BitVariableItem *v = BitVariableFind(name);
    if (!v) {
        semanticError("Status delay creation error, bitvariable \"%s\" not defined", name);
        return nullptr;
    }
    checkTriggerState(triggerState);
    RhsItem *timeout = operandValue(timeoutAddress, timeoutFunction);
    if (!timeout) {
        semanticError("Unable to get timeout Reg for status delay operator\n");
        return nullptr;
    }
    // The timeout register is stored as a reference and its value is not read here, so the 1 to
    // 65535 limit that StatusDelayTimeCreate puts on a fixed time is not applied to it.
    return newStatusDelay(v->rhs, triggerState, 0, timeout);
}

StatusDelayItem *StatusDelayTimeCreate(const char *name, int32_t delayTime, int32_t triggerState)
{
    BitVariableItem *v = BitVariableFind(name);
    if (!v) {
        semanticError("Status delay creation error, bitvariable \"%s\" not defined", name);
        return nullptr;
    }
    // Tested while still signed, before the cast to uint32_t below, so a negative time is caught
    // by the lower bound and printed as written.
    if (delayTime < 1 || delayTime > 65535) {
        semanticError("Status delay creation error, Invalid delayTime (%d)", delayTime);
        return nullptr;
    }
    checkTriggerState(triggerState);
    return newStatusDelay(v->rhs, triggerState, static_cast<uint32_t>(delayTime), nullptr);
}

// The enable register: a coil or discrete input of type B.
static AddressItem *heartbeatEnable(uint32_t enableAddress, int32_t enableFunction)
{
    if (enableFunction != 1 && enableFunction != 2) {
        semanticError("Heartbeat creation error, invalid function code for enable bit");
        return nullptr;
    }
    AddressItem *enable = AddressItemLookup(enableAddress, enableFunction);
    if (!enable) {
        semanticError("Heartbeat creation error, the enable register isn't defined");
        return nullptr;
    }
    // An exact comparison: the function code alone does not settle the type, so an entry of
    // another type is refused even under function 1 or 2.
    if (enable->dataType != E_DATA_TYPE_B) {
        semanticError("Heartbeat creation error, Invalid datatype for enable register");
        return nullptr;
    }
    return enable;
}

// Period and step: the stepping relies on a period of at least 100 ms and
// on a first step that stays within 16 bits.
static bool heartbeatStepValid(uint32_t deltaTime, uint32_t startValue, uint32_t deltaValue)
{
    // The unit is 10 ms, since HeartbeatCreate multiplies by 10: the limits 10 and 65535 give
    // periods of 100 ms and 655350 ms. The parameter is unsigned, so a negative number converted
    // by the caller arrives very large and fails the upper bound.
    if (deltaTime < 10 || deltaTime > 65535) {
        semanticError("Heartbeat creation error, Invalid deltaTime (%d)",
                      static_cast<int>(deltaTime));
        return false;
    }
    if (startValue < 1 || startValue > 65535) {
        semanticError("Heartbeat creation error, Invalid startValue (%d)",
                      static_cast<int>(startValue));
        return false;
    }
    if (deltaValue < 1 || deltaValue > 65535) {
        semanticError("Heartbeat creation error, Invalid deltaValue (%d)",
                      static_cast<int>(deltaValue));
        return false;
    }
    // Both terms are at most 65535 by now, so the sum is at most 131070 and cannot wrap; keep this
    // test after the two range checks. For example, start 65000 with delta 535 gives 65535 and
    // passes, while delta 536 is refused.
    if (startValue + deltaValue > 65535) {
        semanticError("Heartbeat creation error, Invalid start+delta combination result out of "
                      "range.(%d)",
                      static_cast<int>(startValue + deltaValue));
        return false;
    }
    return true;
}

// The count range holds at least one value (start equal to end is allowed).
static bool heartbeatRangeValid(uint32_t startValue, uint32_t endValue, uint32_t errorValue)
{
    if (endValue < 1 || endValue > 65535) {
        semanticError("Heartbeat creation error, Invalid endValue (%d)",
                      static_cast<int>(endValue));
        return false;
    }
    if (startValue > endValue) {
        semanticError("Heartbeat creation error, startValue(%d) shall be smaller then endValue "
                      "(%d)",
                      static_cast<int>(startValue), static_cast<int>(endValue));
        return false;
    }
    // Zero is allowed, unlike for the start and end values. The error value is not compared with
    // the count range, so it may equal a value the heartbeat counts through.
    if (errorValue > 65535) {
        semanticError("Heartbeat creation error, Invalid errorValue (%d)",
                      static_cast<int>(errorValue));
        return false;
    }
    return true;
}

HeartbeatItem *HeartbeatCreate(uint32_t deltaTime, uint32_t startValue, uint32_t endValue,
                               uint32_t deltaValue, uint32_t errorValue, uint32_t enableAddress,
                               int32_t enableFunction)
{
    AddressItem *enable = heartbeatEnable(enableAddress, enableFunction);
    // The tests short-circuit, so one line reports at most one of these errors. The range check
    // relies on heartbeatStepValid having already bounded startValue.
    if (!enable || !heartbeatStepValid(deltaTime, startValue, deltaValue) ||
        !heartbeatRangeValid(startValue, endValue, errorValue))
        return nullptr;
    HeartbeatItem *h = newItem<HeartbeatItem>(E_ITEM_TYPE_HEARTBEAT,
                                              "Unable to allocate space for an Heartbeat item");
    if (!h)
        return nullptr;
    // The narrowing casts lose nothing, because the checks above limited all three values to
    // 65535.
    h->startValue = static_cast<uint16_t>(startValue);
    h->endValue = static_cast<uint16_t>(endValue);
    h->errorValue = static_cast<uint16_t>(errorValue);
    h->currentValue = static_cast<uint16_t>(startValue);
    h->period = static_cast<uint64_t>(deltaTime) * 10;
    h->deltaValue = deltaValue;
    h->enableReg = enable->rhs;
    // Added only when fully set up. On refusal the table holds no reference that is known here,
    // and the item is given back; any nonzero result is reported as a full table.
    if (addHeartbeat(h) != 0) {
        semanticError("Heartbeat table overflow: maximum is %d entries\n", HEARTBEAT_TABLE_SIZE);
        ConfigFree(h);
        return nullptr;
    }
    // Prints the converted period under the name deltaTime, so a configured 50 shows up as 500.
    TraceDebug("Creating the heartbeat: deltaTime=%llu, startValue=%d, endValue=%d, "
               "deltaValue=%d, errorValue=%d, enableReg=%d:%d\n",
               static_cast<unsigned long long>(h->period), static_cast<int>(startValue),
               static_cast<int>(endValue), static_cast<int>(deltaValue),
               static_cast<int>(errorValue), static_cast<int>(enableAddress), enableFunction);
    return h;
}
