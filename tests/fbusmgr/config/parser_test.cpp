// Parser of the field-bus configuration language: sections and settings,
// mapping statements with their right-hand sides, the messages of the
// actions with their lines, and the faults a damaged file must not cause.
#include "config_fixture.h"

#include "fbusmgr/config/parser.h"
#include "fbusmgr/config/scanner.h"

#include <cstring>
#include <string>

namespace
{

// Four lines of sections before the mapping statements, which therefore
// begin on line 5.
const char *const kHeader = "[RTU1] ENABLE = NO\n[TCP] ENABLE = NO\n[GLOBAL]\n[MAPPING]\n";

// Feeds configuration text straight from memory through the scanner and the parser, so a test can
// then check the result code, the global configuration and the collected error text together.
class ParserTest : public ConfigFixture
{
  protected:
    // Runs one complete scan and parse over the text. It clears neither the configuration nor the
    // errors, so a second call in the same test adds to what the first one left, unless reset()
    // comes between them.
    int parse(const std::string &text)
    {
        // The size is passed along with the pointer, so a zero byte inside the text counts as
        // input. NulByteIsASyntaxErrorNotTheEndOfTheFile depends on this.
        scannerRestartText(text.data(), text.size());
        // The counter is a global that the error messages print. Setting it here makes every text
        // count from 1, which the expected messages rely on.
        lineNumber = 1;
        int result = yyparse();
        // Released after a syntax error too, because yyparse() reports failure through its result
        // and control still reaches this line.
        scannerRelease();
        return result;
    }
    int parseMapping(const std::string &statements)
    {
        return parse(kHeader + statements);
    }
    // A new empty configuration and no errors, for the next case of a table.
    void reset()
    {
        // The old configuration has to go before the new one is built: initConfiguration() sets up
        // fresh lists and defaults, and freeing afterwards would take those away again.
        freeConfiguration();
        initConfiguration();
        clearErrors();
    }
};

// Reads a stored 32-bit register value as the float it encodes. The bits 0x3FC00000, for instance,
// give 1.5.
float floatOf(uint32_t bits)
{
    float f = 0;
    // Copying the bytes keeps the bit pattern. A plain conversion would turn the integer into a
    // float of the same number, and reading through a cast pointer would break the aliasing rules
    // of the language.
    memcpy(&f, &bits, sizeof f);
    return f;
}

// --- sections and settings ------------------------------------------------

TEST_F(ParserTest, SmallestFileIsAcceptedWithLineBreaksAnywhere)
{
    // All four sections and one statement stand on a single line with no line break at the end, so
    // neither line breaks nor a final newline are part of the grammar.
    EXPECT_EQ(parse("[RTU1] ENABLE = NO [TCP] ENABLE = NO [GLOBAL] [MAPPING] 1:3:U = 0"),
              E_PARSE_OK);
    EXPECT_EQ(errors(), "");
    // There is no reset() before this second parse. It maps 2:3 instead of 1:3, because the
    // register from the first text still exists and would be reported as already in use.
    EXPECT_EQ(
        parse("[\nRTU1\n]\nENABLE\n=\nNO\n[TCP]ENABLE=NO[GLOBAL][MAPPING]\n2\n:\n3\n:\nU\n=\n0\n"),
        E_PARSE_OK);
    EXPECT_EQ(errors(), "");
}

TEST_F(ParserTest, SettingsAreStoredInTheirRecords)
{
    // RTU2 comes before RTU1 and is opened a second time later, so this text also shows that
    // sections may be out of numeric order and may be repeated.
    const char *text =
        "[RTU2]\nENABLE = YES ADDRESS = 247 DEVICE = serial_a SPEED = 1200\n"
        "PARITY = o STOP = 2 DATABITS = 7 ISRTSMANAGED = NO\n"
        "[RTU1] SPEED = 9600\n[RTU2] PARITY = N\n"
        "[TCP] ENABLE = YES PORT = 65535\n"
        "[GLOBAL] DEFAULT_FLOAT_ORDER = FM2 DEFAULT_LONG_ORDER = LM1\n"
        "IS_FULLY_COMPATIBLE = NO IS_PROFIBUS_ACTIVATED = YES KRUV_HEALTH_TIME = 600000\n"
        "[MAPPING] 1:3:F = 1.0\n";
    ASSERT_EQ(parse(text), E_PARSE_OK);
    EXPECT_EQ(errors(), "");
    ASSERT_NE(rtuOptions[1], nullptr);
    const RTUOptions &r = *rtuOptions[1];
    // YES is stored as 417 in the enable fields, here and for TCP. The other yes/no settings use
    // plain numbers: NO gives 0 for isRtsManaged and isFullyCompatible, and YES gives 1 for the
    // profibus flag.
    EXPECT_EQ(r.enable, 417u);
    EXPECT_EQ(r.slaveAddress, 247u);
    // The text says serial_a in lower case, so device names are matched without regard to case.
    EXPECT_EQ(r.device, uint32_t(E_RTU_DEVICE_SERIAL_A));
    EXPECT_EQ(r.speed, 1200u);
    EXPECT_EQ(r.parity, uint32_t(E_PARITY_NONE)); // the repeated section goes on filling it
    EXPECT_EQ(r.stopBits, 2u);
    EXPECT_EQ(r.dataBits, 7u);
    EXPECT_EQ(r.isRtsManaged, 0u);
    // The index is the section number less one: RTU1 is entry 0 and RTU2 is entry 1.
    ASSERT_NE(rtuOptions[0], nullptr);
    EXPECT_EQ(rtuOptions[0]->speed, 9600u);
    // RTU1 sets only its speed, so the device is the default a new section record starts with.
    EXPECT_EQ(rtuOptions[0]->device, uint32_t(E_RTU_DEVICE_RS));
    // A record exists only for a section that occurs in the text. RTU3 does not, so its pointer
    // stays null and has to be tested before use.
    EXPECT_EQ(rtuOptions[2], nullptr);
    EXPECT_EQ(tcpOptions.enable, 417u);
    EXPECT_EQ(tcpOptions.port, 65535u);
    EXPECT_EQ(globalOptions.defaultFloatOrder, uint32_t(E_DATA_TYPE_FM2));
    EXPECT_EQ(globalOptions.defaultLongOrder, uint32_t(E_DATA_TYPE_LM1));
    EXPECT_EQ(globalOptions.isFullyCompatible, 0u);
    EXPECT_EQ(profibusConfiguration.isActivated, 1);
    EXPECT_EQ(globalOptions.healthTime, 600000u);
    // The statement asks for type F, which names no byte order of its own. It is replaced by the
    // order that the GLOBAL section set earlier in the text.
    AddressItem *f = AddressItemLookup(1, 3);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->dataType, uint32_t(E_DATA_TYPE_FM2)); // the final float order applies
}

