// Library kruv_modbus (fbusmgr/CMakeLists.txt).
// Modbus request processing: request checks and the read functions
// (see modbus_decode.h).
#include "fbusmgr/modbus_decode.h"

#include "common/trace.h"
#include "fbusmgr/config/fbus_state.h"
#include "fbusmgr/config/register_map.h"
#include "fbusmgr/config/side_tables.h"
#include "fbusmgr/engine_internal.h"
#include "fbusmgr/modbus_internal.h"
#include "fbusmgr/register_engine.h"

uint32_t fcToSpace(uint32_t fc)
{
    if (fc == 15)
        return 5;
    if (fc == 16)
        return 6;
    return fc;
}

static bool knownFunction(uint32_t fc)
{
    return (fc >= 1 && fc <= 6) || fc == 15 || fc == 16;
}

// The quantity limits of each function code; fc 5 and 6 have none.
static bool quantityAllowed(uint32_t fc, uint32_t quantity)
{
    switch (fc) {
    case 1:
    case 2:
        return quantity >= 1 && quantity <= MODBUS_MAX_READ_BITS;
    case 3:
    case 4:
        return quantity >= 1 && quantity <= MODBUS_MAX_READ_REGISTERS;
    case 15:
        return quantity >= 1 && quantity <= MODBUS_MAX_WRITE_BITS;
    case 16:
        return quantity >= 1 && quantity <= MODBUS_MAX_WRITE_REGISTERS;
    default:
        return true;
    }
}

// Register 65,535 can never be reached: start + quantity stays below 65,536.
uint32_t checkModbusRequest(uint32_t fc, uint32_t quantity, uint32_t start)
{
    if (!knownFunction(fc)) {
        TraceError("FBUSxxxMGR bad function code functionCode=%d \n", static_cast<int>(fc));
        return E_MODBUS_ILLEGAL_FUNCTION;
    }
    if (!quantityAllowed(fc, quantity))
        return E_MODBUS_ILLEGAL_DATA_VALUE;
    if (start >= 65536 || start + quantity >= 65536) {
        TraceError("FBUSxxxMGR bad register access startRegister=%d:%d nbRegister=%d \n",
                   static_cast<int>(start), static_cast<int>(fc), static_cast<int>(quantity));
        return E_MODBUS_ILLEGAL_DATA_ADDRESS;
    }
    return E_MODBUS_OK;
}

uint32_t modbusRegisterOrder(const AddressItem *entry)
{
    if (entry->dataType == E_DATA_TYPE_F)
        return globalOptions.defaultFloatOrder;
    if (entry->dataType == E_DATA_TYPE_L)
        return globalOptions.defaultLongOrder;
    return entry->dataType;
}

uint32_t addValueToResponse(uint32_t dataType, uint16_t value, uint8_t **position,
                            uint32_t *bitIndex)
{
    if (dataType != E_DATA_TYPE_B) {
        if (dataType > E_DATA_TYPE_L) {
            TraceError("BUSY: addValueToResponse: scaledValue, request data type unknown!\n");
            return E_MODBUS_SLAVE_DEVICE_BUSY;
        }
        (*position)[0] = static_cast<uint8_t>(value >> 8);
        (*position)[1] = static_cast<uint8_t>(value);
        *position += 2;
        return E_MODBUS_OK;
    }
    if (*bitIndex == 0)
        **position = 0;
    if (value)
        **position |= static_cast<uint8_t>(1u << *bitIndex);
    *bitIndex = (*bitIndex + 1) % 8;
    if (*bitIndex == 0)
        (*position)++;
    return E_MODBUS_OK;
}

// Not a Modbus code: a walk over cached values met a register that it
// cannot answer from the cache alone.
enum { READ_CACHE_MISS = 0x100 };

struct ReadWalk {
    uint32_t fc, start, quantity;
    uint8_t *position;
    uint32_t bitIndex;
    bool cachedOnly;     // answer from the values cached for `generation`, take no lock
    uint32_t generation; // of a cached walk
};

