// The register map of a loaded field-bus configuration.
//
// Six register spaces of 65,536 entries each (one per Modbus read or write
// function), every entry an AddressItem with the right-hand-side item that
// produces its value; beside them the named bit variables (lists.h). The
// parser builds the map through the builders (builders.h), the register
// engine evaluates it, the Modbus request processing writes into its
// writable items.
//
// Ownership: every object is owned by the configuration (config_arena.h)
// and released with it by freeConfiguration; references between objects
// never own. The spaces themselves exist for the whole run.
#pragma once

#include "common/card_types.h"

#include <atomic>
#include <cstdint>

struct LinkedList;

enum { ADDRESS_SPACE_COUNT = 7, ADDRESS_SPACE_SIZE = 65536, MAX_REGISTER_ADDRESS = 65535 };

enum LhsType : uint32_t {
    E_LHS_TYPE_ADDRESS = 0,
    E_LHS_TYPE_BIT_VARIABLE = 1,
};

enum DataType : uint32_t {
    E_DATA_TYPE_B = 0,   // bit
    E_DATA_TYPE_C = 1,   // byte-wide card field, never a register type
    E_DATA_TYPE_U = 2,   // unsigned 16-bit
    E_DATA_TYPE_F = 3,   // float, default order (replaced when an entry is created)
    E_DATA_TYPE_FB = 4,  // float, order B
    E_DATA_TYPE_FL = 5,  // float, order L
    E_DATA_TYPE_FM1 = 6, // float, order M1
    E_DATA_TYPE_FM2 = 7, // float, order M2
    E_DATA_TYPE_LB = 8,  // 32-bit integer, order B
    E_DATA_TYPE_LL = 9,  // 32-bit integer, order L
    E_DATA_TYPE_LM1 = 10,
    E_DATA_TYPE_LM2 = 11,
    E_DATA_TYPE_L = 12, // 32-bit integer, default order (replaced when an entry is created)
};

enum ItemType : uint32_t {
    E_ITEM_TYPE_BIT_VARIABLE = 0,
    E_ITEM_TYPE_COMMAND = 1,
    E_ITEM_TYPE_WRITE = 2,
    E_ITEM_TYPE_CONSTANT = 3,
    E_ITEM_TYPE_MIN_MAX = 4,
    E_ITEM_TYPE_OP = 5,
    E_ITEM_TYPE_QOPERATION = 6,
    E_ITEM_TYPE_PACK = 7,
    E_ITEM_TYPE_UNPACK = 8,
    E_ITEM_TYPE_VALUE = 9,
    E_ITEM_TYPE_MINMAX_OPERATION = 10,
    E_ITEM_TYPE_SELECT = 11,
    E_ITEM_TYPE_CALCULATOR = 12,
    E_ITEM_TYPE_BITSSCALING = 13,
    E_ITEM_TYPE_COMPARATOR = 14,
    E_ITEM_TYPE_HEARTBEAT = 15,
    E_ITEM_TYPE_STATUS_WORD = 16,
    E_ITEM_TYPE_STATUS_DELAY = 17,
};

enum ValueType : uint32_t {
    E_VALUE_TYPE_LIVE = 0,
    E_VALUE_TYPE_CONFIG = 1,
    E_VALUE_TYPE_LATCHED = 2,
    E_VALUE_TYPE_TACHO_PARAM = 3,
    E_VALUE_TYPE_DAU_ID = 4,
};

enum CommandCode : uint32_t {
    E_COMMAND_RVT_ALARM_RESET = 1,
    E_COMMAND_RVT_CLR_STATUS_LATCH = 2,
    E_COMMAND_TACHOPARAM_UPDATE = 3,
    E_COMMAND_TACHOPARAM_VALUE = 4,
    E_COMMAND_RVT_SENSOR_BYPASS = 5,
    E_COMMAND_LDK_ALARM_RESET = 6,
    E_COMMAND_LDK_CLR_STATUS_LATCH = 7,
    E_COMMAND_LDK_SENSOR_BYPASS = 8,
};

// Card-type codes a value item expects in its slot.
enum {
    CARD_TYPE_RVT4 = E_CARD_TYPE_RVT,
    CARD_TYPE_NFW16 = E_CARD_TYPE_NFW,
    CARD_TYPE_LDK8 = E_CARD_TYPE_LDK,
    CARD_TYPE_ZQR16 = E_CARD_TYPE_ZQR,
};

