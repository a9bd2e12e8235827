// Modbus request processing against a loaded register map: reads of every
// function and word order, writes with read-back, the exception table,
// malformed requests, and the commands sent to rackmgr.
#include "fbusmgr/config/fbus_state.h"
#include "fbusmgr/config/tokens.h"
#include "tests/fbusmgr/modbus_fixture.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace
{

// 125 holding registers 0..124 holding 1000 + address, coils 0..9, inputs,
// constant float pairs in the four orders, writable registers and coils.
std::string mapText()
{
    std::string text;
    // A run of 125 registers fills the largest fc 3 read accepted here, and leaves 125 as the
    // first unmapped address. ExceptionTable reads 100..125 and is refused for that one register.
    for (int a = 0; a < 125; a++)
        text += std::to_string(a) + ":3:U = " + std::to_string(1000 + a) + "\n";
    const int coils[10] = {1, 0, 1, 1, 0, 0, 0, 0, 1, 1};
    for (int a = 0; a < 10; a++)
        text += std::to_string(a) + ":1:B = " + std::to_string(coils[a]) + "\n";
    // Addresses repeat across spaces with different values, so a lookup in the wrong space shows:
    // coil 5 is 0 but input 5 is 1, and register 7 is 1007 in space 3 but 65535 in space 4.
    text += "5:2:B = 1\n6:2:B = 0\n7:4:U = 65535\n";
    text += "200:3:FM1 = 100.0\n202:3:FL = 100.0\n204:3:FB = 100.0\n206:3:FM2 = 100.0\n";
    // These entries name only write spaces (5, 6, 15 and 16), yet the tests read them back with fc
    // 1 and fc 3. Loading a writable entry therefore also has to make it readable at the same
    // address.
    text += "500:6:U = 5\n501:5:B = 0\n502:16:FB = 2.5\n504:16:FM1 = 0.0\n";
    for (int a = 530; a < 540; a++)
        text += std::to_string(a) + ":15:B = 0\n";
    // 542 is left out on purpose: AnErrorInTheMiddleKeepsWhatWasWritten needs a gap between two
    // writable registers.
    text += "541:6:U = 0\n543:6:U = 0\n";
    return text;
}

// Loads the map afresh for each test and adds two 32-bit entries through the builders. TearDown of
// the base class frees the configuration, so values written by one test do not reach the next.
class ModbusDecodeTest : public ModbusMapFixture
{
  protected:
    void SetUp() override
    {
        // The base SetUp must run first: it sets KRUV_ROOT to the private root, which has to be in
        // force before the configuration is loaded.
        ModbusMapFixture::SetUp();
        load(mapText());
        writable(526, 6, E_DATA_TYPE_LL);
        ConstantItem *c = ConstantItemCreate(E_DATA_TYPE_LB);
        c->value = 5;
        AddressItem *pair = AddressItemCreate(210, 4, E_DATA_TYPE_LB);
        pair->rhs = c;
        // A 32-bit item covers two registers, so 211 has to be reserved for the second half. The
        // read of 210 and 211 then gives 0 and 5, high word first.
        AddressItemReserveNext(pair);
    }
};

TEST_F(ModbusDecodeTest, ReadsEveryFunctionWithItsPacking)
{
    // 125 registers make 250 data bytes, and unit identifier, function and byte count bring the
    // response to 253. The last register starts at byte 3 + 2 * 124 = 251 and holds 1000 + 124.
    // The size is asserted first because the checks after it index the response.
    Bytes r = ask(readRequest(3, 0, 125));
    ASSERT_EQ(r.size(), 253u);
    EXPECT_EQ(r[2], 250);
    EXPECT_EQ(r[3] << 8 | r[4], 1000);
    EXPECT_EQ(r[251] << 8 | r[252], 1124);
    // Coils 1,0,1,1,0,0,0,0,1,1 pack least significant bit first.
    EXPECT_EQ(ask(readRequest(1, 0, 10)), (Bytes{1, 1, 2, 0x0D, 0x03}));
    EXPECT_EQ(ask(readRequest(2, 5, 2)), (Bytes{1, 2, 1, 0x01}));
    EXPECT_EQ(words(4, 7, 1), (std::vector<uint16_t>{0xFFFF}));
    EXPECT_EQ(words(4, 210, 2), (std::vector<uint16_t>{0, 5}));
}

TEST_F(ModbusDecodeTest, FloatPairsFollowTheirWordOrder)
{
    // 100.0 is 0x42c80000.
    EXPECT_EQ(words(3, 200, 2), (std::vector<uint16_t>{0x0000, 0x42c8}));
    // With the bytes of 0x42c80000 named A to D, order L sends DC then BA: 0x0000, 0xc842. Order B
    // sends AB, CD; M1 sends CD, AB; M2 sends BA, DC.
    EXPECT_EQ(words(3, 202, 2), (std::vector<uint16_t>{0x0000, 0xc842}));
    EXPECT_EQ(words(3, 204, 2), (std::vector<uint16_t>{0x42c8, 0x0000}));
    EXPECT_EQ(words(3, 206, 2), (std::vector<uint16_t>{0xc842, 0x0000}));
    // One register of a pair alone: the second register of FM1 carries AB.
    EXPECT_EQ(words(3, 201, 1), (std::vector<uint16_t>{0x42c8}));
    EXPECT_EQ(words(3, 204, 1), (std::vector<uint16_t>{0x42c8}));
    // A range that starts inside one pair and ends inside another.
    EXPECT_EQ(words(3, 201, 4), (std::vector<uint16_t>{0x42c8, 0x0000, 0xc842, 0x42c8}));
}

// One request with the whole response expected for it: unit identifier, function code with its top
// bit set, exception code. `what` names the failing row, since the rows share one loop.
struct ExceptionCase {
    const char *what;
    Bytes request;
    Bytes response;
};

TEST_F(ModbusDecodeTest, ExceptionTable)
{
    // Code 1 stands for an unknown function, 2 for an address range that goes too far, 3 for a bad
    // quantity or a missing entry. A start of 65535 is refused even for one register; 65500 + 100
    // runs past the end. The byte counts of the two multiple writes match their quantities: 2 *
    // 124 = 248, and 1969 coils need 247 bytes.
    const ExceptionCase cases[] = {
        {"fc 7", {1, 7, 0, 0, 0, 1}, {1, 0x87, 1}},
        {"fc 17", {1, 17, 0, 0, 0, 1}, {1, 0x91, 1}},
        {"fc 3 quantity 126", readRequest(3, 0, 126), {1, 0x83, 3}},
        {"fc 3 quantity 0", readRequest(3, 0, 0), {1, 0x83, 3}},
        {"fc 1 quantity 2001", readRequest(1, 0, 2001), {1, 0x81, 3}},
        {"fc 3 start 65535", readRequest(3, 65535, 1), {1, 0x83, 2}},
        {"fc 4 beyond 65535", readRequest(4, 65500, 100), {1, 0x84, 2}},
        {"unmapped register", readRequest(3, 100, 26), {1, 0x83, 3}},
        {"unmapped input", readRequest(4, 0, 1), {1, 0x84, 3}},
        {"fc 16 quantity 124", {1, 16, 0x01, 0xF4, 0, 124, 248}, {1, 0x90, 3}},
        {"fc 15 quantity 1969", {1, 15, 0x02, 0x12, 0x07, 0xB1, 247}, {1, 0x8F, 3}},
        {"write to an unmapped register", writeOne(99, 1), {1, 0x86, 3}},
        {"coil write to a register", writeOne(500, 0xFF00, 5), {1, 0x85, 3}},
    };
    for (const ExceptionCase &c : cases)
        EXPECT_EQ(ask(c.request), c.response) << c.what;
    // The unit identifier is echoed in exceptions too.
    EXPECT_EQ(ask({0x2A, 7, 0, 0, 0, 1}), (Bytes{0x2A, 0x87, 1}));
}

TEST_F(ModbusDecodeTest, WriteToAnItemThatIsNotWritableIsBusy)
{
    // The entry exists in the write space but its item is a constant, so the lookup succeeds and
    // the write itself is refused with code 6. Address 99, which has no entry, gives code 3
    // instead.
    AddressItem *entry = AddressItemCreate(400, 6, E_DATA_TYPE_U);
    entry->rhs = ConstantItemCreate(E_DATA_TYPE_U);
    EXPECT_EQ(ask(writeOne(400, 1)), (Bytes{1, 0x86, 6}));
}

TEST_F(ModbusDecodeTest, WritesAreReadBack)
{
    Bytes single = writeOne(500, 0x1234);
    // A unit identifier other than 1 shows that the response takes it from the request. A
    // successful single write is answered with a copy of the request.
    single[0] = 7;
    EXPECT_EQ(ask(single), single);
    EXPECT_EQ(words(3, 500, 1), (std::vector<uint16_t>{0x1234}));

    EXPECT_EQ(ask(writeOne(501, 0xFF00, 5)), writeOne(501, 0xFF00, 5));
    EXPECT_EQ(ask(readRequest(1, 501, 1)), (Bytes{1, 1, 1, 1}));
    // Any value other than 0xFF00 clears the coil.
    ask(writeOne(501, 0x1234, 5));
    EXPECT_EQ(ask(readRequest(1, 501, 1)), (Bytes{1, 1, 1, 0}));

    // Ten coils 530..539: 1,1,0,1,0,0,0,0,0,1.
    EXPECT_EQ(ask({1, 15, 0x02, 0x12, 0, 10, 2, 0x0B, 0x02}), (Bytes{1, 15, 0x02, 0x12, 0, 10}));
    EXPECT_EQ(ask(readRequest(1, 530, 10)), (Bytes{1, 1, 2, 0x0B, 0x02}));

    // A whole long pair in order L: registers DC, BA.
    EXPECT_EQ(ask(writeRegisters(526, {0x4433, 0x2211})), (Bytes{1, 16, 0x02, 0x0E, 0, 2}));
    EXPECT_EQ(words(3, 526, 2), (std::vector<uint16_t>{0x4433, 0x2211}));
}

TEST_F(ModbusDecodeTest, WritingOneHalfOfAPairKeepsTheOther)
{
    // 2.5 is 0x40200000; order B: registers 0x4020, 0x0000.
    ASSERT_EQ(words(3, 502, 2), (std::vector<uint16_t>{0x4020, 0x0000}));
    // fc 16 with a single register, the second of the pair, has to merge into the stored value:
    // 0x40200000 becomes 0x4020ABCD. The fc 6 write below then replaces the upper half only.
    ask(writeRegisters(503, {0xABCD}));
    EXPECT_EQ(words(3, 502, 2), (std::vector<uint16_t>{0x4020, 0xABCD}));
    ask(writeOne(502, 0x3F80));
    EXPECT_EQ(words(3, 502, 2), (std::vector<uint16_t>{0x3F80, 0xABCD}));
    // Order M1: the first register carries CD, the second AB.
    ask(writeRegisters(504, {0x1111, 0x2222}));
    // In order M1 register 505 is the upper half, so the stored value goes from 0x22221111 to
    // 0x33331111.
    ask(writeRegisters(505, {0x3333}));
    EXPECT_EQ(words(3, 504, 2), (std::vector<uint16_t>{0x1111, 0x3333}));
    // A range that ends on the first register of a pair writes that half.
    ask(writeRegisters(502, {0x4020, 0x0000, 0x5555}));
    // The third word of the range landed on 504, while 505 keeps 0x3333 from the write before.
    EXPECT_EQ(words(3, 504, 2), (std::vector<uint16_t>{0x5555, 0x3333}));
    EXPECT_EQ(words(3, 502, 2), (std::vector<uint16_t>{0x4020, 0x0000}));
}

TEST_F(ModbusDecodeTest, AnErrorInTheMiddleKeepsWhatWasWritten)
{
    // 541 is writable, 542 does not exist, 543 is writable.
    EXPECT_EQ(ask(writeRegisters(541, {7, 8, 9})), (Bytes{1, 0x90, 3}));
    // A missing entry ends the write at that point: 541 already holds 7, and 543 is not reached
    // and stays 0. Nothing is rolled back.
    EXPECT_EQ(words(3, 541, 1), (std::vector<uint16_t>{7}));
    EXPECT_EQ(words(3, 543, 1), (std::vector<uint16_t>{0}));
    // A register that is not writable in the middle: busy, the others written.
    AddressItem *entry = AddressItemCreate(542, 6, E_DATA_TYPE_U);
    entry->rhs = ConstantItemCreate(E_DATA_TYPE_U);
    EXPECT_EQ(ask(writeRegisters(541, {1, 2, 3})), (Bytes{1, 0x90, 6}));
    EXPECT_EQ(words(3, 541, 1), (std::vector<uint16_t>{1}));
    EXPECT_EQ(words(3, 543, 1), (std::vector<uint16_t>{3}));
}

TEST_F(ModbusDecodeTest, MalformedRequestsAreRefusedWithoutTouchingRegisters)
{
    // Each row breaks the length rules in one way. With the unit identifier alone there is no
    // function code, and the response carries 0x80 as if it were 0. Two registers need a byte
    // count of 4, not 2, and ten coils need two bytes, not one.
    const ExceptionCase cases[] = {
        {"unit id only", {1}, {1, 0x80, 3}},
        {"read without quantity", {1, 3, 0, 0, 0}, {1, 0x83, 3}},
        {"write single without value", {1, 6, 0x01, 0xF4, 0x11}, {1, 0x86, 3}},
        {"fc 16 without byte count", {1, 16, 0x01, 0xF4, 0, 1}, {1, 0x90, 3}},
        {"fc 16 byte count below quantity", {1, 16, 0x01, 0xF4, 0, 2, 2, 0x11, 0x11}, {1, 0x90, 3}},
        {"fc 16 byte count above body", {1, 16, 0x01, 0xF4, 0, 1, 2, 0x11}, {1, 0x90, 3}},
        {"fc 15 byte count wrong", {1, 15, 0x02, 0x12, 0, 10, 1, 0xFF}, {1, 0x8F, 3}},
        {"fc 15 body short", {1, 15, 0x02, 0x12, 0, 10, 2, 0xFF}, {1, 0x8F, 3}},
    };
    for (const ExceptionCase &c : cases)
        EXPECT_EQ(ask(c.request), c.response) << c.what;
    // Register 500 still has the 5 from the map although some refused requests carried 0x11 bytes
    // for it, and the coils are still clear although 0xFF was sent. The lengths are thus checked
    // before the first value is stored.
    EXPECT_EQ(words(3, 500, 1), (std::vector<uint16_t>{5}));
    EXPECT_EQ(ask(readRequest(1, 530, 10)), (Bytes{1, 1, 2, 0, 0}));
    // Bytes after a complete request are not part of it.
    Bytes trailing = writeOne(500, 6);
    trailing.push_back(0xEE);
    EXPECT_EQ(ask(trailing), writeOne(500, 6));
    EXPECT_EQ(words(3, 500, 1), (std::vector<uint16_t>{6}));
}

// Returns a copy, so that `before` keeps its value while later requests advance the counter.
uint32_t generation()
{
    uint32_t g = valueGeneration;
    return g;
}

TEST_F(ModbusDecodeTest, AWriteStartsANewValueGeneration)
{
    uint32_t before = generation();
    ask(writeOne(500, 1));
    EXPECT_EQ(generation(), before + 1);
    ask(writeOne(99, 1)); // refused: a new generation all the same
    EXPECT_EQ(generation(), before + 2);
    ask(readRequest(3, 0, 1));
    EXPECT_EQ(generation(), before + 2);
    // Multiple writes refused for their quantity or their addresses too.
    EXPECT_EQ(ask({1, 16, 0x01, 0xF4, 0, 124, 248}), (Bytes{1, 0x90, 3}));
    EXPECT_EQ(generation(), before + 3);
    EXPECT_EQ(ask({1, 16, 0xFF, 0xFF, 0, 1, 2, 0, 1}), (Bytes{1, 0x90, 2}));
    EXPECT_EQ(generation(), before + 4);
    // 16 coils from 65520 end exactly on 65535, and that is already out of range. The generation
    // still advances, because the request was long enough to count as a write.
    EXPECT_EQ(ask({1, 15, 0xFF, 0xF0, 0, 16, 2, 0xFF, 0xFF}), (Bytes{1, 0x8F, 2}));
    EXPECT_EQ(generation(), before + 5);
    // A request too short for its function is not a write at all.
    EXPECT_EQ(ask({1, 16, 0x01, 0xF4, 0, 124}), (Bytes{1, 0x90, 3}));
    EXPECT_EQ(generation(), before + 5);
}

class ModbusCommandTest : public ModbusMapFixture
{
  protected:
    void SetUp() override
    {
        ModbusMapFixture::SetUp();
        load("1:6:U = 0\n");
        // These tables are global and outlive a test. Without clearing them, a tacho value left
        // marked as changed could be sent by a test that expects nothing to be pending.
        memset(tachoCommandTable, 0, sizeof tachoCommandTable);
        memset(newTachoValues, 0, sizeof newTachoValues);
    }
};

TEST_F(ModbusCommandTest, CommandsReachTheRackManager)
{
    RecordingRack rack;
    ASSERT_TRUE(rack.attached());
    command(100, 3, RVT4, ALARM_RESET);
    command(101, 4, RVT4, CLR_STATUS_LATCH);
    command(102, 5, RVT4, SENSOR_BYPASS);
    command(103, 6, LDK8, ALARM_RESET);
    command(104, 7, LDK8, SENSOR_BYPASS);
    command(105, 8, LDK8, CLR_STATUS_LATCH);

    EXPECT_EQ(ask(writeOne(100, 0)), writeOne(100, 0)); // 0 starts nothing
    EXPECT_TRUE(rack.requests().empty());
    EXPECT_EQ(ask(writeOne(100, 1)), writeOne(100, 1));
    ask(writeOne(101, 1));
    ask(writeOne(102, 0)); // a bypass is sent with 0 too
    ask(writeOne(103, 1));
    ask(writeOne(104, 0x0A05));
    ask(writeOne(105, 2));
    auto sent = rack.requests();
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0].code, E_RACK_REQ_RVT_ALARM_RESET);
    EXPECT_EQ(sent[0].slot, 3);
    EXPECT_TRUE(sent[0].data.empty());
    EXPECT_EQ(sent[1].code, E_RACK_REQ_RVT_CLR_STATUS_LATCH);
    EXPECT_EQ(sent[1].slot, 4);
    EXPECT_EQ(sent[2].code, E_RACK_REQ_RVT_SENSOR_BYPASS);
    EXPECT_EQ(sent[2].data, (Bytes{0, 0}));
    const uint8_t ldkHeads[3] = {0x17, 0x1C, 0x16};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(sent[3 + i].code, E_RACK_REQ_LDK_GATEWAY);
        ASSERT_EQ(sent[3 + i].data.size(), 7084u);
        EXPECT_EQ(sent[3 + i].data[0], ldkHeads[i]);
    }
    EXPECT_EQ(Bytes(sent[4].data.begin() + 4, sent[4].data.begin() + 8), (Bytes{5, 0x0A, 0, 0}));
    for (int i = 0; i < 3; i++) { // nothing else in the messages
        size_t from = i == 1 ? 8 : 1;
        EXPECT_EQ(std::count(sent[3 + i].data.begin() + from, sent[3 + i].data.end(), 0),
                  static_cast<long>(7084 - from))
            << i;
    }
    EXPECT_EQ(sent[4].slot, 7);
}

