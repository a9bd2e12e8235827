// Settings records, the process list, the Profibus stations and blocks,
// and the value-freeze step.
#include "config_fixture.h"

#include "fbusmgr/config/fbus_state.h"
#include "fbusmgr/config/tokens.h"
#include "platform/clock.h"

#include <cstring>
#include <string>

using SideTablesTest = ConfigFixture;

// Records belong to the numbers 1 to 3 and number n sits at rtuOptions[n - 1], so 0 and 4 give
// null and number 2 fills index 1 while index 0 stays null.
TEST_F(SideTablesTest, RtuRecordsAreCreatedWithDefaultsOnce)
{
    EXPECT_EQ(RtuOptionsGet(0), nullptr);
    EXPECT_EQ(RtuOptionsGet(4), nullptr);
    RTUOptions *rtu = RtuOptionsGet(2);
    ASSERT_NE(rtu, nullptr);
    EXPECT_EQ(rtu->enable, 418u);
    EXPECT_EQ(rtu->slaveAddress, 1u);
    EXPECT_EQ(rtu->device, static_cast<uint32_t>(E_RTU_DEVICE_RS));
    EXPECT_EQ(rtu->speed, 19200u);
    EXPECT_EQ(rtu->parity, static_cast<uint32_t>(E_PARITY_EVEN));
    EXPECT_EQ(rtu->stopBits, 1u);
    EXPECT_EQ(rtu->dataBits, 8u);
    EXPECT_EQ(rtu->isRtsManaged, 1u);
    // The speed is changed before the second call, which must hand back the same record rather
    // than a fresh one with defaults.
    rtu->speed = 9600;
    EXPECT_EQ(RtuOptionsGet(2), rtu);
    EXPECT_EQ(rtuOptions[1], rtu);
    EXPECT_EQ(rtuOptions[0], nullptr);
}

TEST_F(SideTablesTest, ProcessListHoldsSixteenDistinctNames)
{
    EXPECT_EQ(ProcessListAdd("/proc/boot/foo"), 0);
    // Names are compared without regard to letter case, so FOO collides with foo although the
    // paths differ as bytes.
    EXPECT_NE(ProcessListAdd("/proc/boot/FOO"), 0);
    EXPECT_EQ(errors(), "Line 1: Process name \"/proc/boot/FOO\" already defined\n");
    // Fifteen more names bring the list to 16. They fit only because the refused duplicate above
    // took up no place.
    for (int i = 1; i < 16; i++)
        EXPECT_EQ(ProcessListAdd(("p" + std::to_string(i)).c_str()), 0);
    clearErrors();
    EXPECT_NE(ProcessListAdd("p16"), 0);
    EXPECT_EQ(errors(), "Line 1: The Maximum number of items in the process list is reached\n");
    ASSERT_EQ(ListCount(globalOptions.processList), 16);
    const ProcessItem *first =
        static_cast<const ProcessItem *>(globalOptions.processList->first->data);
    EXPECT_STREQ(first->name, "/proc/boot/foo");
    EXPECT_EQ(first->pid, -1);
}

// Turns Profibus on for each test, because station and block creation are refused without it.
// Blocks also look up their registers in the map, so tests define those with holding() first.
class ProfibusTest : public ConfigFixture
{
  protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        profibusConfiguration.isActivated = 1;
    }
    // Holding registers first..last (space 3) and write registers (space 6).
    void holding(uint32_t first, uint32_t last, int32_t function)
    {
        // Both ends are included: holding(0, 111, 3) defines 112 registers. The last address must
        // stay below the largest uint32_t, or the loop condition would hold forever.
        for (uint32_t a = first; a <= last; a++)
            define(a, function, E_DATA_TYPE_U);
    }
};

TEST_F(ProfibusTest, NothingWithoutActivation)
{
    profibusConfiguration.isActivated = 0;
    EXPECT_NE(ProfibusStationCreate(3, 1), 0);
    EXPECT_NE(ProfibusConfigAdd(3, 0x50, 0), 0);
    EXPECT_EQ(errors(), "Line 1: Profibus Error : Unable to create profibus station if profibus "
                        "isn't activated on global section \n"
                        "Line 1: Profibus Error : Unable to add profibus config if profibus "
                        "isn't activated on global section \n");
    EXPECT_EQ(profibusConfiguration.stationCount, 0);
}

