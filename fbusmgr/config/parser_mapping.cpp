// Parser of the field-bus configuration language: the [MAPPING] section,
// its register, bit-variable, quality, process-list and Profibus
// statements and every right-hand side except the card forms
// (parser_card.cpp).
//
// Each right-hand side is built bottom-up through the builders and handed
// back as an item (nullptr for none); the statement then checks the entry
// (currentAddressItem) and attaches the item, and closeRegister ends the
// register statement. Actions run as soon as the last token of their rule
// is consumed, before the next token is read, so their messages carry that
// token's line.
#include <cmath>
#include <cstring>

#include "fbusmgr/config/builders.h"
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/lists.h"
#include "fbusmgr/config/parser.h"
#include "fbusmgr/config/parser_card.h"
#include "fbusmgr/config/parser_internal.h"
#include "fbusmgr/config/register_map.h"
#include "fbusmgr/config/side_tables.h"

namespace
{

bool expectComma()
{
    return expectToken(',', nullptr);
}

// reg_number: an INT, reported (and still passed on) when above 65535.
bool parseRegNumber(int32_t *out)
{
    if (!expectNumber(out)) {
        return false;
    }
    if (*out >= 65536) {
        semanticError("Invalid register number (%d)", *out);
    }
    return true;
}

// reg_number "," func_code
bool parseRegisterOperand(int32_t *address, int32_t *function)
{
    return parseRegNumber(address) && expectComma() && expectNumber(function);
}

// The name of a VARNAME or PROCNAME, or nullptr when the scanner refused it
// as too long (already reported): such a name is never defined or looked up.
const char *usableName(const ParsedToken &t)
{
    return t.nameTooLong ? nullptr : t.value.text;
}

bool isLogicKind(int c)
{
    return c == OR || c == AND || c == NOT || c == XOR;
}

// "(" item { "," item } ")": a parenthesised list of one or more items,
// each read by `item`, which returns false after a syntax error (the list
// ends there).
template <typename Item> bool parseParenList(Item item)
{
    if (!expectToken('(', nullptr)) {
        return false;
    }
    for (;;) {
        if (!item()) {
            return false;
        }
        if (peekToken() != ',') {
            break;
        }
        takeToken();
    }
    return expectToken(')', nullptr);
}

// One operand of a logic operation: a bit variable, SELF, or a register.
bool parseLogicOperand()
{
    OperatorItem *op = currentOperatorItem;
    int code = peekToken();
    if (code == VARNAME || code == SELF) {
        ParsedToken t = takeToken();
        const char *name = code == SELF ? "" : usableName(t);
        if (op != nullptr && name != nullptr) {
            OperatorPushVariable(op, name);
        }
        return true;
    }
    if (code != INT) {
        return syntaxError();
    }
    int32_t address = 0, function = 0;
    if (!parseRegisterOperand(&address, &function)) {
        return false;
    }
    if (AddressItemFind(static_cast<uint32_t>(address), function) == nullptr) {
        semanticError("Address: %d, Function: %d  - not found", address, function);
    } else if (op != nullptr) {
        OperatorPushRegister(op, static_cast<uint32_t>(address), function);
    }
    return true;
}

// logic_kind "(" operands ")": the operator, also currentOperatorItem.
bool parseLogicOp(RhsItem **out)
{
    ParsedToken kind = takeToken();
    currentOperatorItem = OperatorCreate(static_cast<uint32_t>(kind.code));
    if (!parseParenList(parseLogicOperand)) {
        return false;
    }
    *out = currentOperatorItem;
    return true;
}

// One bit of a PACK list: a bit variable or the constant 0 or 1, put into
// the pack of `entry` (nothing is built without an entry).
bool parsePackBit(AddressItem *entry)
{
    int code = peekToken();
    if (code != VARNAME && code != INT) {
        return syntaxError();
    }
    ParsedToken t = takeToken();
    if (entry != nullptr && code == VARNAME) {
        if (currentPackItem != nullptr && usableName(t) != nullptr) {
            PackPushVariable(currentPackItem, usableName(t));
        }
    } else if (entry != nullptr) {
        if (t.value.number > 1) {
            semanticError("Invalid PACK constant specified (%d)", t.value.number);
        } else {
            PackPushConstant(currentPackItem, static_cast<uint32_t>(t.value.number));
        }
    }
    return true;
}

// PACK "(" bits ")".
bool parsePackOp(RhsItem **out)
{
    takeToken();
    AddressItem *entry = currentAddressItem;
    if (entry != nullptr) {
        currentPackItem = PackCreate(entry);
    }
    PackItem *pack = entry != nullptr ? currentPackItem : nullptr;
    if (!parseParenList([entry] { return parsePackBit(entry); })) {
        return false;
    }
    *out = pack;
    return true;
}

// UNPACK "(" address "," function "," index ")": one bit of a register.
bool parseUnpackOp(RhsItem **out)
{
    int32_t address = 0, function = 0, index = 0;
    takeToken();
    if (!expectToken('(', nullptr) || !expectNumber(&address) || !expectComma() ||
        !expectNumber(&function) || !expectComma() || !expectNumber(&index) ||
        !expectToken(')', nullptr)) {
        return false;
    }
    *out = nullptr;
    if (index < 1 || index > 16) {
        semanticError("The index of a unpack function should be in range 1-16 instead of (%d)",
                      index);
        return true;
    }
    AddressItem *e = AddressItemFind(static_cast<uint32_t>(address), function);
    if (e == nullptr || e->rhs == nullptr) {
        semanticError("Address: %d, Function: %d  - not found", address, function);
    } else if (e->dataType != E_DATA_TYPE_U && e->dataType != E_DATA_TYPE_B &&
               e->dataType != E_DATA_TYPE_C) {
        semanticError(
            "getUnPackedItem: dataType is not E_DATA_TYPE_U, E_DATA_TYPE_B or E_DATA_TYPE_C!");
    } else {
        *out = UnpackCreate(e->rhs, static_cast<int8_t>(index));
    }
    return true;
}

// MIN/MAX "(" first "," last ")" after the keyword: the extreme of a range
// of registers of the entry's own space, which must not contain the entry.
bool parseMinMaxOp(uint32_t bound, RhsItem **out)
{
    int32_t first = 0, last = 0;
    if (!expectToken('(', nullptr) || !parseRegNumber(&first) || !expectComma() ||
        !parseRegNumber(&last) || !expectToken(')', nullptr)) {
        return false;
    }
    *out = nullptr;
    AddressItem *entry = currentAddressItem;
    if (entry == nullptr) {
        return true;
    }
    int64_t address = entry->address;
    if (first <= address && address <= last) {
        semanticError("Recursive definition not supported for Min Max operation");
    } else {
        *out = MinMaxOperationCreate(entry->dataType, static_cast<int32_t>(entry->function),
                                     bound == MIN ? 1 : 0, first, last);
    }
    return true;
}

// MIN/MAX ":" address ":" function after the keyword: a copy of the lower
// or upper bound of a scaled register. A register without scaling has no
// bound to copy: reported, no item.
bool parseScalingBound(uint32_t bound, RhsItem **out)
{
    int32_t address = 0, function = 0;
    if (!expectToken(':', nullptr) || !expectNumber(&address) || !expectToken(':', nullptr) ||
        !expectNumber(&function)) {
        return false;
    }
    *out = nullptr;
    AddressItem *e = AddressItemFind(static_cast<uint32_t>(address), function);
    if (e == nullptr) {
        semanticError("Address: %d, Function: %d  - not found", address, function);
        return true;
    }
    if (e->scaling == nullptr) {
        semanticError("Address: %d, Function: %d  - has no scaling for a MIN or MAX bound", address,
                      function);
        return true;
    }
    MinMaxItem *item = static_cast<MinMaxItem *>(RhsItemCreate(0, 0, E_ITEM_TYPE_MIN_MAX));
    if (item != nullptr) {
        item->bound = bound;
        item->value = bound == MIN ? e->scaling->min : e->scaling->max;
    }
    *out = item;
    return true;
}

// One value register of a SELECT list, tested against the data type of
// the current entry; without an entry (its statement already failed, or
// no register came before) there is nothing to test against and the value
// is left out: the load fails through the earlier message.
bool parseSelectValue()
{
    int32_t address = 0, function = 0;
    if (!parseRegisterOperand(&address, &function)) {
        return false;
    }
    if (currentAddressItem != nullptr) {
        RhsItem *value = SelectValueCreate(currentAddressItem->dataType,
                                           static_cast<uint32_t>(address), function);
        SelectPush(currentSelectOperatorItem, value);
    }
    return true;
}

// SELECT index function "(" value registers ")".
bool parseSelectOp(RhsItem **out)
{
    int32_t index = 0, indexFunction = 0;
    takeToken();
    if (!parseRegNumber(&index) || !expectNumber(&indexFunction)) {
        return false;
    }
    currentSelectOperatorItem = SelectOperatorCreate(static_cast<uint32_t>(index), indexFunction);
    if (!parseParenList(parseSelectValue)) {
        return false;
    }
    *out = currentSelectOperatorItem;
    return true;
}

// QMIN/QMAX index function: the quality operation of the entry, whose
// QVALUE lines follow as statements of their own.
bool parseQualityOp(RhsItem **out)
{
    ParsedToken kind = takeToken();
    int32_t index = 0, function = 0;
    if (!parseRegNumber(&index) || !expectNumber(&function)) {
        return false;
    }
    *out = nullptr;
    if (currentAddressItem != nullptr) {
        currentQualityOperatorItem = QualityOperatorCreate(kind.code == QMIN ? 1 : 0,
                                                           static_cast<uint32_t>(index), function);
        *out = currentQualityOperatorItem;
    } else {
        semanticError("The qOperation is not define because this address is already in use");
    }
    return true;
}

// "(" op "," reg "," func "," reg "," func ")" of CALCULATOR and COMPARATOR;
// `isOperator` tells which keywords the first operand admits.
bool parseOperationArguments(bool (*isOperator)(int), int32_t v[5])
{
    if (!expectToken('(', nullptr)) {
        return false;
    }
    if (!isOperator(peekToken())) {
        return syntaxError();
    }
    v[0] = takeToken().code;
    return expectComma() && parseRegisterOperand(&v[1], &v[2]) && expectComma() &&
           parseRegisterOperand(&v[3], &v[4]) && expectToken(')', nullptr);
}

bool isCalcOp(int c)
{
    return c == ADD || c == SUB || c == MUL || c == DIV;
}
bool isCmpOp(int c)
{
    return c >= EQ && c <= GE;
}

bool parseCalculator(RhsItem **out)
{
    int32_t v[5] = {};
    takeToken();
    if (!parseOperationArguments(isCalcOp, v)) {
        return false;
    }
    *out = nullptr;
    AddressItem *entry = currentAddressItem;
    if (entry == nullptr) {
        return true;
    }
    if (entry->dataType == E_DATA_TYPE_B || isLongType(entry->dataType)) {
        semanticError("Invalid datatype for CALCULATOR definition datatype=%d", entry->dataType);
    } else {
        *out =
            CalculatorCreate(entry->dataType, static_cast<uint32_t>(v[0]),
                             static_cast<uint32_t>(v[1]), v[2], static_cast<uint32_t>(v[3]), v[4]);
    }
    return true;
}

bool parseComparator(RhsItem **out)
{
    int32_t v[5] = {};
    takeToken();
    if (!parseOperationArguments(isCmpOp, v)) {
        return false;
    }
    *out = ComparatorCreate(static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]), v[2],
                            static_cast<uint32_t>(v[3]), v[4]);
    return true;
}

