// Builders of SELECT operations and quality operations (QMIN, QMAX).
#include "fbusmgr/config/builders.h"
#include "fbusmgr/config/item_alloc.h"

#include "fbusmgr/config/lists.h"

// The checks run before the allocation, so a refused line leaves nothing to give back. The item
// only refers to the index's right-hand side, and it starts with an empty value list that
// SelectPush fills.
SelectOperatorItem *SelectOperatorCreate(uint32_t indexAddress, int32_t indexFunction)
{
    if (indexFunction != 3 && indexFunction != 4) {
        semanticError("Select operator creation error, Invalid indexFunctionCode: %d",
                      indexFunction);
        return nullptr;
    }
    AddressItem *index = AddressItemLookup(indexAddress, indexFunction);
    if (!index) {
        semanticError("Select operator creation error, index \"%d\" not defined for "
                      "functionCode: %d",
                      static_cast<int>(indexAddress), indexFunction);
        return nullptr;
    }
    // The type must be exactly E_DATA_TYPE_U. Unlike the value checks, this one does not apply
    // baseDataType, so a type that merely shares the base is refused.
    if (index->dataType != E_DATA_TYPE_U) {
        semanticError("Select operator creation error, index should be of type E_DATA_TYPE_U");
        return nullptr;
    }
    SelectOperatorItem *s = newItem<SelectOperatorItem>(
        E_ITEM_TYPE_SELECT, "Unable to allocate space for an Select Operator item");
    if (!s)
        return nullptr;
    s->indexRegister = index->rhs;
    s->values = ListCreate();
    // An item without its list must not leave this function, because SelectPush hands
    // select->values to ListAdd, which refuses a null list.
    if (!s->values) {
        semanticError("Unable to create Select values linked list for this Select Operator");
        ConfigFree(s);
        return nullptr;
    }
    return s;
}

// Returns a reference to the register's existing right-hand side; nothing new is built. An entry
// without one yields nullptr with no message here, and SelectPush reports it if the result is
// passed on.
RhsItem *SelectValueCreate(uint32_t dataType, uint32_t address, int32_t function)
{
    if (function < 1 || function > 4) {
        semanticError("Select Value creation error, Invalid valueFunctionCode: %d", function);
        return nullptr;
    }
    AddressItem *entry = AddressItemLookup(address, function);
    if (!entry) {
        semanticError("Select Value creation error, valueRegister \"%d\" function \"%d\" not "
                      "defined",
                      static_cast<int>(address), function);
        return nullptr;
    }
    // The value is compared with the type the caller passes, not with values already in the list,
    // so the caller must pass the same dataType for every value of one operation.
    if (baseDataType(dataType) != baseDataType(entry->dataType)) {
        semanticError("All the values in a select operation must have the same data type! "
                      "globalDataType=%d valueDataType=%d",
                      static_cast<int>(dataType), static_cast<int>(entry->dataType));
        return nullptr;
    }
    return entry->rhs;
}

// A value that cannot be appended is a configuration error: the operation
// would otherwise select among fewer values than the file lists.
int SelectPush(SelectOperatorItem *select, RhsItem *value)
{
    if (!select || !value) {
        semanticError("Unable to SelectPush selectItem or value is null");
        return 1;
    }
    // ListAdd appends, so the list keeps the order of the calls. On failure the list is unchanged
    // and the value is not released, since the register entry still refers to it.
    if (ListAdd(select->values, value) != 0) {
        semanticError("Unable to allocate space for a linked list item");
        return 1;
    }
    return 0;
}

static bool isConstantOrWrite(const RhsItem *item)
{
    // The null test comes first, so an entry without a right-hand side gives false instead of
    // being dereferenced.
    return item && (item->itemType == E_ITEM_TYPE_CONSTANT || item->itemType == E_ITEM_TYPE_WRITE);
}

