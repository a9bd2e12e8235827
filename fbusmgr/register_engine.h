// Library kruv_fbusengine (fbusmgr/CMakeLists.txt).
// The register engine: evaluation of right-hand-side items.
//
// Every value that the field-bus server serves is the value of an item of
// the register map. getItemValue evaluates one item, recursively, into a
// 32-bit value (integer, or the bits of an f32), its DataType and a result
// code that doubles as the Modbus exception code. Each item caches its last
// evaluation for the current data generation (valueGeneration), so an item
// used by many registers is computed once per generation.
//
// Evaluations run one at a time: getItemValue holds the engine lock for
// the whole evaluation, because an evaluation writes item fields (caches,
// operator SELF values, quality index registers, heartbeat counts) that
// several server threads reach at once. Callers that change item values
// outside getItemValue (value freeze, heartbeat steps) take the same lock
// with lockRegisterEngine. The lock is always the innermost lock taken.
// A value already cached for the current generation is read without the
// lock (the cache is published with a sequence check, see RhsItem), so
// the many reads of one generation do not queue behind each other.
#pragma once

#include <cstdint>

struct RhsItem;
struct Scaling;

enum ModbusException : uint32_t {
    E_MODBUS_OK = 0,
    E_MODBUS_ILLEGAL_FUNCTION = 1,
    E_MODBUS_ILLEGAL_DATA_ADDRESS = 2,
    E_MODBUS_ILLEGAL_DATA_VALUE = 3,
    E_MODBUS_SLAVE_DEVICE_BUSY = 6,
};

// Evaluates `item` into *value and *dataType (both also inputs: where the
// evaluation fails before writing them they are returned unchanged, and
// cached so) and returns its result code (ModbusException); an item cached
// for the current generation answers from its cache.
uint32_t getItemValue(RhsItem *item, uint32_t *value, uint32_t *dataType);

// The engine lock (recursive); getItemValue takes it itself.
void lockRegisterEngine();
void unlockRegisterEngine();

// Maps the f32 in *value onto 0..65535 over [min, max]; *dataType := U.
// Busy when min and max are (almost) equal.
uint32_t scaledValue(const Scaling *scaling, uint32_t *value, uint32_t *dataType);

// ADD, SUB, MUL or DIV of two operands, each an f32 when its type code is
// above 2, else a signed 32-bit integer; the result in the form of
// resultType (float bits, or a 16-bit register value).
uint32_t getCalculatorResult(uint32_t operation, uint32_t left, uint32_t leftType, uint32_t right,
                             uint32_t rightType, uint32_t *result, uint32_t resultType);

// EQ .. GE of left and right, as floats when leftType is a float type, else
// as signed 32-bit integers; *result 0 or 1.
uint32_t getComparatorResult(uint32_t comparison, uint32_t leftType, uint32_t left, uint32_t right,
                             uint32_t *result);

// 0 when f fits a register (-32768 .. 65535), else busy.
uint32_t testShortOverflow(float f);

// Replaces *best by candidate when it is strictly smaller (isMin) or larger;
// floats by value for the float types, else signed 32-bit. 1 when replaced.
int takeBetterQualityValue(uint32_t dataType, uint32_t *best, uint32_t candidate, uint32_t isMin);

// Rewrites *value from the word order of sourceType into that of
// targetType (B, L, M1 or M2 of the types 4..11; any other type: unchanged).
void convertWordOrder(uint32_t targetType, uint32_t sourceType, uint32_t *value);
