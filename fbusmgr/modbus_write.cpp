// Library kruv_modbus (fbusmgr/CMakeLists.txt).
// Modbus request processing: the write functions 5, 6, 15 and 16 (see
// modbus_decode.h).
#include "common/trace.h"
#include "fbusmgr/config/fbus_state.h"
#include "fbusmgr/config/register_map.h"
#include "fbusmgr/modbus_decode.h"
#include "fbusmgr/modbus_internal.h"
#include "fbusmgr/register_engine.h"

#include <cstring>

namespace
{
struct WriteWalk {
    uint32_t fc, start, quantity;
    const uint8_t *data; // the data words of the request
    uint32_t dataLength; // bytes of data
    uint32_t code;       // last non-zero code of the walk
};
} // namespace

// Data word `index` of the request; a byte beyond the data reads as 0.
static uint16_t dataWord(const WriteWalk *walk, uint32_t index)
{
    uint32_t at = index * 2;
    uint8_t high = at < walk->dataLength ? walk->data[at] : 0;
    uint8_t low = at + 1 < walk->dataLength ? walk->data[at + 1] : 0;
    return static_cast<uint16_t>(high << 8 | low);
}

static void badItemKind(const WriteWalk *walk, const RhsItem *item, uint32_t reg)
{
    TraceError("BUSY: decodeWriteModbus: Bad item type %d,  access startRegister=%d "
               "nbRegister=%d crtRegister=%d \n",
               item ? static_cast<int>(item->itemType) : -1, static_cast<int>(walk->start),
               static_cast<int>(walk->quantity), static_cast<int>(reg));
}

static AddressItem *writeEntry(const WriteWalk *walk, uint32_t reg)
{
    uint32_t space = fcToSpace(walk->fc);
    AddressItem *entry = modbusEntry(space, reg);
    if (!entry)
        TraceError("FBUSxxxMGR bad Write register access startRegister=%d:%d nbRegister=%d "
                   "crtRegister=%d \n",
                   static_cast<int>(walk->start), static_cast<int>(space),
                   static_cast<int>(walk->quantity), static_cast<int>(reg));
    return entry;
}

static void storeValue(RhsItem *item, uint32_t value)
{
    modbusLockItems();
    static_cast<WriteItem *>(item)->value = value;
    modbusUnlockItems();
}

// One half of a 32-bit pair: the mask and the word, both in the register's
// order, are brought into order B; the other half keeps its bytes.
static void storeHalf(const AddressItem *entry, RhsItem *item, uint32_t reg, uint16_t w)
{
    uint32_t order = modbusRegisterOrder(entry);
    bool first = reg == entry->address;
    uint32_t mask = first ? 0xFFFF0000u : 0x0000FFFFu;
    uint32_t word = first ? static_cast<uint32_t>(w) << 16 : w;
    convertWordOrder(E_DATA_TYPE_FB, order, &mask);
    convertWordOrder(E_DATA_TYPE_FB, order, &word);
    modbusLockItems();
    WriteItem *target = static_cast<WriteItem *>(item);
    target->value = (target->value & ~mask) | word;
    modbusUnlockItems();
}

// A write item of space 6; returns the registers consumed (2 for a whole pair).
static uint32_t writeRegisterItem(WriteWalk *walk, const AddressItem *entry, uint32_t reg)
{
    uint32_t index = reg - walk->start, last = walk->start + walk->quantity - 1;
    if (!is32BitDataType(entry->dataType)) {
        storeValue(entry->rhs, dataWord(walk, index));
        return 1;
    }
    if (reg != entry->address || reg == last) {
        storeHalf(entry, entry->rhs, reg, dataWord(walk, index));
        return 1;
    }
    uint32_t value = static_cast<uint32_t>(dataWord(walk, index)) << 16 | dataWord(walk, index + 1);
    convertWordOrder(E_DATA_TYPE_FB, modbusRegisterOrder(entry), &value);
    storeValue(entry->rhs, value);
    return 2;
}