TEST_F(ParserTest, TcpSectionStartsFromItsDefaults)
{
    ASSERT_EQ(parse("[RTU1] ENABLE = NO [TCP] PORT = 1502 [GLOBAL] [MAPPING] 1:3:U = 0"),
              E_PARSE_OK);
    // The section gives only a port. The enable value is the one initConfiguration() put there,
    // while 1502 replaces the default port 502.
    EXPECT_EQ(tcpOptions.enable, 418u);
    EXPECT_EQ(tcpOptions.port, 1502u);
}

// One row of the range table. Each of the first three strings fills a line of its own in the text
// built below, and that fixes the line number in the expected message.
struct SettingCase {
    const char *rtu;     // settings of [RTU1]
    const char *tcp;     // settings of [TCP]
    const char *global;  // settings of [GLOBAL]
    const char *message; // expected error line, "" when accepted
};

// A value that is out of range is reported, yet the parse still ends with E_PARSE_OK. Only text
// that breaks the grammar changes the result, so a caller has to look at the errors as well as at
// the result.
TEST_F(ParserTest, EachSettingChecksItsRange)
{
    // The wrong values still fit the grammar. PARITY = RS gets a range message because RS is a
    // word the parser knows from the devices, whereas PARITY = X in the syntax table further down
    // ends the parse.
    const SettingCase cases[] = {
        {"ADDRESS = 1", "ENABLE = NO", "", ""},
        {"ADDRESS = 247", "ENABLE = NO", "", ""},
        {"ADDRESS = 0", "ENABLE = NO", "",
         "Line 2: The RTU address should be in range 1-247 instead of (0)\n"},
        {"ADDRESS = 248", "ENABLE = NO", "",
         "Line 2: The RTU address should be in range 1-247 instead of (248)\n"},
        {"SPEED = 115200", "ENABLE = NO", "", ""},
        {"SPEED = 115000", "ENABLE = NO", "",
         "Line 2: The RTU speed should be in range 1200-115000 instead of (115000)\n"},
        {"SPEED = 600", "ENABLE = NO", "",
         "Line 2: The RTU speed should be in range 1200-115000 instead of (600)\n"},
        {"PARITY = e", "ENABLE = NO", "", ""},
        {"PARITY = RS", "ENABLE = NO", "",
         "Line 2: The RTU Parity should be one of this 'N' 'O' 'E' instead of (RS)\n"},
        {"DEVICE = serial_b", "ENABLE = NO", "", ""},
        {"DEVICE = E", "ENABLE = NO", "",
         "Line 2: The RTU Device name should be one of this 'SERIAL_A' 'SERIAL_B' 'RS' 'RSFRONT' "
         "instead of (E)\n"},
        {"STOP = 3", "ENABLE = NO", "",
         "Line 2: The RTU StopBits should be one of this '1' '2' instead of (3)\n"},
        {"DATABITS = 9", "ENABLE = NO", "",
         "Line 2: The RTU DataBits should be one of this '7' '8' instead of (9)\n"},
        {"ISRTSMANAGED = YES", "PORT = 1", "", ""},
        {"ENABLE = YES", "PORT = 0", "",
         "Line 4: The TCP port should be in range 0-65535 instead of (0)\n"},
        {"ENABLE = YES", "PORT = 65536", "",
         "Line 4: The TCP port should be in range 0-65535 instead of (65536)\n"},
        {"ENABLE = NO", "ENABLE = NO", "KRUV_HEALTH_TIME = 2000", ""},
        {"ENABLE = NO", "ENABLE = NO", "KRUV_HEALTH_TIME = 1999",
         "Line 6: The KRUV_HEALTH_TIME should be in range 2000(2second)-600000(10minutes) instead "
         "of (1999)\n"},
        {"ENABLE = NO", "ENABLE = NO", "KRUV_HEALTH_TIME = 600001",
         "Line 6: The KRUV_HEALTH_TIME should be in range 2000(2second)-600000(10minutes) instead "
         "of (600001)\n"},
    };
    for (const SettingCase &c : cases) {
        // Every text maps 1:3, so without a fresh configuration the second row would already fail
        // with a register in use.
        reset();
        std::string text = std::string("[RTU1]\n") + c.rtu + "\n[TCP]\n" + c.tcp + "\n[GLOBAL]\n" +
                           c.global + "\n[MAPPING]\n1:3:U = 0\n";
        EXPECT_EQ(parse(text), E_PARSE_OK) << text;
        EXPECT_EQ(errors(), c.message) << text;
    }
}

