// Evaluation of right-hand-side items.
#pragma once

#include <cstdint>

struct RhsItem;

enum ModbusException : uint32_t {
    E_MODBUS_OK = 0,
    E_MODBUS_ILLEGAL_FUNCTION = 1,
    E_MODBUS_ILLEGAL_DATA_ADDRESS = 2,
    E_MODBUS_ILLEGAL_DATA_VALUE = 3,
    E_MODBUS_SLAVE_DEVICE_BUSY = 6,
};

// Evaluates `item` into *value and *dataType (both also inputs: where the
// evaluation fails before writing them they are returned unchanged) and
// returns its result code (ModbusException).
uint32_t getItemValue(RhsItem *item, uint32_t *value, uint32_t *dataType);
