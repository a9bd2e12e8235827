// A configuration is released whole, each object once, and the next one
// starts from the defaults with nothing of the previous one left.
#include "config_fixture.h"

#include "fbusmgr/config/loader.h"
#include "fbusmgr/config/scanner.h"
#include "fbusmgr/config/tokens.h"
#include "fbusmgr/heartbeat.h"
#include "tests/support/proc.h"

#include <cstdlib>
#include <cstring>

namespace
{

// What the parser does for "address:function:type = value" on a write
// function: the write entry and its read twin share one write item.
void writable(uint32_t address, int32_t function, uint32_t dataType, uint32_t value)
{
    // The rest of the function reads function and data type back from the created entry, because
    // they can differ from the arguments: an entry made as F in function 16 is later found with
    // type FM1.
    AddressItem *entry = AddressItemCreate(address, function, dataType);
    WriteItem *w = WriteItemCreate(entry->dataType);
    w->value = value;
    entry->rhs = w;
    // An entry whose function is 5 gets its twin in space 1, any other in space 3. For example,
    // 120:6 is paired with 120:3.
    AddressItem *twin = AddressItemCreate(address, entry->function == 5 ? 1 : 3, entry->dataType);
    twin->rhs = w;
    if (is32BitDataType(entry->dataType)) {
        // A 32-bit value covers two addresses, and the second must be reserved in both spaces.
        // After a write at 200, a search for 201 finds the entry of 200 on the write side and on
        // the read side.
        AddressItemReserveNext(twin);
        AddressItemReserveNext(entry);
    }
    w->lhsItem = entry;
    // The item has room for one back link, so the later assignment wins and lhsItem ends at the
    // read twin. TwinsShareOneItem checks this, so the order of the two lines matters.
    w->lhsItem = twin;
}

AddressItem *constant(uint32_t address, int32_t function, uint32_t dataType, uint32_t value)
{
    AddressItem *entry = AddressItemCreate(address, function, dataType);
    ConstantItem *c = ConstantItemCreate(entry->dataType);
    c->value = value;
    entry->rhs = c;
    c->lhsItem = entry;
    if (is32BitDataType(entry->dataType))
        AddressItemReserveNext(entry);
    return entry;
}

BitVariableItem *variable(const char *name)
{
    BitVariableItem *v = BitVariableDefine(name);
    ConstantItem *c = ConstantItemCreate(E_DATA_TYPE_B);
    c->value = 1;
    v->rhs = c;
    c->lhsItem = v;
    return v;
}

// A coil defined by a logic operation: the write entry holds the operator's
// self item, the read twin the operator.
void logicCoil(uint32_t address)
{
    // The operands $a and 10:1 must already exist; buildMixedConfiguration defines both before it
    // calls this.
    OperatorItem *op = OperatorCreate(OR);
    OperatorPushVariable(op, "$a");
    OperatorPushVariable(op, "");
    OperatorPushRegister(op, 10, 1);
    AddressItem *entry = AddressItemCreate(address, 5, E_DATA_TYPE_B);
    entry->rhs = op->self;
    AddressItem *twin = AddressItemCreate(address, 1, E_DATA_TYPE_B);
    twin->rhs = op;
}

// A command register and its holding-register twin share one command item.
void command(uint32_t address, int32_t function)
{
    RhsItem *c = RhsItemCreate(0, 0, E_ITEM_TYPE_COMMAND);
    if (function == 6)
        CommandRvtTachoParam(c, 3, 1, TRN);
    else
        CommandCreate(c, 3, RVT4, ALARM_RESET);
    // The twin sits in space 3 even for a coil command, unlike in writable(). Command 160:5 is a
    // bit entry, while its twin 160:3 has type U, and both point to the same item.
    AddressItemCreate(address, function, function == 5 ? E_DATA_TYPE_B : E_DATA_TYPE_U)->rhs = c;
    AddressItemCreate(address, 3, E_DATA_TYPE_U)->rhs = c;
}

// Fills addresses 500 to 513 with one entry for each kind of operation. The operands are $a, $b,
// the coils 10 and 20 and the registers 100 to 102, so those must be defined first.
void operations()
{
    AddressItem *q = AddressItemCreate(500, 3, E_DATA_TYPE_U);
    QualityOperatorItem *quality = QualityOperatorCreate(1, 102, 3);
    QOperatorPush(quality, QualityValueCreate(E_DATA_TYPE_U, "$a", 20, 20, 100, 3));
    QOperatorPush(quality, QualityValueCreate(E_DATA_TYPE_U, "$b", 20, 20, 101, 3));
    q->rhs = quality;

    SelectOperatorItem *select = SelectOperatorCreate(102, 3);
    SelectPush(select, SelectValueCreate(E_DATA_TYPE_U, 100, 3));
    SelectPush(select, SelectValueCreate(E_DATA_TYPE_U, 101, 3));
    AddressItemCreate(501, 3, E_DATA_TYPE_U)->rhs = select;

    AddressItemCreate(502, 3, E_DATA_TYPE_U)->rhs =
        CalculatorCreate(E_DATA_TYPE_U, ADD, 100, 3, 101, 3);
    AddressItemCreate(503, 1, E_DATA_TYPE_B)->rhs = ComparatorCreate(EQ, 100, 3, 101, 3);
    AddressItemCreate(504, 3, E_DATA_TYPE_U)->rhs =
        MinMaxOperationCreate(E_DATA_TYPE_U, 3, 1, 100, 101);
    AddressItemCreate(505, 3, E_DATA_TYPE_U)->rhs = BitsScalingCreate(12, 8, 3, 100);
    // PackCreate takes the address entry itself, so entry 506 has to exist before the pack. The
    // pack is therefore hung on the entry afterwards, through a lookup.
    PackItem *pack = PackCreate(AddressItemCreate(506, 3, E_DATA_TYPE_U));
    PackPushVariable(pack, "$a");
    PackPushConstant(pack, 1);
    AddressItemLookup(506, 3)->rhs = pack;
    // The unpack works on the right-hand side of 100:3, not on its address, so that register must
    // already have its constant.
    AddressItemCreate(507, 1, E_DATA_TYPE_B)->rhs = UnpackCreate(AddressItemLookup(100, 3)->rhs, 3);
    // This heartbeat, the two status delays at 509 and 510 and the value freeze at 511 give the
    // counts 1, 2 and 1 that LoadFreeLoadLeavesNothingBehind expects. Adding another here means
    // changing those numbers.
    AddressItemCreate(508, 3, E_DATA_TYPE_U)->rhs = HeartbeatCreate(100, 1, 10, 1, 0, 10, 1);
    AddressItemCreate(509, 1, E_DATA_TYPE_B)->rhs = StatusDelayTimeCreate("$a", 5, 1);
    AddressItemCreate(510, 1, E_DATA_TYPE_B)->rhs = StatusDelayCreate("$b", 102, 3, 0);
    AddressItemCreate(511, 1, E_DATA_TYPE_B)->rhs = ValueFreezeCreate(100, 3, 101, 3, 10);
    AddressItemCreate(512, 3, E_DATA_TYPE_U)->rhs = SlotStatusCreate();
    AddressItemCreate(513, 3, E_DATA_TYPE_U)->rhs = HealthStatusCreate();
}

// Values, scalings and compare bytes as the card forms build them.
void cardValues()
{
    ValueItem *v = static_cast<ValueItem *>(RhsItemCreate(3, NFW16, E_ITEM_TYPE_VALUE));
    // The compare byte comes from ConfigAlloc, so it must go away with the configuration and must
    // not be passed to free().
    v->compareValue = static_cast<uint8_t *>(ConfigAlloc(1));
    AddressItemCreate(600, 3, E_DATA_TYPE_U)->rhs = v;
    AddressItem *scaled = AddressItemCreate(601, 4, E_DATA_TYPE_U);
    scaled->scaling = ScalingCreate(0.0f, 100.0f);
    scaled->rhs = RhsItemCreate(3, LDK8, E_ITEM_TYPE_VALUE);
    MinMaxItem *bound = static_cast<MinMaxItem *>(RhsItemCreate(0, 0, E_ITEM_TYPE_MIN_MAX));
    // The bound at 602 takes its value from the scaling of 601, so 601 and its scaling have to be
    // built first.
    bound->value = scaled->scaling->max;
    AddressItemCreate(602, 4, E_DATA_TYPE_FL)->rhs = bound;
    BitVariableRefItem *ref =
        static_cast<BitVariableRefItem *>(RhsItemCreate(0, 0, E_ITEM_TYPE_BIT_VARIABLE));
    // The reference points to the right-hand side of $a, not to the variable. BitVariableFind
    // returns null for an unknown name, so $a must be defined before this runs.
    ref->target = BitVariableFind("$a")->rhs;
    AddressItemCreate(603, 2, E_DATA_TYPE_B)->rhs = ref;
}

void sideTables()
{
    RtuOptionsGet(1);
    RtuOptionsGet(3);
    ProcessListAdd("/usr/bin/rackmgr");
    ProcessListAdd("zqrmgr");
    profibusConfiguration.isActivated = 1;
    // Station 4 is created before ProfibusConfigAdd names it in its first argument.
    ProfibusStationCreate(4, 7);
    ProfibusConfigAdd(4, 0x50, 100);
}

void buildMixedConfiguration()
{
    // Order matters from here on: variables and plain registers come first, because the operations
    // and card values below refer to them by name or address.
    variable("$a");
    variable("$b");
    constant(10, 1, E_DATA_TYPE_B, 1);
    constant(20, 5, E_DATA_TYPE_B, 0); // coils used as quality flags
    constant(100, 3, E_DATA_TYPE_U, 5);
    constant(101, 3, E_DATA_TYPE_U, 6);
    constant(102, 3, E_DATA_TYPE_U, 1);
    constant(110, 4, E_DATA_TYPE_F, 0x41200000);
    writable(120, 6, E_DATA_TYPE_U, 7);
    writable(130, 16, E_DATA_TYPE_F, 0x3f800000);
    writable(140, 15, E_DATA_TYPE_B, 1);
    logicCoil(150);
    command(160, 5);
    command(170, 6);
    operations();
    cardValues();
    sideTables();
}

bool spacesEmpty()
{
    // Index 0 is skipped. The space objects themselves stay valid after freeConfiguration, since
    // this walk runs right after it; only their slots must be null.
    for (int space = 1; space < ADDRESS_SPACE_COUNT; space++)
        for (AddressItem *entry : addressSpaces[space]->items)
            if (entry)
                return false;
    return true;
}

bool hashTableEmpty()
{
    for (HashNode *bucket : hashTable)
        if (bucket)
            return false;
    return true;
}

} // namespace