// HEARTBEAT "(" delta start end deltaValue error "," enable reg "," func
// "," unused ")".
bool parseHeartbeat(RhsItem **out)
{
    int32_t n[5] = {};
    int32_t address = 0, function = 0, unused = 0;
    takeToken();
    if (!expectToken('(', nullptr)) {
        return false;
    }
    for (int32_t &x : n) {
        if (!expectNumber(&x) || !expectComma()) {
            return false;
        }
    }
    if (!parseRegisterOperand(&address, &function) || !expectComma() || !expectNumber(&unused) ||
        !expectToken(')', nullptr)) {
        return false;
    }
    *out = HeartbeatCreate(static_cast<uint32_t>(n[0]), static_cast<uint32_t>(n[1]),
                           static_cast<uint32_t>(n[2]), static_cast<uint32_t>(n[3]),
                           static_cast<uint32_t>(n[4]), static_cast<uint32_t>(address), function);
    return true;
}

// STATUS_DELAY "(" name "," time ")" ... both forms: a fixed delay
// (name, seconds, trigger) or one read from a register (name, register,
// function, trigger). Only the token after the third number tells them
// apart. The trigger state goes to the builder as written, so that 256 is
// refused instead of passing as its low byte 0.
bool parseStatusDelay(RhsItem **out)
{
    ParsedToken name;
    int32_t second = 0, third = 0, trigger = 0;
    takeToken();
    if (!expectToken('(', nullptr) || !expectToken(VARNAME, &name) || !expectComma() ||
        !expectNumber(&second) || !expectComma() || !expectNumber(&third)) {
        return false;
    }
    *out = nullptr;
    if (peekToken() == ')') {
        takeToken();
        if (usableName(name) != nullptr) {
            *out = StatusDelayTimeCreate(usableName(name), second, third);
        }
        return true;
    }
    if (!expectComma() || !expectNumber(&trigger) || !expectToken(')', nullptr)) {
        return false;
    }
    if (second > 65535) {
        semanticError("Invalid register number (%d)", second);
    }
    if (usableName(name) != nullptr) {
        *out = StatusDelayCreate(usableName(name), static_cast<uint32_t>(second), third, trigger);
    }
    return true;
}