QualityOperatorItem *QualityOperatorCreate(uint32_t isMin, uint32_t indexAddress,
                                           int32_t indexFunction)
{
    if (indexFunction != 3 && indexFunction != 4) {
        semanticError("Quality operator creation error, Invalid indexFunctionCode: %d",
                      indexFunction);
        return nullptr;
    }
    AddressItem *index = AddressItemLookup(indexAddress, indexFunction);
    if (!index) {
        semanticError("Quality operator creation error, index \"%d\" not defined for "
                      "functionCode: %d",
                      static_cast<int>(indexAddress), indexFunction);
        return nullptr;
    }
    // The kind of the index's right-hand side decides here, not its data type as in
    // SelectOperatorCreate. A missing right-hand side gets the same message as a wrong kind.
    if (!isConstantOrWrite(index->rhs)) {
        semanticError("Quality operator creation error, index should be of type constantitem or "
                      "writeItem");
        return nullptr;
    }
    QualityOperatorItem *q = newItem<QualityOperatorItem>(
        E_ITEM_TYPE_QOPERATION, "Unable to allocate space for an Quality Operator item");
    if (!q)
        return nullptr;
    q->indexRegister = index->rhs;
    // Collapses any nonzero argument to 1, so 5 is stored as 1.
    q->isMin = isMin ? 1 : 0;
    q->values = ListCreate();
    if (!q->values) {
        semanticError("Unable to create Quality values linked list for this Quality Operator");
        ConfigFree(q);
        return nullptr;
    }
    return q;
}

// Resolves the bit variable and the two coils of a QVALUE line into `out`.
static bool qualityFlagsFound(const char *name, uint32_t statusCoil, uint32_t valueCoil,
                              QualityValueItem *out)
{
    BitVariableItem *v = BitVariableFind(name);
    if (!v) {
        semanticError("Quality Value creation error, internalQCheckValue \"%s\" not defined", name);
        return false;
    }
    AddressItem *status = AddressItemLookup(statusCoil, 5);
    if (!status) {
        semanticError("Quality Value creation error, externalQCheckStatus \"%d\" not defined",
                      static_cast<int>(statusCoil));
        return false;
    }
    AddressItem *value = AddressItemLookup(valueCoil, 5);
    if (!value) {
        semanticError("Quality Value creation error, externalQCheckValue \"%d\" not defined",
                      static_cast<int>(valueCoil));
        return false;
    }
    // Written only after all three lookups succeeded, so a failure leaves `out` as it was. The
    // first failure ends the search: if the variable and a coil are both undefined, only the
    // variable is reported.
    out->internalQCheckValue = v->rhs;
    out->externalQCheckStatus = status->rhs;
    out->externalQCheckValue = value->rhs;
    return true;
}

// Applies the function range and base type rules of SelectValueCreate, but returns the whole entry
// and leaves taking its right-hand side to QualityValueCreate.
static AddressItem *qualityRegisterFound(uint32_t dataType, uint32_t address, int32_t function)
{
    if (function < 1 || function > 4) {
        semanticError("Quality Value creation error, Invalid QCheckValueFunctionCode: %d",
                      function);
        return nullptr;
    }
    AddressItem *entry = AddressItemLookup(address, function);
    if (!entry) {
        semanticError("Quality Value creation error, QCheckValueRegister \"%d\" function \"%d\" "
                      "not defined",
                      static_cast<int>(address), function);
        return nullptr;
    }
    if (baseDataType(dataType) != baseDataType(entry->dataType)) {
        semanticError("All the qValues in a qOperation must have the same data type! "
                      "globalDataType=%d qValueDataType=%d",
                      static_cast<int>(dataType), static_cast<int>(entry->dataType));
        return nullptr;
    }
    return entry;
}

QualityValueItem *QualityValueCreate(uint32_t dataType, const char *name, uint32_t statusCoil,
                                     uint32_t valueCoil, uint32_t address, int32_t function)
{
    // Collects the references on the stack. The arena block is taken only once flags and register
    // are resolved, so the earlier error returns have nothing to free.
    QualityValueItem found = {};
    if (!qualityFlagsFound(name, statusCoil, valueCoil, &found))
        return nullptr;
    AddressItem *entry = qualityRegisterFound(dataType, address, function);
    if (!entry)
        return nullptr;
    QualityValueItem *q = ConfigNew<QualityValueItem>();
    if (!q) {
        semanticError("Unable to allocate space for an Quality value item");
        return nullptr;
    }
    *q = found;
    // Must follow the structure copy, which would overwrite it with the null held in `found`.
    q->QCheckValueRegister = entry->rhs;
    return q;
}

int QOperatorPush(QualityOperatorItem *quality, QualityValueItem *qvalue)
{
    if (!quality || !qvalue) {
        semanticError("Unable to QOperatorPush Qoperator or Qvalue is null");
        return 1;
    }
    // If the append fails, the quality value is not freed here; it stays in the arena until the
    // caller gives it back or the configuration is released.
    if (ListAdd(quality->values, qvalue) != 0) {
        semanticError("Unable to allocate space for a linked list item");
        return 1;
    }
    return 0;
}
