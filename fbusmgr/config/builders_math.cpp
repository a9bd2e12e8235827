// Builders of comparators, bit scalings, calculators and MIN/MAX over a
// register range.
#include "fbusmgr/config/builders.h"
#include "fbusmgr/config/item_alloc.h"

#include "fbusmgr/config/config_arena.h"
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/side_tables.h"

// Builds the items that compute a result from registers already in the map. Each create call
// checks its operands first and allocates the item only when nothing is left to refuse, so a
// refusal has nothing to free and the first failed check ends the call. Comparators, bit scalings
// and calculators keep pointers to their operands' right-hand sides, taken at build time, while a
// MIN/MAX item keeps the function code and the two register numbers instead.
ComparatorItem *ComparatorCreate(uint32_t comparison, uint32_t leftAddress, int32_t leftFunction,
                                 uint32_t rightAddress, int32_t rightFunction)
{
    AddressItem *left = AddressItemLookup(leftAddress, leftFunction);
    AddressItem *right = AddressItemLookup(rightAddress, rightFunction);
    if (!left || !right) {
        semanticError("Comparator creation error, one operand isn't defined");
        return nullptr;
    }
    if (baseDataType(left->dataType) != baseDataType(right->dataType)) {
        semanticError("All the operand in a Comparator must have the same base data type! "
                      "leftDataType=%d rightDataType=%d",
                      static_cast<int>(left->dataType), static_cast<int>(right->dataType));
        return nullptr;
    }
    ComparatorItem *c = newItem<ComparatorItem>(E_ITEM_TYPE_COMPARATOR,
                                                "Unable to allocate space for an Comparator item");
    if (c) {
        c->comparison = comparison;
        c->left = left->rhs;
        c->right = right->rhs;
    }
    return c;
}

BitsScalingItem *BitsScalingCreate(uint8_t sourceSize, int8_t destinationSize, int32_t function,
                                   uint32_t address)
{
    AddressItem *entry = AddressItemLookup(address, function);
    if (!entry) {
        semanticError("BitsScaling creation error, operand register \"%d\" on function code "
                      "\"%d\" not defined",
                      static_cast<int>(address), function);
        return nullptr;
    }
    // The declared type must be exactly U; unlike the comparator, this test does not go through
    // baseDataType, so no other type passes.
    if (entry->dataType != E_DATA_TYPE_U) {
        semanticError("Invalid datatype for operand of BitsScaling definition");
        return nullptr;
    }
    // Functions 3, 4 and 6 are Modbus register accesses. The lookup above already used this
    // function code, so an undefined register is reported as missing before its function is
    // judged.
    if (entry->function != 3 && entry->function != 4 && entry->function != 6) {
        semanticError("Invalid Function for operand of BitsScaling definition");
        return nullptr;
    }
    BitsScalingItem *b = newItem<BitsScalingItem>(
        E_ITEM_TYPE_BITSSCALING, "Unable to allocate space for an BitsScaling item");
    if (b) {
        b->sourceSize = sourceSize;
        b->destinationSize = destinationSize;
        b->operand = entry->rhs;
    }
    return b;
}

// B, U and the float types are accepted as operands; the two operands are
// never compared with each other.
CalculatorItem *CalculatorCreate(uint32_t dataType, uint32_t operation, uint32_t firstAddress,
                                 int32_t firstFunction, uint32_t secondAddress,
                                 int32_t secondFunction)
{
    AddressItem *first = AddressItemLookup(firstAddress, firstFunction);
    if (!first) {
        semanticError("Calculator creation error, operand 1 register \"%d\" on function code "
                      "\"%d\" not defined",
                      static_cast<int>(firstAddress), firstFunction);
        return nullptr;
    }
    // Looked up only after operand 1 was found, so when both are missing the message names operand
    // 1.
    AddressItem *second = AddressItemLookup(secondAddress, secondFunction);
    if (!second) {
        semanticError("Calculator creation error, operand 2 register \"%d\" on function code "
                      "\"%d\" not defined",
                      static_cast<int>(secondAddress), secondFunction);
        return nullptr;
    }
    // One long operand is enough to refuse the calculator, whichever side it is on. A U operand
    // beside a float one passes.
    if (isLongType(first->dataType) || isLongType(second->dataType)) {
        semanticError("Invalid datatype for operand of CALCULATOR definition");
        return nullptr;
    }
    CalculatorItem *c = newItem<CalculatorItem>(E_ITEM_TYPE_CALCULATOR,
                                                "Unable to allocate space for an calculator item");
    if (c) {
        c->dataType = dataType;
        c->operation = operation;
        c->operand1 = first->rhs;
        c->operand2 = second->rhs;
    }
    return c;
}

