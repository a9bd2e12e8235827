// Builders of constants, write values, logic operators, PACK and UNPACK,
// status words, commands and bit variables.
#include "fbusmgr/config/builders.h"
#include "fbusmgr/config/item_alloc.h"

#include "fbusmgr/config/config_arena.h"
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/fbus_state.h"
#include "fbusmgr/config/lists.h"
#include "fbusmgr/config/tokens.h"

#include <cstdio>

// Builds the basic items and attaches their operands. A create call returns an item without
// operands, or null when refused. The push functions then add operands one at a time: they check
// for room, resolve the address or name, and store a pointer last, so a refused push leaves the
// item unchanged. newItem is handed the message for a failed allocation, and its callers here only
// test the result for null.
ConstantItem *ConstantItemCreate(uint32_t dataType)
{
    ConstantItem *c =
        newItem<ConstantItem>(E_ITEM_TYPE_CONSTANT, "Unable to allocate space for a constant item");
    if (c)
        c->dataType = dataType;
    return c;
}

WriteItem *WriteItemCreate(uint32_t dataType)
{
    WriteItem *w =
        newItem<WriteItem>(E_ITEM_TYPE_WRITE, "Unable to allocate space for a constant item");
    if (w)
        w->dataType = dataType;
    return w;
}

// The self item holds the operator's last result, so AND starts true.
OperatorItem *OperatorCreate(uint32_t operatorToken)
{
    OperatorItem *op =
        newItem<OperatorItem>(E_ITEM_TYPE_OP, "Unable to allocate space for an Operator item");
    if (!op)
        return nullptr;
    op->operatorType = operatorToken;
    op->self = WriteItemCreate(E_DATA_TYPE_B);
    if (!op->self) {
        // The operator has not been handed out yet, so it is released here; without a self item a
        // SELF operand would have nothing to point to.
        ConfigFree(op);
        return nullptr;
    }
    // Starting from 0, an AND with SELF among its operands could never become true.
    op->self->value = operatorToken == AND ? 1 : 0;
    return op;
}

// Called before each append, so when it returns false operandCount is a valid free index into
// operands. NOT is full after one operand, however much room the array still has.
static bool operatorFull(const OperatorItem *op)
{
    if (op->operandCount >= OPERATOR_MAX_OPERANDS ||
        (op->operatorType == NOT && op->operandCount >= 1)) {
        semanticError("Too many variables specified for this operator");
        return true;
    }
    return false;
}

int OperatorPushRegister(OperatorItem *op, uint32_t address, int32_t function)
{
    if (!op || operatorFull(op))
        return 1;
    AddressItem *entry = AddressItemFind(address, function);
    if (!entry || !entry->rhs) {
        semanticError("Unable to find register value for logical operator, reg=%.5d:%.1d\n",
                      static_cast<int>(address), function);
        return 1;
    }
    // In Modbus, functions 1, 2 and 5 access single bits (coils and discrete inputs). A register
    // function such as 3 is refused even when its entry exists.
    if (function != 1 && function != 2 && function != 5) {
        semanticError("Invalid function for logical operator, reg=%.5d:%.1d",
                      static_cast<int>(address), function);
        return 1;
    }
    op->operands[op->operandCount++] = entry->rhs;
    return 0;
}

int OperatorPushVariable(OperatorItem *op, const char *name)
{
    if (!op || operatorFull(op))
        return 1;
    RhsItem *operand = op->self;
    if (name[0] != '\0') {
        BitVariableItem *v = BitVariableFind(name);
        // A variable that exists but has no right-hand side yet is refused with the same message
        // as an unknown name, because the operator stores that pointer.
        if (!v || !v->rhs) {
            semanticError("Unable to find variable \"%s\"", name);
            return 1;
        }
        operand = v->rhs;
    }
    op->operands[op->operandCount++] = operand;
    return 0;
}

PackItem *PackCreate(AddressItem *entry)
{
    if (!entry)
        return nullptr;
    if (entry->function != 3 && entry->function != 4) {
        semanticError("Modbus addresses require function type 3 or 4 for PACK operations");
        return nullptr;
    }
    return newItem<PackItem>(E_ITEM_TYPE_PACK, "Unable to allocate space for pack item");
}

static bool packFull(const PackItem *pack)
{
    if (pack->count >= PACK_MAX_BITS) {
        semanticError("Too many packed items.  Limit is %d items", PACK_MAX_BITS);
        return true;
    }
    return false;
}

bool PackPushConstant(PackItem *pack, uint32_t bit)
{
    if (!pack || packFull(pack))
        return false;
    pack->bits[pack->count].variable = nullptr;
    pack->bits[pack->count].constant = bit;
    pack->count++;
    return true;
}

bool PackPushVariable(PackItem *pack, const char *name)
{
    if (!pack || packFull(pack))
        return false;
    BitVariableItem *v = BitVariableFind(name);
    if (!v) {
        semanticError("BIT variable \"%s\" undefined", name);
        return false;
    }
    pack->bits[pack->count].variable = v->rhs;
    pack->bits[pack->count].constant = 0;
    pack->count++;
    return true;
}

UnpackItem *UnpackCreate(RhsItem *source, int8_t bitIndex)
{
    UnpackItem *u =
        newItem<UnpackItem>(E_ITEM_TYPE_UNPACK, "Unable to allocate space for unpack item");
    if (u) {
        u->source = source;
        u->bitIndex = static_cast<uint8_t>(bitIndex);
    }
    return u;
}

StatusWordItem *HealthStatusCreate()
{
    StatusWordItem *s = newItem<StatusWordItem>(
        E_ITEM_TYPE_STATUS_WORD, "Unable to allocate space for an healthstatus item");
    if (s)
        s->word = &healthStatus;
    return s;
}

StatusWordItem *SlotStatusCreate()
{
    StatusWordItem *s = newItem<StatusWordItem>(E_ITEM_TYPE_STATUS_WORD,
                                                "Unable to allocate space for an slotstatus item");
    // The item points at the live word and holds no copy, so it follows copyImages, which rebuilds
    // slotStatus in each copy with one bit per occupied slot: cards in slots 0 and 3 give 0x0009.
    if (s)
        s->word = &slotStatus;
    return s;
}

BitVariableItem *BitVariableDefine(const char *name)
{
    if (BitVariableFind(name)) {
        semanticError("BIT variable \"%s\" already defined", name);
        return nullptr;
    }
    BitVariableItem *v = ConfigNew<BitVariableItem>();
    if (v) {
        v->lhsType = E_LHS_TYPE_BIT_VARIABLE;
        snprintf(v->name, sizeof v->name, "%s", name);
    }
    // One message covers a failed allocation and a failed insert. In the first case v is null when
    // it reaches ConfigFree; in the second the unlisted item is released.
    if (!v || BitVariableInsert(v) != 0) {
        ConfigFree(v);
        semanticError("Unable to allocate space for bit variable item");
        return nullptr;
    }
    return v;
}
