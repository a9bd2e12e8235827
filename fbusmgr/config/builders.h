// The item builders: turn the parts of a mapping statement into register
// map objects.
//
// The parser calls them with the numbers and names of the statement as it
// reduces it. Each builder checks its operands against what the map holds
// (operands must be defined by earlier statements), reports every refusal
// as one configuration error (semanticError) and returns the new item, or
// nullptr / false. Builders never stop the parse. Everything built belongs
// to the configuration (config_arena.h). Operands given as an address and
// a function code stand for that entry's right-hand side, which the new
// item refers to without owning it.
#pragma once

#include "fbusmgr/config/register_map.h"

#include <cstdint>

// Constants, write values, operators
ConstantItem *ConstantItemCreate(uint32_t dataType);
WriteItem *WriteItemCreate(uint32_t dataType);
OperatorItem *OperatorCreate(uint32_t operatorToken);
// 0 when appended, 1 when refused.
int OperatorPushRegister(OperatorItem *op, uint32_t address, int32_t function);
// `name` "" stands for SELF. 0 when appended, 1 when refused.
int OperatorPushVariable(OperatorItem *op, const char *name);

// PACK and UNPACK
PackItem *PackCreate(AddressItem *entry);
bool PackPushConstant(PackItem *pack, uint32_t bit);
bool PackPushVariable(PackItem *pack, const char *name);
UnpackItem *UnpackCreate(RhsItem *source, int8_t bitIndex);

// Status words
StatusWordItem *HealthStatusCreate();
StatusWordItem *SlotStatusCreate();

// Comparison and arithmetic
ComparatorItem *ComparatorCreate(uint32_t comparison, uint32_t leftAddress, int32_t leftFunction,
                                 uint32_t rightAddress, int32_t rightFunction);
BitsScalingItem *BitsScalingCreate(uint8_t sourceSize, int8_t destinationSize, int32_t function,
                                   uint32_t address);
CalculatorItem *CalculatorCreate(uint32_t dataType, uint32_t operation, uint32_t firstAddress,
                                 int32_t firstFunction, uint32_t secondAddress,
                                 int32_t secondFunction);
// firstRegister/lastRegister as the parser has them (negative counts as out of range).
MinMaxOperationItem *MinMaxOperationCreate(uint32_t dataType, int32_t function, uint32_t isMin,
                                           int32_t firstRegister, int32_t lastRegister);

// SELECT and quality operations
SelectOperatorItem *SelectOperatorCreate(uint32_t indexAddress, int32_t indexFunction);
RhsItem *SelectValueCreate(uint32_t dataType, uint32_t address, int32_t function);
// 0 when appended, 1 when refused.
int SelectPush(SelectOperatorItem *select, RhsItem *value);
QualityOperatorItem *QualityOperatorCreate(uint32_t isMin, uint32_t indexAddress,
                                           int32_t indexFunction);
QualityValueItem *QualityValueCreate(uint32_t dataType, const char *name, uint32_t statusCoil,
                                     uint32_t valueCoil, uint32_t address, int32_t function);
// 0 when appended, 1 when refused.
int QOperatorPush(QualityOperatorItem *quality, QualityValueItem *qvalue);

// Timed items
ConstantItem *ValueFreezeCreate(uint32_t valueAddress, int32_t valueFunction, uint32_t deltaAddress,
                                int32_t deltaFunction, int32_t maxTime);
// triggerState is the number as written; only 0 and 1 are valid.
StatusDelayItem *StatusDelayCreate(const char *name, uint32_t timeoutAddress,
                                   int32_t timeoutFunction, int32_t triggerState);
StatusDelayItem *StatusDelayTimeCreate(const char *name, int32_t delayTime, int32_t triggerState);
HeartbeatItem *HeartbeatCreate(uint32_t deltaTime, uint32_t startValue, uint32_t endValue,
                               uint32_t deltaValue, uint32_t errorValue, uint32_t enableAddress,
                               int32_t enableFunction);

// Commands: fill a command item made by RhsItemCreate(.., E_ITEM_TYPE_COMMAND).
// 0 when filled, 1 when refused.
int CommandCreate(RhsItem *command, uint8_t slot, uint32_t cardToken, uint32_t commandToken);
int CommandRvtTachoParam(RhsItem *command, uint8_t slot, uint32_t speedChannel,
                         uint32_t parameterToken);

// Bit variables
BitVariableItem *BitVariableDefine(const char *name);