// Range limits first; a negative number counts as out of range.
static bool minMaxRangeValid(int32_t firstRegister, int32_t lastRegister)
{
    // The numbers are still signed here so that a negative one can be caught: the item stores them
    // as uint16_t, where -1 would turn into 65535.
    if (firstRegister < 0 || firstRegister > MAX_REGISTER_ADDRESS) {
        semanticError("firstRegister of the MinMaxOperation out-of-range: %d", firstRegister);
        return false;
    }
    if (lastRegister < 0 || lastRegister > MAX_REGISTER_ADDRESS) {
        semanticError("lastRegister of the MinMaxOperation out-of-range: %d", lastRegister);
        return false;
    }
    // Equal limits are refused too, so a range spans at least two registers: 10 to 11 passes, 10
    // to 10 does not.
    if (firstRegister >= lastRegister) {
        semanticError("lastRegister should be bigger than firstRegister for MinMaxOperation "
                      "first=0x%08x last=0x%08x",
                      static_cast<unsigned>(firstRegister), static_cast<unsigned>(lastRegister));
        return false;
    }
    return true;
}

// Every register of the range must exist with the family of the result
// type; the first failing address ends the check.
static bool minMaxRegistersValid(uint32_t dataType, int32_t function, int32_t firstRegister,
                                 int32_t lastRegister)
{
    // Both ends are included, and each address needs an entry of its own under the same function
    // code: for 10 to 13 the loop looks up 10, 11, 12 and 13, and a gap at 12 refuses the whole
    // operation.
    for (int32_t address = firstRegister; address <= lastRegister; address++) {
        AddressItem *entry = AddressItemFind(static_cast<uint32_t>(address), function);
        if (!entry) {
            semanticError("Register not defined for the MinMaxOperation Address: %d, Function: %d",
                          address, function);
            return false;
        }
        if (baseDataType(entry->dataType) != baseDataType(dataType)) {
            semanticError("Register %d of type %d is not equal to type %d for the MinMaxOperation",
                          address, static_cast<int>(entry->dataType), static_cast<int>(dataType));
            return false;
        }
    }
    return true;
}

MinMaxOperationItem *MinMaxOperationCreate(uint32_t dataType, int32_t function, uint32_t isMin,
                                           int32_t firstRegister, int32_t lastRegister)
{
    // The generic float and long types are replaced by the configured default order before any
    // check, so the item stores the concrete type. The defaults are read at this moment; changing
    // them later does not alter an item already built.
    if (dataType == E_DATA_TYPE_F)
        dataType = globalOptions.defaultFloatOrder;
    if (dataType == E_DATA_TYPE_L)
        dataType = globalOptions.defaultLongOrder;
    // The range check has to come first: it bounds the loop of the register check, which would
    // otherwise walk whatever numbers the statement contained.
    if (!minMaxRangeValid(firstRegister, lastRegister) ||
        !minMaxRegistersValid(dataType, function, firstRegister, lastRegister))
        return nullptr;
    MinMaxOperationItem *m = newItem<MinMaxOperationItem>(
        E_ITEM_TYPE_MINMAX_OPERATION, "Unable to allocate space for an MinMax Operation item");
    if (m) {
        m->function = static_cast<uint32_t>(function);
        m->dataType = dataType;
        // Any nonzero isMin is stored as 1, so the field holds only 0 or 1.
        m->isMin = isMin ? 1 : 0;
        m->firstRegister = static_cast<uint16_t>(firstRegister);
        m->lastRegister = static_cast<uint16_t>(lastRegister);
    }
    return m;
}