using ConfigLifecycleTest = ConfigFixture;

TEST_F(ConfigLifecycleTest, LoadFreeLoadLeavesNothingBehind)
{
    // SetUp has already run initConfiguration, so this is the number of objects that a bare
    // configuration holds.
    size_t afterInit = ConfigArenaCount();
    // Rounds two and three build on a configuration that was freed and initialised again, so state
    // left over from the round before shows up as an error or a wrong count.
    for (int round = 0; round < 3; round++) {
        buildMixedConfiguration();
        // The collected text is not cleared between rounds, so a single message from any builder
        // ends the test.
        ASSERT_EQ(errors(), "") << "round " << round;
        EXPECT_EQ(valueFreezeCount, 1);
        EXPECT_EQ(heartbeatCount, 1);
        EXPECT_EQ(ListCount(statusDelayList), 2);
        EXPECT_GT(ConfigArenaCount(), 60u);

        freeConfiguration();
        // Zero, not afterInit: the release also takes the objects that initConfiguration made.
        EXPECT_EQ(ConfigArenaCount(), 0u);
        EXPECT_TRUE(spacesEmpty());
        EXPECT_TRUE(hashTableEmpty());
        EXPECT_EQ(valueFreezeCount, 0);
        EXPECT_EQ(heartbeatCount, 0);
        // The global list heads must be null again, or they would point into released storage.
        EXPECT_EQ(statusDelayList, nullptr);
        EXPECT_EQ(globalOptions.processList, nullptr);
        for (RTUOptions *rtu : rtuOptions)
            EXPECT_EQ(rtu, nullptr);

        initConfiguration();
        EXPECT_EQ(ConfigArenaCount(), afterInit);
        EXPECT_EQ(tcpOptions.enable, 418u);
        EXPECT_EQ(tcpOptions.port, 502u);
        EXPECT_NE(globalOptions.isFullyCompatible, 0u);
        // sideTables() activated the bus and created a station, so zero here shows that the count
        // was reset and not merely left alone.
        EXPECT_EQ(profibusConfiguration.stationCount, 0);
        EXPECT_EQ(BitVariableFind("$a"), nullptr);
    }
}

