// Library kruv_fbusengine (fbusmgr/CMakeLists.txt).
// The evaluators of the register engine, one per item kind, shared by the
// engine's files. All run with the engine lock held (register_engine.h).
#pragma once

#include "fbusmgr/config/register_map.h"
#include "fbusmgr/register_engine.h"

#include <cstdint>

// One evaluation of any item with its cache (the lock already held).
uint32_t evaluateItem(RhsItem *item, uint32_t *value, uint32_t *dataType);

// The value, type and result cached for `generation`, read without the
// lock; false when the item holds no complete entry of that generation.
bool cachedItemValue(const RhsItem *item, uint32_t generation, uint32_t *value, uint32_t *dataType,
                     uint32_t *result);

uint32_t getOperatorItem(OperatorItem *op, uint32_t *value, uint32_t *dataType);
uint32_t getQOperationItem(QualityOperatorItem *q, uint32_t *value, uint32_t *dataType);
uint32_t getPackedItem(PackItem *pack, uint32_t *value, uint32_t *dataType);
uint32_t getUnPackedItem(UnpackItem *unpack, uint32_t *value, uint32_t *dataType);
uint32_t getValueItem(ValueItem *item, uint32_t *value, uint32_t *dataType);
uint32_t getMinMaxOperationItem(MinMaxOperationItem *range, uint32_t *value, uint32_t *dataType);
uint32_t getSelectOperationItem(SelectOperatorItem *select, uint32_t *value, uint32_t *dataType);
uint32_t getCalculatorItem(CalculatorItem *calc, uint32_t *value, uint32_t *dataType);
uint32_t getBitsScalingItem(BitsScalingItem *bits, uint32_t *value, uint32_t *dataType);
uint32_t getComparatorItem(ComparatorItem *cmp, uint32_t *value, uint32_t *dataType);