// Two sections may not share a device, and the names compare equal whatever their case: SERIAL_A
// in RTU1 clashes with serial_a in RTU2.
TEST_F(ParserTest, SameDeviceInTwoSectionsIsReportedAtTheLaterSetting)
{
    EXPECT_EQ(
        parse("[RTU1] DEVICE = SERIAL_A\n[RTU2]\nDEVICE = serial_a\n[TCP] ENABLE = NO [GLOBAL] "
              "[MAPPING] 1:3:U = 0"),
        E_PARSE_OK);
    EXPECT_EQ(errors(), "Line 3: This RTU device allready in use by an other RTU section\n");
    // The default device of a section without DEVICE counts.
    reset();
    parse("[RTU1] ENABLE = NO\n[RTU2] DEVICE = RS\n[TCP] ENABLE = NO [GLOBAL] [MAPPING] 1:3:U = 0");
    EXPECT_EQ(errors(), "Line 2: This RTU device allready in use by an other RTU section\n");
    reset();
    // The same two devices the other way round give no message. The comparison belongs to the
    // DEVICE setting, and RTU2 has none here; it merely takes its default.
    parse("[RTU1] DEVICE = RS\n[RTU2] ENABLE = NO\n[TCP] ENABLE = NO [GLOBAL] [MAPPING] 1:3:U = 0");
    EXPECT_EQ(errors(), "");
}

// A text that breaks the grammar, with the line of the first token that does not fit, which may
// come after the line that lacks something.
struct SyntaxCase {
    const char *text;
    int line;
};

TEST_F(ParserTest, MisplacedSectionsAndWrongValuesAreSyntaxErrorsAtTheirLine)
{
    const SyntaxCase cases[] = {
        {"[TCP] ENABLE = NO [GLOBAL] [MAPPING] 1:3:U = 0", 1},
        {"[RTU1] ENABLE = NO\n[TCP]\n[GLOBAL] [MAPPING] 1:3:U = 0", 3},
        {"[RTU1]\n[TCP] ENABLE = NO [GLOBAL] [MAPPING] 1:3:U = 0", 2},
        {"[RTU1] PARITY = X\n", 1},
        {"[RTU1] ADDRESS = N\n", 1},
        {"[RTU1] ADDRESS 5\n", 1},
        {"[RTU1] ENABLE = NO\n[TCP] ENABLE = NO\n[GLOBAL]\n[MAPPING]\n", 5},
        {"[RTU1] ENABLE = NO\n[TCP] ENABLE = NO\n[MAPPING]\n1:3:U = 0", 3},
        {"[RTU1] ENABLE = NO\n[TCP] ENABLE = NO\n[GLOBAL]\n[MAPPING]\n1:3:U = 0\n[RTU1]", 6},
        {"[RTU4] ENABLE = NO", 1},
        {"[RTU1] ENABLE = NO [TCP] ENABLE = NO [GLOBAL] DEFAULT_FLOAT_ORDER = LB", 1},
    };
    for (const SyntaxCase &c : cases) {
        reset();
        EXPECT_EQ(parse(c.text), E_PARSE_SYNTAX_ERROR) << c.text;
        EXPECT_EQ(errors(), "Error on line " + std::to_string(c.line) + ": parse error\n")
            << c.text;
        // One error is the whole count, since the parser stops at the first token that does not
        // fit and does not try to recover.
        EXPECT_EQ(configErrorCount, 1);
        // The flag stays clear for a syntax error, which the result code already reports. It is
        // set by faults in the meaning of statements, as the failed select and quality operations
        // below show.
        EXPECT_EQ(configErrorFlag, 0);
    }
}

// --- register statements --------------------------------------------------

struct MappingCase {
    const char *statements; // mapping statements, the first on line 5
    const char *messages;   // the expected error lines
};