// A rejected configuration is released the same way, however far it got:
// entries whose 32-bit second half collided, half-built operators, twins
// without a right-hand side, refused heartbeats and value freezes.
TEST_F(ConfigLifecycleTest, PartlyBuiltConfigurationIsReleasedWhole)
{
    buildMixedConfiguration();
    constant(300, 3, E_DATA_TYPE_U, 1);
    AddressItem *wide = AddressItemCreate(299, 3, E_DATA_TYPE_LB);
    // From here slot 300 no longer leads to the U entry, yet the arena count must still drop to
    // zero.
    AddressItemReserveNext(wide); // takes 300 over the U entry
    // No address entry ever takes this operator, so a release that only walked the address spaces
    // would miss it.
    OperatorItem *op = OperatorCreate(AND);
    OperatorPushVariable(op, "$missing");
    // Together with the one from operations() this makes seven heartbeats asked for, and the value
    // freezes below add up the same way. The results are not attached to any entry.
    for (int i = 0; i < 6; i++)
        HeartbeatCreate(100, 1, 10, 1, 0, 10, 1);
    for (int i = 0; i < 6; i++)
        ValueFreezeCreate(100, 3, 101, 3, 10);
    // This entry keeps no right-hand side, so the release has to cope with a null one.
    AddressItemCreate(400, 6, E_DATA_TYPE_U);
    EXPECT_NE(configErrorFlag, 0);
    freeConfiguration();
    EXPECT_EQ(ConfigArenaCount(), 0u);
    EXPECT_TRUE(spacesEmpty());
    initConfiguration();
}