// cachedGeneration of an item that was never evaluated; valueGeneration
// never takes this value.
enum : uint32_t { RHS_NO_GENERATION = 0 };

struct RhsItem;

// The head both left-hand sides begin with.
struct LhsItem {
    uint32_t lhsType; // LhsType
    RhsItem *rhs;     // nullptr until the statement's right-hand side is attached
};

struct Scaling {
    float min;
    float max;
};

struct AddressItem : LhsItem {
    uint32_t address;  // 0..65535; for a 32-bit entry the first of its two
    uint32_t function; // space number 1..6
    uint32_t dataType; // DataType; F and L already replaced by the default orders
    Scaling *scaling;  // optional, nullptr by default
};

enum { BIT_VARIABLE_NAME_SIZE = 32 };

struct BitVariableItem : LhsItem {
    char name[BIT_VARIABLE_NAME_SIZE]; // as written, "$" included, NUL-terminated
};

// The head of every right-hand-side kind. The cache fields are written by
// one evaluation at a time (under the register engine's lock) and read
// without a lock by the readers of cached values, hence atomic; the
// generation is written last, after the other three.
struct RhsItem {
    uint32_t itemType; // ItemType
    LhsItem *lhsItem;  // owning entry or variable (the read twin for shared items)
    std::atomic<uint32_t> cachedValue;
    std::atomic<uint32_t> cachedResult;
    std::atomic<uint32_t> cachedDataType;
    std::atomic<uint32_t> cachedGeneration; // RHS_NO_GENERATION until first evaluated
};

struct BitVariableRefItem : RhsItem {
    RhsItem *target; // the variable's right-hand side; nullptr when it was undefined
};

struct CommandItem : RhsItem {
    uint32_t command; // CommandCode
    uint8_t slot;
    uint16_t lastValue;
    uint16_t *tachoValue;   // command 4 only: value half of the pair in tachoCommandTable
    uint16_t *tachoChanged; // command 4 only: changed half
};

struct WriteItem : RhsItem {
    uint32_t dataType;
    uint32_t value; // last value written by a master, or the initial constant
};

struct ConstantItem : RhsItem {
    uint32_t dataType;
    uint32_t value;
};

struct MinMaxItem : RhsItem {
    uint32_t bound; // token MIN 268 or MAX 269
    float value;    // copy of the min or max of another register's scaling
};

enum { OPERATOR_MAX_OPERANDS = 30 };

struct OperatorItem : RhsItem {
    uint32_t operatorType; // token AND 280, OR 281, NOT 282, XOR 283
    int32_t operandCount;
    RhsItem *operands[OPERATOR_MAX_OPERANDS];
    WriteItem *self; // type B, the operator's last result (SELF operand)
};

struct QualityValueItem {
    RhsItem *internalQCheckValue;  // bit variable
    RhsItem *externalQCheckStatus; // coil of space 5
    RhsItem *externalQCheckValue;  // coil of space 5
    RhsItem *QCheckValueRegister;  // register of spaces 1..4
};

struct QualityOperatorItem : RhsItem {
    RhsItem *indexRegister; // a ConstantItem or WriteItem
    uint32_t isMin;         // 1 QMIN, 0 QMAX
    LinkedList *values;     // of QualityValueItem
};

enum { PACK_MAX_BITS = 16 };

// One bit of a PACK: a bit variable's item, or the constant when none.
struct PackBit {
    RhsItem *variable;
    uint32_t constant; // 0 or 1, used when variable is nullptr
};

struct PackItem : RhsItem {
    uint32_t count;
    PackBit bits[PACK_MAX_BITS];
};

struct UnpackItem : RhsItem {
    RhsItem *source;
    uint8_t bitIndex; // 1..16
};

struct ValueItem : RhsItem {
    uint32_t slot;
    uint32_t cardType;
    uint32_t mask;         // 0 = none
    uint8_t *compareValue; // one byte compared with the field, or nullptr
    const uint8_t *offset; // the field in a SlotImage or in tachoImageTable
    const uint8_t *status; // availability word guarding the field, or nullptr
    uint32_t nativeType;   // DataType of the field
    uint32_t valueType;    // ValueType
};