TEST_F(ModbusCommandTest, TachoParametersAreSentOnlyWithTheUpdateCode)
{
    RecordingRack rack;
    ASSERT_TRUE(rack.attached());
    command(110, 2, RVT4, UPDATE_TACHO);
    command(111, 2, RVT4, TRN, 1);
    ask(writeOne(110, 510)); // nothing new yet
    EXPECT_TRUE(rack.requests().empty());
    ask(writeOne(111, 0x1234));
    ask(writeOne(110, 509));
    EXPECT_TRUE(rack.requests().empty());
    ask(writeOne(110, 510));
    auto sent = rack.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, E_RACK_REQ_NEW_TACHO_PARAMS);
    EXPECT_EQ(sent[0].slot, 2);
    ASSERT_EQ(sent[0].data.size(), 28u);
    TachoCommandRecord record;
    memcpy(&record, sent[0].data.data(), sizeof record);
    for (int i = 0; i < TACHO_PAIRS_PER_SLOT; i++) { // TRN of speed 1: the second pair
        EXPECT_EQ(record.pairs[i].value, i == 1 ? 0x1234 : 0) << i;
        EXPECT_EQ(record.pairs[i].changed, i == 1 ? 1 : 0) << i;
    }
    EXPECT_EQ(sent[1].code, E_RACK_REQ_RVT_ALARM_RESET);
    EXPECT_EQ(sent[1].slot, 2);
    ask(writeOne(110, 510)); // again without a new value: nothing
    EXPECT_EQ(rack.requests().size(), 2u);
}