// A clash is only a warning: each call returns 0 and adds a station. The message names the earlier
// holder, so the second call reports slot 3 for id 200, and the third reports id 200 for slot 3.
TEST_F(ProfibusTest, DuplicatesAreReportedAndStillRecorded)
{
    EXPECT_EQ(ProfibusStationCreate(3, 200), 0);
    EXPECT_EQ(ProfibusStationCreate(4, 200), 0);
    EXPECT_EQ(ProfibusStationCreate(3, 9), 0);
    EXPECT_EQ(errors(), "Line 1: Profibus Error : The stationid:200 is already used on card:0 in "
                        "slot:3\n"
                        "Line 1: Profibus Error : The slot:3 is already used on card:0 with "
                        "stationID:200\n");
    EXPECT_EQ(profibusConfiguration.stationCount, 3);
    EXPECT_EQ(profibusConfiguration.stations[1].stationId, 200);
    EXPECT_EQ(profibusConfiguration.stations[2].state, 0);
}

// The table holds 12 stations; a thirteenth is refused, nothing is written
// past the table.
TEST_F(ProfibusTest, ThirteenthStationIsRefused)
{
    // Slots 0 to 11 and ids 1 to 12 are all distinct, so no duplicate message mixes with the one
    // about the full table.
    for (int i = 0; i < 12; i++)
        ASSERT_EQ(ProfibusStationCreate(static_cast<uint8_t>(i), static_cast<uint8_t>(i + 1)), 0);
    EXPECT_EQ(errors(), "");
    EXPECT_NE(ProfibusStationCreate(13, 13), 0);
    EXPECT_EQ(errors(),
              "Line 1: Profibus Error : The maximum number of profibus stations (12) is reached\n");
    EXPECT_EQ(profibusConfiguration.stationCount, 12);
}

// Each refused identifier differs by one bit from 0x5F, which ImageLimits shows to be accepted:
// 0x4F lacks 0x10 and so has no direction, 0x7F adds 0x20 and has both, 0x1F lacks the word bit
// 0x40, and 0xDF adds 0x80. The first call has a good format but names slot 5, where no station
// exists.
TEST_F(ProfibusTest, BlockFormatsOutsideWordsOfOneDirectionAreRefused)
{
    ProfibusStationCreate(3, 1);
    EXPECT_NE(ProfibusConfigAdd(5, 0x50, 0), 0);
    EXPECT_NE(ProfibusConfigAdd(3, 0x4F, 0), 0);
    EXPECT_NE(ProfibusConfigAdd(3, 0x7F, 0), 0);
    EXPECT_NE(ProfibusConfigAdd(3, 0x1F, 0), 0);
    EXPECT_NE(ProfibusConfigAdd(3, 0xDF, 0), 0);
    EXPECT_EQ(errors(), "Line 1: Profibus Error : A profibus station should be created for this "
                        "slot\n"
                        "Line 1: Profibus Error on config 79 special block type not supported\n"
                        "Line 1: Profibus Error on config 127 I-O block type not supported\n"
                        "Line 1: Profibus Error on config 31 only word config are available\n"
                        "Line 1: Profibus Error on config 223 only Word consistency is "
                        "available\n");
    EXPECT_EQ(profibusConfiguration.stations[0].configCount, 0);
}

TEST_F(ProfibusTest, ImageLimits)
{
    // Every register the blocks refer to is defined, 0 to 111 for input and 0 to 95 for output, so
    // a refusal below can only come from a limit and not from a missing register.
    holding(0, 7 * 16 - 1, 3);
    holding(0, 6 * 16 - 1, 6);
    ProfibusStationCreate(3, 1);
    for (int i = 0; i < 7; i++)
        ASSERT_EQ(ProfibusConfigAdd(3, 0x5F, static_cast<uint32_t>(16 * i)), 0);
    EXPECT_EQ(errors(), "");
    // Seven blocks of 16 words make 112 input words, and one more block is too much. It reuses
    // registers 0 to 15, which exist.
    EXPECT_NE(ProfibusConfigAdd(3, 0x5F, 0), 0);
    EXPECT_EQ(errors(), "Line 1: Profibus Error on config 95 max input reached\n");
    clearErrors();
    // Outputs share a total with the inputs: 112 + 5 * 16 = 192 words still fit, while a sixth
    // output block would make 208.
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(ProfibusConfigAdd(3, 0x6F, static_cast<uint32_t>(16 * i)), 0);
    EXPECT_NE(ProfibusConfigAdd(3, 0x6F, 80), 0);
    EXPECT_EQ(errors(), "Line 1: Profibus Error on config 111 max I/O reached\n");
    const ProfibusStation &s = profibusConfiguration.stations[0];
    EXPECT_EQ(s.inputWords, 112);
    EXPECT_EQ(s.outputWords, 80);
    EXPECT_EQ(s.configCount, 12);
    // Blocks keep the order in which they were added, so index 7 is the first output block, after
    // input blocks 0 to 6.
    EXPECT_EQ(s.configs[7].identifier, 0x6F);
    EXPECT_EQ(s.configs[7].firstRegister, 0);
}

