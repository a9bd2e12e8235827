// Library kruv_fbusengine (fbusmgr/CMakeLists.txt).
// The register engine's operations over other items: logic operators,
// quality operations, PACK and UNPACK, ranges, SELECT, calculator, bits
// scaling and comparator.
#include "common/trace.h"
#include "fbusmgr/config/lists.h"
#include "fbusmgr/config/tokens.h"
#include "fbusmgr/engine_internal.h"

#include <cstring>

// An operand evaluated into its own scratch outputs.
static uint32_t operand(RhsItem *item, uint32_t *value, uint32_t *dataType = nullptr)
{
    // Callers that pass no dataType do not need the operand's type; it lands in this scratch word
    // and is dropped, so the caller's own output type is not overwritten.
    uint32_t scratchType = E_DATA_TYPE_U;
    *value = 0;
    return evaluateItem(item, value, dataType ? dataType : &scratchType);
}

// Used for trace text. A null item is not dereferenced; the name lookup is handed null instead, so
// a missing operand can still be reported.
static const char *ownerName(const RhsItem *item)
{
    return item ? getLhsItemName(item->lhsItem) : getLhsItemName(nullptr);
}

static uint32_t operatorResult(OperatorItem *op, uint32_t bit, uint32_t *value, uint32_t *dataType)
{
    *value = bit;
    *dataType = E_DATA_TYPE_B;
    // SELF is updated on successful exits alone. An operand error returns before this point, so
    // SELF keeps the result of the last evaluation that succeeded.
    if (op->self)
        op->self->value = bit;
    return E_MODBUS_OK;
}

// Every exit with a value also stores it in the operator's SELF item, so a
// SELF operand reads the last result.
uint32_t getOperatorItem(OperatorItem *op, uint32_t *value, uint32_t *dataType)
{
    // The count is capped before the loop indexes operands. With a count of zero or less the loop
    // does not run, and the result is 0 whatever the operator type.
    int32_t n = op->operandCount;
    if (n > OPERATOR_MAX_OPERANDS)
        n = OPERATOR_MAX_OPERANDS;
    if (n > 1 && op->operatorType == NOT) {
        TraceError("BUSY: The NOT operator shall have only one operand!\n");
        return E_MODBUS_SLAVE_DEVICE_BUSY;
    }
    uint32_t acc = 0;
    for (int32_t i = 0; i < n; i++) {
        uint32_t v;
        uint32_t r = operand(op->operands[i], &v);
        if (r != E_MODBUS_OK)
            return r;
        // The raw word is tested, whatever type the operand reported: any nonzero word counts as
        // 1.
        uint32_t b = v != 0;
        if (i == 0)
            acc = b;
        switch (op->operatorType) {
        // AND stops at the first zero operand and OR at the first nonzero one, so later operands
        // are not evaluated and their errors do not surface. If the loop runs out, acc still holds
        // the first operand's bit: 1 for AND, 0 for OR.
        case AND:
            if (!b)
                return operatorResult(op, 0, value, dataType);
            break;
        case OR:
            if (b)
                return operatorResult(op, 1, value, dataType);
            break;
        case NOT:
            acc = !acc;
            break;
        // acc counts the nonzero operands, and the last pass turns the count into "exactly one is
        // set". Operands 1, 0, 0 give count 1 and result 1; operands 1, 1, 1 give count 3 and
        // result 0, so this is not a parity.
        case XOR:
            if (i > 0)
                acc += b;
            if (i == n - 1)
                acc = acc == 1;
            break;
        default:
            TraceError("BUSY: The operator type (%d) is unknown!\n",
                       static_cast<int>(op->operatorType));
            return E_MODBUS_SLAVE_DEVICE_BUSY;
        }
    }
    return operatorResult(op, acc != 0, value, dataType);
}

