/*
 * Holds the register map of a loaded configuration and the builders that fill it. A function code
 * is first reduced to a space number, which then picks one of six tables of entry pointers indexed
 * by address. Creation checks address, function, data type and occupancy in that order before it
 * allocates and enters the entry; a 32-bit entry is then also entered at the following address by
 * a separate call. Right-hand-side items and scalings are allocated here too, but attaching them
 * to an entry is left to the caller. Refusals are mostly reported through semanticError, with
 * nullptr as the result.
 */
#include "fbusmgr/config/register_map.h"

#include "fbusmgr/config/config_arena.h"
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/side_tables.h"
#include "fbusmgr/config/tokens.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace
{

// The six spaces exist for the whole run; only their references change.
AddressSpace spaceStorage[ADDRESS_SPACE_COUNT - 1];

} // namespace

// Slot 0 is null so that a space number serves directly as the index. Code must therefore rule out
// the 0 that functionToSpace gives for a bad code before it dereferences an element.
AddressSpace *const addressSpaces[ADDRESS_SPACE_COUNT] = {
    nullptr,          &spaceStorage[0], &spaceStorage[1], &spaceStorage[2],
    &spaceStorage[3], &spaceStorage[4], &spaceStorage[5],
};

// Relies on the numbering of DataType: the default F (3) opens its family while the default L (12)
// closes its own. So 6 gives 3 and 9 gives 12; B, C and U come back unchanged.
uint32_t baseDataType(uint32_t dataType)
{
    if (dataType >= E_DATA_TYPE_F && dataType <= E_DATA_TYPE_FM2)
        return E_DATA_TYPE_F;
    if (dataType >= E_DATA_TYPE_LB && dataType <= E_DATA_TYPE_L)
        return E_DATA_TYPE_L;
    return dataType;
}

int is32BitDataType(uint32_t dataType)
{
    // One range is enough because the float family (3..7) and the long family (8..12) are
    // adjacent; a type inserted between them would count as 32-bit.
    return dataType >= E_DATA_TYPE_F && dataType <= E_DATA_TYPE_L;
}

int isFloatType(uint32_t dataType)
{
    return dataType >= E_DATA_TYPE_F && dataType <= E_DATA_TYPE_FM2;
}

int isLongType(uint32_t dataType)
{
    return dataType >= E_DATA_TYPE_LB && dataType <= E_DATA_TYPE_L;
}

// Float patterns made monotonic: a negative pattern p counts as
// 0x80000000 - p, so -0 and +0 meet and neighbours differ by one.
static int64_t orderedBits(float f)
{
    int32_t p;
    // memcpy reads the bit pattern without breaking the aliasing rules, as a pointer cast would.
    memcpy(&p, &f, sizeof p);
    // Pattern 0x80000000 (-0) gives 0 and 0x80000001, the smallest negative step, gives -1, so the
    // scale runs on through zero without a gap.
    return p < 0 ? static_cast<int64_t>(INT32_MIN) - p : p;
}

bool floatAlmostEqual(float a, float b)
{
    // The difference can need 33 bits when the signs differ, hence the 64-bit values. Since only
    // patterns count, a NaN equals an identical NaN, and the largest finite float counts as equal
    // to infinity.
    int64_t d = orderedBits(a) - orderedBits(b);
    return d >= -1 && d <= 1;
}

int functionToSpace(int32_t function)
{
    if (function >= 1 && function <= 6)
        return function;
    // The codes that write several coils or registers share the table of the single-write code, so
    // both reach the same entries.
    if (function == 15)
        return 5;
    if (function == 16)
        return 6;
    return 0;
}

AddressItem *AddressItemLookup(uint32_t address, int32_t function)
{
    int space = functionToSpace(function);
    if (address > MAX_REGISTER_ADDRESS || space == 0)
        return nullptr;
    return addressSpaces[space]->items[address];
}

AddressItem *AddressItemFind(uint32_t address, int32_t function)
{
    if (address > MAX_REGISTER_ADDRESS) {
        semanticError("Address out-of-range: %d", static_cast<int>(address));
        return nullptr;
    }
    // Address and function are tested here only to give each its message. After both tests,
    // nullptr from the lookup simply means that the address is free.
    if (functionToSpace(function) == 0) {
        semanticError("Invalid function: %d", function);
        return nullptr;
    }
    return AddressItemLookup(address, function);
}

// Coils and discrete inputs hold bits only; registers never do.
static bool dataTypeFitsFunction(uint32_t dataType, int32_t function)
{
    // Works on the raw function code, so 15 has to be listed beside 5. An unknown code would pass
    // as a register function, which is why the caller rejects those first.
    bool bitFunction = function == 1 || function == 2 || function == 5 || function == 15;
    if (bitFunction && dataType != E_DATA_TYPE_B) {
        semanticError("Invalid datatype for specified function.  Must be 'B' datatype");
        return false;
    }
    if (!bitFunction && dataType == E_DATA_TYPE_B) {
        semanticError("Invalid datatype for specified function.  Cannot be 'B' datatype");
        return false;
    }
    return true;
}