// VALUE_FREEZE "(" value reg "," func "," delta reg "," func "," time ")".
bool parseValueFreeze(RhsItem **out)
{
    int32_t v[5] = {};
    takeToken();
    if (!expectToken('(', nullptr) || !parseRegisterOperand(&v[0], &v[1]) || !expectComma() ||
        !parseRegisterOperand(&v[2], &v[3]) || !expectComma() || !expectNumber(&v[4]) ||
        !expectToken(')', nullptr)) {
        return false;
    }
    *out = ValueFreezeCreate(static_cast<uint32_t>(v[0]), v[1], static_cast<uint32_t>(v[2]), v[3],
                             v[4]);
    return true;
}

// BITSSCALING "(" source size "," destination size "," func "," reg ")".
bool parseBitsScaling(RhsItem **out)
{
    int32_t source = 0, destination = 0, function = 0, address = 0;
    takeToken();
    if (!expectToken('(', nullptr) || !expectNumber(&source) || !expectComma() ||
        !expectNumber(&destination) || !expectComma() || !expectNumber(&function) ||
        !expectComma() || !parseRegNumber(&address) || !expectToken(')', nullptr)) {
        return false;
    }
    *out = nullptr;
    AddressItem *entry = currentAddressItem;
    if (entry == nullptr) {
        return true;
    }
    if (entry->dataType != E_DATA_TYPE_U) {
        semanticError("Invalid datatype for BITSSCALING definition datatype=%d", entry->dataType);
    } else if (entry->function != 3 && entry->function != 4) {
        semanticError("Invalid Function for BITSSCALING definition");
    } else if (source <= destination) {
        semanticError("Invalid Function for BITSSCALING sourceSize(%d) should be bigger than "
                      "destinationSize(%d)",
                      source, destination);
    } else if (source < 1 || source > 16) {
        semanticError(
            "Invalid Function for BITSSCALING sourceSize(%d) and destinationSize(%d) should "
            "be between 1 and 16 ",
            source, destination);
    } else {
        *out = BitsScalingCreate(static_cast<uint8_t>(source), static_cast<int8_t>(destination),
                                 function, static_cast<uint32_t>(address));
    }
    return true;
}