// The quality flag of one QVALUE line: the external value when the
// external status is set, else the internal bit variable. 0 or 2.
static uint32_t qualityFlag(QualityOperatorItem *q, QualityValueItem *line, uint32_t *flag)
{
    // Whatever code the operand fails with, busy included, leaves here as an illegal data address.
    // Only the flag source that the status selects is evaluated, so a failure in the other one
    // goes unnoticed.
    uint32_t status;
    if (operand(line->externalQCheckStatus, &status) != E_MODBUS_OK) {
        TraceError("getQOperationItem: failed to get external status for %s\n", ownerName(q));
        return E_MODBUS_ILLEGAL_DATA_ADDRESS;
    }
    if (status != 0) {
        if (operand(line->externalQCheckValue, flag) != E_MODBUS_OK) {
            TraceError("getQOperationItem failed to get external status value for %s\n",
                       ownerName(q));
            return E_MODBUS_ILLEGAL_DATA_ADDRESS;
        }
    } else if (operand(line->internalQCheckValue, flag) != E_MODBUS_OK) {
        TraceError("getQOperationItem failed to get internal status value for %s\n", ownerName(q));
        return E_MODBUS_ILLEGAL_DATA_ADDRESS;
    }
    return E_MODBUS_OK;
}

static void storeIndex(RhsItem *index, uint32_t position)
{
    if (!index)
        return;
    // The item type decides the cast, because RhsItem itself is not used for the value. An index
    // item of another type is left untouched.
    if (index->itemType == E_ITEM_TYPE_WRITE)
        static_cast<WriteItem *>(index)->value = position;
    else if (index->itemType == E_ITEM_TYPE_CONSTANT)
        static_cast<ConstantItem *>(index)->value = position;
}

// QMIN and QMAX: the smallest or largest value among the lines whose
// quality flag is set; the position of the chosen line (from 1, 0 for
// none) goes into the index register.
uint32_t getQOperationItem(QualityOperatorItem *q, uint32_t *value, uint32_t *dataType)
{
    // position 0 doubles as "nothing chosen yet". A missing or empty list is only traced: the call
    // still succeeds, with value 0 and index 0.
    uint32_t best = 0, position = 0, i = 0;
    if (!q->values || q->values->count == 0)
        TraceError("QMAX with no item list!!! \n");
    for (LinkedListItem *node = q->values ? q->values->first : nullptr; node; node = node->next) {
        QualityValueItem *line = static_cast<QualityValueItem *>(node->data);
        i++;
        uint32_t flag = 0;
        uint32_t r = qualityFlag(q, line, &flag);
        if (r != E_MODBUS_OK)
            return r;
        if (flag == 0)
            continue;
        uint32_t v = 0;
        if (evaluateItem(line->QCheckValueRegister, &v, dataType) != E_MODBUS_OK) {
            TraceError("FBUSMGR getQOperationItem failed to get storage value for %s\n",
                       ownerName(q));
            return E_MODBUS_ILLEGAL_DATA_ADDRESS;
        }
        // The first usable line is taken without comparing, since the initial 0 in best is not a
        // real value. The comparison reads both words as the type the current line just reported.
        if (position == 0 || takeBetterQualityValue(*dataType, &best, v, q->isMin)) {
            best = v;
            position = i;
        }
    }
    if (position == 0)
        TraceError("Warning: getQOperationItem: no valid QvalueItem found!\n");
    // Reached only when no line failed; after an error the index register keeps its earlier
    // position.
    storeIndex(q->indexRegister, position);
    *value = best;
    return E_MODBUS_OK;
}

// The packed word, sign-extended from 16 bits.
uint32_t getPackedItem(PackItem *pack, uint32_t *value, uint32_t *dataType)
{
    uint32_t word = 0;
    uint32_t count = pack->count > PACK_MAX_BITS ? uint32_t{PACK_MAX_BITS} : pack->count;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t bit = pack->bits[i].constant;
        // A variable, when present, takes precedence over the constant of the same entry.
        if (pack->bits[i].variable) {
            uint32_t r = operand(pack->bits[i].variable, &bit);
            if (r != E_MODBUS_OK) {
                TraceError("GetPackedItem failed to get bitVar\n");
                return r;
            }
        }
        // Entry i becomes bit i, so entry 0 is the least significant: entries 0 and 2 set give the
        // word 5.
        if (bit != 0)
            word |= 1u << i;
    }
    *value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(word)));
    *dataType = E_DATA_TYPE_U;
    return E_MODBUS_OK;
}

