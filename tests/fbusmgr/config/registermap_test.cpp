// Register spaces, entries, twins, 32-bit registers and the lifecycle of a
// configuration.
#include "config_fixture.h"

#include "fbusmgr/config/tokens.h"
#include "fbusmgr/heartbeat.h"

#include <set>
#include <thread>

using RegisterMapTest = ConfigFixture;

// One call with its expected outcome. The rows build on one another, so their order in the table
// is part of the test.
struct CreateCase {
    uint32_t address;
    int32_t function;
    uint32_t dataType;
    const char *message; // nullptr: created
};

TEST_F(RegisterMapTest, CreationChecksInTheirOrder)
{
    // Address 65536 with function 9 breaks two rules, and only the address is reported, which
    // shows that the address is checked first. Address 10 is used for the refused types and is not
    // created by any row, so none of those can fail as already in use.
    const CreateCase cases[] = {
        {1, 1, E_DATA_TYPE_B, nullptr},
        {2, 3, E_DATA_TYPE_U, nullptr},
        {3, 16, E_DATA_TYPE_U, nullptr},
        {65535, 4, E_DATA_TYPE_U, nullptr},
        {65536, 3, E_DATA_TYPE_U, "Address out-of-range: 65536"},
        {65536, 9, E_DATA_TYPE_B, "Address out-of-range: 65536"},
        {10, 7, E_DATA_TYPE_U, "Invalid function: 7"},
        {10, 0, E_DATA_TYPE_U, "Invalid function: 0"},
        {10, 1, E_DATA_TYPE_U, "Invalid datatype for specified function.  Must be 'B' datatype"},
        {10, 15, E_DATA_TYPE_FB, "Invalid datatype for specified function.  Must be 'B' datatype"},
        {10, 4, E_DATA_TYPE_B, "Invalid datatype for specified function.  Cannot be 'B' datatype"},
        {10, 16, E_DATA_TYPE_B, "Invalid datatype for specified function.  Cannot be 'B' datatype"},
        {2, 3, E_DATA_TYPE_U, "Address: 2, Function: 3  - already in use"},
        {3, 6, E_DATA_TYPE_U, "Address: 3, Function: 6  - already in use"},
    };
    for (const CreateCase &c : cases) {
        // Only the messages are cleared. The entries stay, because the last two rows need 2:3 and
        // 3:16 from the top of the table.
        clearErrors();
        AddressItem *entry = AddressItemCreate(c.address, c.function, c.dataType);
        SCOPED_TRACE(testing::Message() << c.address << ":" << c.function);
        if (!c.message) {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->lhsType, E_LHS_TYPE_ADDRESS);
            EXPECT_EQ(entry->rhs, nullptr);
            EXPECT_EQ(entry->address, c.address);
            // The entry stores the space, not the function that was asked for. The row created
            // with function 16 holds 6, which is why the last row, with function 6, finds its
            // address taken.
            EXPECT_EQ(entry->function, static_cast<uint32_t>(functionToSpace(c.function)));
            EXPECT_EQ(AddressItemFind(c.address, c.function), entry);
            EXPECT_EQ(errors(), "");
        } else {
            EXPECT_EQ(entry, nullptr);
            EXPECT_EQ(errors(), std::string("Line 1: ") + c.message + "\n");
            EXPECT_EQ(configErrorFlag, 1);
        }
    }
}

TEST_F(RegisterMapTest, WriteFunctionsShareTheirSpaces)
{
    AddressItem *coil = AddressItemCreate(100, 5, E_DATA_TYPE_B);
    ASSERT_NE(coil, nullptr);
    // Functions 5 and 15 write the same coils, so the second creation is refused. The message
    // names function 5, the space, although 15 was asked for.
    EXPECT_EQ(AddressItemCreate(100, 15, E_DATA_TYPE_B), nullptr);
    EXPECT_EQ(errors(), "Line 1: Address: 100, Function: 5  - already in use\n");
    AddressItem *holding = AddressItemCreate(100, 6, E_DATA_TYPE_U);
    EXPECT_EQ(AddressItemFind(100, 16), holding);
    EXPECT_EQ(AddressItemFind(100, 15), coil);
    // AddressItemCreate() makes just the one entry. The read twin seen in the parser tests is
    // added while a mapping statement is handled, not here.
    EXPECT_EQ(AddressItemFind(100, 3), nullptr);
}

TEST_F(RegisterMapTest, FindReportsRangeAndFunction)
{
    // AddressItemFind() reports a bad address or function, while AddressItemLookup() below returns
    // null for the same arguments and leaves no message, which suits a mere question.
    EXPECT_EQ(AddressItemFind(70000, 3), nullptr);
    EXPECT_EQ(AddressItemFind(1, 17), nullptr);
    EXPECT_EQ(errors(), "Line 1: Address out-of-range: 70000\nLine 1: Invalid function: 17\n");
    clearErrors();
    EXPECT_EQ(AddressItemLookup(70000, 3), nullptr);
    EXPECT_EQ(AddressItemLookup(1, 17), nullptr);
    EXPECT_EQ(errors(), "");
}