// Appends the value of a 32-bit register: both words when the request
// covers the pair, else the one word it covers. *consumed: registers used.
static uint32_t appendPair(ReadWalk *walk, const AddressItem *entry, uint32_t reg, uint32_t value,
                           uint32_t valueType, uint32_t *consumed)
{
    uint32_t order = modbusRegisterOrder(entry);
    if (isFloatType(valueType) || isLongType(valueType))
        convertWordOrder(order, E_DATA_TYPE_FB, &value);
    uint16_t high = static_cast<uint16_t>(value >> 16), low = static_cast<uint16_t>(value);
    uint32_t last = walk->start + walk->quantity - 1;
    *consumed = 1;
    if (reg != entry->address)
        return addValueToResponse(order, low, &walk->position, &walk->bitIndex);
    uint32_t result = addValueToResponse(order, high, &walk->position, &walk->bitIndex);
    if (result != E_MODBUS_OK || reg == last)
        return result;
    *consumed = 2;
    return addValueToResponse(order, low, &walk->position, &walk->bitIndex);
}

// The value of a register's item. A cached walk takes only a successful
// value cached for its generation; anything else (a value not yet
// evaluated, a cached failure with its log lines) is left to the walk
// under the lock.
static uint32_t registerValue(const ReadWalk *walk, RhsItem *item, uint32_t *value,
                              uint32_t *valueType)
{
    if (!walk->cachedOnly)
        return evaluateItem(item, value, valueType);
    uint32_t result = READ_CACHE_MISS;
    if (!item || !cachedItemValue(item, walk->generation, value, valueType, &result) ||
        result != E_MODBUS_OK)
        return READ_CACHE_MISS;
    return E_MODBUS_OK;
}

// Appends register `reg` (and its pair partner when covered) to the response.
// A cached walk stops with READ_CACHE_MISS before anything that logs.
static uint32_t appendRegister(ReadWalk *walk, uint32_t reg, uint32_t *consumed)
{
    *consumed = 1;
    AddressItem *entry = modbusEntry(fcToSpace(walk->fc), reg);
    int fc = static_cast<int>(walk->fc), n = static_cast<int>(walk->quantity);
    int start = static_cast<int>(walk->start);
    if (!entry) {
        if (walk->cachedOnly)
            return READ_CACHE_MISS;
        TraceError("Failed to get Register %d:%d in request for %d registers starting from %d\n",
                   static_cast<int>(reg), fc, n, start);
        return E_MODBUS_ILLEGAL_DATA_VALUE;
    }
    uint32_t value = 0, valueType = entry->dataType;
    uint32_t result = registerValue(walk, entry->rhs, &value, &valueType);
    if (result == READ_CACHE_MISS)
        return result;
    if (result != E_MODBUS_OK) {
        TraceError("Failed to get Value for register %d:%d in request for %d registers starting "
                   "from %d\n",
                   static_cast<int>(reg), fc, n, start);
        return result;
    }
    uint32_t type = entry->dataType;
    if (walk->cachedOnly &&
        (type > E_DATA_TYPE_L ||
         (entry->scaling && floatAlmostEqual(entry->scaling->min, entry->scaling->max))))
        return READ_CACHE_MISS;
    if (entry->scaling && (result = scaledValue(entry->scaling, &value, &valueType)) != 0)
        return result;
    if (type > E_DATA_TYPE_L) {
        TraceError("Invalid datatype parsing filling the response!\n");
        return E_MODBUS_OK;
    }
    if (is32BitDataType(type))
        result = appendPair(walk, entry, reg, value, valueType, consumed);
    else
        result = addValueToResponse(type, type == E_DATA_TYPE_B ? value != 0 : value & 0xFFFF,
                                    &walk->position, &walk->bitIndex);
    if (result != E_MODBUS_OK)
        TraceError("Invalid code received from addValueToResponse!\n");
    return result;
}

static uint32_t walkRegisters(ReadWalk *walk, uint8_t *response)
{
    walk->position = response + 3;
    walk->bitIndex = 0;
    uint32_t result = E_MODBUS_OK, end = walk->start + walk->quantity;
    for (uint32_t reg = walk->start, consumed = 1; reg < end && result == 0; reg += consumed)
        result = appendRegister(walk, reg, &consumed);
    return result;
}