// The entry takes `item` as its right-hand side (rules with "if entry").
void attach(RhsItem *item)
{
    if (currentAddressItem != nullptr) {
        currentAddressItem->rhs = item;
    }
}

// The checks of the status-word and heartbeat registers: U, function 3 or 4.
void attachUnsignedReadOnly(RhsItem *item, const char *what)
{
    AddressItem *entry = currentAddressItem;
    if (entry == nullptr) {
        return;
    }
    if (entry->dataType != E_DATA_TYPE_U) {
        semanticError("Invalid datatype for %s definition datatype=%d", what, entry->dataType);
    } else if (entry->function != 3 && entry->function != 4) {
        semanticError("Invalid Function for %s definition", what);
    } else {
        entry->rhs = item;
    }
}

// B registers only (STATUS_DELAY, VALUE_FREEZE).
void attachBit(RhsItem *item, const char *what)
{
    AddressItem *entry = currentAddressItem;
    if (entry == nullptr) {
        return;
    }
    if (entry->dataType != E_DATA_TYPE_B) {
        semanticError("Invalid datatype for %s definition datatype=%d", what, entry->dataType);
    } else {
        entry->rhs = item;
    }
}

// The read twin of a writable entry, sharing its item; nullptr when the
// read address is taken (the builder reports it).
AddressItem *createTwin(int32_t function, uint32_t dataType, RhsItem *item)
{
    currentTwinAddressItem = AddressItemCreate(currentAddressItem->address, function, dataType);
    if (currentTwinAddressItem != nullptr) {
        currentTwinAddressItem->rhs = item;
    }
    return currentTwinAddressItem;
}

// register "=" FLOAT: a float constant (function 3, 4) or a writable float
// with its read twin (function 6, 16).
void floatRegister(float value)
{
    AddressItem *entry = currentAddressItem;
    if (entry == nullptr) {
        return;
    }
    if (!isFloatType(entry->dataType)) {
        semanticError("Invalid datatype for float constant definition datatype=%d",
                      entry->dataType);
        return;
    }
    uint32_t bits = 0;
    memcpy(&bits, &value, sizeof bits);
    if (entry->function == 3 || entry->function == 4) {
        ConstantItem *c = ConstantItemCreate(entry->dataType);
        if (c != nullptr) {
            c->value = bits;
        }
        entry->rhs = c;
        return;
    }
    WriteItem *w = WriteItemCreate(entry->dataType);
    if (w != nullptr) {
        w->value = bits;
    }
    entry->rhs = w;
    if (createTwin(3, entry->dataType, w) != nullptr) {
        AddressItemReserveNext(currentTwinAddressItem);
    } else {
        semanticError(
            "Holding register already define for this address (%d) can not defined has writeable",
            entry->address);
    }
}