struct MinMaxOperationItem : RhsItem {
    uint32_t function; // space number of the range
    uint32_t dataType; // defaults applied
    uint32_t isMin;    // 1 MIN, 0 MAX
    uint16_t firstRegister;
    uint16_t lastRegister;
};

struct SelectOperatorItem : RhsItem {
    RhsItem *indexRegister; // U index register
    LinkedList *values;     // the value registers' items (not owned through the list)
};

struct CalculatorItem : RhsItem {
    uint32_t dataType;  // of the owning register
    uint32_t operation; // token ADD 296, SUB 297, MUL 298, DIV 299
    RhsItem *operand1;
    RhsItem *operand2;
};

struct BitsScalingItem : RhsItem {
    uint8_t sourceSize;      // 1..16
    int16_t destinationSize; // smaller than sourceSize
    RhsItem *operand;        // a U register
};

struct ComparatorItem : RhsItem {
    uint32_t comparison; // token EQ 302 .. GE 307
    RhsItem *left;
    RhsItem *right;
};

struct HeartbeatItem : RhsItem {
    uint16_t startValue;
    uint16_t endValue;
    uint16_t errorValue;
    uint16_t currentValue;
    uint32_t enableValue;
    uint64_t period; // ms
    uint32_t deltaValue;
    uint64_t lastStepTime; // ms, 0 = not started
    RhsItem *enableReg;
};

struct StatusWordItem : RhsItem {
    const uint16_t *word; // healthStatus or slotStatus
};

struct StatusDelayItem : RhsItem {
    uint32_t triggerState; // 0 or 1
    uint32_t outputState;  // 1 when built
    uint32_t delayTime;    // seconds; 0 = read from delayTimeRegister
    RhsItem *delayTimeRegister;
    RhsItem *source; // the watched bit variable's item
    uint64_t lastChangeTime;
};

struct AddressSpace {
    AddressItem *items[ADDRESS_SPACE_SIZE];
};

// Index 0 holds no space; 1..6 the spaces of function codes 1..6
// (15 is stored in 5, 16 in 6).
extern AddressSpace *const addressSpaces[ADDRESS_SPACE_COUNT];

// Data-type families: B, C and U are each their own; 3..7 are F, 8..12 L.
uint32_t baseDataType(uint32_t dataType);
// 1 for the types whose registers occupy two addresses (3..12).
int is32BitDataType(uint32_t dataType);
// 1 for 3..7.
int isFloatType(uint32_t dataType);
// 1 for 8..12.
int isLongType(uint32_t dataType);

// True when two floats, as bit patterns, are within one unit in the last
// place (scaling bounds that are this close cannot scale).
bool floatAlmostEqual(float a, float b);

// Space number of a function code: 1..6 as they are, 15 -> 5, 16 -> 6,
// 0 for any other code.
int functionToSpace(int32_t function);

// The entry at (address, function), or nullptr. An address above 65535 or
// an invalid function code is reported as a configuration error.
AddressItem *AddressItemFind(uint32_t address, int32_t function);

// The same lookup without any message (for operands whose builder reports
// its own message).
AddressItem *AddressItemLookup(uint32_t address, int32_t function);

// Creates and enters a new entry; nullptr with a configuration error when
// the address, function or data type is refused or the address is taken.
AddressItem *AddressItemCreate(uint32_t address, int32_t function, uint32_t dataType);

// Enters a 32-bit entry also at address + 1 of its space.
void AddressItemReserveNext(AddressItem *entry);

// A new item of kind 9, 1, 4, 3, 2 or 0 (any other kind: nullptr, no
// message). Only kind 9 gets payload here: slot and the card type of the
// card keyword token.
RhsItem *RhsItemCreate(uint32_t slot, uint32_t cardToken, uint32_t kind);

// A new scaling owned by the configuration, or nullptr (no message).
Scaling *ScalingCreate(float min, float max);

// Sets the head of a new item: kind, no owner, never evaluated.
void RhsItemInitHead(RhsItem *item, uint32_t kind);

// Text naming a left-hand side in messages: "REG=%.5d:%.1d" for an entry,
// the name for a bit variable. The entry text lives in a buffer of the
// calling thread, valid until that thread's next call.
const char *getLhsItemName(const LhsItem *lhs);

// Releases the loaded configuration whole.
void freeConfiguration();

// Sets up an empty configuration with its defaults.
void initConfiguration();
