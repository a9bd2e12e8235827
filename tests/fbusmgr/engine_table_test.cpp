// The register engine as a table: every item kind and data type against
// prepared slot images, the word orders, scaling, the calculator and
// comparator arithmetic, and the busy result of missing values.
#include "tests/fbusmgr/engine_fixture.h"

#include <cmath>

namespace
{

// The tests build small items, or call the arithmetic functions directly, and compare result code,
// value and data type with expected ones. Word order and scaling are tried as plain functions, the
// calculator and comparator both as functions and through an item. Items cache their answer for
// the current generation: a test that alters the input of an item it has already evaluated must
// advance the generation first, while a newly built item needs no such step.
class EngineTable : public EngineFixture
{
};

TEST_F(EngineTable, CardValuesByNativeType)
{
    slotImages[2].cardType = CARD_TYPE_LDK8;
    put32(2, 1032, 1); // record_ok
    put16(2, 10, 0x1234);
    put32(2, 20, 0x42c80000);
    put32(2, 24, 0xFFFFFFFE);
    slotImages[2].cardData[30] = 0x05;
    slotImages[2].cardData[31] = 0xFF;
    uint8_t compare5 = 5, compareMinus1 = 0xFF;
    // Masks cut bits out without shifting: 0x1234 with 0x00F0 gives 0x0030. A compare value turns
    // the answer into 0 or 1 of type B. The byte 0x05 is 1 as B because it is nonzero, 0 under
    // mask 0x02, and 5 as C, which also reports type B.
    struct Case {
        uint32_t at, nativeType, mask;
        uint8_t *compare;
        uint32_t value, dataType;
    } cases[] = {
        {10, E_DATA_TYPE_U, 0, nullptr, 0x1234, E_DATA_TYPE_U},
        {10, E_DATA_TYPE_U, 0x00F0, nullptr, 0x0030, E_DATA_TYPE_U},
        {10, E_DATA_TYPE_U, 0x00FF, &compare5, 0, E_DATA_TYPE_B},
        {20, E_DATA_TYPE_FL, 0, nullptr, 0x42c80000, E_DATA_TYPE_FL},
        {24, E_DATA_TYPE_LB, 0, nullptr, 0xFFFFFFFE, E_DATA_TYPE_LB},
        {24, E_DATA_TYPE_LB, 0xFF, nullptr, 0xFE, E_DATA_TYPE_LB},
        {30, E_DATA_TYPE_B, 0, nullptr, 1, E_DATA_TYPE_B},
        {30, E_DATA_TYPE_B, 0x02, nullptr, 0, E_DATA_TYPE_B},
        {30, E_DATA_TYPE_C, 0, nullptr, 5, E_DATA_TYPE_B},
        {30, E_DATA_TYPE_C, 0, &compare5, 1, E_DATA_TYPE_B},
        {31, E_DATA_TYPE_C, 0, &compareMinus1, 0, E_DATA_TYPE_B}, // 255 against -1
    };
    for (const Case &c : cases) {
        ValueItem *v = cardValue(2, CARD_TYPE_LDK8, c.at, c.nativeType, 1032);
        v->mask = c.mask;
        v->compareValue = c.compare;
        Evaluation e = eval(v);
        EXPECT_EQ(e.result, E_MODBUS_OK) << c.at;
        EXPECT_EQ(e.value, c.value) << c.at << " mask " << c.mask;
        EXPECT_EQ(e.dataType, c.dataType) << c.at;
    }
    // Native type 13 is none the engine reads, so the answer is busy even with the card and its
    // status word in place.
    ValueItem *wide = cardValue(2, CARD_TYPE_LDK8, 10, 13, 1032);
    EXPECT_EQ(eval(wide).result, E_MODBUS_SLAVE_DEVICE_BUSY);
}

TEST_F(EngineTable, MissingValuesAnswerBusy)
{
    slotImages[1].cardType = CARD_TYPE_NFW16;
    put32(1, 5940, 0); // bands_ok
    Evaluation e = eval(cardValue(1, CARD_TYPE_NFW16, 4, E_DATA_TYPE_FL, 5940));
    EXPECT_EQ(e.result, E_MODBUS_SLAVE_DEVICE_BUSY);
    EXPECT_EQ(e.value, 0u);
    // No status position is given, so that the card type alone can cause the busy answer.
    EXPECT_EQ(eval(cardValue(1, CARD_TYPE_LDK8, 4, E_DATA_TYPE_U)).result,
              E_MODBUS_SLAVE_DEVICE_BUSY); // wrong card type
    EXPECT_EQ(eval(cardValue(4, CARD_TYPE_RVT4, 0, E_DATA_TYPE_U, 460)).result,
              E_MODBUS_SLAVE_DEVICE_BUSY); // no card at all
    put32(1, 5940, 1);
    nextValueGeneration();
    EXPECT_EQ(eval(cardValue(1, CARD_TYPE_NFW16, 4, E_DATA_TYPE_FL, 5940)).result, E_MODBUS_OK);
}

// RVT4 flags and ZQR16 valid words are 16 bits wide: the set flag behind a
// clear one must not make the value available.
TEST_F(EngineTable, AvailabilityIsTestedAtItsOwnWidth)
{
    slotImages[3].cardType = CARD_TYPE_RVT4;
    put16(3, 460, 0); // record_ok clear
    // Read as 32 bits on a little-endian machine, 0 followed by 1 would be 0x00010000, which is
    // nonzero, and the value would pass as available.
    put16(3, 462, 1); // status_ok set right behind it
    EXPECT_EQ(eval(cardValue(3, CARD_TYPE_RVT4, 0, E_DATA_TYPE_U, 460)).result,
              E_MODBUS_SLAVE_DEVICE_BUSY);
    slotImages[4].cardType = CARD_TYPE_ZQR16;
    // Entries are 8 bytes long: entry 7 has its valid word at 56, its status at 58 and its float
    // at 60.
    put16(4, 8 * 7, 0);     // entry 7 not valid
    put16(4, 8 * 7 + 2, 3); // but with a status
    put32(4, 8 * 7 + 4, floatBits(1.0f));
    EXPECT_EQ(eval(cardValue(4, CARD_TYPE_ZQR16, 8 * 7 + 4, E_DATA_TYPE_FL, 8 * 7)).result,
              E_MODBUS_SLAVE_DEVICE_BUSY);
    put16(4, 8 * 7, 1);
    put16(3, 460, 1);
    nextValueGeneration();
    EXPECT_EQ(eval(cardValue(4, CARD_TYPE_ZQR16, 8 * 7 + 4, E_DATA_TYPE_FL, 8 * 7)).value,
              floatBits(1.0f));
    EXPECT_EQ(eval(cardValue(3, CARD_TYPE_RVT4, 0, E_DATA_TYPE_U, 460)).result, E_MODBUS_OK);
}

TEST_F(EngineTable, FullyCompatibleRvt4WithoutCard)
{
    globalOptions.isFullyCompatible = 1;
    ValueItem *value = cardValue(5, CARD_TYPE_RVT4, 0, E_DATA_TYPE_U, 460);
    ValueItem *dauId = cardValue(5, CARD_TYPE_RVT4, 0, E_DATA_TYPE_U);
    dauId->valueType = E_VALUE_TYPE_DAU_ID;
    // In this mode an RVT4 value without a card answers OK with 0 instead of busy, and the item of
    // value type DAU_ID answers 510 for slot 5.
    Evaluation e = eval(value);
    EXPECT_EQ(e.result, E_MODBUS_OK);
    EXPECT_EQ(e.value, 0u);
    EXPECT_EQ(eval(dauId).value, 510u);
    // The status word at 460 is still 0. The item was evaluated above, so the generation must
    // advance for the new card type to be seen.
    slotImages[5].cardType = CARD_TYPE_RVT4; // card there, value not yet read
    nextValueGeneration();
    EXPECT_EQ(eval(value).result, E_MODBUS_OK);
    EXPECT_EQ(eval(value).value, 0u);
}

// The register pair of a 32-bit value: first register high half.
TEST_F(EngineTable, WordOrdersOfAFloatCardValue)
{
    // 100.0 is 0x42c80000. FL reverses all four bytes, FM1 swaps the two halves, and FM2 swaps the
    // bytes within each half.
    struct Case {
        uint32_t type;
        uint16_t first, second;
    } cases[] = {
        {E_DATA_TYPE_FB, 0x42c8, 0x0000},
        {E_DATA_TYPE_FL, 0x0000, 0xc842},
        {E_DATA_TYPE_FM1, 0x0000, 0x42c8},
        {E_DATA_TYPE_FM2, 0xc842, 0x0000},
    };
    slotImages[0].cardType = CARD_TYPE_NFW16;
    put32(0, 5940, 1);
    put32(0, 4, floatBits(100.0f));
    Evaluation e = eval(cardValue(0, CARD_TYPE_NFW16, 4, E_DATA_TYPE_FL, 5940));
    ASSERT_EQ(e.value, 0x42c80000u);
    for (const Case &c : cases) {
        uint32_t v = e.value;
        convertWordOrder(c.type, E_DATA_TYPE_FB, &v);
        EXPECT_EQ(v >> 16, c.first) << c.type;
        EXPECT_EQ(v & 0xFFFF, c.second) << c.type;
    }
}

TEST_F(EngineTable, EveryWordOrderConversion)
{
    // The same index means the same order in all three arrays. Targets are float types and sources
    // long types, so the test also shows that only the order counts. From L to M1, 0xddccbbaa
    // becomes 0xccddaabb.
    const uint32_t forms[] = {0xaabbccdd, 0xddccbbaa, 0xccddaabb, 0xbbaaddcc}; // B, L, M1, M2
    const uint32_t floats[] = {E_DATA_TYPE_FB, E_DATA_TYPE_FL, E_DATA_TYPE_FM1, E_DATA_TYPE_FM2};
    const uint32_t longs[] = {E_DATA_TYPE_LB, E_DATA_TYPE_LL, E_DATA_TYPE_LM1, E_DATA_TYPE_LM2};
    for (int from = 0; from < 4; from++) {
        for (int to = 0; to < 4; to++) {
            uint32_t v = forms[from];
            convertWordOrder(floats[to], longs[from], &v);
            EXPECT_EQ(v, forms[to]) << from << "->" << to;
        }
    }
    // A type without a word order, as target or as source, leaves the value as it is.
    for (uint32_t outside : {0u, 2u, 3u, 12u}) {
        uint32_t v = 0xaabbccdd;
        convertWordOrder(outside, E_DATA_TYPE_FB, &v);
        EXPECT_EQ(v, 0xaabbccddu);
        convertWordOrder(E_DATA_TYPE_FL, outside, &v);
        EXPECT_EQ(v, 0xaabbccddu);
    }
}

TEST_F(EngineTable, ScalingAndItsLimits)
{
    // The range 0 to 10 is spread over 0 to 65535 and the fraction dropped: 2.5 gives 16383.75, so
    // 16383. Values outside are held at the nearer end, and NaN gives 0.
    Scaling s{0.0f, 10.0f};
    struct Case {
        float value;
        uint32_t expected;
    } cases[] = {{2.5f, 16383}, {10.0f, 65535}, {11.0f, 65535}, {0.0f, 0},
                 {-3.0f, 0},    {5.0f, 32767},  {NAN, 0}};
    for (const Case &c : cases) {
        uint32_t v = floatBits(c.value), t = E_DATA_TYPE_FL;
        EXPECT_EQ(scaledValue(&s, &v, &t), E_MODBUS_OK);
        EXPECT_EQ(v, c.expected) << c.value;
        EXPECT_EQ(t, E_DATA_TYPE_U);
    }
    // A range with no width, or only one representable step wide, cannot be scaled and answers
    // busy.
    Scaling flat{3.0f, 3.0f}, nearlyFlat{1.0f, std::nextafter(1.0f, 2.0f)};
    uint32_t v = floatBits(3.0f), t = E_DATA_TYPE_FL;
    EXPECT_EQ(scaledValue(&flat, &v, &t), E_MODBUS_SLAVE_DEVICE_BUSY);
    EXPECT_EQ(scaledValue(&nearlyFlat, &v, &t), E_MODBUS_SLAVE_DEVICE_BUSY);
    // The two zeros differ in their sign bit but count as equal; 1.0001 lies hundreds of float
    // steps from 1 and does not.
    EXPECT_TRUE(floatAlmostEqual(0.0f, -0.0f));
    EXPECT_FALSE(floatAlmostEqual(1.0f, 1.0001f));
}

TEST_F(EngineTable, CalculatorResults)
{
    // Result 6 is the Modbus exception for a busy device. It answers division by zero, a product
    // of 70000 that does not fit type U, a long result type, an unknown operation, and infinity
    // times 0. A negative result is kept in two's complement: -1.5 is cut to -1, which is
    // 0xFFFFFFFF.
    struct Case {
        uint32_t operation;
        uint32_t a, aType, b, bType, resultType;
        uint32_t result, value;
    } cases[] = {
        {ADD, 2, E_DATA_TYPE_U, 3, E_DATA_TYPE_U, E_DATA_TYPE_U, 0, 5},
        {DIV, 7, E_DATA_TYPE_U, 0, E_DATA_TYPE_U, E_DATA_TYPE_U, 6, 0},
        {MUL, 700, E_DATA_TYPE_U, 100, E_DATA_TYPE_U, E_DATA_TYPE_U, 6, 0}, // 70000
        {SUB, floatBits(1.0f), E_DATA_TYPE_FB, floatBits(2.5f), E_DATA_TYPE_FB, E_DATA_TYPE_U, 0,
         0xFFFFFFFF}, // -1.5
        {ADD, 65535, E_DATA_TYPE_U, 0, E_DATA_TYPE_U, E_DATA_TYPE_U, 0, 65535},
        {MUL, floatBits(1.5f), E_DATA_TYPE_FM1, 0xFFFFFFFE, E_DATA_TYPE_U, E_DATA_TYPE_FB, 0,
         floatBits(-3.0f)},
        {ADD, 1, E_DATA_TYPE_U, 1, E_DATA_TYPE_U, E_DATA_TYPE_LB, 6, 0}, // long result
        {299 + 1, 1, E_DATA_TYPE_U, 1, E_DATA_TYPE_U, E_DATA_TYPE_U, 6, 0},
        {MUL, floatBits(INFINITY), E_DATA_TYPE_FB, 0, E_DATA_TYPE_U, E_DATA_TYPE_U, 6, 0}, // NaN
    };
    // Operands are taken as they stand, without word reordering: the FM1 operand is plain float
    // bits. The U operand 0xFFFFFFFE counts as -2, so 1.5 times it is -3.0.
    for (const Case &c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(getCalculatorResult(c.operation, c.a, c.aType, c.b, c.bType, &v, c.resultType),
                  c.result)
            << c.operation << " " << c.a;
        if (c.result == 0) {
            EXPECT_EQ(v, c.value) << c.operation << " " << c.a;
        }
    }
    CalculatorItem *calc = item<CalculatorItem>(E_ITEM_TYPE_CALCULATOR);
    calc->operation = DIV;
    calc->dataType = E_DATA_TYPE_FB;
    // The operands differ in type, 9.0 as a float and 2 as U; the item's own dataType sets the
    // form of the answer.
    calc->operand1 = constant(floatBits(9.0f), E_DATA_TYPE_FB);
    calc->operand2 = constant(2);
    Evaluation e = eval(calc);
    EXPECT_EQ(e.value, floatBits(4.5f));
    EXPECT_EQ(e.dataType, E_DATA_TYPE_FB);
}

TEST_F(EngineTable, ComparatorResults)
{
    const uint32_t nan = floatBits(NAN);
    // One type serves both sides. -2.0 and -1.0 must be compared as floats: as integers their bit
    // patterns, 0xC0000000 and 0xBF800000, would order the other way. Of the comparisons tried
    // with NaN, only NE is true.
    struct Case {
        uint32_t comparison, leftType, left, right, value;
    } cases[] = {
        {EQ, E_DATA_TYPE_U, 3, 3, 1},
        {NE, E_DATA_TYPE_U, 3, 3, 0},
        {LT, E_DATA_TYPE_LB, 0xFFFFFFFF, 0, 1}, // -1 < 0 as signed
        {LE, E_DATA_TYPE_U, 4, 3, 0},
        {GT, E_DATA_TYPE_FB, floatBits(2.5f), floatBits(-1.0f), 1},
        {GE, E_DATA_TYPE_FB, floatBits(-2.0f), floatBits(-1.0f), 0},
        {EQ, E_DATA_TYPE_FB, nan, nan, 0},
        {NE, E_DATA_TYPE_FB, nan, nan, 1},
        {LT, E_DATA_TYPE_FB, nan, floatBits(1.0f), 0},
    };
    for (const Case &c : cases) {
        uint32_t v = 7;
        EXPECT_EQ(getComparatorResult(c.comparison, c.leftType, c.left, c.right, &v), E_MODBUS_OK);
        EXPECT_EQ(v, c.value) << c.comparison << " " << c.left;
    }
    uint32_t v;
    EXPECT_EQ(getComparatorResult(308, E_DATA_TYPE_U, 1, 1, &v), E_MODBUS_SLAVE_DEVICE_BUSY);
    ComparatorItem *cmp = item<ComparatorItem>(E_ITEM_TYPE_COMPARATOR);
    cmp->comparison = GT;
    cmp->left = constant(floatBits(0.5f), E_DATA_TYPE_FM2);
    cmp->right = constant(floatBits(0.25f), E_DATA_TYPE_FM2);
    Evaluation e = eval(cmp);
    EXPECT_EQ(e.value, 1u);
    EXPECT_EQ(e.dataType, E_DATA_TYPE_B);
}

TEST_F(EngineTable, LogicOperators)
{
    // Operands count as true when nonzero. XOR of three true operands is 0, where parity would
    // give 1; in these cases it is 1 when exactly one is true. AND without operands is 0, while
    // NOT with two operands and the unknown operator 290 answer 6.
    struct Case {
        uint32_t op;
        std::vector<uint32_t> operands;
        uint32_t result, value;
    } cases[] = {
        {XOR, {1, 1, 1}, 0, 0}, {XOR, {1, 0, 0}, 0, 1}, {XOR, {1, 1}, 0, 0}, {XOR, {0, 5}, 0, 1},
        {AND, {1, 7, 1}, 0, 1}, {AND, {1, 0, 1}, 0, 0}, {OR, {0, 0}, 0, 0},  {OR, {0, 3}, 0, 1},
        {NOT, {0}, 0, 1},       {NOT, {2}, 0, 0},       {NOT, {1, 1}, 6, 0}, {AND, {}, 0, 0},
        {290, {1}, 6, 0},
    };
    for (const Case &c : cases) {
        OperatorItem *op = item<OperatorItem>(E_ITEM_TYPE_OP);
        op->operatorType = c.op;
        op->self = item<WriteItem>(E_ITEM_TYPE_WRITE);
        // The evaluation also stores its answer in self; the 9 put there beforehand shows that it
        // was written. Failed cases skip this check.
        op->self->value = 9;
        for (uint32_t v : c.operands)
            op->operands[op->operandCount++] = constant(v);
        Evaluation e = eval(op);
        EXPECT_EQ(e.result, c.result) << c.op << " with " << c.operands.size();
        if (c.result != 0)
            continue;
        EXPECT_EQ(e.value, c.value) << c.op << " with " << c.operands.size();
        EXPECT_EQ(e.dataType, E_DATA_TYPE_B);
        EXPECT_EQ(op->self->value, c.value);
    }
}

TEST_F(EngineTable, PackUnpackAndBitsScaling)
{
    PackItem *pack = item<PackItem>(E_ITEM_TYPE_PACK);
    pack->count = 16;
    pack->bits[0].constant = 1;
    pack->bits[15].variable = constant(1, E_DATA_TYPE_B);
    pack->bits[7].variable = constant(0, E_DATA_TYPE_B);
    Evaluation e = eval(pack);
    // Bit 15 acts as the sign: 0x8001 is carried on as 0xFFFF8001, whose low 16 bits are the
    // packed word.
    EXPECT_EQ(e.value & 0xFFFF, 0x8001u);
    EXPECT_EQ(e.value, 0xFFFF8001u);
    EXPECT_EQ(e.dataType, E_DATA_TYPE_U);

    // bitIndex counts from 1: index 16 reads 0x8000 and index 1 reads 0x0001. The seventeenth bit,
    // 0x10000, does not show at index 1.
    struct Unpack {
        uint32_t source;
        uint8_t index;
        uint32_t value;
    } unpacks[] = {{0x8000, 16, 1}, {0x8000, 15, 0}, {0x0001, 1, 1}, {0x10000, 1, 0}};
    for (const Unpack &u : unpacks) {
        UnpackItem *unpack = item<UnpackItem>(E_ITEM_TYPE_UNPACK);
        unpack->source = constant(u.source);
        unpack->bitIndex = u.index;
        EXPECT_EQ(eval(unpack).value, u.value) << u.source << " bit " << int(u.index);
    }

    // The operand is a signed number of s bits, reduced to d bits: 0x0800 in 12 bits is -2048, and
    // dropping 4 bits leaves -128, or 0xFFFFFF80. 0x07ff is 2047 and leaves 127. With a
    // destination size of 0 the sign is extended and no bits are dropped.
    struct Bits {
        uint8_t s;
        int16_t d;
        uint32_t operand, value;
    } bits[] = {{12, 8, 0x0800, 0xFFFFFF80},
                {12, 8, 0x07ff, 0x7f},
                {16, 8, 0x8000, 0xFFFFFF80},
                {16, 0, 0xFFFF, 0xFFFFFFFF},
                {4, 2, 0x000F, 0xFFFFFFFF}};
    for (const Bits &b : bits) {
        BitsScalingItem *scaling = item<BitsScalingItem>(E_ITEM_TYPE_BITSSCALING);
        scaling->sourceSize = b.s;
        scaling->destinationSize = b.d;
        scaling->operand = constant(b.operand);
        Evaluation be = eval(scaling);
        EXPECT_EQ(be.value, b.value) << int(b.s) << "/" << b.d << " " << b.operand;
        EXPECT_EQ(be.value & 0xFFFF, b.value & 0xFFFF);
    }
}

TEST_F(EngineTable, SelectByIndex)
{
    SelectOperatorItem *select = item<SelectOperatorItem>(E_ITEM_TYPE_SELECT);
    ConstantItem *index = constant(2);
    select->indexRegister = index;
    select->values = list({constant(10), constant(floatBits(2.5f), E_DATA_TYPE_FB), constant(30)});
    // The index counts from 1, and the chosen entry brings its own type. Outside 1 to 3 the answer
    // is still OK with value 0, and the type stays at the 99 that eval put in.
    struct Case {
        uint32_t index, value, dataType;
    } cases[] = {{1, 10, E_DATA_TYPE_U},
                 {2, floatBits(2.5f), E_DATA_TYPE_FB},
                 {3, 30, E_DATA_TYPE_U},
                 {0, 0, 99},
                 {4, 0, 99},
                 {0xFFFFFFFF, 0, 99}};
    for (const Case &c : cases) {
        index->value = c.index;
        nextValueGeneration();
        Evaluation e = eval(select);
        EXPECT_EQ(e.result, E_MODBUS_OK);
        EXPECT_EQ(e.value, c.value) << c.index;
        EXPECT_EQ(e.dataType, c.dataType) << c.index;
    }
}

// QMIN and QMAX choose among the lines whose quality flag is set; the
// chosen position lands in the index register.
TEST_F(EngineTable, QualityOperations)
{
    // extStatus says whether the external flag is in charge; if it is 0, internal decides. In the
    // third case 5 has no flag, 10 counts by its internal flag and 7 by its external one, so the
    // minimum is 7 at position 3.
    struct Line {
        uint32_t internal, extStatus, extValue, value;
    };
    struct Case {
        uint32_t isMin;
        std::vector<Line> lines;
        uint32_t value, position;
    } cases[] = {
        {1, {{1, 0, 0, 30}, {1, 0, 0, 10}, {1, 0, 0, 20}}, 10, 2},
        {0, {{1, 0, 0, 30}, {1, 0, 0, 10}, {1, 0, 0, 40}}, 40, 3},
        {1, {{0, 0, 0, 5}, {1, 0, 0, 10}, {0, 1, 1, 7}}, 7, 3}, // external flag wins
        {1, {{1, 1, 0, 5}, {1, 0, 0, 10}}, 10, 2},              // external flag clear
        {0, {{1, 0, 0, 10}, {1, 0, 0, 10}}, 10, 1},             // ties keep the first
        {0, {{1, 0, 0, 0xFFFFFFFF}, {1, 0, 0, 0}}, 0, 2},       // signed compare
        {1, {{0, 0, 0, 10}}, 0, 0},
        {1, {}, 0, 0},
    };
    for (const Case &c : cases) {
        QualityOperatorItem *q = item<QualityOperatorItem>(E_ITEM_TYPE_QOPERATION);
        WriteItem *index = item<WriteItem>(E_ITEM_TYPE_WRITE);
        // 99 is no possible position here, so the 0 expected when no line qualifies must have been
        // written.
        index->value = 99;
        q->indexRegister = index;
        q->isMin = c.isMin;
        q->values = ListCreate();
        for (const Line &l : c.lines) {
            QualityValueItem *line = ConfigNew<QualityValueItem>();
            line->internalQCheckValue = constant(l.internal, E_DATA_TYPE_B);
            line->externalQCheckStatus = constant(l.extStatus, E_DATA_TYPE_B);
            line->externalQCheckValue = constant(l.extValue, E_DATA_TYPE_B);
            line->QCheckValueRegister = constant(l.value, E_DATA_TYPE_LB);
            ListAdd(q->values, line);
        }
        Evaluation e = eval(q);
        EXPECT_EQ(e.result, E_MODBUS_OK);
        EXPECT_EQ(e.value, c.value) << c.lines.size() << " lines, min " << c.isMin;
        EXPECT_EQ(index->value, c.position) << c.lines.size() << " lines, min " << c.isMin;
    }
}

TEST_F(EngineTable, MinMaxOverARegisterRange)
{
    const uint32_t values[] = {30, 10, 20};
    for (uint32_t i = 0; i < 3; i++) {
        AddressItem *entry = AddressItemCreate(100 + i, 4, E_DATA_TYPE_U);
        entry->rhs = constant(values[i]);
    }
    // Both ends belong to the range. The item names registers by function and number, and their
    // values come from the address items created above.
    MinMaxOperationItem *range = item<MinMaxOperationItem>(E_ITEM_TYPE_MINMAX_OPERATION);
    range->function = 4;
    range->dataType = E_DATA_TYPE_U;
    range->firstRegister = 100;
    range->lastRegister = 102;
    range->isMin = 1;
    EXPECT_EQ(eval(range).value, 10u);
    range->isMin = 0;
    nextValueGeneration();
    EXPECT_EQ(eval(range).value, 30u);

    // Scaled float registers compare after scaling.
    for (uint32_t i = 0; i < 2; i++) {
        AddressItem *entry = AddressItemCreate(200 + 2 * i, 3, E_DATA_TYPE_FB);
        entry->rhs = constant(floatBits(i ? 7.5f : 2.5f), E_DATA_TYPE_FB);
        entry->scaling = ScalingCreate(0.0f, 10.0f);
        // A float takes two registers, so the entries start at 200 and 202 and each reserves the
        // one behind it.
        AddressItemReserveNext(entry);
    }
    MinMaxOperationItem *scaled = item<MinMaxOperationItem>(E_ITEM_TYPE_MINMAX_OPERATION);
    scaled->function = 3;
    scaled->dataType = E_DATA_TYPE_U;
    // The last register named is the first of the second pair. 7.5 scales to 49151.25 and 2.5 to
    // 16383.75, so the larger answer is 49151, of type U.
    scaled->firstRegister = 200;
    scaled->lastRegister = 202;
    Evaluation e = eval(scaled);
    EXPECT_EQ(e.value, 49151u);
    EXPECT_EQ(e.dataType, E_DATA_TYPE_U);

    // One missing register fails the whole range instead of being skipped.
    range->lastRegister = 103; // no register there
    nextValueGeneration();
    EXPECT_EQ(eval(range).result, E_MODBUS_ILLEGAL_DATA_ADDRESS);
}

TEST_F(EngineTable, StoredValuesCommandsAndStatusWords)
{
    MinMaxItem *bound = item<MinMaxItem>(E_ITEM_TYPE_MIN_MAX);
    bound->value = 12.5f;
    Evaluation e = eval(bound);
    EXPECT_EQ(e.value, floatBits(12.5f));
    EXPECT_EQ(e.dataType, E_DATA_TYPE_FL);

    WriteItem *written = item<WriteItem>(E_ITEM_TYPE_WRITE);
    written->dataType = E_DATA_TYPE_LM2;
    written->value = 77;
    EXPECT_EQ(eval(written).value, 77u);
    EXPECT_EQ(eval(written).dataType, E_DATA_TYPE_LM2);

    CommandItem *command = item<CommandItem>(E_ITEM_TYPE_COMMAND);
    command->command = E_COMMAND_RVT_ALARM_RESET;
    command->lastValue = 3;
    EXPECT_EQ(eval(command).value, 3u);
    CommandItem *tacho = item<CommandItem>(E_ITEM_TYPE_COMMAND);
    tacho->command = E_COMMAND_TACHOPARAM_VALUE;
    tachoCommandTable[6].pairs[2].value = 4321;
    // This command answers through the pointer to the table entry, where the alarm reset above
    // answers its own lastValue.
    tacho->tachoValue = &tachoCommandTable[6].pairs[2].value;
    EXPECT_EQ(eval(tacho).value, 4321u);
    CommandItem *bad = item<CommandItem>(E_ITEM_TYPE_COMMAND);
    bad->command = 9;
    EXPECT_EQ(eval(bad).result, E_MODBUS_SLAVE_DEVICE_BUSY);

    StatusWordItem *status = item<StatusWordItem>(E_ITEM_TYPE_STATUS_WORD);
    status->word = &slotStatus;
    slotStatus = 0x4005;
    EXPECT_EQ(eval(status).value, 0x4005u);

    BitVariableRefItem *ref = item<BitVariableRefItem>(E_ITEM_TYPE_BIT_VARIABLE);
    ref->target = constant(1, E_DATA_TYPE_B);
    EXPECT_EQ(eval(ref).value, 1u);
    // Without a target the reference gives the same code as a null item, not busy.
    BitVariableRefItem *undefined = item<BitVariableRefItem>(E_ITEM_TYPE_BIT_VARIABLE);
    EXPECT_EQ(eval(undefined).result, E_MODBUS_ILLEGAL_DATA_VALUE);
}

TEST_F(EngineTable, NullAndUnknownItems)
{
    Evaluation e = eval(nullptr, 5, 6);
    EXPECT_EQ(e.result, E_MODBUS_ILLEGAL_DATA_VALUE);
    // Kind 18 is unknown to the engine. Value and type stay as the caller set them, unlike those
    // of an unavailable card value, which comes back as 0.
    RhsItem *unknown = item<ConstantItem>(18);
    e = eval(unknown, 5, 6);
    EXPECT_EQ(e.result, E_MODBUS_ILLEGAL_DATA_VALUE);
    EXPECT_EQ(e.value, 5u); // the caller's value, unchanged
    EXPECT_EQ(e.dataType, 6u);
}

// One evaluation per item per generation: changes of the slot image show
// only after the generation advanced, and failures are cached too.
TEST_F(EngineTable, CachePerGeneration)
{
    slotImages[7].cardType = CARD_TYPE_LDK8;
    put32(7, 1032, 1);
    put16(7, 40, 11);
    ValueItem *v = cardValue(7, CARD_TYPE_LDK8, 40, E_DATA_TYPE_U, 1032);
    CalculatorItem *twice = item<CalculatorItem>(E_ITEM_TYPE_CALCULATOR);
    twice->operation = ADD;
    twice->dataType = E_DATA_TYPE_U;
    twice->operand1 = v;
    twice->operand2 = v;
    EXPECT_EQ(eval(twice).value, 22u);
    // 11 plus 11 is 22. The image now holds 12, but both the card item and the sum keep their
    // answers of this generation.
    put16(7, 40, 12);
    EXPECT_EQ(eval(v).value, 11u);
    EXPECT_EQ(eval(twice).value, 22u);
    put32(7, 1032, 0);
    nextValueGeneration();
    EXPECT_EQ(eval(twice).result, E_MODBUS_SLAVE_DEVICE_BUSY);
    // The record is available again, but busy was stored for this generation; only the next one
    // reads 12 and gives 24.
    put32(7, 1032, 1);
    EXPECT_EQ(eval(twice).result, E_MODBUS_SLAVE_DEVICE_BUSY);
    nextValueGeneration();
    EXPECT_EQ(eval(twice).value, 24u);
}

} // namespace