// register "=" INT: a constant bit or word (functions 1-4) or a writable
// coil or holding register with its read twin (5, 15, 6, 16).
void integerRegister(int32_t value)
{
    AddressItem *entry = currentAddressItem;
    if (entry == nullptr) {
        return;
    }
    uint32_t f = entry->function;
    bool isBit = f == 1 || f == 2 || f == 5;
    if (entry->dataType != (isBit ? E_DATA_TYPE_B : E_DATA_TYPE_U)) {
        semanticError("Invalid datatype for specified function");
        return;
    }
    if (isBit && value > 1) {
        semanticError("Invalid value for specified function");
        return;
    }
    if (!isBit && value > 65535) {
        if (f == 6) {
            semanticError("Specified value out-of-range.  Must be 0 <= value <= 65535");
        } else {
            semanticError("Specified value out-of-range.  Must be %d <= value <= %d", 0, 65535);
        }
        return;
    }
    if (f != 5 && f != 6) {
        ConstantItem *c = ConstantItemCreate(entry->dataType);
        if (c != nullptr) {
            c->value = static_cast<uint32_t>(value);
        }
        entry->rhs = c;
        return;
    }
    WriteItem *w = WriteItemCreate(entry->dataType);
    if (w != nullptr) {
        w->value = static_cast<uint32_t>(value);
    }
    entry->rhs = w;
    if (createTwin(f == 5 ? 1 : 3, entry->dataType, w) == nullptr) {
        semanticError(
            f == 5 ? "Coils already define for this address (%d) can not defined has writeable"
                   : "Holding register already define for this address (%d) can not defined "
                     "has writeable",
            entry->address);
    }
}

// register "=" $name: a reference to a bit variable, for coils and
// discrete inputs only. An undefined name still gives a reference without
// target.
void bitVariableRegister(const ParsedToken &name)
{
    AddressItem *entry = currentAddressItem;
    if (entry == nullptr) {
        return;
    }
    if (entry->function != 1 && entry->function != 2) {
        semanticError("Invalid function type (%d) for BIT operation", entry->function);
        return;
    }
    BitVariableRefItem *r =
        static_cast<BitVariableRefItem *>(RhsItemCreate(0, 0, E_ITEM_TYPE_BIT_VARIABLE));
    const char *text = usableName(name);
    BitVariableItem *v = text != nullptr ? BitVariableFind(text) : nullptr;
    if (v != nullptr) {
        if (r != nullptr) {
            r->target = v->rhs;
        }
    } else if (text != nullptr) {
        semanticError("Bit variable \"%s\" is not defined!", text);
    }
    entry->rhs = r;
}

// register "=" logic operation, B only. On a coil write function the entry
// holds the operator's SELF item and a read twin at function 1 holds the
// operator.
void logicRegister(RhsItem *item)
{
    AddressItem *entry = currentAddressItem;
    if (entry == nullptr) {
        return;
    }
    if (entry->dataType != E_DATA_TYPE_B) {
        semanticError("bitOperation requires 'B' data type");
        return;
    }
    OperatorItem *op = static_cast<OperatorItem *>(item);
    if (entry->function == 5 && op != nullptr) {
        entry->rhs = op->self;
        createTwin(1, E_DATA_TYPE_B, op);
    } else {
        entry->rhs = item;
    }
}

// The card value of a scaled register: a card form SLOT<n>:... or the
// MIN/MAX bound of another scaled register.
bool parseCardValue(RhsItem **out)
{
    int code = peekToken();
    if (code == SLOT_N) {
        return parseCardValueForm(out);
    }
    if (code != MIN && code != MAX) {
        return syntaxError();
    }
    takeToken();
    return parseScalingBound(static_cast<uint32_t>(code), out);
}

