// Library kruv_fbusengine (fbusmgr/CMakeLists.txt).
// The arithmetic of the register engine: U-register scaling, calculator,
// comparator, quality comparison and the word orders of 32-bit values.
#include "common/trace.h"
#include "fbusmgr/config/register_map.h"
#include "fbusmgr/config/tokens.h"
#include "fbusmgr/register_engine.h"

#include <climits>
#include <cmath>
#include <cstring>

static float asFloat(uint32_t bits)
{
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

static uint32_t floatBits(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The card value range [min, max] is spread over 0..65535; values outside
// the range stick to its ends, and a value that is no number reads 0.
uint32_t scaledValue(const Scaling *scaling, uint32_t *value, uint32_t *dataType)
{
    if (floatAlmostEqual(scaling->min, scaling->max)) {
        TraceError("BUSY: scaledValue, bad scale value!\n");
        return E_MODBUS_SLAVE_DEVICE_BUSY;
    }
    *dataType = E_DATA_TYPE_U;
    float f = asFloat(*value);
    if (f >= scaling->max) {
        *value = 65535;
    } else if (!(f > scaling->min)) {
        *value = 0;
    } else {
        double scaled = (static_cast<double>(f) - scaling->min) * 65535.0 /
                        (static_cast<double>(scaling->max) - scaling->min);
        *value = static_cast<uint32_t>(scaled) & 0xFFFFu;
    }
    return E_MODBUS_OK;
}

// A value that is no number fits no register either: converting it to an
// integer would give an arbitrary word.
uint32_t testShortOverflow(float f)
{
    if (f > 65535.0f || f < -32768.0f || std::isnan(f)) {
        TraceError("BUSY: testShortOverflow: short out of range\n");
        return E_MODBUS_SLAVE_DEVICE_BUSY;
    }
    return E_MODBUS_OK;
}

static float operandAsFloat(uint32_t value, uint32_t type)
{
    return type > E_DATA_TYPE_U ? asFloat(value) : static_cast<float>(static_cast<int32_t>(value));
}

static uint32_t calculate(uint32_t operation, float a, float b, float *out)
{
    switch (operation) {
    case ADD:
        *out = a + b;
        return E_MODBUS_OK;
    case SUB:
        *out = a - b;
        return E_MODBUS_OK;
    case MUL:
        *out = a * b;
        return E_MODBUS_OK;
    case DIV:
        if (b == 0.0f) {
            TraceError("BUSY: DIVBYZERO! getCalculatorResult, DIV, operand2 fData = 0!\n");
            return E_MODBUS_SLAVE_DEVICE_BUSY;
        }
        *out = a / b;
        return E_MODBUS_OK;
    default:
        TraceError("BUSY: getCalculatorResult, add operation: no such operation '%d'!\n",
                   static_cast<int>(operation));
        return E_MODBUS_SLAVE_DEVICE_BUSY;
    }
}

// The result is kept as a float for the float types; for B, C and U it is
// truncated into one register, a negative result as its 16-bit two's
// complement sign-extended, a non-negative one as its low 16 bits.
uint32_t getCalculatorResult(uint32_t operation, uint32_t left, uint32_t leftType, uint32_t right,
                             uint32_t rightType, uint32_t *result, uint32_t resultType)
{
    float r = 0.0f;
    uint32_t code =
        calculate(operation, operandAsFloat(left, leftType), operandAsFloat(right, rightType), &r);
    if (code != E_MODBUS_OK)
        return code;
    if (isFloatType(resultType)) {
        *result = floatBits(r);
        return E_MODBUS_OK;
    }
    if (resultType > E_DATA_TYPE_FM2) {
        TraceError("BUSY: getCalculatorResult, add operation: result type is unknown!\n");
        return E_MODBUS_SLAVE_DEVICE_BUSY;
    }
    if (testShortOverflow(r) != E_MODBUS_OK) {
        TraceError("GetCalculatorResult: SHORT overflow detected !\n");
        return E_MODBUS_SLAVE_DEVICE_BUSY;
    }
    int32_t whole = static_cast<int32_t>(r);
    if (whole < 0)
        *result = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(whole)));
    else
        *result = static_cast<uint32_t>(whole) & 0xFFFFu;
    return E_MODBUS_OK;
}

template <typename T> static bool compare(uint32_t comparison, T a, T b, uint32_t *result)
{
    switch (comparison) {
    case EQ:
        *result = a == b;
        return true;
    case NE:
        *result = a != b;
        return true;
    case LT:
        *result = a < b;
        return true;
    case LE:
        *result = a <= b;
        return true;
    case GT:
        *result = a > b;
        return true;
    case GE:
        *result = a >= b;
        return true;
    default:
        return false;
    }
}

// With floats the comparisons follow IEEE 754: any comparison with a NaN
// is false, except NE, which is true.
uint32_t getComparatorResult(uint32_t comparison, uint32_t leftType, uint32_t left, uint32_t right,
                             uint32_t *result)
{
    bool known = isFloatType(leftType) ? compare(comparison, asFloat(left), asFloat(right), result)
                                       : compare(comparison, static_cast<int32_t>(left),
                                                 static_cast<int32_t>(right), result);
    if (!known) {
        TraceError("BUSY: getComparatorResult, comparison type is unknown!\n");
        return E_MODBUS_SLAVE_DEVICE_BUSY;
    }
    return E_MODBUS_OK;
}

// Ties keep the earlier value, so the first line of equal quality wins.
int takeBetterQualityValue(uint32_t dataType, uint32_t *best, uint32_t candidate, uint32_t isMin)
{
    bool better;
    if (isFloatType(dataType)) {
        float b = asFloat(*best), c = asFloat(candidate);
        better = isMin ? c < b : c > b;
    } else {
        int32_t b = static_cast<int32_t>(*best), c = static_cast<int32_t>(candidate);
        better = isMin ? c < b : c > b;
    }
    if (better)
        *best = candidate;
    return better ? 1 : 0;
}

enum WordOrder { ORDER_NONE, ORDER_B, ORDER_L, ORDER_M1, ORDER_M2 };

// Only the order letter matters: FB and LB are both order B, and so on.
static WordOrder orderOf(uint32_t type)
{
    switch (type) {
    case E_DATA_TYPE_FB:
    case E_DATA_TYPE_LB:
        return ORDER_B;
    case E_DATA_TYPE_FL:
    case E_DATA_TYPE_LL:
        return ORDER_L;
    case E_DATA_TYPE_FM1:
    case E_DATA_TYPE_LM1:
        return ORDER_M1;
    case E_DATA_TYPE_FM2:
    case E_DATA_TYPE_LM2:
        return ORDER_M2;
    default:
        return ORDER_NONE;
    }
}

// Each order is its own inverse as a rearrangement of order B (L reverses
// the bytes, M1 swaps the words, M2 swaps the bytes within each word), so
// a conversion is the source's rearrangement followed by the target's.
static uint32_t rearrange(WordOrder order, uint32_t v)
{
    switch (order) {
    case ORDER_L:
        return __builtin_bswap32(v);
    case ORDER_M1:
        return (v << 16) | (v >> 16);
    case ORDER_M2:
        return ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
    default:
        return v;
    }
}

void convertWordOrder(uint32_t targetType, uint32_t sourceType, uint32_t *value)
{
    WordOrder target = orderOf(targetType), source = orderOf(sourceType);
    if (target == ORDER_NONE || source == ORDER_NONE)
        return;
    *value = rearrange(target, rearrange(source, *value));
}