// Faults in the meaning of a statement do not stop the parse: each row ends with E_PARSE_OK, and
// the messages are the only trace. Rows with an empty message are valid neighbours of the refused
// ones.
TEST_F(ParserTest, RegisterStatementChecksGiveTheirMessagesAtTheirLine)
{
    const MappingCase cases[] = {
        {"100:6:U = 5\n100:3:U = 7\n",
         "Line 6: Address: 100, Function: 3  - already in use\nLine 7: Illegal Address assign\n"},
        {"100:5:B = 1\n", ""},
        {"100:5:B = 2\n", "Line 5: Invalid value for specified function\n"},
        {"100:3:U = 70000\n",
         "Line 5: Specified value out-of-range.  Must be 0 <= value <= 65535\n"},
        {"100:6:U = 70000\n",
         "Line 5: Specified value out-of-range.  Must be 0 <= value <= 65535\n"},
        {"100:4:F = 2\n", "Line 5: Invalid datatype for specified function\n"},
        {"100:4:F = 2.0\n", ""},
        {"100:1:B = 1.5\n", "Line 5: Invalid datatype for float constant definition datatype=0\n"},
        {"100:3:U = MIN(90, 110)\n",
         "Line 5: Recursive definition not supported for Min Max operation\n"},
        {"100:3:U = MAX(70000, 70001)\n",
         "Line 5: Invalid register number (70000)\nLine 5: Invalid register number (70001)\n"
         "Line 5: firstRegister of the MinMaxOperation out-of-range: 70000\n"},
        {"10:3:U = 1\n100:4:U = BITSSCALING(8, 8, 3, 10)\n",
         "Line 6: Invalid Function for BITSSCALING sourceSize(8) should be bigger than "
         "destinationSize(8)\n"},
        {"10:3:U = 1\n100:4:U = BITSSCALING(17, 4, 3, 10)\n",
         "Line 6: Invalid Function for BITSSCALING sourceSize(17) and destinationSize(4) should be "
         "between 1 "
         "and 16 \n"},
        {"10:3:U = 1\n100:3:B = BITSSCALING(9, 4, 3, 10)\n",
         "Line 6: Invalid datatype for specified function.  Cannot be 'B' datatype\nLine 7: "
         "Illegal Address assign\n"},
        {"10:3:U = 1\n100:2:B = BITSSCALING(9, 4, 3, 10)\n",
         "Line 6: Invalid datatype for BITSSCALING definition datatype=0\n"},
        {"10:1:B = $b\n", "Line 5: Bit variable \"$b\" is not defined!\n"},
        {"10:3:U = $b\n", "Line 5: Invalid function type (3) for BIT operation\n"},
        {"100:1:B = UNPACK(200, 3, 0)\n",
         "Line 5: The index of a unpack function should be in range 1-16 instead of (0)\n"},
        {"100:1:B = UNPACK(200, 3, 17)\n",
         "Line 5: The index of a unpack function should be in range 1-16 instead of (17)\n"},
        {"100:1:B = UNPACK(200, 3, 1)\n", "Line 5: Address: 200, Function: 3  - not found\n"},
        {"200:3:U = 1\n100:3:U = UNPACK(200, 3, 1)\n",
         "Line 6: UnPack operation requires 'B' data type\n"},
        {"100:3:U = KRUV_HEALTH_STATUS\n",
         "Line 5: Unable to define KRUV_HEALTH_STATUS without KRUV_HEALTH_PROCESSLIST\n"},
        {"100:1:B = SLOT_STATUS\n",
         "Line 5: Invalid datatype for SLOT_STATUS definition datatype=0\n"},
        {"100:6:U = SLOT_STATUS\n", "Line 5: Invalid Function for SLOT_STATUS definition\n"},
        {"1:1:B = 1\n100:3:U = HEARTBEAT(10, 1, 1, 1, 0, 1, 1, 99)\n", ""},
        {"1:1:B = 1\n100:1:B = HEARTBEAT(10, 1, 1, 1, 0, 1, 1, 0)\n",
         "Line 6: Invalid datatype for HEARTBEAT definition datatype=0\n"},
        {"1:1:B = 1\n2:1:B = 0\n100:3:U = COMPARATOR(EQ, 1, 1, 2, 1)\n",
         "Line 7: Invalid datatype for COMPARATOR definition datatype=2\n"},
        {"1:1:B = 1\n2:1:B = 0\n100:5:B = COMPARATOR(EQ, 1, 1, 2, 1)\n",
         "Line 7: Invalid Function for COMPARATOR definition\n"},
        {"1:3:U = 1\n2:3:U = 1\n100:3:B = CALCULATOR(ADD, 1, 3, 2, 3)\n",
         "Line 7: Invalid datatype for specified function.  Cannot be 'B' datatype\nLine 8: "
         "Illegal Address assign\n"},
        {"1:3:U = 1\n2:3:U = 1\n100:3:LB = CALCULATOR(ADD, 1, 3, 2, 3)\n",
         "Line 7: Invalid datatype for CALCULATOR definition datatype=8\n"},
        {"$a = 1\n100:3:U = STATUS_DELAY($a, 5, 1)\n",
         "Line 6: Invalid datatype for STATUS_DELAY definition datatype=2\n"},
        {"1:3:U = 1\n100:3:U = VALUE_FREEZE(1, 3, 1, 3, 5)\n",
         "Line 6: Invalid datatype for VALUE_FREEZE definition datatype=2\n"},
        {"$a = 1\n100:6:U = PACK($a)\n",
         "Line 6: Modbus addresses require function type 3 or 4 for PACK operations\n"},
        {"$a = 1\n100:3:U = PACK($a, 2)\n", "Line 6: Invalid PACK constant specified (2)\n"},
        {"$a = 1\n100:3:FB = PACK($a)\n", "Line 6: Pack operation requires 'U' data type\n"},
        {"$a = 1\n100:3:U = OR($a)\n", "Line 6: bitOperation requires 'B' data type\n"},
        {"100:1:B = OR(7, 1)\n", "Line 5: Address: 7, Function: 1  - not found\n"},
        {"$v = OR($a, SELF)\n", "Line 5: Unable to find variable \"$a\"\n"},
        {"$a = 2\n", "Line 5: Bit variable can only assign constant 0 or 1 not \"2\".\n"},
        {"$a = 1\n$A = 0\n", "Line 6: BIT variable \"$A\" already defined\n"},
        {"PROFIBUS_CREATE 15 1\n", "Line 5: Illegal profibus slot number (15)\n"
                                   "Line 5: Profibus Error : Unable to create profibus station if "
                                   "profibus isn't activated on global "
                                   "section \n"},
        {"PROFIBUS_CREATE 3 0\n", "Line 5: Illegal profibus station ID (0)\n"
                                  "Line 5: Profibus Error : Unable to create profibus station if "
                                  "profibus isn't activated on global "
                                  "section \n"},
        {"PROFIBUS_ADD_CFG 3 256 10\n",
         "Line 5: Illegal profibus config value (256) not valid DIN 19245 T3 8.3.5\n"
         "Line 5: Profibus Error : Unable to add profibus config if profibus isn't activated on "
         "global "
         "section \n"},
        {"KRUV_HEALTH_PROCESSLIST a "
         "HEALTH_PROCESSLIST_END\nKRUV_HEALTH_PROCESSLIST\nb\nHEALTH_PROCESSLIST_END\n",
         "Line 6: Unable to define more than one KRUV_HEALTH_PROCESSLIST\n"},
        {"10:3:U = 1\n$q = 1\n80:3:U = QMIN 10 3\n/ a comment is no token here\nQEND\n",
         "Line 8: unterminated QOperation\n"},
        {"1:3:U = 1\n100:3:U = MIN:1:3\n",
         "Line 6: Address: 1, Function: 3  - has no scaling for a MIN or MAX bound\n"},
        {"100:3:U = 1\n100:3:U:0.0:100.0 = MIN:100:3\n",
         "Line 6: Address: 100, Function: 3  - already in use\nLine 6: Address: 100, Function: 3  "
         "- has no "
         "scaling for a MIN or MAX bound\nLine 7: Illegal Address assign\n"},
    };
    for (const MappingCase &c : cases) {
        // Register 100 is used again in most rows and $a in several, so each row needs an empty
        // configuration.
        reset();
        EXPECT_EQ(parseMapping(c.statements), E_PARSE_OK) << c.statements;
        EXPECT_EQ(errors(), c.messages) << c.statements;
    }
}