TEST_F(RegisterMapTest, DefaultOrdersApplyAtCreation)
{
    globalOptions.defaultFloatOrder = E_DATA_TYPE_FM2;
    globalOptions.defaultLongOrder = E_DATA_TYPE_LM1;
    AddressItem *f = AddressItemCreate(10, 3, E_DATA_TYPE_F);
    AddressItem *l = AddressItemCreate(20, 3, E_DATA_TYPE_L);
    // Changed after both entries exist. They keep the order they were created with, and only the
    // entry created afterwards takes the new one, so the defaults have to be set before any
    // register is created.
    globalOptions.defaultFloatOrder = E_DATA_TYPE_FB;
    EXPECT_EQ(f->dataType, E_DATA_TYPE_FM2);
    EXPECT_EQ(l->dataType, E_DATA_TYPE_LM1);
    EXPECT_EQ(AddressItemCreate(30, 3, E_DATA_TYPE_F)->dataType, E_DATA_TYPE_FB);
}

TEST_F(RegisterMapTest, ThirtyTwoBitRegistersTakeTwoAddresses)
{
    AddressItem *f = AddressItemCreate(200, 4, E_DATA_TYPE_F);
    // Creating the entry takes only address 200. This second call enters the same entry at 201,
    // and without it another register could be placed in the upper half of the float.
    AddressItemReserveNext(f);
    EXPECT_EQ(errors(), "");
    EXPECT_EQ(AddressItemFind(200, 4), f);
    EXPECT_EQ(AddressItemFind(201, 4), f);
    EXPECT_EQ(f->address, 200u);
    EXPECT_EQ(AddressItemCreate(201, 4, E_DATA_TYPE_U), nullptr);

    clearErrors();
    AddressItem *last = AddressItemCreate(65535, 3, E_DATA_TYPE_FB);
    ASSERT_NE(last, nullptr);
    // The entry at 65535 is valid by itself, but its second half would need 65536. The fault
    // therefore shows only in this step.
    AddressItemReserveNext(last);
    EXPECT_EQ(errors(), "Line 1: Address out-of-range: 65536\n");
    EXPECT_EQ(configErrorFlag, 1);

    clearErrors();
    // The second address is occupied first, so that reserving it for the 32-bit entry at 300 has
    // to meet a clash.
    AddressItem *u = AddressItemCreate(301, 3, E_DATA_TYPE_U);
    AddressItem *l = AddressItemCreate(300, 3, E_DATA_TYPE_LB);
    AddressItemReserveNext(l);
    EXPECT_EQ(errors(), "Line 1: Address: 301, Function: 3  - already in use\n");
    // The clash is reported, and even so address 301 now leads to the 32-bit entry instead of the
    // one created there before.
    EXPECT_EQ(AddressItemFind(301, 3), l);
    (void)u;
}

TEST_F(RegisterMapTest, ItemsAreBuiltByKind)
{
    // The arguments are slot, card and kind. The card is given as a token of the configuration
    // language and stored as a number, 510 in this case.
    ValueItem *v = static_cast<ValueItem *>(RhsItemCreate(5, RVT4, E_ITEM_TYPE_VALUE));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->itemType, E_ITEM_TYPE_VALUE);
    EXPECT_EQ(v->slot, 5u);
    EXPECT_EQ(v->cardType, 510u);
    EXPECT_EQ(v->mask, 0u);
    EXPECT_EQ(v->offset, nullptr);
    EXPECT_EQ(v->lhsItem, nullptr);
    EXPECT_EQ(v->cachedGeneration, static_cast<uint32_t>(RHS_NO_GENERATION));
    EXPECT_EQ(static_cast<ValueItem *>(RhsItemCreate(3, LDK8, E_ITEM_TYPE_VALUE))->cardType, 550u);
    EXPECT_EQ(static_cast<ValueItem *>(RhsItemCreate(3, NFW16, E_ITEM_TYPE_VALUE))->cardType, 530u);
    EXPECT_EQ(static_cast<ValueItem *>(RhsItemCreate(3, ZQR16, E_ITEM_TYPE_VALUE))->cardType, 570u);
    // Slot and card are passed as 0, as these kinds are created here without any card. Only the
    // kind decides which item is built.
    for (uint32_t kind : {E_ITEM_TYPE_COMMAND, E_ITEM_TYPE_MIN_MAX, E_ITEM_TYPE_CONSTANT,
                          E_ITEM_TYPE_WRITE, E_ITEM_TYPE_BIT_VARIABLE}) {
        RhsItem *item = RhsItemCreate(0, 0, kind);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->itemType, kind);
    }
    // Operators are not built by this function, and an unknown kind is treated in the same way:
    // null comes back without a message, so a caller cannot rely on an error having been recorded.
    EXPECT_EQ(RhsItemCreate(0, 0, E_ITEM_TYPE_OP), nullptr);
    EXPECT_EQ(RhsItemCreate(0, 0, 99), nullptr);
    EXPECT_EQ(errors(), "");
}