// register ":" min ":" max "=" card value: a U register scaled onto a card
// value of an LDK8 or ZQR16 card.
bool parseScaledRegister()
{
    ParsedToken lo, hi;
    RhsItem *item = nullptr;
    if (!expectToken(FLOAT, &lo) || !expectToken(':', nullptr) || !expectToken(FLOAT, &hi) ||
        !expectToken('=', nullptr) || !parseCardValue(&item)) {
        return false;
    }
    AddressItem *entry = currentAddressItem;
    if (entry == nullptr) {
        return true;
    }
    if (entry->dataType != E_DATA_TYPE_U) {
        semanticError("Invalid data type for Scaling operation");
        return true;
    }
    if (item == nullptr || item->itemType != E_ITEM_TYPE_VALUE) {
        semanticError("Invalid rhs for scaling operation");
        return true;
    }
    uint32_t card = static_cast<ValueItem *>(item)->cardType;
    if (card != CARD_TYPE_LDK8 && card != CARD_TYPE_ZQR16) {
        semanticError("Invalid board type for scaling operation");
        return true;
    }
    float min = lo.value.real, max = hi.value.real;
    if (floatAlmostEqual(min, max) || min > max) {
        semanticError("Invalid range for scaling operation Min can't be equal or greater than max");
    }
    entry->scaling = ScalingCreate(min, max);
    if (entry->scaling == nullptr) {
        semanticError("Unable to allocate space for a scaling item");
        return true;
    }
    entry->rhs = item;
    return true;
}

// register "=" card value (rule of function 3 or 4).
void cardValueRegister(RhsItem *item)
{
    AddressItem *entry = currentAddressItem;
    if (entry == nullptr) {
        return;
    }
    if (entry->function != 3 && entry->function != 4) {
        semanticError("Invalid function type specified for requested item");
    } else {
        entry->rhs = item;
    }
}

// The right-hand sides whose item needs only the data-type check of the
// entry (PACK U, UNPACK B) or none.
void attachTyped(RhsItem *item, uint32_t required, const char *message)
{
    AddressItem *entry = currentAddressItem;
    if (entry == nullptr) {
        return;
    }
    if (entry->dataType != required) {
        semanticError("%s", message);
    } else {
        entry->rhs = item;
    }
}

void comparatorRegister(RhsItem *item)
{
    AddressItem *entry = currentAddressItem;
    if (entry == nullptr) {
        return;
    }
    if (entry->dataType != E_DATA_TYPE_B) {
        semanticError("Invalid datatype for COMPARATOR definition datatype=%d", entry->dataType);
    } else if (entry->function != 1 && entry->function != 2) {
        semanticError("Invalid Function for COMPARATOR definition");
    } else {
        entry->rhs = item;
    }
}

// MIN or MAX after "=": a range operation "(" or a scaling bound ":".
bool parseMinMaxRhs()
{
    uint32_t bound = static_cast<uint32_t>(takeToken().code);
    RhsItem *item = nullptr;
    if (peekToken() == '(') {
        if (!parseMinMaxOp(bound, &item)) {
            return false;
        }
        attach(item);
        return true;
    }
    if (!parseScalingBound(bound, &item)) {
        return false;
    }
    cardValueRegister(item);
    return true;
}

// The right-hand side of a register statement, chosen by its first token.
bool parseRegisterRhs()
{
    RhsItem *item = nullptr;
    int code = peekToken();
    switch (code) {
    case PACK:
        if (!parsePackOp(&item))
            return false;
        attachTyped(item, E_DATA_TYPE_U, "Pack operation requires 'U' data type");
        return true;
    case UNPACK:
        if (!parseUnpackOp(&item))
            return false;
        attachTyped(item, E_DATA_TYPE_B, "UnPack operation requires 'B' data type");
        return true;
    case MIN:
    case MAX:
        return parseMinMaxRhs();
    case QMIN:
    case QMAX:
        if (!parseQualityOp(&item))
            return false;
        attach(item);
        return true;
    case SELECT:
        if (!parseSelectOp(&item))
            return false;
        attach(item);
        return true;
    case CALCULATOR:
        if (!parseCalculator(&item))
            return false;
        attach(item);
        return true;
    case COMPARATOR:
        if (!parseComparator(&item))
            return false;
        comparatorRegister(item);
        return true;
    case HEARTBEAT:
        if (!parseHeartbeat(&item))
            return false;
        attachUnsignedReadOnly(item, "HEARTBEAT");
        return true;
    case SLOT_STATUS:
        takeToken();
        attachUnsignedReadOnly(SlotStatusCreate(), "SLOT_STATUS");
        return true;
    case KRUV_HEALTH_STATUS:
        takeToken();
        item = HealthStatusCreate();
        if (currentAddressItem != nullptr && ListIsEmpty(globalOptions.processList)) {
            semanticError("Unable to define KRUV_HEALTH_STATUS without KRUV_HEALTH_PROCESSLIST");
        }
        attachUnsignedReadOnly(item, "KRUV_HEALTH_STATUS");
        return true;
    case STATUS_DELAY:
        if (!parseStatusDelay(&item))
            return false;
        attachBit(item, "STATUS_DELAY");
        return true;
    case VALUE_FREEZE:
        if (!parseValueFreeze(&item))
            return false;
        attachBit(item, "VALUE_FREEZE");
        return true;
    case BITSSCALING:
        if (!parseBitsScaling(&item))
            return false;
        attach(item);
        return true;
    case FLOAT:
        floatRegister(takeToken().value.real);
        return true;
    case INT:
        integerRegister(takeToken().value.number);
        return true;
    case VARNAME:
        bitVariableRegister(takeToken());
        return true;
    case SLOT_N:
        return parseCardRegisterRhs();
    default:
        if (isLogicKind(code)) {
            if (!parseLogicOp(&item))
                return false;
            logicRegister(item);
            return true;
        }
        return syntaxError();
    }
}