// A statement for a writable function creates two entries, one for writing and one for reading,
// and both point to the same item. A value written through one is thereby what the other reads.
TEST_F(ParserTest, WritableRegistersShareOneItemWithTheirReadTwin)
{
    // The three statements use functions 6, 15 and 16, which covers a single register, a coil and
    // a 32-bit float.
    ASSERT_EQ(parseMapping("100:6:U = 5\n101:15:B = 1\n102:16:F = 2.5\n"), E_PARSE_OK);
    EXPECT_EQ(errors(), "");
    AddressItem *w = AddressItemLookup(100, 6);
    AddressItem *r = AddressItemLookup(100, 3);
    ASSERT_TRUE(w && r && w->rhs);
    // The pointers are compared, not the values. Two items that both held 5 would pass a
    // comparison of values but would drift apart at the first write.
    EXPECT_EQ(w->rhs, r->rhs);
    EXPECT_EQ(w->rhs->itemType, uint32_t(E_ITEM_TYPE_WRITE));
    EXPECT_EQ(static_cast<WriteItem *>(w->rhs)->value, 5u);
    EXPECT_EQ(w->rhs->lhsItem, r); // the read twin owns the shared item
    // The coil was defined with function 15 and is found with function 5, since both write
    // functions share one register space. The float below, defined with 16 and found with 6, is
    // the same case.
    AddressItem *coil = AddressItemLookup(101, 5);
    ASSERT_TRUE(coil && AddressItemLookup(101, 1));
    EXPECT_EQ(coil->rhs, AddressItemLookup(101, 1)->rhs);
    AddressItem *fw = AddressItemLookup(102, 6);
    AddressItem *fr = AddressItemLookup(102, 3);
    ASSERT_TRUE(fw && fr && fw->rhs);
    EXPECT_EQ(fw->dataType, uint32_t(E_DATA_TYPE_FM1));
    EXPECT_EQ(fw->rhs, fr->rhs);
    // The item keeps the float as its raw 32 bits, so it has to be converted back before it can be
    // compared.
    EXPECT_FLOAT_EQ(floatOf(static_cast<WriteItem *>(fw->rhs)->value), 2.5f);
    EXPECT_EQ(AddressItemLookup(103, 6), fw); // both take the second address
    EXPECT_EQ(AddressItemLookup(103, 3), fr);
}

// Function 4 can only be read, so the right side becomes a constant item and no twin is needed,
// unlike the float at 102 in the test above.
TEST_F(ParserTest, FloatConstantTakesTheDefaultOrderAndTheNextAddress)
{
    ASSERT_EQ(parseMapping("100:4:F = 1.5\n"), E_PARSE_OK);
    AddressItem *e = AddressItemLookup(100, 4);
    ASSERT_TRUE(e && e->rhs);
    EXPECT_EQ(e->dataType, uint32_t(E_DATA_TYPE_FM1));
    EXPECT_EQ(e->rhs->itemType, uint32_t(E_ITEM_TYPE_CONSTANT));
    EXPECT_FLOAT_EQ(floatOf(static_cast<ConstantItem *>(e->rhs)->value), 1.5f);
    // A float fills two 16-bit registers. Looking up the second address, 101, gives the same entry
    // as 100, not a new one.
    EXPECT_EQ(AddressItemLookup(101, 4), e);
    // The link runs both ways: the entry points to its item and the item points back to the entry
    // that owns it.
    EXPECT_EQ(e->rhs->lhsItem, e);
    EXPECT_EQ(e->lhsType, uint32_t(E_LHS_TYPE_ADDRESS));
}

// SELF stands for the value last written to the coil itself. The writable entry holds that value,
// and the read twin holds the OR that combines it with $x.
TEST_F(ParserTest, CoilLogicRegisterHoldsSelfAndItsTwinTheOperator)
{
    ASSERT_EQ(parseMapping("$x = 1\n20:5:B = OR($x, SELF)\n"), E_PARSE_OK);
    EXPECT_EQ(errors(), "");
    AddressItem *w = AddressItemLookup(20, 5);
    AddressItem *r = AddressItemLookup(20, 1);
    ASSERT_TRUE(w && r && r->rhs);
    ASSERT_EQ(r->rhs->itemType, uint32_t(E_ITEM_TYPE_OP));
    OperatorItem *op = static_cast<OperatorItem *>(r->rhs);
    // A write to 20:5 lands in the item that the operator reads as its own operand. If the two
    // were separate items, a written value would have no effect on the result.
    EXPECT_EQ(w->rhs, op->self);
    EXPECT_EQ(op->operatorType, uint32_t(OR));
    // This has to stop the test when it fails, because the next two lines index the operands.
    ASSERT_EQ(op->operandCount, 2);
    // The variable was defined as $x and is found as $X, so names ignore case. The operand is the
    // item behind the variable, not the variable record.
    EXPECT_EQ(op->operands[0], BitVariableFind("$X")->rhs);
    EXPECT_EQ(op->operands[1], op->self);
    EXPECT_EQ(op->lhsItem, r);
}

TEST_F(ParserTest, BitVariablesAreDefinedAfterTheirRightSide)
{
    ASSERT_EQ(parseMapping("$a = 1\n$v = OR($a, $v)\n10:2:B = $v\n"), E_PARSE_OK);
    EXPECT_EQ(errors(), "Line 6: Unable to find variable \"$v\"\n");
    BitVariableItem *v = BitVariableFind("$v");
    ASSERT_TRUE(v && v->rhs);
    EXPECT_EQ(v->rhs->lhsItem, v);
    EXPECT_EQ(v->lhsType, uint32_t(E_LHS_TYPE_BIT_VARIABLE));
    AddressItem *reg = AddressItemLookup(10, 2);
    ASSERT_TRUE(reg && reg->rhs);
    ASSERT_EQ(reg->rhs->itemType, uint32_t(E_ITEM_TYPE_BIT_VARIABLE));
    // The reference points to the right-hand side of $v directly, so reading the register needs no
    // search by name.
    EXPECT_EQ(static_cast<BitVariableRefItem *>(reg->rhs)->target, v->rhs);
    // A refused constant defines nothing; an undefined name still gives a
    // reference without target.
    reset();
    ASSERT_EQ(parseMapping("$b = 2\n11:1:B = $b\n"), E_PARSE_OK);
    EXPECT_EQ(BitVariableFind("$b"), nullptr);
    AddressItem *ref = AddressItemLookup(11, 1);
    ASSERT_TRUE(ref && ref->rhs);
    EXPECT_EQ(static_cast<BitVariableRefItem *>(ref->rhs)->target, nullptr);
}