TEST_F(ConfigLifecycleTest, TwinsShareOneItem)
{
    writable(100, 6, E_DATA_TYPE_U, 5);
    AddressItem *write = AddressItemFind(100, 6);
    AddressItem *read = AddressItemFind(100, 3);
    ASSERT_NE(write, nullptr);
    ASSERT_NE(read, nullptr);
    EXPECT_NE(write, read);
    EXPECT_EQ(write->rhs, read->rhs);
    EXPECT_EQ(write->rhs->lhsItem, read);
    EXPECT_EQ(static_cast<WriteItem *>(read->rhs)->value, 5u);

    writable(200, 16, E_DATA_TYPE_F, 0x3f800000);
    // Address 201 is the second half of the value written at 200, so both searches must return the
    // entry whose address is 200.
    AddressItem *fw = AddressItemFind(201, 16);
    AddressItem *fr = AddressItemFind(201, 3);
    ASSERT_NE(fw, nullptr);
    ASSERT_NE(fr, nullptr);
    EXPECT_EQ(fw->address, 200u);
    EXPECT_EQ(fr->address, 200u);
    EXPECT_EQ(fw->dataType, static_cast<uint32_t>(E_DATA_TYPE_FM1));
    EXPECT_EQ(fw->rhs, fr->rhs);

    logicCoil(150);
    AddressItem *coil = AddressItemFind(150, 5);
    AddressItem *coilRead = AddressItemFind(150, 1);
    EXPECT_EQ(coilRead->rhs->itemType, E_ITEM_TYPE_OP);
    // The two right-hand sides differ here, unlike in writable(): the coil reaches the operator
    // only through its self item.
    EXPECT_EQ(coil->rhs, static_cast<OperatorItem *>(coilRead->rhs)->self);
}

// The same through the parser: a realistic file loaded, a rejected one in
// between, the first again; each load starts from exactly what init leaves.
// A file the scanner cannot read (a directory) fails only its load, not the
// program: the previous configuration is released and the next load works.
TEST_F(ConfigLifecycleTest, ParsedLoadsLeaveNothingBehind)
{
    TempRoot root;
    setenv("KRUV_ROOT", root.path().c_str(), 1);
    std::string here = __FILE__;
    // The data directory is derived from the path of this source file, so the source tree must be
    // reachable under that path when the test runs.
    std::string data = here.substr(0, here.rfind('/')) + "/data/";
    ASSERT_EQ(configLoadFile((data + "full.cfg").c_str(), nullptr, nullptr),
              E_CONFIG_LOAD_ACCEPTED);
    // An accepted load keeps its objects, and this count is the yardstick for the two later loads
    // of the same file.
    size_t loaded = ConfigArenaCount();
    EXPECT_GT(loaded, 20u);
    EXPECT_EQ(configLoadFile((data + "errors.cfg").c_str(), nullptr, nullptr),
              E_CONFIG_LOAD_REJECTED);
    EXPECT_EQ(ConfigArenaCount(), 0u) << "a rejected load is released whole";
    EXPECT_TRUE(spacesEmpty());
    ASSERT_EQ(configLoadFile((data + "full.cfg").c_str(), nullptr, nullptr),
              E_CONFIG_LOAD_ACCEPTED);
    EXPECT_EQ(ConfigArenaCount(), loaded);
    testing::internal::CaptureStderr();
    // On Linux a directory can be opened for reading but the read itself fails, which leads to the
    // unreadable result and not to a failed open.
    int unreadable = configLoadFile(root.path().c_str(), nullptr, nullptr);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(unreadable, E_CONFIG_LOAD_UNREADABLE);
    EXPECT_EQ(said, "configuration scanner: read error on the configuration file\n");
    // The rejected load was followed by an accepted one, so there was a full configuration to
    // release before this failure.
    EXPECT_EQ(ConfigArenaCount(), 0u);
    EXPECT_TRUE(spacesEmpty());
    // After the read error the scanner reports end of input, which is token 0, and does not go on
    // with earlier text.
    EXPECT_EQ(yylex(), 0);
    ASSERT_EQ(configLoadFile((data + "full.cfg").c_str(), nullptr, nullptr),
              E_CONFIG_LOAD_ACCEPTED);
    EXPECT_EQ(ConfigArenaCount(), loaded);
    freeConfiguration();
    EXPECT_EQ(ConfigArenaCount(), 0u);
    EXPECT_TRUE(hashTableEmpty());
    initConfiguration();
    unsetenv("KRUV_ROOT");
}