bool isDataTypeToken(int c)
{
    return c >= F && c <= LM2;
}

// Ends a register statement: the second address of a 32-bit entry, the
// back pointers of its item (and of the twin's), the left-hand-side kind.
void closeRegister()
{
    AddressItem *entry = currentAddressItem;
    if (entry == nullptr) {
        semanticError("Illegal Address assign");
        return;
    }
    if (entry->dataType != E_DATA_TYPE_B && entry->dataType != E_DATA_TYPE_C &&
        entry->dataType != E_DATA_TYPE_U) {
        AddressItemReserveNext(entry);
    }
    if (entry->rhs != nullptr) {
        entry->rhs->lhsItem = entry;
    }
    AddressItem *twin = currentTwinAddressItem;
    if (twin != nullptr && twin->rhs != nullptr) {
        twin->rhs->lhsItem = twin;
    }
    entry->lhsType = E_LHS_TYPE_ADDRESS;
}

// address ":" function ":" type, then "=" right side or the scaled form.
bool parseRegisterStatement()
{
    int32_t address = 0, function = 0;
    if (!expectNumber(&address) || !expectToken(':', nullptr) || !expectNumber(&function) ||
        !expectToken(':', nullptr)) {
        return false;
    }
    if (!isDataTypeToken(peekToken())) {
        return syntaxError();
    }
    uint32_t dataType = static_cast<uint32_t>(takeToken().value.number);
    currentAddressItem = AddressItemCreate(static_cast<uint32_t>(address), function, dataType);
    currentTwinAddressItem = nullptr;
    int code = peekToken();
    if (code != '=' && code != ':') {
        return syntaxError();
    }
    takeToken();
    if (!(code == '=' ? parseRegisterRhs() : parseScaledRegister())) {
        return false;
    }
    // The statement is closed once the token after it has been read, so
    // its closing messages carry that token's line (the next statement's).
    peekToken();
    closeRegister();
    return true;
}

// The right side of a bit variable statement; *defineEmpty tells whether
// the variable is defined even when the item is none (status bits and
// logic operations), as opposed to the forms whose failure defines nothing.
bool parseBitVariableRhs(RhsItem **item, bool *defineEmpty, bool *skip)
{
    int code = peekToken();
    *defineEmpty = false;
    *skip = false;
    switch (code) {
    case UNPACK:
        return parseUnpackOp(item);
    case COMPARATOR:
        return parseComparator(item);
    case STATUS_DELAY:
        return parseStatusDelay(item);
    case SELECT:
        return parseSelectOp(item);
    case VALUE_FREEZE:
        return parseValueFreeze(item);
    case SLOT_N:
        *defineEmpty = true;
        return parseCardStatusBit(item);
    case INT: {
        int32_t value = takeToken().value.number;
        if (value > 1) {
            semanticError("Bit variable can only assign constant 0 or 1 not \"%d\".", value);
            *skip = true;
            return true;
        }
        ConstantItem *c = ConstantItemCreate(E_DATA_TYPE_B);
        if (c != nullptr) {
            c->value = static_cast<uint32_t>(value);
        }
        *item = c;
        *defineEmpty = true;
        return true;
    }
    default:
        if (isLogicKind(code)) {
            *defineEmpty = true;
            return parseLogicOp(item);
        }
        return syntaxError();
    }
}