TEST_F(ParserTest, QualityBlockCollectsItsValues)
{
    // The registers and $q have to exist before the block that names them. The second value line
    // is written in lower case, so the keyword is accepted in either case.
    const char *text = "10:3:U = 1\n21:5:B = 0\n30:5:B = 0\n60:4:U = 1\n$q = 1\n"
                       "80:3:U = QMIN 10 3\n QVALUE $q 21 30 60 4\n qvalue $q 21 30 60 4\nQEND\n";
    ASSERT_EQ(parseMapping(text), E_PARSE_OK);
    EXPECT_EQ(errors(), "");
    AddressItem *e = AddressItemLookup(80, 3);
    ASSERT_TRUE(e && e->rhs);
    ASSERT_EQ(e->rhs->itemType, uint32_t(E_ITEM_TYPE_QOPERATION));
    QualityOperatorItem *q = static_cast<QualityOperatorItem *>(e->rhs);
    EXPECT_EQ(q->isMin, 1u);
    // The two value lines have the same content and both are kept, so the list does not merge
    // duplicates.
    EXPECT_EQ(ListCount(q->values), 2);
}

TEST_F(ParserTest, QualityBlockErrorsFollowTheBlock)
{
    // The register address is taken: every QVALUE line is refused, QEND adds nothing.
    const char *taken = "10:3:U = 1\n21:5:B = 0\n60:4:U = 1\n$q = 1\n80:3:U = 2\n"
                        "80:3:U = QMAX 10 3\nQVALUE $q 21 21 60 4\nQVALUE $q 21 21 60 4\nQEND\n";
    ASSERT_EQ(parseMapping(taken), E_PARSE_OK);
    EXPECT_EQ(errors(),
              "Line 10: Address: 80, Function: 3  - already in use\n"
              "Line 10: The qOperation is not define because this address is already in use\n"
              "Line 11: Illegal Address assign\n"
              "Line 11: Unable to create qValue because qOperation is not defined\n"
              "Line 12: Unable to create qValue because qOperation is not defined\n");
    reset();
    ASSERT_EQ(parseMapping("10:3:U = 1\n80:3:U = QMIN 10 3\nQEND\n"), E_PARSE_OK);
    EXPECT_EQ(errors(), "Line 7: Unable to define qOperation without at least one qValue\n");
}

TEST_F(ParserTest, FailedQualityOrSelectOperationIsReportedNotFollowed)
{
    // The index registers are not defined: the operations are none, and
    // their values go to the builders as such.
    const char *text = "21:5:B = 0\n60:4:U = 1\n$q = 1\n"
                       "80:3:U = QMIN 99 3\nQVALUE $q 21 21 60 4\nQEND\n"
                       "81:4:U = SELECT 98 3 (60, 4)\n$s = SELECT 97 4 (60, 4)\n";
    ASSERT_EQ(parseMapping(text), E_PARSE_OK);
    // Only chosen messages are searched for, as a failed index causes further messages that this
    // test does not fix.
    std::string e = errors();
    EXPECT_NE(e.find("Line 8: Quality operator creation error, index \"99\" not defined"),
              std::string::npos)
        << e;
    EXPECT_NE(e.find("Line 9: Unable to QOperatorPush Qoperator or Qvalue is null\n"),
              std::string::npos)
        << e;
    EXPECT_NE(e.find("Line 11: Select operator creation error, index \"98\" not defined"),
              std::string::npos)
        << e;
    EXPECT_NE(e.find("Line 11: Unable to SelectPush selectItem or value is null\n"),
              std::string::npos)
        << e;
    EXPECT_EQ(BitVariableFind("$s"), nullptr);
    EXPECT_EQ(configErrorFlag, 1);
}

TEST_F(ParserTest, SelectOfABitVariableWithoutAnyRegisterBeforeIt)
{
    // No register statement yet: there is no data type to test the values
    // against, and the index cannot exist either.
    ASSERT_EQ(parseMapping("$s = SELECT 10 3 (1, 1, 2, 1)\n"), E_PARSE_OK);
    // Just the beginning of the message is compared, so the test does not depend on what follows
    // it.
    EXPECT_NE(errors().find("Line 5: Select operator creation error, index \"10\" not defined"),
              std::string::npos);
    EXPECT_EQ(configErrorFlag, 1);
    // After a register statement whose entry failed, the same holds.
    reset();
    ASSERT_EQ(parseMapping("10:3:U = 1\n1:1:B = 1\n1:1:B = 1\n$s = SELECT 10 3 (1, 1)\n"),
              E_PARSE_OK);
    EXPECT_EQ(
        errors(),
        "Line 7: Address: 1, Function: 1  - already in use\nLine 8: Illegal Address assign\n");
}

TEST_F(ParserTest, ProcessListAndHealthStatus)
{
    // The list comes before the status register on purpose: the same register without a list is
    // refused in the message table above. Names may be full paths or plain words, one after the
    // other.
    ASSERT_EQ(
        parseMapping("KRUV_HEALTH_PROCESSLIST\n/usr/bin/rackmgr\nzqrmgr\nHEALTH_PROCESSLIST_END\n"
                     "100:3:U = KRUV_HEALTH_STATUS\n"),
        E_PARSE_OK);
    EXPECT_EQ(errors(), "");
    ASSERT_EQ(ListCount(globalOptions.processList), 2);
    // The first list element is the first name in the text, so the order of the file is kept.
    EXPECT_STREQ(static_cast<ProcessItem *>(globalOptions.processList->first->data)->name,
                 "/usr/bin/rackmgr");
    // Has to stop the test if the entry is missing, because the next line follows the pointer.
    ASSERT_NE(AddressItemLookup(100, 3), nullptr);
    EXPECT_EQ(AddressItemLookup(100, 3)->rhs->itemType, uint32_t(E_ITEM_TYPE_STATUS_WORD));
}