TEST_F(ProfibusTest, ThirtyTwoBlocksAtMost)
{
    // One register is enough, since blocks may refer to the same one. 0x50 is a single word, so 32
    // blocks use only 32 input words and the block count is reached well before the word limit.
    holding(0, 0, 3);
    ProfibusStationCreate(3, 1);
    for (int i = 0; i < 32; i++)
        ASSERT_EQ(ProfibusConfigAdd(3, 0x50, 0), 0);
    EXPECT_NE(ProfibusConfigAdd(3, 0x50, 0), 0);
    EXPECT_EQ(errors(), "Line 1: Profibus Error on config 80 maximum number of config reached\n");
}

TEST_F(ProfibusTest, MissingRegistersAreReportedOneByOneAndTheBlockKept)
{
    holding(10, 10, 6);
    holding(12, 12, 6);
    ProfibusStationCreate(3, 1);
    EXPECT_EQ(ProfibusConfigAdd(3, 0x63, 10), 0); // output, 4 words: 10..13
    EXPECT_EQ(errors(), "Line 1: Profibus config:99 need this address: Address: 11, Function: 6\n"
                        "Line 1: Profibus config:99 need this address: Address: 13, Function: 6\n");
    // The block counts with all four of its words, although only registers 10 and 12 exist.
    EXPECT_EQ(profibusConfiguration.stations[0].configCount, 1);
    EXPECT_EQ(profibusConfiguration.stations[0].outputWords, 4);
}

// Register numbers beyond the last address are range-checked, never used
// as an index: a block starting at 65534, and one starting at 70000.
TEST_F(ProfibusTest, RegistersBeyondTheSpaceCountAsMissing)
{
    // Only the first two registers of the block at 65534 exist. Cut to 16 bits, 65536 would become
    // 0 and 70000 would become 4464, so the messages must show the full numbers.
    holding(65534, 65535, 3);
    ProfibusStationCreate(3, 1);
    ProfibusConfigAdd(3, 0x53, 65534); // 65534..65537
    ProfibusConfigAdd(3, 0x50, 70000);
    EXPECT_EQ(errors(),
              "Line 1: Profibus config:83 need this address: Address: 65536, Function: 3\n"
              "Line 1: Profibus config:83 need this address: Address: 65537, Function: 3\n"
              "Line 1: Profibus config:80 need this address: Address: 70000, Function: 3\n");
}

// Drives one value-freeze entry on a fake clock: the value is in register 100, the delta in 102,
// and the time limit is 2 s. Tests change the constants behind the registers and watch the output
// item.
class ValueFreezeTest : public ConfigFixture
{
  protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        FakeClockInstall(1000ull * 1000000ull * 1000ull); // 1000 s of uptime
        value = setFloat(define(100, 3, E_DATA_TYPE_FB), 10.0f);
        delta = setFloat(define(102, 3, E_DATA_TYPE_FB), 0.5f);
        output = ValueFreezeCreate(100, 3, 102, 3, 2);
        ASSERT_NE(output, nullptr);
    }
    void TearDown() override
    {
        FakeClockRemove();
        ConfigFixture::TearDown();
    }
    static ConstantItem *setFloat(AddressItem *entry, float f)
    {
        // The cast relies on define() having put a ConstantItem on the right-hand side. The
        // float's bits are copied into the integer field unconverted, as an FB register holds
        // them.
        ConstantItem *c = static_cast<ConstantItem *>(entry->rhs);
        memcpy(&c->value, &f, sizeof f);
        return c;
    }
    static void set(ConstantItem *c, float f)
    {
        memcpy(&c->value, &f, sizeof f);
    }
    // The sample is stored before the generation changes, so the evaluation in updateValueFreeze()
    // cannot answer with a value kept from the previous cycle.
    void stepAfter(uint64_t ms, float sample)
    {
        FakeClockAdvance(ms * 1000000ull);
        set(value, sample);
        nextValueGeneration(); // a new getter cycle sees new data
        updateValueFreeze();
    }
    ConstantItem *value = nullptr;
    ConstantItem *delta = nullptr;
    ConstantItem *output = nullptr;
};