uint32_t getUnPackedItem(UnpackItem *unpack, uint32_t *value, uint32_t *dataType)
{
    uint32_t source;
    uint32_t r = operand(unpack->source, &source);
    if (r != E_MODBUS_OK) {
        TraceError("getUnPackedItem: GetSrcValue for %s failed!", ownerName(unpack));
        return r;
    }
    // Bits are numbered from 1, the least significant, to 16. Source 4 with index 3 is shifted
    // right by 2 and yields 1. An index outside 1 to 16 reads 0 and is not an error.
    uint32_t index = unpack->bitIndex;
    *value = index >= 1 && index <= 16 ? (source & 0xFFFFu) >> (index - 1) & 1u : 0;
    *dataType = E_DATA_TYPE_B;
    return E_MODBUS_OK;
}

// One register of a MIN/MAX range, scaled when the register has a scaling.
static uint32_t rangeValue(MinMaxOperationItem *range, uint32_t address, uint32_t *v,
                           uint32_t *dataType)
{
    AddressItem *entry = AddressItemLookup(address, static_cast<int32_t>(range->function));
    if (!entry || !entry->rhs) {
        TraceError("FBUSxxxMGR bad register access register=%d function=%d \n",
                   static_cast<int>(address), static_cast<int>(range->function));
        return E_MODBUS_ILLEGAL_DATA_ADDRESS;
    }
    // A failed evaluation is reported as an illegal data address even if it was busy. That leaves
    // scaledValue as the one source of a busy result here, which getMinMaxOperationItem tells
    // apart.
    if (evaluateItem(entry->rhs, v, dataType) != E_MODBUS_OK)
        return E_MODBUS_ILLEGAL_DATA_ADDRESS;
    return entry->scaling ? scaledValue(entry->scaling, v, dataType) : E_MODBUS_OK;
}

static bool rangeBetter(const MinMaxOperationItem *range, uint32_t best, uint32_t v)
{
    // The range's configured type decides how both words are read, not the type each register
    // reported. The comparison is strict, so on a tie the earlier value stays.
    if (isFloatType(range->dataType)) {
        float b, c;
        memcpy(&b, &best, sizeof b);
        memcpy(&c, &v, sizeof c);
        return range->isMin ? c < b : c > b;
    }
    int32_t b = static_cast<int32_t>(best), c = static_cast<int32_t>(v);
    return range->isMin ? c < b : c > b;
}

uint32_t getMinMaxOperationItem(MinMaxOperationItem *range, uint32_t *value, uint32_t *dataType)
{
    uint32_t best = 0;
    bool any = false;
    // Both ends are included. If firstRegister is above lastRegister, nothing is read and the
    // result is 0 with success.
    for (uint32_t address = range->firstRegister; address <= range->lastRegister; address++) {
        uint32_t v = *value;
        uint32_t r = rangeValue(range, address, &v, dataType);
        // When a register's scaling is unusable after others were read, the best value so far is
        // handed out together with the busy code. Other errors leave the caller's value as it was.
        if (r == E_MODBUS_SLAVE_DEVICE_BUSY && any)
            *value = best;
        if (r != E_MODBUS_OK)
            return r;
        // The first register is taken unconditionally; otherwise the initial 0 would win a minimum
        // over 5 and 7.
        if (!any || rangeBetter(range, best, v))
            best = v;
        any = true;
    }
    *value = best;
    return E_MODBUS_OK;
}