// Reads fc 1-4: every register of the range must exist and evaluate. Every
// value of one response belongs to one generation: either all of them come
// from the values cached for the generation current when the walk began
// (no lock: the common case, once a register was read in this generation),
// or the walk is made again from the start under the engine lock, which
// evaluates what is missing.
uint32_t decodeReadModbus(const uint8_t *request, uint8_t *response, uint32_t *responseLength)
{
    ReadWalk walk = {request[1], modbusWord(request + 2), modbusWord(request + 4), nullptr, 0,
                     true,       valueGeneration.load()};
    uint32_t result = checkModbusRequest(walk.fc, walk.quantity, walk.start);
    if (result != E_MODBUS_OK)
        return result;
    result = walkRegisters(&walk, response);
    if (result == READ_CACHE_MISS) {
        walk.cachedOnly = false;
        modbusLockItems();
        result = walkRegisters(&walk, response);
        modbusUnlockItems();
    }
    if (result != E_MODBUS_OK)
        return result;
    uint32_t length = static_cast<uint32_t>(walk.position - response) + (walk.bitIndex ? 1 : 0);
    response[0] = request[0];
    response[1] = request[1];
    response[2] = static_cast<uint8_t>(length - 3);
    *responseLength = length;
    return E_MODBUS_OK;
}

// The length the request of a function code must have: the fixed part,
// and for fc 15 and 16 a byte count that matches the quantity and fits.
// A quantity or address out of range is left to the write itself, which
// refuses it and starts a new value generation as for any refused write.
static uint32_t checkRequestLength(const uint8_t *request, uint32_t length)
{
    uint32_t fc = request[1];
    if (length < 6)
        return E_MODBUS_ILLEGAL_DATA_VALUE;
    if (fc != 15 && fc != 16)
        return E_MODBUS_OK;
    if (length < 7)
        return E_MODBUS_ILLEGAL_DATA_VALUE;
    uint32_t quantity = modbusWord(request + 4);
    if (!quantityAllowed(fc, quantity) || modbusWord(request + 2) + quantity >= 65536)
        return E_MODBUS_OK;
    uint32_t expected = fc == 15 ? (quantity + 7) / 8 : quantity * 2;
    if (request[6] != expected || 7 + expected > length)
        return E_MODBUS_ILLEGAL_DATA_VALUE;
    return E_MODBUS_OK;
}

static uint32_t dispatch(const uint8_t *request, uint32_t requestLength, uint8_t *response,
                         uint32_t *responseLength)
{
    if (requestLength < 2)
        return E_MODBUS_ILLEGAL_DATA_VALUE;
    uint32_t fc = request[1];
    if (!knownFunction(fc)) {
        TraceError("FBUSxxxMGR bad function code functionCode=%d \n", static_cast<int>(fc));
        return E_MODBUS_ILLEGAL_FUNCTION;
    }
    if (!addressSpaces[fcToSpace(fc)]) {
        TraceError("FBUSxxxMGR bad register space access functionCode=%d \n", static_cast<int>(fc));
        return E_MODBUS_ILLEGAL_DATA_VALUE;
    }
    uint32_t result = checkRequestLength(request, requestLength);
    if (result != E_MODBUS_OK)
        return result;
    if (fc >= 5)
        return decodeWriteModbus(request, response, responseLength);
    return decodeReadModbus(request, response, responseLength);
}

uint32_t decodeModbus(const uint8_t *request, uint32_t requestLength, uint8_t *response,
                      uint32_t *responseLength)
{
    uint32_t result = dispatch(request, requestLength, response, responseLength);
    if (result != E_MODBUS_OK) {
        response[0] = requestLength > 0 ? request[0] : 0;
        response[1] = static_cast<uint8_t>((requestLength > 1 ? request[1] : 0) + 0x80);
        response[2] = static_cast<uint8_t>(result);
        *responseLength = MODBUS_EXCEPTION_LENGTH;
    }
    return result;
}