TEST_F(ValueFreezeTest, RisesAfterTheValueStaysInItsBand)
{
    updateValueFreeze(); // 10.0 is outside the band around 0.0: new reference
    EXPECT_EQ(output->value, 0u);
    EXPECT_FLOAT_EQ(valueFreezeTable[0].reference, 10.0f);
    // Samples are compared with the fixed reference 10.0, not with each other: going from 10.4 to
    // 9.6 is a jump of 0.8, yet both lie within 0.5 of the reference and the time keeps running.
    stepAfter(1000, 10.2f);
    stepAfter(500, 10.4f);
    stepAfter(500, 9.6f); // exactly 2 s: not more than maxTime yet
    EXPECT_EQ(output->value, 0u);
    // Now 2.1 s have passed since the reference was taken, which is more than the limit of 2 s.
    stepAfter(100, 9.6f);
    EXPECT_EQ(output->value, 1u);
    stepAfter(100, 10.5f); // reference + delta counts as outside
    EXPECT_EQ(output->value, 0u);
    EXPECT_FLOAT_EQ(valueFreezeTable[0].reference, 10.5f);
}

TEST_F(ValueFreezeTest, WithoutDeltaTheOutputNeverRises)
{
    set(delta, 0.0f);
    // With delta 0 the band holds no value, not even the reference itself, so 50 s of an unchanged
    // 10.0 are not enough.
    for (int i = 0; i < 50; i++)
        stepAfter(1000, 10.0f);
    EXPECT_EQ(output->value, 0u);
}

// A delta register that cannot be read (a card value of a slot without that
// card) counts as 0: the output never rises.
TEST_F(ValueFreezeTest, FailingDeltaRegisterKeepsTheOutputLow)
{
    globalOptions.isFullyCompatible = 0;
    AddressItem *failing = AddressItemCreate(120, 3, E_DATA_TYPE_FB);
    failing->rhs = RhsItemCreate(3, LDK8, E_ITEM_TYPE_VALUE);
    // This entry watches the same register 100 as the fixture's entry, so the two differ in their
    // delta and time limit only. The 20 s below exceed both limits.
    ConstantItem *out = ValueFreezeCreate(100, 3, 120, 3, 1);
    ASSERT_NE(out, nullptr);
    for (int i = 0; i < 20; i++)
        stepAfter(1000, 10.0f);
    EXPECT_EQ(out->value, 0u);
    EXPECT_EQ(output->value, 1u) << "the entry with a readable delta still rises";
}

TEST_F(ValueFreezeTest, IntegersAreComparedAsFloats)
{
    define(110, 3, E_DATA_TYPE_U);
    define(111, 3, E_DATA_TYPE_U);
    static_cast<ConstantItem *>(AddressItemLookup(110, 3)->rhs)->value = 7;
    static_cast<ConstantItem *>(AddressItemLookup(111, 3)->rhs)->value = 1;
    ConstantItem *out = ValueFreezeCreate(110, 3, 111, 3, 1);
    // The first step finds 7 outside the band around the initial reference 0 and makes it the
    // reference. After 1.5 s, more than the limit of 1 s, the second step raises the output.
    updateValueFreeze();
    FakeClockAdvance(1500ull * 1000000ull);
    updateValueFreeze();
    EXPECT_EQ(out->value, 1u) << "7 stays inside (6, 8)";
    // 8 is exactly 7 + 1, the edge of the band, and counts as outside. The output falls at once,
    // without the clock moving.
    static_cast<ConstantItem *>(AddressItemLookup(110, 3)->rhs)->value = 8;
    nextValueGeneration();
    updateValueFreeze();
    EXPECT_EQ(out->value, 0u);
}