TEST_F(ParserTest, StatusDelayFormsAreToldApartByTheTokenAfterTheThirdNumber)
{
    // With ($a, 7, 1) the delay is the number 7 and the trigger state is 1. With ($a, 10, 3, 0)
    // the delay comes from register 10:3 and the trigger state is 0. Both begin with a variable
    // and two numbers, so only a closing bracket or a further comma tells them apart.
    ASSERT_EQ(parseMapping("$a = 1\n10:3:U = 5\n1:1:B = STATUS_DELAY($a, 7, 1)\n"
                           "2:1:B = STATUS_DELAY($a, 10, 3, 0)\n"),
              E_PARSE_OK);
    EXPECT_EQ(errors(), "");
    StatusDelayItem *fixed = static_cast<StatusDelayItem *>(AddressItemLookup(1, 1)->rhs);
    StatusDelayItem *timed = static_cast<StatusDelayItem *>(AddressItemLookup(2, 1)->rhs);
    ASSERT_TRUE(fixed && timed);
    EXPECT_EQ(fixed->delayTime, 7u);
    // The time stays 0 in this form and the register pointer is set, which is how the two forms
    // differ once they are stored.
    EXPECT_EQ(timed->delayTime, 0u);
    EXPECT_NE(timed->delayTimeRegister, nullptr);
    // A trigger state of 256 is refused as written, not taken as its low byte 0.
    reset();
    parseMapping("$a = 1\n3:1:B = STATUS_DELAY($a, 7, 256)\n");
    EXPECT_NE(errors().find("Invalid triggerState for STATUS_DELAY definition"), std::string::npos);
}

TEST_F(ParserTest, UnterminatedBlockInsideAStatementIsAlsoASyntaxError)
{
    // The slash cannot continue the block, so the scanner ends it with its own message. Index 10
    // still lacks its function number at that point, so the parser fails on the same line. In the
    // message table a slash after a complete QMIN 10 3 gives only the first message.
    EXPECT_EQ(parseMapping("10:3:U = 1\n80:3:U = QMIN 10 /\n"), E_PARSE_SYNTAX_ERROR);
    EXPECT_EQ(errors(), "Line 6: unterminated QOperation\nError on line 6: parse error\n");
    reset();
    EXPECT_EQ(parseMapping("KRUV_HEALTH_PROCESSLIST a b\n"), E_PARSE_OK);
    EXPECT_EQ(errors(), "Line 6: unterminated HealthOperation\n");
    EXPECT_EQ(ListCount(globalOptions.processList), 2);
}

TEST_F(ParserTest, ScaledRegisterNeedsAFloatRangeAndACardValue)
{
    // The bounds are FLOAT tokens.
    EXPECT_EQ(parseMapping("400:3:U:0:100 = MIN:1:3\n"), E_PARSE_SYNTAX_ERROR);
    EXPECT_EQ(errors(), "Error on line 5: parse error\n");
    // Only a card value can be scaled; a MIN/MAX bound is no card value.
    reset();
    // Written with decimal points the range is accepted, and the right side is checked in two
    // steps: register 1:3 does not exist, and even so the bound is then refused as something that
    // cannot be scaled.
    EXPECT_EQ(parseMapping("400:3:U:0.0:100.0 = MIN:1:3\n"), E_PARSE_OK);
    EXPECT_EQ(errors(), "Line 5: Address: 1, Function: 3  - not found\n"
                        "Line 5: Invalid rhs for scaling operation\n");
}

// The card forms themselves are tested with their locators
// (cardforms_test.cpp); here only that they are right-hand sides.
TEST_F(ParserTest, CardFormsAreRightHandSidesOfRegistersAndBitVariables)
{
    // The line break after the equals sign shows that a card form may stand on a line of its own.
    EXPECT_EQ(parseMapping("1:3:U = 1\n100:3:F =\nSLOT3:RVT4:C1:O1:V\n"), E_PARSE_OK);
    EXPECT_EQ(errors(), "");
    reset();
    // The form ending in A+ is accepted for a bit variable. The one ending in V, which the
    // register above takes, is a syntax error for a bit variable in the last case, so the grammar
    // itself keeps the two apart.
    EXPECT_EQ(parseMapping("$t = SLOT3:RVT4:C1:O1:A+\n"), E_PARSE_OK);
    EXPECT_EQ(errors(), "");
    reset();
    EXPECT_EQ(parseMapping("$t = SLOT3:RVT4:C1:O1:V\n"), E_PARSE_SYNTAX_ERROR);
    EXPECT_EQ(errors(), "Error on line 5: parse error\n");
}

// --- bad input ------------------------------------------------------------