// fc 6 and 16: one register (or pair) at a time; 0, or 3 for a register
// that does not exist (the walk stops there).
static uint32_t writeRegisters(WriteWalk *walk)
{
    uint32_t end = walk->start + walk->quantity;
    for (uint32_t reg = walk->start, consumed = 1; reg < end; reg += consumed) {
        consumed = 1;
        AddressItem *entry = writeEntry(walk, reg);
        if (!entry)
            return E_MODBUS_ILLEGAL_DATA_VALUE;
        RhsItem *item = entry->rhs;
        uint32_t kind = item ? item->itemType : UINT32_MAX;
        if (kind == E_ITEM_TYPE_WRITE) {
            consumed = writeRegisterItem(walk, entry, reg);
        } else if (kind == E_ITEM_TYPE_COMMAND) {
            uint32_t code = setCommandItem(static_cast<CommandItem *>(item), reg,
                                           dataWord(walk, reg - walk->start));
            walk->code = code ? code : walk->code;
        } else {
            badItemKind(walk, item, reg);
            walk->code = E_MODBUS_SLAVE_DEVICE_BUSY;
        }
    }
    return E_MODBUS_OK;
}

// The coils of one group of up to 16, each from bit (k mod 8) of data byte
// (k div 8); each must be a write item.
static uint32_t writeCoilGroup(WriteWalk *walk, uint32_t group)
{
    uint32_t first = group * 16, end = first + 16 < walk->quantity ? first + 16 : walk->quantity;
    for (uint32_t k = first; k < end; k++) {
        uint32_t reg = walk->start + k;
        AddressItem *entry = writeEntry(walk, reg);
        if (!entry)
            return E_MODBUS_ILLEGAL_DATA_VALUE;
        if (entry->rhs && entry->rhs->itemType == E_ITEM_TYPE_WRITE) {
            storeValue(entry->rhs, (walk->data[k / 8] >> (k % 8)) & 1);
        } else {
            badItemKind(walk, entry->rhs, reg);
            walk->code = E_MODBUS_SLAVE_DEVICE_BUSY;
        }
    }
    return E_MODBUS_OK;
}

// fc 5 and 15: fc 5 writes one coil (0xFF00 sets it, any other value clears
// it); fc 15 goes by groups of 16 coils, whose first register decides.
static uint32_t writeCoils(WriteWalk *walk)
{
    uint32_t groups = walk->fc == 5 ? 1 : (walk->quantity + 15) / 16;
    for (uint32_t group = 0; group < groups; group++) {
        uint32_t reg = walk->start + group * 16;
        AddressItem *entry = writeEntry(walk, reg);
        if (!entry)
            return E_MODBUS_ILLEGAL_DATA_VALUE;
        RhsItem *item = entry->rhs;
        uint32_t kind = item ? item->itemType : UINT32_MAX, result = E_MODBUS_OK;
        uint16_t w = dataWord(walk, group);
        if (kind == E_ITEM_TYPE_WRITE && walk->fc == 5) {
            storeValue(item, w == 0xFF00 ? 1 : 0);
        } else if (kind == E_ITEM_TYPE_WRITE) {
            result = writeCoilGroup(walk, group);
        } else if (kind == E_ITEM_TYPE_COMMAND) {
            uint32_t code = setCommandItem(static_cast<CommandItem *>(item), reg, w);
            walk->code = code ? code : walk->code;
        } else {
            badItemKind(walk, item, reg);
            walk->code = E_MODBUS_SLAVE_DEVICE_BUSY;
        }
        if (result != E_MODBUS_OK)
            return result;
    }
    return E_MODBUS_OK;
}

static void advanceGeneration()
{
    modbusLockItems();
    nextValueGeneration();
    modbusUnlockItems();
}

// Writes keep what was applied before an error; every write request, also
// a refused one, starts a new value generation.
uint32_t decodeWriteModbus(const uint8_t *request, uint8_t *response, uint32_t *responseLength)
{
    WriteWalk walk = {request[1], modbusWord(request + 2), 1, request + 4, 2, E_MODBUS_OK};
    if (walk.fc == 15 || walk.fc == 16) {
        walk.quantity = modbusWord(request + 4);
        walk.data = request + 7;
        walk.dataLength = request[6];
    }
    uint32_t result = checkModbusRequest(walk.fc, walk.quantity, walk.start);
    if (result == E_MODBUS_OK)
        result = walk.fc == 5 || walk.fc == 15 ? writeCoils(&walk) : writeRegisters(&walk);
    advanceGeneration();
    if (result == E_MODBUS_OK)
        result = walk.code;
    if (result != E_MODBUS_OK)
        return result;
    memcpy(response, request, 6);
    *responseLength = 6;
    return E_MODBUS_OK;
}