// The default orders are applied as they stand now: a later change of the
// [GLOBAL] setting does not change an entry already created.
AddressItem *AddressItemCreate(uint32_t address, int32_t function, uint32_t dataType)
{
    if (dataType == E_DATA_TYPE_F)
        dataType = globalOptions.defaultFloatOrder;
    if (dataType == E_DATA_TYPE_L)
        dataType = globalOptions.defaultLongOrder;
    if (address > MAX_REGISTER_ADDRESS) {
        semanticError("Address out-of-range: %d", static_cast<int>(address));
        return nullptr;
    }
    int space = functionToSpace(function);
    if (space == 0) {
        semanticError("Invalid function: %d", function);
        return nullptr;
    }
    if (!dataTypeFitsFunction(dataType, function))
        return nullptr;
    // Codes sharing a space collide here: an entry made with 16 blocks the same address for 6, and
    // the message then shows 6.
    if (addressSpaces[space]->items[address]) {
        semanticError("Address: %d, Function: %d  - already in use", static_cast<int>(address),
                      space);
        return nullptr;
    }
    AddressItem *entry = ConfigNew<AddressItem>();
    if (!entry) {
        semanticError("Unable to allocate space for an Address item");
        return nullptr;
    }
    entry->lhsType = E_LHS_TYPE_ADDRESS;
    entry->address = address;
    // The space number is stored, not the code given, so 16 becomes 6 and AddressItemReserveNext
    // can index addressSpaces with it directly.
    entry->function = space;
    entry->dataType = dataType;
    addressSpaces[space]->items[address] = entry;
    return entry;
}

// The second address is taken even when another entry holds it (the load
// has already failed through the message); the arena releases both entries
// whatever the spaces refer to.
void AddressItemReserveNext(AddressItem *entry)
{
    // Accepts the nullptr of a failed creation, which has already been reported.
    if (!entry)
        return;
    uint32_t next = entry->address + 1;
    // An entry at 65535 has no following address, so it stays entered at its first address only.
    if (next > MAX_REGISTER_ADDRESS) {
        semanticError("Address out-of-range: %d", static_cast<int>(next));
        return;
    }
    if (AddressItemFind(next, entry->function))
        semanticError("Address: %d, Function: %d  - already in use", static_cast<int>(next),
                      static_cast<int>(entry->function));
    // Both slots point to one object whose address field keeps the first address; an entry found
    // at N + 1 is recognised by its address being N.
    addressSpaces[entry->function]->items[next] = entry;
}

void RhsItemInitHead(RhsItem *item, uint32_t kind)
{
    item->itemType = kind;
    item->lhsItem = nullptr;
    item->cachedValue = 0;
    item->cachedResult = 0;
    item->cachedDataType = 0;
    item->cachedGeneration = RHS_NO_GENERATION;
}

static uint32_t cardTypeOfToken(uint32_t cardToken)
{
    switch (cardToken) {
    case LDK8:
        return CARD_TYPE_LDK8;
    case RVT4:
        return CARD_TYPE_RVT4;
    case NFW16:
        return CARD_TYPE_NFW16;
    case ZQR16:
        return CARD_TYPE_ZQR16;
    default:
        return 0;
    }
}

namespace
{

struct RhsKindInfo {
    uint32_t kind;
    size_t size;
    const char *allocationMessage;
};

// Gives the full size of each kind, so that the item returned as RhsItem can be cast to its own
// struct. A kind without a row here cannot be created by RhsItemCreate.
const RhsKindInfo rhsKinds[] = {
    {E_ITEM_TYPE_VALUE, sizeof(ValueItem), "Unable to allocate space for value item"},
    {E_ITEM_TYPE_COMMAND, sizeof(CommandItem), "Unable to allocate space for command item"},
    {E_ITEM_TYPE_MIN_MAX, sizeof(MinMaxItem), "Unable to allocate space for min/max item"},
    {E_ITEM_TYPE_CONSTANT, sizeof(ConstantItem), "Unable to allocate space for constant item"},
    {E_ITEM_TYPE_WRITE, sizeof(WriteItem), "Unable to allocate space for write item"},
    {E_ITEM_TYPE_BIT_VARIABLE, sizeof(BitVariableRefItem),
     "Unable to allocate space for rhs bit variable item"},
};

} // namespace

RhsItem *RhsItemCreate(uint32_t slot, uint32_t cardToken, uint32_t kind)
{
    for (const RhsKindInfo &info : rhsKinds) {
        if (info.kind != kind)
            continue;
        RhsItem *item = static_cast<RhsItem *>(ConfigAlloc(info.size));
        if (!item) {
            semanticError("%s", info.allocationMessage);
            return nullptr;
        }
        RhsItemInitHead(item, kind);
        if (kind == E_ITEM_TYPE_VALUE) {
            ValueItem *value = static_cast<ValueItem *>(item);
            value->slot = slot;
            value->cardType = cardTypeOfToken(cardToken);
        }
        return item;
    }
    return nullptr;
}

Scaling *ScalingCreate(float min, float max)
{
    Scaling *scaling = ConfigNew<Scaling>();
    if (scaling) {
        scaling->min = min;
        scaling->max = max;
    }
    return scaling;
}

// Each thread formats into its own buffer, so two request threads that log
// register names at the same time never see each other's text.
const char *getLhsItemName(const LhsItem *lhs)
{
    // Room for the longest text: 4 + 11 + 1 + 11 characters and the NUL make 28. Two calls within
    // one message share the buffer, so both would show the later name.
    static thread_local char nameBuffer[32];
    if (!lhs)
        return "lhsItem is NULL!";
    if (lhs->lhsType == E_LHS_TYPE_ADDRESS) {
        const AddressItem *entry = static_cast<const AddressItem *>(lhs);
        // Address 42 in space 3 reads "REG=00042:3".
        snprintf(nameBuffer, sizeof nameBuffer, "REG=%.5d:%.1d", static_cast<int>(entry->address),
                 static_cast<int>(entry->function));
        return nameBuffer;
    }
    // Returns the variable's own storage, not the buffer, so this text outlasts later calls but
    // not the item.
    if (lhs->lhsType == E_LHS_TYPE_BIT_VARIABLE)
        return static_cast<const BitVariableItem *>(lhs)->name;
    return nullptr;
}