TEST_F(ParserTest, OverLongNamesAreErrorsAndNeverMergeIntoOne)
{
    std::string prefix = "$" + std::string(30, 'n'); // 31 characters: the longest name
    std::string text = prefix + "x = 1\n" + prefix + "y = 0\n" + prefix +
                       " = 1\n10:1:B = " + prefix + "z\n" + "KRUV_HEALTH_PROCESSLIST " +
                       std::string(40, 'p') + " HEALTH_PROCESSLIST_END\n";
    ASSERT_EQ(parseMapping(text), E_PARSE_OK);
    // The prefix is exactly 31 characters long, so this is the whole of it, and it equals the part
    // of each overlong name that the message prints.
    std::string cut = prefix.substr(0, 31);
    EXPECT_EQ(errors(), "Line 5: The name \"" + cut +
                            "...\" is longer than 31 characters\n"
                            "Line 6: The name \"" +
                            cut +
                            "...\" is longer than 31 characters\n"
                            "Line 8: The name \"" +
                            cut +
                            "...\" is longer than 31 characters\n"
                            "Line 9: The name \"" +
                            std::string(31, 'p') + "...\" is longer than 31 characters\n");
    BitVariableItem *v = BitVariableFind(prefix.c_str());
    ASSERT_NE(v, nullptr); // only the name that fits is defined
    // The process name of 40 characters is dropped with its message and is not stored in a
    // shortened form.
    EXPECT_EQ(ListCount(globalOptions.processList), 0);
    // Register 10:1 is created although its variable name was too long. Its reference has no
    // target, and it does not fall back on the shorter name that exists.
    EXPECT_EQ(static_cast<BitVariableRefItem *>(AddressItemLookup(10, 1)->rhs)->target, nullptr);
}

TEST_F(ParserTest, NumbersBeyond32BitsAreOutOfRangeNotWrapped)
{
    // 4294967396 would wrap to 100.
    ASSERT_EQ(parseMapping("4294967396:3:U = 1\n1:3:U = 4294967297\n$a = 4294967297\n"),
              E_PARSE_OK);
    EXPECT_EQ(errors(),
              "Line 5: Address out-of-range: 2147483647\nLine 6: Illegal Address assign\n"
              "Line 6: Specified value out-of-range.  Must be 0 <= value <= 65535\n"
              "Line 7: Bit variable can only assign constant 0 or 1 not \"2147483647\".\n");
    // Proves that nothing was stored under the wrapped address.
    EXPECT_EQ(AddressItemLookup(100, 3), nullptr);
}

TEST_F(ParserTest, NulByteIsASyntaxErrorNotTheEndOfTheFile)
{
    std::string text = std::string(kHeader) + "1:3:U = 1\n";
    // Appended as a single character, since a string literal holding a zero byte would add
    // nothing: its length is measured up to the first zero.
    text += '\0';
    // This statement is a probe. If the parse went on past the zero byte, its value 70000 would
    // add an out-of-range message, and if the zero byte ended the text, the result would be
    // E_PARSE_OK.
    text += "\n2:3:U = 70000\n";
    EXPECT_EQ(parse(text), E_PARSE_SYNTAX_ERROR);
    EXPECT_EQ(errors(), "Error on line 6: parse error\n");
}

TEST_F(ParserTest, ParseStateStartsAfreshEachParse)
{
    // A quality block aborted by a syntax error must not reach the next
    // parse, in the scanner or in the parser.
    EXPECT_EQ(parseMapping("10:3:U = 1\n80:3:U = QMIN 10 3\nQVALUE 5\n"), E_PARSE_SYNTAX_ERROR);
    reset();
    EXPECT_EQ(parseMapping("10:3:U = 1\n"), E_PARSE_OK);
    EXPECT_EQ(errors(), "");
    // Both pointers are globals that the parser actions use between statements. They are null
    // again after this parse, so nothing from the broken block is left in them.
    EXPECT_EQ(currentAddressItem, nullptr);
    EXPECT_EQ(currentQualityOperatorItem, nullptr);
    reset();
    // If the scanner still believed itself inside the block of the first parse, it would deliver
    // QEND as a keyword here.
    EXPECT_EQ(parseMapping("QEND\n"), E_PARSE_SYNTAX_ERROR); // QEND outside a block is no keyword
}

} // namespace

namespace
{

// Reads a whole file from the data directory beside this source file. A file that cannot be opened
// gives an empty string, so the caller has to check the size.
std::string readDataFile(const std::string &name)
{
    std::string here = __FILE__;
    std::string path = here.substr(0, here.rfind('/')) + "/data/" + name;
    // Binary mode keeps the bytes as they are, so offsets into the string match offsets into the
    // file.
    FILE *f = fopen(path.c_str(), "rb");
    std::string text;
    if (f != nullptr) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
            // Adds only the n bytes just read, as the last block is usually shorter than the
            // buffer.
            text.append(buf, n);
        }
        fclose(f);
    }
    return text;
}

// Damaged copies of the realistic configuration (cut short anywhere, one
// byte replaced anywhere) must end in a result, never in a fault: every
// action has to cope with the entries, operations and variables that the
// damage left out. Run under the sanitizers this finds any dereference of
// what is missing.
TEST_F(ParserTest, DamagedConfigurationsNeverFault)
{
    const std::string full = readDataFile("full.cfg");
    // An unreadable file gives an empty string, and the loop below would then run zero times and
    // pass without having tested anything.
    ASSERT_GT(full.size(), 1000u);
    reset();
    // The undamaged text has to parse without messages first. Otherwise the damaged copies would
    // start from a configuration that already fails early and reach fewer actions.
    ASSERT_EQ(parse(full), E_PARSE_OK);
    ASSERT_EQ(errors(), "");
    const char replacements[] = {'X', '0', ')', '\0', '$', '\n', ':', '9'};
    // Each offset gives two parses: the first i bytes alone, then the full text with byte i
    // replaced. Offset 0 therefore also covers the empty text.
    for (size_t i = 0; i < full.size(); ++i) {
        reset();
        int result = parse(full.substr(0, i));
        ASSERT_TRUE(result == E_PARSE_OK || result == E_PARSE_SYNTAX_ERROR) << i;
        std::string damaged = full;
        // The offset selects one of eight replacements in turn, so offsets 3, 11 and 19 become
        // zero bytes. Trying all eight at every offset would multiply the run time.
        damaged[i] = replacements[i % sizeof replacements];
        reset();
        result = parse(damaged);
        // Which of the two results comes out depends on the damage and is not fixed here. The
        // offset is printed so that a failing copy can be built again.
        ASSERT_TRUE(result == E_PARSE_OK || result == E_PARSE_SYNTAX_ERROR) << i;
    }
}

} // namespace