TEST_F(RegisterMapTest, AllocationFailuresAreConfigurationErrors)
{
    // With a count of 0 the very next allocation already fails, and so do the later ones in this
    // test.
    ConfigArenaFailAfter(0);
    EXPECT_EQ(AddressItemCreate(1, 3, E_DATA_TYPE_U), nullptr);
    // The failed creation left nothing behind in the register space. A search that finds nothing
    // adds no message either, so the expected text below begins with the creation alone.
    EXPECT_EQ(AddressItemFind(1, 3), nullptr);
    const std::pair<uint32_t, const char *> kinds[] = {
        {E_ITEM_TYPE_VALUE, "Unable to allocate space for value item"},
        {E_ITEM_TYPE_COMMAND, "Unable to allocate space for command item"},
        {E_ITEM_TYPE_MIN_MAX, "Unable to allocate space for min/max item"},
        {E_ITEM_TYPE_CONSTANT, "Unable to allocate space for constant item"},
        {E_ITEM_TYPE_WRITE, "Unable to allocate space for write item"},
        {E_ITEM_TYPE_BIT_VARIABLE, "Unable to allocate space for rhs bit variable item"},
    };
    std::string expected = "Line 1: Unable to allocate space for an Address item\n";
    for (const auto &k : kinds) {
        EXPECT_EQ(RhsItemCreate(3, RVT4, k.first), nullptr);
        // The messages are collected in the order of the table and compared once at the end, so an
        // extra message or a changed order fails as well.
        expected += std::string("Line 1: ") + k.second + "\n";
    }
    EXPECT_EQ(errors(), expected);
}

TEST_F(RegisterMapTest, NamesOfLeftHandSides)
{
    AddressItem *entry = AddressItemCreate(7, 3, E_DATA_TYPE_U);
    // The address is padded to five digits, so 7 becomes 00007. The number after the colon is the
    // stored space, which is why function 16 shows as 6 in the next check.
    EXPECT_STREQ(getLhsItemName(entry), "REG=00007:3");
    EXPECT_STREQ(getLhsItemName(AddressItemCreate(65535, 16, E_DATA_TYPE_U)), "REG=65535:6");
    EXPECT_STREQ(getLhsItemName(BitVariableDefine("$Pump_On")), "$Pump_On");
    EXPECT_STREQ(getLhsItemName(nullptr), "lhsItem is NULL!");
    // Kind 7 is neither a register nor a bit variable. The result is then null and not a text,
    // unlike the result for a null pointer just above.
    LhsItem odd = {7, nullptr};
    EXPECT_EQ(getLhsItemName(&odd), nullptr);
}

// Request threads log register names at the same time: each sees its own text.
TEST_F(RegisterMapTest, NamesFormattedConcurrentlyStayIntact)
{
    AddressItem *a = AddressItemCreate(11111, 3, E_DATA_TYPE_U);
    AddressItem *b = AddressItemCreate(22222, 4, E_DATA_TYPE_U);
    // Each thread writes only its own flag, and both flags are read after the joins, so no lock is
    // needed.
    bool aOk = true, bOk = true;
    auto run = [](AddressItem *entry, const char *want, bool *ok) {
        // Many rounds make it likely that the two threads format at the same moment. With one
        // shared buffer, one of them would sooner or later see the number of the other.
        for (int i = 0; i < 20000; i++) {
            const char *name = getLhsItemName(entry);
            if (std::string(name) != want)
                *ok = false;
        }
    };
    std::thread ta(run, a, "REG=11111:3", &aOk);
    std::thread tb(run, b, "REG=22222:4", &bOk);
    // Both joins have to come before the checks, as they make the writes of the threads visible
    // here.
    ta.join();
    tb.join();
    EXPECT_TRUE(aOk);
    EXPECT_TRUE(bOk);
}

TEST_F(RegisterMapTest, InitSetsTheDefaults)
{
    EXPECT_EQ(globalOptions.defaultFloatOrder, static_cast<uint32_t>(E_DATA_TYPE_FM1));
    EXPECT_EQ(globalOptions.defaultLongOrder, static_cast<uint32_t>(E_DATA_TYPE_LB));
    EXPECT_EQ(globalOptions.isFullyCompatible, 418u);
    EXPECT_EQ(globalOptions.healthTime, 10000u);
    // The lists exist from the start and are empty, so later code can add to them without creating
    // them first.
    ASSERT_NE(globalOptions.processList, nullptr);
    EXPECT_TRUE(ListIsEmpty(globalOptions.processList));
    ASSERT_NE(statusDelayList, nullptr);
    EXPECT_TRUE(ListIsEmpty(statusDelayList));
    EXPECT_EQ(tcpOptions.enable, 418u);
    EXPECT_EQ(tcpOptions.port, 502u);
    EXPECT_EQ(profibusConfiguration.isActivated, 0);
    EXPECT_EQ(profibusConfiguration.stationCount, 0);
    // The RTU records are the exception among the defaults: they stay null here, and the parser
    // creates one when its section occurs.
    for (RTUOptions *rtu : rtuOptions)
        EXPECT_EQ(rtu, nullptr);
}