// Each tacho register of the configuration sets the field it names, in the
// card's order NWT, TRN, TRD of speed 1, then of speed 2, whatever the
// order of the registers; the update sends all six with their flags.
TEST_F(ModbusCommandTest, EachTachoRegisterSetsTheFieldItNames)
{
    const struct {
        uint32_t address;
        const char *name;
        int pair;
    } cases[] = {{120, "S2:TRD", 5}, {121, "S1:NWT", 0}, {122, "S2:NWT", 3},
                 {123, "S1:TRD", 2}, {124, "S1:TRN", 1}, {125, "S2:TRN", 4}};
    std::string mapping = "130:6:U = SLOT5:RVT4:COMMAND:UPDATE_TACHO\n";
    for (const auto &c : cases)
        mapping += std::to_string(c.address) + ":6:U = SLOT5:RVT4:CONFIG:" + c.name + "\n";
    load(mapping);
    RecordingRack rack;
    ASSERT_TRUE(rack.attached());
    uint16_t expected[TACHO_PAIRS_PER_SLOT] = {};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t value = static_cast<uint16_t>(0x0A00 + c.address);
        ask(writeOne(c.address, value));
        expected[c.pair] = value;
        for (int i = 0; i < TACHO_PAIRS_PER_SLOT; i++) {
            EXPECT_EQ(tachoCommandTable[5].pairs[i].value, expected[i]) << i;
            EXPECT_EQ(tachoCommandTable[5].pairs[i].changed, expected[i] ? 1 : 0) << i;
        }
    }
    ask(writeOne(130, 510));
    auto sent = rack.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, E_RACK_REQ_NEW_TACHO_PARAMS);
    EXPECT_EQ(sent[0].slot, 5);
    ASSERT_EQ(sent[0].data.size(), 28u);
    for (int i = 0; i < TACHO_PAIRS_PER_SLOT; i++) {
        uint16_t value, changed; // {u16 value; u16 changed}, little-endian
        memcpy(&value, &sent[0].data[4 * i], 2);
        memcpy(&changed, &sent[0].data[4 * i + 2], 2);
        EXPECT_EQ(value, expected[i]) << i;
        EXPECT_EQ(changed, 1) << i;
    }
}

TEST_F(ModbusCommandTest, ACommandCoilAndAMissingRackManager)
{
    // Built by hand because command() only makes registers of space 6, and this entry is a coil in
    // space 5. Address 300 is 0x012C in the requests below.
    RhsItem *item = RhsItemCreate(0, 0, E_ITEM_TYPE_COMMAND);
    ASSERT_EQ(CommandCreate(item, 9, RVT4, ALARM_RESET), 0);
    AddressItemCreate(300, 5, E_DATA_TYPE_B)->rhs = item;
    // Without rackmgr the write is answered normally.
    EXPECT_EQ(ask({1, 5, 0x01, 0x2C, 0xFF, 0}), (Bytes{1, 5, 0x01, 0x2C, 0xFF, 0}));
    RecordingRack rack;
    ASSERT_TRUE(rack.attached());
    ask({1, 5, 0x01, 0x2C, 0xFF, 0});
    auto sent = rack.requests();
    // Exactly one request: the command written while no rack manager was there is dropped, not
    // queued for later delivery.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, E_RACK_REQ_RVT_ALARM_RESET);
    EXPECT_EQ(sent[0].slot, 9);
}

} // namespace
