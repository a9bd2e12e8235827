// The builders: each check with its message, in order, and the item left out.
#include "config_fixture.h"

#include "fbusmgr/config/fbus_state.h"
#include "fbusmgr/config/tokens.h"
#include "fbusmgr/heartbeat.h"

#include <cstring>
#include <functional>

namespace
{

// Gives each builder test the same small configuration of registers and bit variables. The
// builders look operands up by register and function code, or by name, so the tests depend on
// which pairs are defined here and on which are not: 12, 998 and 999 stay undefined on purpose of
// the "missing" cases. Adding one of them here would turn those cases into successes.
class BuildersTest : public ConfigFixture
{
  protected:
    // The registers and variables every case may refer to.
    void SetUp() override
    {
        ConfigFixture::SetUp();
        // The arguments are register, function code and data type. A register counts as defined
        // only together with its function: 102 exists for function 4, so a lookup of 102 with
        // function 3 fails, which MinMaxRegisterMissing relies on.
        define(10, 1, E_DATA_TYPE_B);
        define(11, 1, E_DATA_TYPE_B);
        define(20, 2, E_DATA_TYPE_B);
        define(30, 5, E_DATA_TYPE_B);
        define(31, 5, E_DATA_TYPE_B);
        define(100, 3, E_DATA_TYPE_U);
        define(101, 3, E_DATA_TYPE_U);
        define(102, 4, E_DATA_TYPE_U);
        define(200, 3, E_DATA_TYPE_FB);
        // This U register lies between the floats at 200 and 203 so that a MIN/MAX over 200 to 204
        // runs into it. A float takes two registers, so that walk goes from 200 to 202 and never
        // asks for 201. The walk from 203 to 206 meets only 203 and 205, two floats of different
        // word order, and is accepted.
        define(202, 3, E_DATA_TYPE_U);
        define(203, 3, E_DATA_TYPE_FM2);
        define(205, 3, E_DATA_TYPE_FL);
        define(207, 3, E_DATA_TYPE_LB);
        define(300, 6, E_DATA_TYPE_U);
        // The item can be looked up but has no value behind it. The operator and freeze builders
        // report it just like an undefined register, while the quality operator has a message of
        // its own for it.
        AddressItemCreate(400, 3, E_DATA_TYPE_U); // no right-hand side
        bitVariable("$a");
        bitVariable("$b", 0);
        // Defined without a right-hand side, so an operator refuses it with the same text as an
        // unknown name. The case asks for "$NORHS", in capitals, and the message repeats the name
        // as the caller wrote it.
        BitVariableDefine("$norhs");
        // Setup must not report anything itself, or its messages would mix with those of the test.
        // A failure here is fatal, so the test body is then not run.
        ASSERT_EQ(errors(), "");
    }
};

// One call of a builder with what it must report and return. The message and the result are
// separate fields because they don't follow from each other: a bad trigger state is reported and
// the delay is still built, while a push to a null pack fails without a message.
struct BuilderCase {
    const char *name;
    // Called in the test body, after SetUp. The table itself is filled during static
    // initialization, when no register or variable exists yet, so the lookups have to stay inside
    // the callable.
    std::function<bool()> build; // true when an item was built or appended
    const char *expected;        // the error text; "" for none
    bool built;
};

// Cases print by name (their bytes hold padding and callables).
void PrintTo(const BuilderCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string lines(const char *text)
{
    // Every message is one "Line 1: " line; texts of several messages are
    // separated by '|'.
    std::string out;
    std::string t = text;
    size_t start = 0;
    if (t.empty())
        return out;
    while (true) {
        size_t bar = t.find('|', start);
        // For the last message bar is npos. The length npos - start is then larger than what is
        // left, and substr cuts it at the end of the text, so the last part needs no case of its
        // own.
        out += "Line 1: " + t.substr(start, bar - start) + "\n";
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return out;
}

// Brings an operator up to a chosen number of operands, so that a case can try the next one. NOT
// takes one operand and the others thirty: with 29 in place the next push succeeds, with 30 it is
// refused. The same variable may be pushed repeatedly. Results of the pushes are not looked at
// here, but an error from one would show up in the case's error text.
OperatorItem *fullOperator(uint32_t token, int operands)
{
    OperatorItem *op = OperatorCreate(token);
    for (int i = 0; i < operands; i++)
        OperatorPushVariable(op, "$a");
    return op;
}

// A pack with all sixteen bits taken, holding 0 and 1 in turn, on a register that PACK accepts.
// Both push functions must refuse a seventeenth bit, whether it is a constant or a variable.
PackItem *fullPack()
{
    PackItem *pack = PackCreate(AddressItemLookup(100, 3));
    for (int i = 0; i < 16; i++)
        PackPushConstant(pack, i & 1);
    return pack;
}

// The builders signal success in different ways: operator, select and quality pushes return 0,
// pack pushes return true, and the create functions return a pointer. Each callable turns its
// result into "built". Many cases sit right at a limit: 65535 is a valid delay time and 65536 is
// not, and a heartbeat with start 65000 and delta 536 is refused because the sum is 65536. Trigger
// state 256 is there because it would pass for 0 if it were cut to a byte before the check.
const BuilderCase builderCases[] = {
    // Operators
    {"NotSecondOperand", [] { return OperatorPushVariable(fullOperator(NOT, 1), "$a") == 0; },
     "Too many variables specified for this operator", false},
    {"ThirtyFirstOperand", [] { return OperatorPushRegister(fullOperator(OR, 30), 10, 1) == 0; },
     "Too many variables specified for this operator", false},
    {"ThirtiethOperand", [] { return OperatorPushVariable(fullOperator(XOR, 29), "") == 0; }, "",
     true},
    {"RegisterOperandMissing", [] { return OperatorPushRegister(OperatorCreate(AND), 12, 1) == 0; },
     "Unable to find register value for logical operator, reg=00012:1\n", false},
    {"RegisterOperandOutOfRange",
     [] { return OperatorPushRegister(OperatorCreate(AND), 70000, 1) == 0; },
     "Address out-of-range: 70000|Unable to find register value for logical operator, "
     "reg=70000:1\n",
     false},
    {"RegisterOperandWithoutRhs",
     [] { return OperatorPushRegister(OperatorCreate(AND), 400, 3) == 0; },
     "Unable to find register value for logical operator, reg=00400:3\n", false},
    {"RegisterOperandHolding",
     [] { return OperatorPushRegister(OperatorCreate(AND), 100, 3) == 0; },
     "Invalid function for logical operator, reg=00100:3", false},
    {"RegisterOperandCoilWrite",
     [] { return OperatorPushRegister(OperatorCreate(AND), 30, 5) == 0; }, "", true},
    {"RegisterOperandCoilWrite15",
     [] { return OperatorPushRegister(OperatorCreate(AND), 30, 15) == 0; },
     "Invalid function for logical operator, reg=00030:15", false},
    {"VariableOperandMissing", [] { return OperatorPushVariable(OperatorCreate(OR), "$zz") == 0; },
     "Unable to find variable \"$zz\"", false},
    {"VariableOperandWithoutRhs",
     [] { return OperatorPushVariable(OperatorCreate(OR), "$NORHS") == 0; },
     "Unable to find variable \"$NORHS\"", false},
    // PACK
    {"PackOnWriteRegister", [] { return PackCreate(AddressItemLookup(300, 6)) != nullptr; },
     "Modbus addresses require function type 3 or 4 for PACK operations", false},
    {"PackOnInputRegister", [] { return PackCreate(AddressItemLookup(102, 4)) != nullptr; }, "",
     true},
    {"SeventeenthPackedConstant", [] { return PackPushConstant(fullPack(), 1); },
     "Too many packed items.  Limit is 16 items", false},
    {"SeventeenthPackedVariable", [] { return PackPushVariable(fullPack(), "$a"); },
     "Too many packed items.  Limit is 16 items", false},
    {"PackedVariableMissing",
     [] { return PackPushVariable(PackCreate(AddressItemLookup(100, 3)), "$zz"); },
     "BIT variable \"$zz\" undefined", false},
    {"PackWithoutItem", [] { return PackPushConstant(nullptr, 1); }, "", false},
    // Comparator
    {"ComparatorOperandMissing", [] { return ComparatorCreate(EQ, 100, 3, 999, 3) != nullptr; },
     "Comparator creation error, one operand isn't defined", false},
    {"ComparatorUAndB", [] { return ComparatorCreate(EQ, 100, 3, 10, 1) != nullptr; },
     "All the operand in a Comparator must have the same base data type! leftDataType=2 "
     "rightDataType=0",
     false},
    {"ComparatorFloatOrders", [] { return ComparatorCreate(LT, 200, 3, 205, 3) != nullptr; }, "",
     true},
    // BitsScaling
    {"BitsScalingMissing", [] { return BitsScalingCreate(12, 8, 3, 999) != nullptr; },
     "BitsScaling creation error, operand register \"999\" on function code \"3\" not defined",
     false},
    {"BitsScalingOnFloat", [] { return BitsScalingCreate(12, 8, 3, 200) != nullptr; },
     "Invalid datatype for operand of BitsScaling definition", false},
    {"BitsScalingOnWriteRegister", [] { return BitsScalingCreate(12, 8, 16, 300) != nullptr; }, "",
     true},
    // Calculator
    {"CalculatorFirstMissing",
     [] { return CalculatorCreate(E_DATA_TYPE_U, ADD, 999, 3, 100, 3) != nullptr; },
     "Calculator creation error, operand 1 register \"999\" on function code \"3\" not defined",
     false},
    {"CalculatorSecondMissing",
     [] { return CalculatorCreate(E_DATA_TYPE_U, ADD, 100, 3, 998, 4) != nullptr; },
     "Calculator creation error, operand 2 register \"998\" on function code \"4\" not defined",
     false},
    {"CalculatorLongOperand",
     [] { return CalculatorCreate(E_DATA_TYPE_FB, MUL, 207, 3, 200, 3) != nullptr; },
     "Invalid datatype for operand of CALCULATOR definition", false},
    {"CalculatorMixedUAndFloat",
     [] { return CalculatorCreate(E_DATA_TYPE_FB, DIV, 100, 3, 200, 3) != nullptr; }, "", true},
    // MIN/MAX over a range
    {"MinMaxFirstOutOfRange",
     [] { return MinMaxOperationCreate(E_DATA_TYPE_U, 3, 1, 70000, 70001) != nullptr; },
     "firstRegister of the MinMaxOperation out-of-range: 70000", false},
    {"MinMaxFirstNegative",
     [] { return MinMaxOperationCreate(E_DATA_TYPE_U, 3, 1, -1, 5) != nullptr; },
     "firstRegister of the MinMaxOperation out-of-range: -1", false},
    {"MinMaxLastOutOfRange",
     [] { return MinMaxOperationCreate(E_DATA_TYPE_U, 3, 1, 100, 65536) != nullptr; },
     "lastRegister of the MinMaxOperation out-of-range: 65536", false},
    {"MinMaxEmptyRange",
     [] { return MinMaxOperationCreate(E_DATA_TYPE_U, 3, 1, 10, 10) != nullptr; },
     "lastRegister should be bigger than firstRegister for MinMaxOperation first=0x0000000a "
     "last=0x0000000a",
     false},
    {"MinMaxRegisterMissing",
     [] { return MinMaxOperationCreate(E_DATA_TYPE_U, 3, 0, 100, 103) != nullptr; },
     "Register not defined for the MinMaxOperation Address: 102, Function: 3", false},
    {"MinMaxUInFloatRange",
     [] { return MinMaxOperationCreate(E_DATA_TYPE_F, 3, 1, 200, 204) != nullptr; },
     "Register 202 of type 2 is not equal to type 6 for the MinMaxOperation", false},
    {"MinMaxFloatOrders",
     [] { return MinMaxOperationCreate(E_DATA_TYPE_F, 3, 1, 203, 206) != nullptr; }, "", true},
    // SELECT
    {"SelectIndexFunction", [] { return SelectOperatorCreate(10, 1) != nullptr; },
     "Select operator creation error, Invalid indexFunctionCode: 1", false},
    {"SelectIndexMissing", [] { return SelectOperatorCreate(999, 3) != nullptr; },
     "Select operator creation error, index \"999\" not defined for functionCode: 3", false},
    {"SelectIndexNotU", [] { return SelectOperatorCreate(200, 3) != nullptr; },
     "Select operator creation error, index should be of type E_DATA_TYPE_U", false},
    {"SelectValueFunction", [] { return SelectValueCreate(E_DATA_TYPE_U, 30, 5) != nullptr; },
     "Select Value creation error, Invalid valueFunctionCode: 5", false},
    {"SelectValueMissing", [] { return SelectValueCreate(E_DATA_TYPE_U, 999, 4) != nullptr; },
     "Select Value creation error, valueRegister \"999\" function \"4\" not defined", false},
    {"SelectValueType", [] { return SelectValueCreate(E_DATA_TYPE_U, 200, 3) != nullptr; },
     "All the values in a select operation must have the same data type! globalDataType=2 "
     "valueDataType=4",
     false},
    {"SelectPushNull", [] { return SelectPush(SelectOperatorCreate(100, 3), nullptr) == 0; },
     "Unable to SelectPush selectItem or value is null", false},
    // Quality operations
    {"QualityIndexFunction", [] { return QualityOperatorCreate(1, 300, 6) != nullptr; },
     "Quality operator creation error, Invalid indexFunctionCode: 6", false},
    {"QualityIndexMissing", [] { return QualityOperatorCreate(1, 999, 4) != nullptr; },
     "Quality operator creation error, index \"999\" not defined for functionCode: 4", false},
    {"QualityIndexWithoutRhs", [] { return QualityOperatorCreate(0, 400, 3) != nullptr; },
     "Quality operator creation error, index should be of type constantitem or writeItem", false},
    {"QualityIndexConstant", [] { return QualityOperatorCreate(0, 102, 4) != nullptr; }, "", true},
    {"QValueVariableMissing",
     [] { return QualityValueCreate(E_DATA_TYPE_U, "$zz", 30, 31, 100, 3) != nullptr; },
     "Quality Value creation error, internalQCheckValue \"$zz\" not defined", false},
    {"QValueStatusCoilMissing",
     [] { return QualityValueCreate(E_DATA_TYPE_U, "$a", 10, 31, 100, 3) != nullptr; },
     "Quality Value creation error, externalQCheckStatus \"10\" not defined", false},
    {"QValueValueCoilMissing",
     [] { return QualityValueCreate(E_DATA_TYPE_U, "$a", 30, 32, 100, 3) != nullptr; },
     "Quality Value creation error, externalQCheckValue \"32\" not defined", false},
    {"QValueFunction",
     [] { return QualityValueCreate(E_DATA_TYPE_U, "$a", 30, 31, 300, 6) != nullptr; },
     "Quality Value creation error, Invalid QCheckValueFunctionCode: 6", false},
    {"QValueRegisterMissing",
     [] { return QualityValueCreate(E_DATA_TYPE_U, "$a", 30, 31, 999, 3) != nullptr; },
     "Quality Value creation error, QCheckValueRegister \"999\" function \"3\" not defined", false},
    {"QValueType",
     [] { return QualityValueCreate(E_DATA_TYPE_U, "$a", 30, 31, 207, 3) != nullptr; },
     "All the qValues in a qOperation must have the same data type! globalDataType=2 "
     "qValueDataType=8",
     false},
    {"QOperatorPushNull", [] { return QOperatorPush(nullptr, nullptr) == 0; },
     "Unable to QOperatorPush Qoperator or Qvalue is null", false},
    // Value freeze
    {"FreezeValueMissing", [] { return ValueFreezeCreate(999, 3, 101, 3, 10) != nullptr; },
     "Unable to get value for freeze operator, reg=0999:3\n", false},
    {"FreezeValueWithoutRhs", [] { return ValueFreezeCreate(400, 3, 101, 3, 10) != nullptr; },
     "Unable to get value for freeze operator, reg=0400:3\n", false},
    {"FreezeDeltaOutOfRange", [] { return ValueFreezeCreate(100, 3, 65536, 3, 10) != nullptr; },
     "Address out-of-range: 65536|Unable to get delta for freeze operator, reg=65536:3\n", false},
    {"FreezeMaxTimeZero", [] { return ValueFreezeCreate(100, 3, 101, 3, 0) != nullptr; },
     "Invalid maxTime (0) for freeze operator", false},
    {"FreezeTypes", [] { return ValueFreezeCreate(200, 3, 101, 3, 5) != nullptr; },
     "Value freeze value and delta must have the same data type! valueDataType=4 "
     "deltaDataType=2",
     false},
    // Status delays
    {"DelayVariableMissing", [] { return StatusDelayCreate("$zz", 100, 3, 1) != nullptr; },
     "Status delay creation error, bitvariable \"$zz\" not defined", false},
    {"DelayTriggerTwoStillBuilt", [] { return StatusDelayCreate("$a", 100, 3, 2) != nullptr; },
     "Invalid triggerState for STATUS_DELAY definition", true},
    {"DelayTrigger256IsNotZero", [] { return StatusDelayTimeCreate("$a", 5, 256) != nullptr; },
     "Invalid triggerState for STATUS_DELAY definition", true},
    {"DelayTimeoutRegisterMissing", [] { return StatusDelayCreate("$a", 999, 3, 1) != nullptr; },
     "Unable to get timeout Reg for status delay operator\n", false},
    {"DelayTimeoutRegisterOutOfRange",
     [] { return StatusDelayCreate("$a", 65536, 3, 0) != nullptr; },
     "Address out-of-range: 65536|Unable to get timeout Reg for status delay operator\n", false},
    {"DelayTimeZero", [] { return StatusDelayTimeCreate("$a", 0, 1) != nullptr; },
     "Status delay creation error, Invalid delayTime (0)", false},
    {"DelayTimeTooLong", [] { return StatusDelayTimeCreate("$a", 65536, 1) != nullptr; },
     "Status delay creation error, Invalid delayTime (65536)", false},
    {"DelayTimeMax", [] { return StatusDelayTimeCreate("$a", 65535, 0) != nullptr; }, "", true},
    // Heartbeat
    {"HeartbeatEnableFunction", [] { return HeartbeatCreate(100, 1, 5, 1, 0, 100, 3) != nullptr; },
     "Heartbeat creation error, invalid function code for enable bit", false},
    {"HeartbeatEnableMissing", [] { return HeartbeatCreate(100, 1, 5, 1, 0, 12, 1) != nullptr; },
     "Heartbeat creation error, the enable register isn't defined", false},
    {"HeartbeatDeltaTime", [] { return HeartbeatCreate(9, 1, 5, 1, 0, 10, 1) != nullptr; },
     "Heartbeat creation error, Invalid deltaTime (9)", false},
    {"HeartbeatStartZero", [] { return HeartbeatCreate(10, 0, 5, 1, 0, 10, 1) != nullptr; },
     "Heartbeat creation error, Invalid startValue (0)", false},
    {"HeartbeatDeltaZero", [] { return HeartbeatCreate(10, 1, 5, 0, 0, 10, 1) != nullptr; },
     "Heartbeat creation error, Invalid deltaValue (0)", false},
    {"HeartbeatStartPlusDelta",
     [] { return HeartbeatCreate(10, 65000, 65535, 536, 0, 20, 2) != nullptr; },
     "Heartbeat creation error, Invalid start+delta combination result out of range.(65536)",
     false},
    {"HeartbeatEndZero", [] { return HeartbeatCreate(10, 1, 0, 1, 0, 10, 1) != nullptr; },
     "Heartbeat creation error, Invalid endValue (0)", false},
    {"HeartbeatStartAboveEnd", [] { return HeartbeatCreate(10, 6, 5, 1, 0, 10, 1) != nullptr; },
     "Heartbeat creation error, startValue(6) shall be smaller then endValue (5)", false},
    {"HeartbeatErrorValue", [] { return HeartbeatCreate(10, 1, 5, 1, 65536, 10, 1) != nullptr; },
     "Heartbeat creation error, Invalid errorValue (65536)", false},
    {"HeartbeatStartEqualsEnd", [] { return HeartbeatCreate(10, 5, 5, 1, 0, 10, 1) != nullptr; },
     "", true},
    // Bit variables
    {"BitVariableTwiceIgnoringCase", [] { return BitVariableDefine("$A") != nullptr; },
     "BIT variable \"$A\" already defined", false},
};

// Joins the registers of BuildersTest with one row of the table. Every row is a test of its own
// with its own SetUp, so an item built by one row is not left to the next by this class.
class BuilderCaseTest : public BuildersTest, public testing::WithParamInterface<BuilderCase>
{
};

TEST_P(BuilderCaseTest, ReportsAndLeavesOut)
{
    const BuilderCase &c = GetParam();
    clearErrors();
    // The build has to run before the two checks below, which look at what it reported. Errors
    // from helper calls inside the callable, such as fullOperator, count as well.
    EXPECT_EQ(c.build(), c.built);
    EXPECT_EQ(errors(), lines(c.expected));
    // The flag follows the messages and not the result. DelayTriggerTwoStillBuilt expects 1
    // although an item comes back, and PackWithoutItem expects 0 although nothing was pushed.
    EXPECT_EQ(configErrorFlag, c.expected[0] ? 1 : 0);
}

// The row's name becomes the last part of the test name, so googletest requires it to be unique in
// the table and to hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Checks, BuilderCaseTest, testing::ValuesIn(builderCases),
                         [](const testing::TestParamInfo<BuilderCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace

// The self item is the operator's own value, and its start must not decide the result: 1 AND x is
// x, and 0 OR x and 0 XOR x are x as well. An AND starting at 0 could never become 1 when its own
// value is among the operands.
TEST_F(BuildersTest, OperatorSelfStartsAtItsNeutralValue)
{
    EXPECT_EQ(OperatorCreate(AND)->self->value, 1u);
    EXPECT_EQ(OperatorCreate(OR)->self->value, 0u);
    EXPECT_EQ(OperatorCreate(NOT)->self->value, 0u);
    OperatorItem *x = OperatorCreate(XOR);
    EXPECT_EQ(x->self->value, 0u);
    EXPECT_EQ(x->self->dataType, static_cast<uint32_t>(E_DATA_TYPE_B));
    EXPECT_EQ(x->operatorType, static_cast<uint32_t>(XOR));
}

TEST_F(BuildersTest, RefusedOperandsKeepThoseAlreadyPushed)
{
    OperatorItem *n = OperatorCreate(NOT);
    EXPECT_EQ(OperatorPushVariable(n, "$a"), 0);
    // NOT has room for one operand. The refusal must leave the count and the first operand as they
    // were, so a caller that goes on after the error still holds a usable operator.
    EXPECT_NE(OperatorPushVariable(n, "$b"), 0);
    EXPECT_EQ(n->operandCount, 1);
    // The comparison is between pointers: the operator shares the variable's right-hand side and
    // doesn't hold a copy of its value.
    EXPECT_EQ(n->operands[0], BitVariableFind("$a")->rhs);

    OperatorItem *o = OperatorCreate(OR);
    EXPECT_EQ(OperatorPushVariable(o, ""), 0);
    EXPECT_EQ(OperatorPushRegister(o, 30, 5), 0);
    // An operator can take its own self item as an operand, next to registers and variables.
    // Operands keep the order in which they were pushed.
    EXPECT_EQ(o->operands[0], o->self);
    EXPECT_EQ(o->operands[1], AddressItemLookup(30, 5)->rhs);
}

// Checks by pointer that each item shares the right-hand sides of the registers and variables it
// was built from. An item with a copy would pass a comparison of values and then miss later
// changes, so these checks should stay comparisons of addresses.
TEST_F(BuildersTest, ItemsReferToTheOperandsRightHandSides)
{
    ComparatorItem *c = ComparatorCreate(GE, 100, 3, 102, 4);
    EXPECT_EQ(c->comparison, static_cast<uint32_t>(GE));
    EXPECT_EQ(c->left, AddressItemLookup(100, 3)->rhs);
    EXPECT_EQ(c->right, AddressItemLookup(102, 4)->rhs);
    // A new comparator belongs to no left-hand side yet; the builder leaves the link null.
    EXPECT_EQ(c->lhsItem, nullptr);

    // The sizes are stored with their sign. A negative destination size such as -3 must come out
    // unchanged, so the field can't become unsigned.
    BitsScalingItem *b = BitsScalingCreate(12, -3, 3, 101);
    EXPECT_EQ(b->sourceSize, 12);
    EXPECT_EQ(b->destinationSize, -3);

    // The fourth and fifth arguments are the first and last register, and the third is the minimum
    // flag, here 0 for a maximum. The range mixes two float word orders, and the item keeps one
    // data type for all of it.
    MinMaxOperationItem *m = MinMaxOperationCreate(E_DATA_TYPE_F, 3, 0, 203, 206);
    EXPECT_EQ(m->dataType, static_cast<uint32_t>(E_DATA_TYPE_FM1));
    EXPECT_EQ(m->isMin, 0u);
    EXPECT_EQ(m->firstRegister, 203);
    EXPECT_EQ(m->lastRegister, 206);

    SelectOperatorItem *s = SelectOperatorCreate(102, 4);
    // SelectPush adds to the end, so the position in the list is the order of the pushes: register
    // 100 is first and 101 second. The list entry is the register's right-hand side itself.
    EXPECT_EQ(SelectPush(s, SelectValueCreate(E_DATA_TYPE_U, 100, 3)), 0);
    EXPECT_EQ(SelectPush(s, SelectValueCreate(E_DATA_TYPE_U, 101, 3)), 0);
    EXPECT_EQ(ListCount(s->values), 2);
    EXPECT_EQ(s->values->first->data, AddressItemLookup(100, 3)->rhs);

    QualityOperatorItem *q = QualityOperatorCreate(1, 102, 4);
    // After the data type come the internal check variable, the status coil, the value coil and
    // last the register with its function code. Coils 30 and 31 are looked up with function 5,
    // which the call doesn't mention; input 10, defined for function 1, is refused in the table
    // for that reason.
    QualityValueItem *v = QualityValueCreate(E_DATA_TYPE_U, "$b", 30, 31, 100, 3);
    EXPECT_EQ(QOperatorPush(q, v), 0);
    EXPECT_EQ(v->internalQCheckValue, BitVariableFind("$b")->rhs);
    EXPECT_EQ(v->externalQCheckStatus, AddressItemLookup(30, 5)->rhs);
    EXPECT_EQ(v->externalQCheckValue, AddressItemLookup(31, 5)->rhs);
    EXPECT_EQ(v->QCheckValueRegister, AddressItemLookup(100, 3)->rhs);
    EXPECT_EQ(q->isMin, 1u);
    EXPECT_EQ(errors(), "");
}

// The variable pointer tells the two kinds of bit apart: it is null for a constant and the
// variable's right-hand side otherwise. Bits are stored in push order from index 0, and "$A" finds
// the variable defined as "$a", since names ignore case.
TEST_F(BuildersTest, PackBitsAreConstantsOrVariables)
{
    PackItem *p = PackCreate(AddressItemLookup(100, 3));
    EXPECT_TRUE(PackPushConstant(p, 1));
    EXPECT_TRUE(PackPushVariable(p, "$A"));
    EXPECT_EQ(p->count, 2u);
    EXPECT_EQ(p->bits[0].variable, nullptr);
    EXPECT_EQ(p->bits[0].constant, 1u);
    EXPECT_EQ(p->bits[1].variable, BitVariableFind("$a")->rhs);
}

// The arguments are delta time, start, end, delta value, error value, and the enable register with
// its function. A delta time of 10, the smallest accepted, gives a period of 100. The current
// value begins at the start value, 1, and the step time at 0. The create function enters the item
// in the table itself, so no further call is needed.
TEST_F(BuildersTest, HeartbeatIsEnteredWithItsPeriod)
{
    HeartbeatItem *h = HeartbeatCreate(10, 1, 5, 1, 0, 20, 2);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->period, 100u);
    EXPECT_EQ(h->currentValue, 1);
    EXPECT_EQ(h->errorValue, 0);
    EXPECT_EQ(h->lastStepTime, 0u);
    EXPECT_EQ(h->enableReg, AddressItemLookup(20, 2)->rhs);
    EXPECT_EQ(heartbeatCount, 1);
    EXPECT_EQ(heartbeatTable[0], h);
}

TEST_F(BuildersTest, SixthHeartbeatIsRefused)
{
    for (int i = 0; i < 5; i++)
        ASSERT_NE(HeartbeatCreate(10, 1, 5, 1, 0, 10, 1), nullptr);
    // Taken after the five good heartbeats and before the refused one. The table is found full
    // only after the new item was allocated, so an equal count afterwards means that item was
    // given back to the arena.
    size_t owned = ConfigArenaCount();
    EXPECT_EQ(HeartbeatCreate(10, 1, 5, 1, 0, 10, 1), nullptr);
    // The message brings its own newline and the reporter adds another, hence two at the end.
    EXPECT_EQ(errors(), "Line 1: Heartbeat table overflow: maximum is 5 entries\n\n");
    EXPECT_EQ(heartbeatCount, 5);
    EXPECT_EQ(ConfigArenaCount(), owned) << "the refused item is released";
}

// The freeze table holds the items themselves, where the heartbeat table holds pointers. The sixth
// call therefore gets no space and reports twice: first the full table, then the builder's own
// allocation message. The times run from 1 to 5, so entry 4 must still show 5; a 9 there would
// mean the refused call had overwritten it.
TEST_F(BuildersTest, SixthValueFreezeIsRefusedAndTheOthersKept)
{
    for (int i = 0; i < 5; i++)
        ASSERT_NE(ValueFreezeCreate(100, 3, 101, 3, 1 + i), nullptr);
    EXPECT_EQ(ValueFreezeCreate(100, 3, 101, 3, 9), nullptr);
    EXPECT_EQ(errors(), "Line 1: Value freeze table overflow: maximum is 5 entries\n\n"
                        "Line 1: Unable to allocate space for a value freeze item\n");
    EXPECT_EQ(valueFreezeCount, 5);
    EXPECT_EQ(valueFreezeTable[4].maxTime, 5);
    EXPECT_EQ(valueFreezeTable[0].output->dataType, static_cast<uint32_t>(E_DATA_TYPE_B));
    EXPECT_EQ(valueFreezeTable[0].valueRegister, AddressItemLookup(100, 3)->rhs);
}

// A delay takes its time either from a constant or from a register, and the item shows which: one
// has delayTime 5 and a null register, the other delayTime 0 and the register's right-hand side.
// Both create functions append to statusDelayList themselves, in the order of the calls.
TEST_F(BuildersTest, StatusDelaysJoinTheList)
{
    StatusDelayItem *timed = StatusDelayTimeCreate("$a", 5, 1);
    StatusDelayItem *reg = StatusDelayCreate("$b", 100, 3, 0);
    ASSERT_NE(timed, nullptr);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(timed->delayTime, 5u);
    EXPECT_EQ(timed->delayTimeRegister, nullptr);
    EXPECT_EQ(timed->outputState, 1u);
    EXPECT_EQ(timed->triggerState, 1u);
    EXPECT_EQ(timed->source, BitVariableFind("$a")->rhs);
    EXPECT_EQ(reg->delayTime, 0u);
    EXPECT_EQ(reg->delayTimeRegister, AddressItemLookup(100, 3)->rhs);
    // Fatal on purpose: with an empty list the next two lines would follow null pointers.
    ASSERT_EQ(ListCount(statusDelayList), 2);
    EXPECT_EQ(statusDelayList->first->data, timed);
    EXPECT_EQ(statusDelayList->last->data, reg);
}

// CommandCreate fills in an item that already exists, and the code depends on card and keyword
// together: ALARM_RESET is 1 for RVT4 but 6 for LDK8. A pair without a code is refused, as
// UPDATE_TACHO is for LDK8.
TEST_F(BuildersTest, CommandsByCardAndKeyword)
{
    struct {
        uint32_t card, command, code;
    } table[] = {
        {RVT4, ALARM_RESET, 1},   {RVT4, CLR_STATUS_LATCH, 2}, {RVT4, UPDATE_TACHO, 3},
        {RVT4, SENSOR_BYPASS, 5}, {LDK8, ALARM_RESET, 6},      {LDK8, CLR_STATUS_LATCH, 7},
        {LDK8, SENSOR_BYPASS, 8},
    };
    for (const auto &row : table) {
        RhsItem *item = RhsItemCreate(0, 0, E_ITEM_TYPE_COMMAND);
        EXPECT_EQ(CommandCreate(item, 7, row.card, row.command), 0);
        // The cast is valid only because the item was created as E_ITEM_TYPE_COMMAND. The builder
        // makes the same distinction and refuses the constant item in the last check.
        EXPECT_EQ(static_cast<CommandItem *>(item)->command, row.code);
        EXPECT_EQ(static_cast<CommandItem *>(item)->slot, 7);
    }
    EXPECT_NE(CommandCreate(RhsItemCreate(0, 0, E_ITEM_TYPE_COMMAND), 7, LDK8, UPDATE_TACHO), 0);
    EXPECT_NE(CommandCreate(RhsItemCreate(0, 0, E_ITEM_TYPE_CONSTANT), 7, RVT4, ALARM_RESET), 0);
}

TEST_F(BuildersTest, TachoCommandPairsLieInTheSlotRecord)
{
    // Viewed as bytes, so that the differences below are byte offsets and not counts of table
    // elements.
    const uint8_t *table = reinterpret_cast<const uint8_t *>(tachoCommandTable);
    RhsItem *item = RhsItemCreate(0, 0, E_ITEM_TYPE_COMMAND);
    ASSERT_EQ(CommandRvtTachoParam(item, 3, 2, TRD), 0);
    CommandItem *c = static_cast<CommandItem *>(item);
    EXPECT_EQ(c->command, static_cast<uint32_t>(E_COMMAND_TACHOPARAM_VALUE));
    // Each slot has 28 bytes, so slot 3 starts at 84 and this value lies 20 bytes into it, at 104.
    // Its changed mark follows two bytes later, at 106. For slot 14 the same rule gives 14 * 28 +
    // 4 = 396.
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(c->tachoValue) - table, 104);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(c->tachoChanged) - table, 106);
    CommandRvtTachoParam(item, 0, 1, NWT);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(c->tachoValue) - table, 0);
    CommandRvtTachoParam(item, 14, 1, TRN);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(c->tachoValue) - table, 14 * 28 + 4);

    // A slot beyond the table gets no pointer at all.
    RhsItem *bad = RhsItemCreate(0, 0, E_ITEM_TYPE_COMMAND);
    // The slot is checked before any address is worked out. The pointer stays null, so the refused
    // item can't lead a later write outside the table.
    EXPECT_NE(CommandRvtTachoParam(bad, 30, 1, TRN), 0);
    EXPECT_EQ(static_cast<CommandItem *>(bad)->tachoValue, nullptr);
}