// $name "=" right side: the variable is defined after its right side is
// built, so the right side cannot refer to the variable itself.
bool parseBitVariableStatement()
{
    ParsedToken name = takeToken();
    if (!expectToken('=', nullptr)) {
        return false;
    }
    RhsItem *item = nullptr;
    bool defineEmpty = false, skip = false;
    if (!parseBitVariableRhs(&item, &defineEmpty, &skip)) {
        return false;
    }
    if (skip || (item == nullptr && !defineEmpty) || usableName(name) == nullptr) {
        return true;
    }
    BitVariableItem *v = BitVariableDefine(usableName(name));
    if (v == nullptr) {
        return true;
    }
    v->rhs = item;
    if (item != nullptr) {
        item->lhsItem = v;
    }
    v->lhsType = E_LHS_TYPE_BIT_VARIABLE;
    return true;
}

// QVALUE $name status-coil value-coil register function: one value of the
// current quality operation. A failed quality operation is handed to the
// builder as none, which reports it.
bool parseQualityValue()
{
    ParsedToken name;
    int32_t statusCoil = 0, valueCoil = 0, address = 0, function = 0;
    takeToken();
    if (!expectToken(VARNAME, &name) || !parseRegNumber(&statusCoil) ||
        !parseRegNumber(&valueCoil) || !parseRegNumber(&address) || !expectNumber(&function)) {
        return false;
    }
    if (currentAddressItem == nullptr) {
        semanticError("Unable to create qValue because qOperation is not defined");
        return true;
    }
    if (usableName(name) == nullptr) {
        return true;
    }
    QualityValueItem *q = QualityValueCreate(
        currentAddressItem->dataType, usableName(name), static_cast<uint32_t>(statusCoil),
        static_cast<uint32_t>(valueCoil), static_cast<uint32_t>(address), function);
    QOperatorPush(currentQualityOperatorItem, q);
    return true;
}

// PROFIBUS_CREATE slot station, PROFIBUS_ADD_CFG slot identifier register.
// Out-of-range numbers are reported and still handed to the builders,
// which check the station and block limits themselves.
bool parseProfibus()
{
    int code = takeToken().code;
    int32_t slot = 0, second = 0, reg = 0;
    if (!expectNumber(&slot)) {
        return false;
    }
    if (slot >= 15) {
        semanticError("Illegal profibus slot number (%d)", slot);
    }
    if (!expectNumber(&second)) {
        return false;
    }
    if (code == PROFIBUS_CREATE) {
        if (second < 1 || second > 255) {
            semanticError("Illegal profibus station ID (%d)", second);
        }
        ProfibusStationCreate(static_cast<uint8_t>(slot), static_cast<uint8_t>(second));
        return true;
    }
    if (second >= 256) {
        semanticError("Illegal profibus config value (%d) not valid DIN 19245 T3 8.3.5", second);
    }
    if (!parseRegNumber(&reg)) {
        return false;
    }
    ProfibusConfigAdd(static_cast<uint32_t>(slot), static_cast<uint8_t>(second),
                      static_cast<uint32_t>(reg));
    return true;
}

bool isMappingStart(int c)
{
    return c == VARNAME || c == INT || c == QVALUE || c == QEND || c == PROCNAME ||
           c == HEALTH_PROCESSLIST_END || c == KRUV_HEALTH_PROCESSLIST || c == PROFIBUS_CREATE ||
           c == PROFIBUS_ADD_CFG;
}

bool parseMappingItem()
{
    switch (peekToken()) {
    case VARNAME:
        return parseBitVariableStatement();
    case INT:
        return parseRegisterStatement();
    case QVALUE:
        return parseQualityValue();
    case QEND:
        takeToken();
        if (currentQualityOperatorItem != nullptr &&
            ListIsEmpty(currentQualityOperatorItem->values)) {
            semanticError("Unable to define qOperation without at least one qValue");
        }
        return true;
    case PROCNAME: {
        ParsedToken name = takeToken();
        if (usableName(name) != nullptr) {
            ProcessListAdd(usableName(name));
        }
        return true;
    }
    case HEALTH_PROCESSLIST_END:
        takeToken();
        return true;
    case KRUV_HEALTH_PROCESSLIST:
        takeToken();
        if (!ListIsEmpty(globalOptions.processList)) {
            semanticError("Unable to define more than one KRUV_HEALTH_PROCESSLIST");
        }
        return true;
    case PROFIBUS_CREATE:
    case PROFIBUS_ADD_CFG:
        return parseProfibus();
    default:
        return syntaxError();
    }
}

} // namespace

// "[" MAPPING "]" and at least one statement.
bool parseMappingSection()
{
    if (!expectToken('[', nullptr) || !expectToken(MAPPING, nullptr) ||
        !expectToken(']', nullptr)) {
        return false;
    }
    do {
        if (!parseMappingItem()) {
            return false;
        }
    } while (isMappingStart(peekToken()));
    return true;
}