uint32_t getSelectOperationItem(SelectOperatorItem *select, uint32_t *value, uint32_t *dataType)
{
    uint32_t index;
    if (operand(select->indexRegister, &index) != E_MODBUS_OK) {
        TraceError("FBUSMGR getSelectOperationItem impossible to retrieve the index value \n");
        return E_MODBUS_ILLEGAL_DATA_ADDRESS;
    }
    int32_t n = select->values ? select->values->count : 0;
    int32_t wanted = static_cast<int32_t>(index);
    // The index counts from 1 and is compared as signed, so a word of all ones is -1 and is
    // refused. A missing list has n = 0, which refuses every index and keeps the list access below
    // from touching null. Refusal yields 0 with success.
    if (wanted < 1 || wanted > n) {
        TraceError("Warning: getSelectOperationItem index value '%d' outside the values range "
                   "'%d' \n",
                   wanted, n);
        *value = 0;
        return E_MODBUS_OK;
    }
    LinkedListItem *node = select->values->first;
    // The node test ends the walk if the chain is shorter than its count; evaluateItem then
    // receives null.
    for (int32_t i = 1; i < wanted && node; i++)
        node = node->next;
    return evaluateItem(node ? static_cast<RhsItem *>(node->data) : nullptr, value, dataType);
}

uint32_t getCalculatorItem(CalculatorItem *calc, uint32_t *value, uint32_t *dataType)
{
    // Each operand keeps its own type, so an integer and a float can be mixed: both become floats
    // before the operation.
    uint32_t a, b, ta = E_DATA_TYPE_U, tb = E_DATA_TYPE_U;
    uint32_t r = operand(calc->operand1, &a, &ta);
    if (r != E_MODBUS_OK) {
        TraceError("Failed to get 1st operand of calculator (reg %s)\n", ownerName(calc->operand1));
        return r;
    }
    r = operand(calc->operand2, &b, &tb);
    if (r != E_MODBUS_OK) {
        TraceError("Failed to get 2nd operand of calculator (reg %s)\n", ownerName(calc->operand2));
        return r;
    }
    // The configured type shapes the result, not the operand types: 7 DIV 2 is 3.5 for a float
    // type and 3 for U. On failure neither value nor dataType is written here.
    r = getCalculatorResult(calc->operation, a, ta, b, tb, value, calc->dataType);
    if (r == E_MODBUS_OK)
        *dataType = calc->dataType;
    return r;
}

// The low sourceSize bits of the operand, as a signed number of that
// width, keep their top destinationSize bits.
uint32_t getBitsScalingItem(BitsScalingItem *bits, uint32_t *value, uint32_t *dataType)
{
    uint32_t v;
    if (operand(bits->operand, &v) != E_MODBUS_OK) {
        TraceError("getBitsScalingItem bad operand value for %s\n", ownerName(bits->operand));
        return E_MODBUS_ILLEGAL_DATA_ADDRESS;
    }
    uint32_t s = bits->sourceSize;
    uint32_t w = v & 0xFFFFu;
    // A set sign bit is copied into the bits above it, up to bit 15. With sourceSize 12, 0x800
    // becomes 0xF800, which is -2048 as a 16-bit number; a destinationSize of 8 then shifts by 4
    // and gives -128. A sourceSize of 16 needs no extension.
    if (s >= 1 && s <= 15 && (w >> (s - 1) & 1u))
        w |= 0xFFFFu << s & 0xFFFFu;
    int32_t shift = static_cast<int32_t>(s) - bits->destinationSize;
    // A destination at least as wide as the source means no shift, as values are not scaled up.
    // The upper limit keeps the shift count valid for a 32-bit integer.
    shift = shift < 0 ? 0 : shift > 31 ? 31 : shift;
    *value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w)) >> shift);
    *dataType = E_DATA_TYPE_U;
    return E_MODBUS_OK;
}

uint32_t getComparatorItem(ComparatorItem *cmp, uint32_t *value, uint32_t *dataType)
{
    uint32_t left, right, leftType = E_DATA_TYPE_U;
    uint32_t r = operand(cmp->left, &left, &leftType);
    if (r != E_MODBUS_OK) {
        TraceError("Failed to get left operand of comparator (reg %s)\n", ownerName(cmp->left));
        return r;
    }
    // The right operand's type is dropped: getComparatorResult reads both words as the left
    // operand's type, so no conversion takes place between an integer and a float.
    r = operand(cmp->right, &right);
    if (r != E_MODBUS_OK) {
        TraceError("Failed to get right operand of comparator (reg %s)\n", ownerName(cmp->right));
        return r;
    }
    *dataType = E_DATA_TYPE_B;
    return getComparatorResult(cmp->comparison, leftType, left, right, value);
}