// The items hold the addresses of the global status words, so they show the current value without
// being updated.
TEST_F(BuildersTest, StatusWordsPointAtTheServerWords)
{
    EXPECT_EQ(HealthStatusCreate()->word, &healthStatus);
    EXPECT_EQ(SlotStatusCreate()->word, &slotStatus);
}

// All arguments here are valid, so each null result comes from the allocation alone. The six
// messages must appear in the order of the calls, each with the wording of its own builder.
TEST_F(BuildersTest, AllocationFailuresUseEachBuildersMessage)
{
    ConfigArenaFailAfter(0);
    EXPECT_EQ(ConstantItemCreate(E_DATA_TYPE_U), nullptr);
    EXPECT_EQ(OperatorCreate(AND), nullptr);
    EXPECT_EQ(PackCreate(AddressItemLookup(100, 3)), nullptr);
    EXPECT_EQ(ComparatorCreate(EQ, 100, 3, 101, 3), nullptr);
    EXPECT_EQ(HeartbeatCreate(10, 1, 5, 1, 0, 10, 1), nullptr);
    EXPECT_EQ(BitVariableDefine("$new"), nullptr);
    EXPECT_EQ(errors(), "Line 1: Unable to allocate space for a constant item\n"
                        "Line 1: Unable to allocate space for an Operator item\n"
                        "Line 1: Unable to allocate space for pack item\n"
                        "Line 1: Unable to allocate space for an Comparator item\n"
                        "Line 1: Unable to allocate space for an Heartbeat item\n"
                        "Line 1: Unable to allocate space for bit variable item\n");
    // An operator needs two allocations. Here the first succeeds and the second fails, and the
    // caller must get null and not an operator whose self pointer leads nowhere.
    ConfigArenaFailAfter(1); // the operator, not its self item
    EXPECT_EQ(OperatorCreate(OR), nullptr);
    // The heartbeat that failed above must not have taken a place in the table.
    EXPECT_EQ(heartbeatCount, 0);
}
