// Card forms of the configuration language: which field of the slot image
// (or of the tacho table) each form binds, with which width, mask,
// availability word and compare byte; the range tests and their messages;
// the command forms and their read twins; which statements take which
// forms, and where a form that a statement does not take fails.
#include "config_fixture.h"

#include "fbusmgr/config/fbus_state.h"
#include "fbusmgr/config/parser.h"
#include "fbusmgr/config/scanner.h"
#include "fbusmgr/config/tokens.h"

#include <fstream>
#include <sstream>
#include <string>

namespace
{

const char *const kHeader = "[RTU1] ENABLE = NO\n[TCP] ENABLE = NO\n[GLOBAL]\n[MAPPING]\n";

// Feeds configuration text straight to the scanner and parser and then inspects the tables they
// filled. The tables, the line counter and the collected errors live outside the test object, so a
// test that parses more than once has to call reset() in between.
class CardFormTest : public ConfigFixture
{
  protected:
    // Parses the header plus the given statements and returns the parser's result. That result
    // tells syntax errors only: a form refused for its range or its register function still gives
    // E_PARSE_OK, so callers check errors() as well. Earlier configuration is not cleared here.
    int parseMapping(const std::string &statements)
    {
        // A named local rather than a temporary, because the scanner is given a pointer and a size
        // and the characters have to stay alive until the parse has ended and the scanner is
        // released.
        std::string text = kHeader + statements;
        scannerRestartText(text.data(), text.size());
        // The counter is a global and is set for each parse, so that the line numbers in messages
        // do not depend on what was parsed before.
        lineNumber = 1;
        int result = yyparse();
        scannerRelease();
        return result;
    }
    // Needed between parses within one test. The loops below bind address 10 again for each case,
    // and an address that still held the previous item would make the next case depend on the one
    // before it.
    void reset()
    {
        freeConfiguration();
        initConfiguration();
        clearErrors();
    }
    // Gives null both when no entry exists and when the entry exists but holds nothing. A test
    // that has to tell the two apart looks up the entry itself.
    static RhsItem *rhsAt(uint32_t address, int32_t function)
    {
        AddressItem *entry = AddressItemLookup(address, function);
        return entry ? entry->rhs : nullptr;
    }
};

// Where a row's field lies.
enum Region { CARD_DATA, TACHO, CARD_TYPE_WORD };

// Minus one, because zero is a real expectation in two columns: ZQR16:TAC1:O1:V has its
// availability word at offset 0, and NFW16:C1:NORM compares with the byte 0.
const int NONE = -1;

// One card form of slot 5: the text after "SLOT5:", whether it is a
// status bit, the locator that binds it, the field (card-data offset, or
// offset in the slot's tacho parameters), native type, mask, availability
// word (card-data offset), value type and compare byte.
struct FormRow {
    // Has to begin with the card family, since cardTypeOf() works out the expected card type from
    // this text.
    const char *form;
    // Picks the statement around the form: a bit is bound to 10:1:B and looked up under function
    // 1, a value to 10:3:U and function 3.
    bool bit;
    // Appears in the failure trace and is not compared with anything, so a wrong name here does
    // not make a row fail.
    const char *locator;
    Region region;
    // Counted in bytes from the base that the region selects. For example RVT4:C2:O2:V is 18:
    // channels lie 16 bytes apart and outputs 2, so 1 * 16 + 1 * 2. M1 and M2 follow C4, which
    // puts M2:V at 5 * 16 = 80. CARD_TYPE_WORD rows do not use it.
    int offset;
    // The type of the field on the card, which is independent of the U or B type of the register
    // in the test statement.
    uint32_t nativeType;
    // Zero where no mask is expected. One word can serve several forms: NFW16:STATUS:C1 takes the
    // low three bits (0x07) of byte 644 and NFW16:C1:DIS takes 0x40 of the same byte. Latched RVT4
    // outputs share a word per channel, so O1:A+ is 0x1 while O2:A+ is 0x40.
    uint32_t mask;
    // NONE means that the item must have a null availability pointer. For ZQR16 the word belongs
    // to the single entry: TAC2:O1 is entry 21, as each block takes 21 entries, so its word lies
    // at 21 * 8 = 168 and its status at 170.
    int status;
    uint32_t valueType;
    // NONE means a null compare pointer. A number means that the item must point to a byte of that
    // value, as with ALM- (1) and ALM+ (2), which read the same kind of status byte and differ in
    // this value alone.
    int compare;
};

// The offsets in the rows show the widths: FL_ values of LDK8 step by 4 (C1 at 0, C8 at 28), U_
// fields by 2 (AMPL at 52, PHASE at 54) and C_ status bytes by 1 (C1 at 644, C16 at 659).
const uint32_t U_ = E_DATA_TYPE_U, L_ = E_DATA_TYPE_L, FL_ = E_DATA_TYPE_FL, C_ = E_DATA_TYPE_C;
// The value type goes together with the availability word. On RVT4, LIVE rows use 460 or 462, LAT
// rows 464 and CFG rows 466, while TP and DAU rows expect no word at all.
const uint32_t LIVE = E_VALUE_TYPE_LIVE, CFG = E_VALUE_TYPE_CONFIG, LAT = E_VALUE_TYPE_LATCHED,
               TP = E_VALUE_TYPE_TACHO_PARAM, DAU = E_VALUE_TYPE_DAU_ID;

// Offsets as the card data layouts give them; the availability words:
// RVT4 record_ok 460, status_ok 462, record_ok2 464, output_cfg_ok 466;
// LDK8 record_ok 1032, output_cfg_ok 1040; NFW16 bands_ok 5940,
// status_ok 5944, output_cfg_ok 5948; ZQR16 the entry's valid word.
const FormRow kRows[] = {
    // RVT4 live values
    {"RVT4:C2:O2:V", false, "RvtOffsetOutputValue", CARD_DATA, 18, U_, 0, 460, LIVE, NONE},
    {"RVT4:C1:O1:V", false, "RvtOffsetOutputValue", CARD_DATA, 0, U_, 0, 460, LIVE, NONE},
    {"RVT4:M2:V", false, "RvtOffsetOutputValue", CARD_DATA, 80, U_, 0, 460, LIVE, NONE},
    {"RVT4:C3:DC", false, "RvtOffsetDc", CARD_DATA, 36, U_, 0, 460, LIVE, NONE},
    {"RVT4:S2:SPEED", false, "RvtOffsetSpeed", CARD_DATA, 102, U_, 0, 460, LIVE, NONE},
    {"RVT4:S1:DC", false, "RvtOffsetSpeed", CARD_DATA, 98, U_, 0, 460, LIVE, NONE},
    {"RVT4:STATUS:GST", false, "RvtOffsetCardStatus", CARD_DATA, 114, U_, 0, 462, LIVE, NONE},
    {"RVT4:STATUS:DAU_ID", false, "RvtOffsetCardStatus", CARD_TYPE_WORD, 0, L_, 0, NONE, DAU, NONE},
    // RVT4 configuration fields
    {"RVT4:C2:O1:FSD", false, "RvtOffsetOutputValue", CARD_DATA, 226, U_, 0, 466, CFG, NONE},
    {"RVT4:M1:FSD", false, "RvtOffsetOutputValue", CARD_DATA, 370, U_, 0, 466, CFG, NONE},
    {"RVT4:CONFIG:C4:O2:A+", false, "RvtOffsetOutputCfg", CARD_DATA, 352, U_, 0, 466, CFG, NONE},
    {"RVT4:CONFIG:C1:O1:A-", false, "RvtOffsetOutputCfg", CARD_DATA, 188, U_, 0, 466, CFG, NONE},
    {"RVT4:CONFIG:M2:D+", false, "RvtOffsetOutputCfg", CARD_DATA, 408, U_, 0, 466, CFG, NONE},
    {"RVT4:CONFIG:C1:O2:D-", false, "RvtOffsetOutputCfg", CARD_DATA, 220, U_, 0, 466, CFG, NONE},
    {"RVT4:CONFIG:C1:O1:USED", true, "RvtOffsetOutputCfg", CARD_DATA, 176, U_, 0, 466, CFG, NONE},
    {"RVT4:CONFIG:M2:USED", true, "RvtOffsetOutputCfg", CARD_DATA, 392, U_, 0, 466, CFG, NONE},
    {"RVT4:CONFIG:S2:A+", false, "RvtOffsetSpeedCfg", CARD_DATA, 428, U_, 0, 466, CFG, NONE},
    {"RVT4:CONFIG:S1:A-", false, "RvtOffsetSpeedCfg", CARD_DATA, 422, U_, 0, 466, CFG, NONE},
    {"RVT4:CONFIG:S2:USED", true, "RvtOffsetSpeedCfg", CARD_DATA, 426, U_, 0, 466, CFG, NONE},
    // RVT4 tacho parameters (read at function 3)
    {"RVT4:CONFIG:S1:NWT", false, "RvtOffsetSpeedCfg", TACHO, 0, U_, 0, NONE, TP, NONE},
    {"RVT4:CONFIG:S1:TRN", false, "RvtOffsetSpeedCfg", TACHO, 4, U_, 0, NONE, TP, NONE},
    {"RVT4:CONFIG:S2:TRD", false, "RvtOffsetSpeedCfg", TACHO, 20, U_, 0, NONE, TP, NONE},
    {"RVT4:CONFIG:S2:NWT", false, "RvtOffsetSpeedCfg", TACHO, 12, U_, 0, NONE, TP, NONE},
    {"RVT4:CONFIG:CRC_LOW", false, "RvtOffsetConfigCrc", TACHO, 24, U_, 0, NONE, TP, NONE},
    {"RVT4:CONFIG:CRC_HIGH", false, "RvtOffsetConfigCrc", TACHO, 26, U_, 0, NONE, TP, NONE},
    // RVT4 live status bits
    {"RVT4:C2:O2:A-", true, "RvtOffsetOutputStatus", CARD_DATA, 26, U_, 0x2, 460, LIVE, NONE},
    {"RVT4:C1:O1:A+", true, "RvtOffsetOutputStatus", CARD_DATA, 8, U_, 0x1, 460, LIVE, NONE},
    {"RVT4:C4:O1:D+", true, "RvtOffsetOutputStatus", CARD_DATA, 56, U_, 0x10, 460, LIVE, NONE},
    {"RVT4:C1:O2:D-", true, "RvtOffsetOutputStatus", CARD_DATA, 10, U_, 0x20, 460, LIVE, NONE},
    {"RVT4:C3:O2:ERR", true, "RvtOffsetOutputStatus", CARD_DATA, 34, U_, 0x8000, 460, LIVE, NONE},
    {"RVT4:M2:ERR", true, "RvtOffsetOutputStatus", CARD_DATA, 80, U_, 0x8000, 460, LIVE, NONE},
    {"RVT4:M1:A+", true, "RvtOffsetOutputStatus", CARD_DATA, 72, U_, 0x1, 460, LIVE, NONE},
    {"RVT4:M2:D-", true, "RvtOffsetOutputStatus", CARD_DATA, 88, U_, 0x20, 460, LIVE, NONE},
    {"RVT4:S1:A+", true, "RvtOffsetSpeedStatus", CARD_DATA, 100, U_, 0x1, 460, LIVE, NONE},
    {"RVT4:S2:A-", true, "RvtOffsetSpeedStatus", CARD_DATA, 106, U_, 0x2, 460, LIVE, NONE},
    {"RVT4:S1:SBP", true, "RvtOffsetSpeedStatus", CARD_DATA, 100, U_, 0x80, 460, LIVE, NONE},
    {"RVT4:S1:SOK", true, "RvtOffsetSpeedStatus", CARD_DATA, 100, U_, 0x100, 460, LIVE, NONE},
    {"RVT4:S2:ERR", true, "RvtOffsetSpeedStatus", CARD_DATA, 106, U_, 0x200, 460, LIVE, NONE},
    {"RVT4:S1:SOL", true, "RvtOffsetSpeedStatus", CARD_DATA, 100, U_, 0x8000, 460, LIVE, NONE},
    {"RVT4:STATUS:C2:CME", true, "RvtOffsetChannelStatus", CARD_DATA, 22, U_, 0x4, 460, LIVE, NONE},
    {"RVT4:STATUS:C1:ISE", true, "RvtOffsetChannelStatus", CARD_DATA, 6, U_, 0x8, 460, LIVE, NONE},
    {"RVT4:STATUS:C1:PSE", true, "RvtOffsetChannelStatus", CARD_DATA, 6, U_, 0x10, 460, LIVE, NONE},
    {"RVT4:STATUS:C1:DSE", true, "RvtOffsetChannelStatus", CARD_DATA, 6, U_, 0x20, 460, LIVE, NONE},
    {"RVT4:STATUS:C3:SBP", true, "RvtOffsetChannelStatus", CARD_DATA, 38, U_, 0x80, 460, LIVE,
     NONE},
    {"RVT4:STATUS:C4:SOK", true, "RvtOffsetChannelStatus", CARD_DATA, 54, U_, 0x100, 460, LIVE,
     NONE},
    {"RVT4:STATUS:C1:TOR", true, "RvtOffsetChannelStatus", CARD_DATA, 6, U_, 0x1000, 460, LIVE,
     NONE},
    {"RVT4:STATUS:M1:TRL", true, "RvtOffsetChannelStatus", CARD_DATA, 70, U_, 0x2000, 460, LIVE,
     NONE},
    {"RVT4:COMMONSTATUS:MCR", true, "RvtOffsetCommonStatus", CARD_DATA, 110, L_, 0x1, 460, LIVE,
     NONE},
    {"RVT4:COMMONSTATUS:CSBP", true, "RvtOffsetCommonStatus", CARD_DATA, 110, L_, 0x2000, 460, LIVE,
     NONE},
    {"RVT4:COMMONSTATUS:SL", true, "RvtOffsetCommonStatus", CARD_DATA, 110, L_, 0x10000, 460, LIVE,
     NONE},
    {"RVT4:COMMONSTATUS:TM", true, "RvtOffsetCommonStatus", CARD_DATA, 110, L_, 0x20000000, 460,
     LIVE, NONE},
    {"RVT4:COMMONSTATUS:AR", true, "RvtOffsetCommonStatus", CARD_DATA, 110, L_, 0x80000000, 460,
     LIVE, NONE},
    {"RVT4:LOGICAL:BF1", true, "RvtOffsetLogical", CARD_DATA, 108, U_, 0x1, 460, LIVE, NONE},
    {"RVT4:LOGICAL:BF8", true, "RvtOffsetLogical", CARD_DATA, 108, U_, 0x80, 460, LIVE, NONE},
    {"RVT4:LOGICAL:AF1", true, "RvtOffsetLogical", CARD_DATA, 108, U_, 0x1000, 460, LIVE, NONE},
    {"RVT4:LOGICAL:AF4", true, "RvtOffsetLogical", CARD_DATA, 108, U_, 0x8000, 460, LIVE, NONE},
    // RVT4 latched status bits
    {"RVT4:LATCHED:C3:O2:ERR", true, "RvtOffsetOutputStatus", CARD_DATA, 164, U_, 0x400, 464, LAT,
     NONE},
    {"RVT4:LATCHED:C1:O1:A+", true, "RvtOffsetOutputStatus", CARD_DATA, 160, U_, 0x1, 464, LAT,
     NONE},
    {"RVT4:LATCHED:C2:O1:D-", true, "RvtOffsetOutputStatus", CARD_DATA, 162, U_, 0x8, 464, LAT,
     NONE},
    {"RVT4:LATCHED:C4:O2:A+", true, "RvtOffsetOutputStatus", CARD_DATA, 166, U_, 0x40, 464, LAT,
     NONE},
    {"RVT4:LATCHED:M2:D+", true, "RvtOffsetOutputStatus", CARD_DATA, 170, U_, 0x4, 464, LAT, NONE},
    {"RVT4:LATCHED:STATUS:C1:SBP", true, "RvtOffsetChannelStatus", CARD_DATA, 160, U_, 0x2000, 464,
     LAT, NONE},
    {"RVT4:LATCHED:STATUS:C4:PSE", true, "RvtOffsetChannelStatus", CARD_DATA, 166, U_, 0x4000, 464,
     LAT, NONE},
    {"RVT4:LATCHED:STATUS:M1:SNOK", true, "RvtOffsetChannelStatus", CARD_DATA, 168, U_, 0x8000, 464,
     LAT, NONE},
    {"RVT4:LATCHED:S1:SNOK", true, "RvtOffsetSpeedStatus", CARD_DATA, 158, U_, 0x8, 464, LAT, NONE},
    {"RVT4:LATCHED:S2:A+", true, "RvtOffsetSpeedStatus", CARD_DATA, 158, U_, 0x40, 464, LAT, NONE},
    {"RVT4:LATCHED:S2:SBP", true, "RvtOffsetSpeedStatus", CARD_DATA, 158, U_, 0x400, 464, LAT,
     NONE},
    {"RVT4:LATCHED:COMMONSTATUS:CMF", true, "RvtOffsetCommonStatus", CARD_DATA, 172, L_, 0x2, 464,
     LAT, NONE},
    // LDK8
    {"LDK8:C1:V", false, "LdkOffsetValue", CARD_DATA, 0, FL_, 0, 1032, LIVE, NONE},
    {"LDK8:C8:V", false, "LdkOffsetValue", CARD_DATA, 28, FL_, 0, 1032, LIVE, NONE},
    {"LDK8:M4:V", false, "LdkOffsetValue", CARD_DATA, 44, FL_, 0, 1032, LIVE, NONE},
    {"LDK8:CONFIG:CRC_LOW", false, "LdkOffsetConfigCrc", CARD_DATA, 104, U_, 0, 1032, LIVE, NONE},
    {"LDK8:CONFIG:CRC_HIGH", false, "LdkOffsetConfigCrc", CARD_DATA, 106, U_, 0, 1032, LIVE, NONE},
    {"LDK8:CONFIG:C1:VALUE_UNIT", false, "LdkOffsetConfig", CARD_DATA, 216, L_, 0, 1040, CFG, NONE},
    {"LDK8:CONFIG:C2:MIN_VALUE", false, "LdkOffsetConfig", CARD_DATA, 304, FL_, 0, 1040, CFG, NONE},
    {"LDK8:CONFIG:M1:MAX_VALUE", false, "LdkOffsetConfig", CARD_DATA, 784, FL_, 0, 1040, CFG, NONE},
    {"LDK8:CONFIG:C3:A+", false, "LdkOffsetConfig", CARD_DATA, 384, FL_, 0, 1040, CFG, NONE},
    {"LDK8:CONFIG:C3:A-", false, "LdkOffsetConfig", CARD_DATA, 392, FL_, 0, 1040, CFG, NONE},
    {"LDK8:CONFIG:C3:D+", false, "LdkOffsetConfig", CARD_DATA, 400, FL_, 0, 1040, CFG, NONE},
    {"LDK8:CONFIG:M4:D-", false, "LdkOffsetConfig", CARD_DATA, 1020, FL_, 0, 1040, CFG, NONE},
    {"LDK8:CONFIG:M1:D-:USED", true, "LdkOffsetConfigUsed", CARD_DATA, 820, L_, 0, 1040, CFG, NONE},
    {"LDK8:CONFIG:C1:A+:USED", true, "LdkOffsetConfigUsed", CARD_DATA, 252, L_, 0, 1040, CFG, NONE},
    {"LDK8:C1:A+", true, "LdkOffsetChannelStatus", CARD_DATA, 48, U_, 0x1, 1032, LIVE, NONE},
    {"LDK8:C2:A-", true, "LdkOffsetChannelStatus", CARD_DATA, 52, U_, 0x2, 1032, LIVE, NONE},
    {"LDK8:C3:D+", true, "LdkOffsetChannelStatus", CARD_DATA, 56, U_, 0x4, 1032, LIVE, NONE},
    {"LDK8:C4:D-", true, "LdkOffsetChannelStatus", CARD_DATA, 60, U_, 0x8, 1032, LIVE, NONE},
    {"LDK8:C5:GOKF", true, "LdkOffsetChannelStatus", CARD_DATA, 64, U_, 0x10, 1032, LIVE, NONE},
    {"LDK8:M4:AD_ERR", true, "LdkOffsetChannelStatus", CARD_DATA, 92, U_, 0x20, 1032, LIVE, NONE},
    {"LDK8:C1:AD_CFG_ERR", true, "LdkOffsetChannelStatus", CARD_DATA, 48, U_, 0x200, 1032, LIVE,
     NONE},
    {"LDK8:C1:OKF", true, "LdkOffsetChannelStatus", CARD_DATA, 48, U_, 0x1000, 1032, LIVE, NONE},
    {"LDK8:C8:CJERR", true, "LdkOffsetChannelStatus", CARD_DATA, 76, U_, 0x4000, 1032, LIVE, NONE},
    {"LDK8:M1:SBP", true, "LdkOffsetChannelStatus", CARD_DATA, 80, U_, 0x8000, 1032, LIVE, NONE},
    {"LDK8:COMMONSTATUS:ACNR", true, "LdkOffsetCommonStatus", CARD_DATA, 96, L_, 0x1, 1032, LIVE,
     NONE},
    {"LDK8:COMMONSTATUS:SL", true, "LdkOffsetCommonStatus", CARD_DATA, 96, L_, 0x8, 1032, LIVE,
     NONE},
    {"LDK8:LOGICAL:BF16", true, "LdkOffsetLogical", CARD_DATA, 100, L_, 0x8000, 1032, LIVE, NONE},
    {"LDK8:LOGICAL:AF1", true, "LdkOffsetLogical", CARD_DATA, 100, L_, 0x10000, 1032, LIVE, NONE},
    {"LDK8:LOGICAL:AF8", true, "LdkOffsetLogical", CARD_DATA, 100, L_, 0x800000, 1032, LIVE, NONE},
    // NFW16
    {"NFW16:C1:B1:ANA", false, "NfwOffsetAna", CARD_DATA, 4, FL_, 0, 5940, LIVE, NONE},
    {"NFW16:C16:B10:ANA", false, "NfwOffsetAna", CARD_DATA, 640, FL_, 0, 5940, LIVE, NONE},
    {"NFW16:C2:B3:AMPL", false, "NfwOffsetValue", CARD_DATA, 52, U_, 0, 5940, LIVE, NONE},
    {"NFW16:C2:B3:PHASE", false, "NfwOffsetValue", CARD_DATA, 54, U_, 0, 5940, LIVE, NONE},
    {"NFW16:STATUS:C1", false, "NfwOffsetStatus", CARD_DATA, 644, C_, 0x07, 5944, LIVE, NONE},
    {"NFW16:STATUS:C16", false, "NfwOffsetStatus", CARD_DATA, 659, C_, 0x07, 5944, LIVE, NONE},
    {"NFW16:STATUS:C1:B1", false, "NfwOffsetStatusBand", CARD_DATA, 660, C_, 0x07, 5944, LIVE,
     NONE},
    {"NFW16:STATUS:C16:B10", false, "NfwOffsetStatusBand", CARD_DATA, 819, C_, 0x07, 5944, LIVE,
     NONE},
    {"NFW16:CONFIG:C1:B1:TYPE", false, "NfwOffsetConfig", CARD_DATA, 821, C_, 0, 5948, CFG, NONE},
    {"NFW16:CONFIG:C1:B1:UNITS", false, "NfwOffsetConfig", CARD_DATA, 822, C_, 0, 5948, CFG, NONE},
    {"NFW16:CONFIG:C1:B1:RECT", false, "NfwOffsetConfig", CARD_DATA, 823, C_, 0, 5948, CFG, NONE},
    {"NFW16:CONFIG:C1:B1:RANGE", false, "NfwOffsetConfig", CARD_DATA, 824, FL_, 0, 5948, CFG, NONE},
    {"NFW16:CONFIG:C1:B2:BASE", false, "NfwOffsetConfig", CARD_DATA, 860, FL_, 0, 5948, CFG, NONE},
    {"NFW16:CONFIG:C1:B1:USED", true, "NfwOffsetConfig", CARD_DATA, 820, C_, 0, 5948, CFG, NONE},
    {"NFW16:CONFIG:C1:B1:ALM+", false, "NfwOffsetConfigLevel", CARD_DATA, 832, FL_, 0, 5948, CFG,
     NONE},
    {"NFW16:CONFIG:C1:B1:ALM-", false, "NfwOffsetConfigLevel", CARD_DATA, 837, FL_, 0, 5948, CFG,
     NONE},
    {"NFW16:CONFIG:C1:B1:ALT+", false, "NfwOffsetConfigLevel", CARD_DATA, 842, FL_, 0, 5948, CFG,
     NONE},
    {"NFW16:CONFIG:C1:B1:ALT-", false, "NfwOffsetConfigLevel", CARD_DATA, 847, FL_, 0, 5948, CFG,
     NONE},
    {"NFW16:CONFIG:C16:B10:ALT-", false, "NfwOffsetConfigLevel", CARD_DATA, 5935, FL_, 0, 5948, CFG,
     NONE},
    {"NFW16:C1:NORM", true, "NfwOffsetChannelStatus", CARD_DATA, 644, C_, 0, 5944, LIVE, 0},
    {"NFW16:C2:ALM-", true, "NfwOffsetChannelStatus", CARD_DATA, 645, C_, 0, 5944, LIVE, 1},
    {"NFW16:C3:ALM+", true, "NfwOffsetChannelStatus", CARD_DATA, 646, C_, 0, 5944, LIVE, 2},
    {"NFW16:C1:ALT-", true, "NfwOffsetChannelStatus", CARD_DATA, 644, C_, 0, 5944, LIVE, 3},
    {"NFW16:C1:ALT+", true, "NfwOffsetChannelStatus", CARD_DATA, 644, C_, 0, 5944, LIVE, 4},
    {"NFW16:C16:SPD_FAULT", true, "NfwOffsetChannelStatus", CARD_DATA, 659, C_, 0, 5944, LIVE, 6},
    {"NFW16:C1:DIS", true, "NfwOffsetChannelStatus", CARD_DATA, 644, C_, 0x40, 5944, LIVE, NONE},
    {"NFW16:C16:B10:VALID_FAULT", true, "NfwOffsetBandStatus", CARD_DATA, 819, C_, 0, 5944, LIVE,
     5},
    {"NFW16:C1:B2:DIS", true, "NfwOffsetBandStatus", CARD_DATA, 661, C_, 0x40, 5944, LIVE, NONE},
    // ZQR16: entry k at 8k, its valid word first
    {"ZQR16:TAC1:O1:V", false, "ZqrOffsetProcessingBlockValue", CARD_DATA, 4, FL_, 0, 0, LIVE,
     NONE},
    {"ZQR16:TAC4:OUT20:V", false, "ZqrOffsetProcessingBlockValue", CARD_DATA, 660, FL_, 0, 656,
     LIVE, NONE},
    {"ZQR16:DYN16:OUT21:V", false, "ZqrOffsetProcessingBlockValue", CARD_DATA, 3356, FL_, 0, 3352,
     LIVE, NONE},
    {"ZQR16:STATUS:TAC2:O1", false, "ZqrOffsetProcessingBlockStatus", CARD_DATA, 170, U_, 0, 168,
     LIVE, NONE},
    {"ZQR16:STATUS:DYN1:O1", false, "ZqrOffsetProcessingBlockStatus", CARD_DATA, 674, U_, 0, 672,
     LIVE, NONE},
    {"ZQR16:DYN16:OUT21:SEVERITY4", true, "ZqrOffsetProcessingBlockSeverityLevel", CARD_DATA, 3354,
     U_, 0, 3352, LIVE, 4},
    {"ZQR16:TAC1:O1:SEVERITY0", true, "ZqrOffsetProcessingBlockSeverityLevel", CARD_DATA, 2, U_, 0,
     0, LIVE, 0},
};

// Takes the expected card type from the start of the form. Text that matches none of the three
// tested prefixes counts as ZQR16, so a row for a further family needs its own branch here.
uint32_t cardTypeOf(const char *form)
{
    std::string f = form;
    // Searching backwards from position 0 can match at the start only, which makes this a prefix
    // test.
    if (f.rfind("RVT4", 0) == 0)
        return CARD_TYPE_RVT4;
    if (f.rfind("LDK8", 0) == 0)
        return CARD_TYPE_LDK8;
    if (f.rfind("NFW16", 0) == 0)
        return CARD_TYPE_NFW16;
    return CARD_TYPE_ZQR16;
}

// Parses one statement per row into fresh tables and compares the resulting item with the row,
// pointer by pointer. The ASSERT checks end the whole test at the first row that fails them; the
// EXPECT checks let the remaining rows run.
TEST_F(CardFormTest, EveryFormBindsItsField)
{
    // Must agree with the literal SLOT5 in the statement head below, since the expected base
    // addresses are computed from this number.
    const uint32_t slot = 5;
    for (const FormRow &row : kRows) {
        SCOPED_TRACE(std::string(row.form) + " (" + row.locator + ")");
        reset();
        std::string head = row.bit ? "10:1:B = SLOT5:" : "10:3:U = SLOT5:";
        ASSERT_EQ(parseMapping(head + row.form + "\n"), E_PARSE_OK);
        // Checked besides the parse result, because a refused form is reported here while the
        // parse still succeeds.
        ASSERT_EQ(errors(), "");
        RhsItem *rhs = rhsAt(10, row.bit ? 1 : 3);
        ASSERT_NE(rhs, nullptr);
        // The cast that follows is unchecked, so the kind of the item has to be established first.
        ASSERT_EQ(rhs->itemType, uint32_t(E_ITEM_TYPE_VALUE));
        const ValueItem *v = static_cast<const ValueItem *>(rhs);
        EXPECT_EQ(v->slot, slot);
        EXPECT_EQ(v->cardType, cardTypeOf(row.form));
        const uint8_t *data = slotImages[slot].cardData;
        if (row.region == CARD_DATA) {
            // Both pointers address bytes, so their difference is the field's byte offset in the
            // card data of slot 5.
            EXPECT_EQ(v->offset - data, row.offset);
        } else if (row.region == TACHO) {
            // Tacho parameters lie in one table shared by the slots, not in the slot image, so the
            // slot's record start is added. Within a record each speed input takes 12 bytes:
            // S2:TRD is 12 + 8 = 20, and the CRC halves follow at 24 and 26.
            EXPECT_EQ(v->offset - tachoImageTable, int(slot * TACHO_RECORD_SIZE) + row.offset);
        } else {
            // The card type is a member of the slot image beside the card data, so the address
            // itself is compared instead of an offset.
            EXPECT_EQ(v->offset, reinterpret_cast<const uint8_t *>(&slotImages[slot].cardType));
        }
        EXPECT_EQ(v->nativeType, row.nativeType);
        EXPECT_EQ(v->mask, row.mask);
        if (row.status == NONE) {
            EXPECT_EQ(v->status, nullptr);
        } else {
            EXPECT_EQ(v->status - data, row.status);
        }
        EXPECT_EQ(v->valueType, row.valueType);
        // Null and a pointer to zero mean different things: the first says that no comparison
        // takes place, the second that the field is compared with 0, as for NORM and SEVERITY0.
        if (row.compare == NONE) {
            EXPECT_EQ(v->compareValue, nullptr);
        } else {
            ASSERT_NE(v->compareValue, nullptr);
            EXPECT_EQ(*v->compareValue, row.compare);
        }
        // The item must point back to the very entry it was assigned to.
        EXPECT_EQ(rhs->lhsItem, AddressItemLookup(10, row.bit ? 1 : 3));
    }
}

// --- which statements take which forms -------------------------------------

TEST_F(CardFormTest, FloatRegisterOnAnRvtValueKeepsTheDefaultFloatOrder)
{
    // The source is a two-byte integer field, yet the register keeps its float type FM1. A float
    // fills two registers, so address 101 leads to the same entry as address 100.
    ASSERT_EQ(parseMapping("100:3:F = SLOT3:RVT4:C1:O1:V\n"), E_PARSE_OK);
    EXPECT_EQ(errors(), "");
    AddressItem *entry = AddressItemLookup(100, 3);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->dataType, uint32_t(E_DATA_TYPE_FM1));
    EXPECT_EQ(AddressItemLookup(101, 3), entry);
    const ValueItem *v = static_cast<const ValueItem *>(entry->rhs);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->slot, 3u);
    EXPECT_EQ(v->cardType, uint32_t(CARD_TYPE_RVT4));
}

TEST_F(CardFormTest, FormsOnRegistersOfTheWrongFunctionAreRefused)
{
    ASSERT_EQ(parseMapping("10:1:B = SLOT3:RVT4:C1:O1:V\n"
                           "11:5:B = SLOT3:LDK8:C1:V\n"
                           "12:3:U = SLOT3:RVT4:C1:O1:A+\n"
                           "13:6:U = SLOT3:NFW16:C1:NORM\n"
                           "14:6:U = SLOT3:RVT4:C1:O1:V\n"),
              E_PARSE_OK);
    EXPECT_EQ(errors(), "Line 5: Invalid function type specified for requested item\n"
                        "Line 6: Invalid function type specified for requested item\n"
                        "Line 7: Invalid function type (3) for BIT operation\n"
                        "Line 8: Invalid function type (6) for BIT operation\n"
                        "Line 9: Invalid function type specified for requested item\n");
    // Looks under all six functions, so an item stored under another function than the one written
    // would be found too. An entry may remain after a refusal, but it must hold no item.
    for (uint32_t a = 10; a <= 14; a++)
        for (int32_t f = 1; f <= 6; f++)
            if (AddressItem *e = AddressItemLookup(a, f)) {
                EXPECT_EQ(e->rhs, nullptr) << a << ":" << f;
            }
}

TEST_F(CardFormTest, BitVariableTakesAStatusBitAndARegisterReadsIt)
{
    ASSERT_EQ(parseMapping("$t = SLOT3:RVT4:C1:O1:A+\n10:2:B = $t\n"), E_PARSE_OK);
    EXPECT_EQ(errors(), "");
    // Variables are stored under their name with the dollar sign.
    BitVariableItem *t = BitVariableFind("$t");
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->rhs, nullptr);
    EXPECT_EQ(t->rhs->itemType, uint32_t(E_ITEM_TYPE_VALUE));
    EXPECT_EQ(t->rhs->lhsItem, t);
    RhsItem *r = rhsAt(10, 2);
    ASSERT_NE(r, nullptr);
    // The register gets a small reference item of its own. Its target is the item behind the
    // variable, not the variable, so the status bit is reached in one step.
    EXPECT_EQ(static_cast<BitVariableRefItem *>(r)->target, t->rhs);
}

// A statement that does not take a form fails at the first token that only
// the other kind of form has, on that token's line.
TEST_F(CardFormTest, FormOfTheOtherKindFailsAtItsDecidingToken)
{
    struct Case {
        const char *text;
        int line;
    } cases[] = {
        {"$a = SLOT3:RVT4:C1:O1:\nV\n", 6},
        {"$a = SLOT3:RVT4:\nCOMMAND:ALARM_RESET\n", 6},
        {"$a = SLOT3:RVT4:STATUS:\nGST\n", 6},
        {"$a = SLOT3:RVT4:CONFIG:S1:\nTRN\n", 6},
        {"$a = SLOT3:RVT4:CONFIG:\nCRC_HIGH\n", 6},
        {"$a = SLOT3:LDK8:CONFIG:C1:\nMIN_VALUE\n", 6},
        {"$a = SLOT3:LDK8:CONFIG:C1:A+\n10:1:B = 1\n", 6},
        {"$a = SLOT3:NFW16:\nSTATUS:C1\n", 6},
        {"$a = SLOT3:ZQR16:TAC1:O1:\nV\n", 6},
        {"$a = SLOT3:RVT4:C1:\nDC\n", 6},
        {"1:3:U:0.0:1.0 = SLOT3:LDK8:\nC1:A+\n", 6},
        {"1:3:U:0.0:1.0 = SLOT3:ZQR16:TAC1:O1:\nSEVERITY1\n", 6},
        {"1:3:U:0.0:1.0 = SLOT3:LDK8:\nLOGICAL:BF1\n", 6},
        {"1:3:U:0.0:1.0 = SLOT3:RVT4:\nLATCHED:C1:O1:A+\n", 6},
        {"1:3:U:0.0:1.0 = SLOT3:RVT4:STATUS:\nC1:SOK\n", 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        reset();
        EXPECT_EQ(parseMapping(c.text), E_PARSE_SYNTAX_ERROR);
        // A syntax error has its own wording, "Error on line N", unlike the "Line N:" of range and
        // function errors. The whole string is compared, so a second message would fail the case.
        EXPECT_EQ(errors(), "Error on line " + std::to_string(c.line) + ": parse error\n");
    }
}

TEST_F(CardFormTest, LdkLevelIsAValueOrWithUsedItsBit)
{
    // The same text up to D+ is a complete value form; the optional :USED turns it into a bit form
    // that binds a different field. A bit variable accepts the second kind only.
    ASSERT_EQ(parseMapping("1:3:F = SLOT3:LDK8:CONFIG:C2:D+\n"
                           "3:1:B = SLOT3:LDK8:CONFIG:C2:D+:USED\n"
                           "$u = SLOT3:LDK8:CONFIG:M4:A-:USED\n"),
              E_PARSE_OK);
    EXPECT_EQ(errors(), "");
    const ValueItem *level = static_cast<const ValueItem *>(rhsAt(1, 3));
    const ValueItem *used = static_cast<const ValueItem *>(rhsAt(3, 1));
    ASSERT_NE(level, nullptr);
    ASSERT_NE(used, nullptr);
    // Channel settings start at 212 and take 68 bytes each, so C2 starts at 280 and its D+ level
    // lies at 332.
    EXPECT_EQ(level->offset - slotImages[3].cardData, 212 + 68 + 52);
    // The used flag comes right after its four-byte level: 336 for the level at 332.
    EXPECT_EQ(used->offset - slotImages[3].cardData, 212 + 68 + 56);
    const ValueItem *u = static_cast<const ValueItem *>(BitVariableFind("$u")->rhs);
    // M1 to M4 follow the eight single channels, so M4 has index 11: 212 + 748 + 48 = 1008.
    EXPECT_EQ(u->offset - slotImages[3].cardData, 212 + 68 * 11 + 48);
}

// --- scaled registers -------------------------------------------------------

TEST_F(CardFormTest, ScaledRegistersTakeLdkAndZqrValuesOnly)
{
    ASSERT_EQ(parseMapping("400:3:U:0.0:100.0 = SLOT3:LDK8:C1:V\n"
                           "401:4:U:-1.0:1.0 = SLOT5:ZQR16:DYN2:OUT3:V\n"
                           "402:3:U:0.0:100.0 = SLOT3:RVT4:C1:O1:V\n"
                           "403:3:U:0.0:100.0 = SLOT3:NFW16:C1:B1:ANA\n"),
              E_PARSE_OK);
    EXPECT_EQ(errors(), "Line 7: Invalid board type for scaling operation\n"
                        "Line 8: Invalid board type for scaling operation\n");
    AddressItem *e = AddressItemLookup(400, 3);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->scaling, nullptr);
    EXPECT_EQ(e->scaling->max, 100.0f);
    ASSERT_NE(e->rhs, nullptr);
    EXPECT_EQ(static_cast<ValueItem *>(e->rhs)->cardType, uint32_t(CARD_TYPE_LDK8));
    ASSERT_NE(rhsAt(401, 4), nullptr);
    EXPECT_EQ(rhsAt(402, 3), nullptr);
    reset();
    // The limits have to be written with a decimal point: 0:100 is a syntax error where 0.0:100.0
    // is accepted.
    EXPECT_EQ(parseMapping("400:3:U:0:100 = SLOT3:LDK8:C1:V\n"), E_PARSE_SYNTAX_ERROR);
}

// --- range tests --------------------------------------------------------------

TEST_F(CardFormTest, NumbersOutOfRangeGiveTheirMessageOnTheirLine)
{
    // Limits depend on the family: C5 is refused on RVT4 but accepted on LDK8, and output 21 is
    // refused on TAC blocks but accepted on DYN blocks. M and AF numbers are reported 32 above the
    // written one, so M3 gives 35, AF5 gives 37 and AF9 gives 41, while C and BF numbers are
    // reported as written.
    struct Case {
        const char *form;
        const char *message; // "" when accepted
    } cases[] = {
        {"SLOT2:RVT4:C1:O1:V", "Illegal slot number (2)"},
        {"SLOT3:RVT4:C1:O1:V", ""},
        {"SLOT14:RVT4:C1:O1:V", ""},
        {"SLOT3:RVT4:C5:O1:V", "Illegal channel (5)"},
        {"SLOT3:LDK8:C5:V", ""},
        {"SLOT3:LDK8:C9:V", "Illegal channel (9)"},
        {"SLOT3:NFW16:C16:B10:AMPL", ""},
        {"SLOT3:NFW16:C16:B20:AMPL", "Illegal band number (20)"},
        {"SLOT3:NFW16:C20:B1:AMPL", "Illegal channel (20)"},
        {"SLOT3:RVT4:M3:V", "Illegal multi-channel (35)"},
        {"SLOT3:LDK8:M4:V", ""},
        {"SLOT3:RVT4:LOGICAL:BF9", "Illegal basic function (9)"},
        {"SLOT3:RVT4:LOGICAL:AF5", "Illegal advanced function (37)"},
        {"SLOT3:LDK8:LOGICAL:BF17", "Illegal basic function (17)"},
        {"SLOT3:LDK8:LOGICAL:AF9", "Illegal advanced function (41)"},
        {"SLOT5:ZQR16:TAC1:OUT20:V", ""},
        {"SLOT5:ZQR16:TAC1:OUT21:V", "Illegal output number (21)"},
        {"SLOT5:ZQR16:DYN1:OUT21:V", ""},
        {"SLOT5:ZQR16:DYN1:OUT22:V", "Illegal output number (22)"},
        {"SLOT5:ZQR16:DYN17:O1:V", "Illegal dynamic processing block (17)"},
        {"SLOT3:RVT4:C1:OUT3:V", "Illegal output number (3)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.form);
        reset();
        // The LOGICAL forms are the bit forms of this table. A bit form of another kind added to
        // it needs a wider test here, or it would be put on a register and refused for its
        // function.
        bool bit = std::string(c.form).find("LOGICAL") != std::string::npos;
        std::string text =
            std::string("1:3:U = 0\n") + (bit ? "10:1:B =\n" : "10:3:U =\n") + c.form + "\n";
        // Holds for the refused forms too, as a number out of range does not stop the parser.
        ASSERT_EQ(parseMapping(text), E_PARSE_OK);
        std::string expected = *c.message ? std::string("Line 7: ") + c.message + "\n" : "";
        EXPECT_EQ(errors(), expected);
        RhsItem *rhs = rhsAt(10, bit ? 1 : 3);
        if (*c.message == 0) {
            EXPECT_NE(rhs, nullptr);
        }
    }
}

TEST_F(CardFormTest, NumbersTheScannerSplitsAreSyntaxErrors)
{
    // These differ from the range cases in how the text is read, not in how large the number is:
    // OUT20 is accepted on TAC1 but O20 is a syntax error, and B20 reaches the range test while
    // B11 does not.
    for (const char *form : {"SLOT15:RVT4:C1:O1:V", "SLOT3:RVT4:C1:O7:V", "SLOT3:NFW16:C1:B11:AMPL",
                             "SLOT5:ZQR16:TAC1:O20:V", "SLOT3:RVT4:C1:O1:V:1"}) {
        SCOPED_TRACE(form);
        reset();
        EXPECT_EQ(parseMapping(std::string("10:3:U = ") + form + "\n"), E_PARSE_SYNTAX_ERROR);
        // SLOT15 is SLOT1, out of range, and the number 5.
        std::string slot =
            std::string(form).rfind("SLOT15", 0) == 0 ? "Line 5: Illegal slot number (1)\n" : "";
        // For SLOT15 both messages are expected, in this order: the slot number 1 is tested as
        // soon as it is read, and the left-over 5 stops the parser afterwards.
        EXPECT_EQ(errors(), slot + "Error on line 5: parse error\n");
    }
}

// A number outside its card's range is reported and then never used as an
// address: the form has no item, and nothing points outside the images.
TEST_F(CardFormTest, OutOfRangeNumbersNeverAddressAField)
{
    ASSERT_EQ(parseMapping("10:3:U = SLOT30:NFW16:CONFIG:C1:B1:RANGE\n"
                           "11:3:U = SLOT94:RVT4:STATUS:DAU_ID\n"
                           "12:1:B = SLOT3:NFW16:CONFIG:C96:B10:USED\n"
                           "13:3:U = SLOT3:RVT4:C1:OUT99:V\n"
                           "14:3:U = SLOT3:RVT4:CONFIG:C4:OUT99:D-\n"
                           "15:1:B = SLOT3:RVT4:LOGICAL:BF999\n"
                           "16:3:U = SLOT3:ZQR16:DYN99:OUT99:V\n"
                           "$x = SLOT3:RVT4:LATCHED:C1:OUT9:ERR\n"),
              E_PARSE_OK);
    EXPECT_EQ(errors(), "Line 5: Illegal slot number (30)\n"
                        "Line 6: Illegal slot number (94)\n"
                        "Line 7: Illegal channel (96)\n"
                        "Line 8: Illegal output number (99)\n"
                        "Line 9: Illegal output number (99)\n"
                        "Line 10: Illegal basic function (999)\n"
                        "Line 11: Illegal dynamic processing block (99)\n"
                        "Line 11: Illegal output number (99)\n"
                        "Line 12: Illegal output number (9)\n");
    // A refused form must leave no item at all, since anything that later follows an item's
    // pointers would read through them.
    EXPECT_EQ(rhsAt(10, 3), nullptr);
    EXPECT_EQ(rhsAt(11, 3), nullptr);
    EXPECT_EQ(rhsAt(12, 1), nullptr);
    EXPECT_EQ(rhsAt(13, 3), nullptr);
    EXPECT_EQ(rhsAt(14, 3), nullptr);
    EXPECT_EQ(rhsAt(15, 1), nullptr);
    EXPECT_EQ(rhsAt(16, 3), nullptr);
    // The variable itself exists although its form was refused; it just has no item behind it.
    BitVariableItem *x = BitVariableFind("$x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->rhs, nullptr);
}

// --- command forms --------------------------------------------------------

TEST_F(CardFormTest, TachoParameterIsACommandOnAWritableRegisterElseAValue)
{
    // The register function decides what the same parameter text means: functions 6 and 16 make a
    // command that writes the parameter, function 3 makes a value that reads it.
    ASSERT_EQ(parseMapping("200:6:U = SLOT3:RVT4:CONFIG:S1:TRN\n"
                           "201:3:U = SLOT3:RVT4:CONFIG:S1:TRN\n"
                           "202:16:U = SLOT4:RVT4:CONFIG:S2:TRD\n"),
              E_PARSE_OK);
    EXPECT_EQ(errors(), "");
    // A single statement creates two entries, the write register named in the file and a holding
    // register at the same address under function 3, from which the parameter can be read back.
    AddressItem *write = AddressItemLookup(200, 6), *twin = AddressItemLookup(200, 3);
    ASSERT_NE(write, nullptr);
    ASSERT_NE(twin, nullptr);
    ASSERT_NE(write->rhs, nullptr);
    // Both entries share one item instead of holding copies, so a change made through one is seen
    // through the other.
    EXPECT_EQ(write->rhs, twin->rhs);
    EXPECT_EQ(twin->dataType, uint32_t(E_DATA_TYPE_U));
    // The shared item has room for one back link, and it names the read twin, not the register
    // written in the file.
    EXPECT_EQ(write->rhs->lhsItem, twin);
    const CommandItem *c = static_cast<const CommandItem *>(write->rhs);
    EXPECT_EQ(c->itemType, uint32_t(E_ITEM_TYPE_COMMAND));
    EXPECT_EQ(c->command, uint32_t(E_COMMAND_TACHOPARAM_VALUE));
    EXPECT_EQ(c->slot, 3);
    // Parameters are numbered NWT, TRN, TRD for S1 and then the same for S2, so S1:TRN has index
    // 1.
    EXPECT_EQ(c->tachoValue, &tachoCommandTable[3].pairs[1].value);
    RhsItem *value = rhsAt(201, 3);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->itemType, uint32_t(E_ITEM_TYPE_VALUE));
    const CommandItem *c2 = static_cast<const CommandItem *>(rhsAt(202, 6));
    ASSERT_NE(c2, nullptr);
    // S2:TRD has index 3 + 2 = 5. The statement was written with function 16, but its entry is
    // found under function 6.
    EXPECT_EQ(c2->tachoValue, &tachoCommandTable[4].pairs[5].value);
    EXPECT_EQ(rhsAt(202, 3), c2);
}

TEST_F(CardFormTest, CommandOnACoilHasAHoldingRegisterTwin)
{
    // Function 15 is stored as 5, just as 16 is stored as 6. ALARM_RESET and SENSOR_BYPASS give
    // command codes that carry the family of their card.
    ASSERT_EQ(parseMapping("300:5:B = SLOT3:RVT4:COMMAND:ALARM_RESET\n"
                           "301:15:B = SLOT4:LDK8:COMMAND:SENSOR_BYPASS\n"
                           "302:6:U = SLOT3:RVT4:COMMAND:UPDATE_TACHO\n"),
              E_PARSE_OK);
    EXPECT_EQ(errors(), "");
    const CommandItem *c = static_cast<const CommandItem *>(rhsAt(300, 5));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->command, uint32_t(E_COMMAND_RVT_ALARM_RESET));
    EXPECT_EQ(rhsAt(300, 3), c);
    // The twin of a coil command is a holding register (function 3), not a coil under function 1.
    EXPECT_EQ(AddressItemLookup(300, 1), nullptr);
    const CommandItem *l = static_cast<const CommandItem *>(rhsAt(301, 5));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->command, uint32_t(E_COMMAND_LDK_SENSOR_BYPASS));
    EXPECT_EQ(l->slot, 4);
    EXPECT_EQ(rhsAt(301, 3), l);
    const CommandItem *t = static_cast<const CommandItem *>(rhsAt(302, 6));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->command, uint32_t(E_COMMAND_TACHOPARAM_UPDATE));
}

TEST_F(CardFormTest, CommandOnAReadFunctionOrATakenTwinAddressIsRefused)
{
    // The first two statements put commands on read functions. The others first occupy 302:3 and
    // 303:3 with constants, so that the twin needed by the following command finds its address
    // taken.
    ASSERT_EQ(parseMapping("300:3:U = SLOT3:RVT4:COMMAND:ALARM_RESET\n"
                           "301:1:B = SLOT3:RVT4:COMMAND:ALARM_RESET\n"
                           "302:3:U = 7\n"
                           "302:6:U = SLOT3:LDK8:COMMAND:CLR_STATUS_LATCH\n"
                           "303:3:U = 7\n"
                           "303:6:U = SLOT3:RVT4:CONFIG:S1:NWT\n"
                           "304:1:B = 0\n"),
              E_PARSE_OK);
    EXPECT_EQ(errors(),
              "Line 5: Invalid Function for COMMAND definition\n"
              "Line 6: Invalid Function for COMMAND definition\n"
              "Line 6: Invalid function type specified for requested item\n"
              "Line 8: Address: 302, Function: 3  - already in use\n"
              "Line 8: Holding register already define for this address (302) can not defined "
              "has command\n"
              "Line 9: Illegal Address assign\n"
              "Line 10: Address: 303, Function: 3  - already in use\n"
              "Line 10: Holding register already define for this address (303) can not defined "
              "has tachoParam command\n"
              "Line 11: Illegal Address assign\n");
    EXPECT_EQ(rhsAt(300, 3), nullptr);
    ASSERT_NE(rhsAt(302, 6), nullptr);
    // The constant that was there first stays in place; the command's twin does not replace it.
    EXPECT_EQ(rhsAt(302, 3)->itemType, uint32_t(E_ITEM_TYPE_CONSTANT));
}

// --- damaged input ----------------------------------------------------------

std::string readDataFile(const std::string &name)
{
    // The path is built from the location of this source file, so the source tree has to be
    // reachable when the test runs. A file that cannot be opened yields an empty string rather
    // than an error, which the caller has to check.
    std::string here = __FILE__;
    std::ifstream in(here.substr(0, here.rfind('/')) + "/data/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Cut short or with one byte changed anywhere (numbers grow, keywords
// break, forms end early), the rack file parses or stops with a syntax
// error, and every value item still lies inside its slot's image.
TEST_F(CardFormTest, DamagedRackFilesNeverFault)
{
    const std::string rack = readDataFile("rack_cards.cfg");
    // Guards against a missing file: with an empty text the loop below would not run once and the
    // test would pass without testing anything.
    ASSERT_GT(rack.size(), 1000u);
    // Written as single characters, so there is no terminating zero and sizeof gives exactly the
    // number of replacements, eight.
    const char replacements[] = {'9', '0', ':', 'X', '\n', '1', 'S', '4'};
    // Does what parseMapping() does, but clears the tables first and adds no header, because the
    // rack file brings its own sections.
    auto parse = [this](const std::string &text) {
        freeConfiguration();
        initConfiguration();
        clearErrors();
        scannerRestartText(text.data(), text.size());
        lineNumber = 1;
        int result = yyparse();
        scannerRelease();
        return result;
    };
    // Walks functions 1 to 6 and addresses 0 to 999 and requires of each value item a slot number
    // below FBUS_SLOT_COUNT and a field pointer that is not null.
    auto itemsInside = []() {
        for (int32_t f = 1; f <= 6; f++) {
            for (uint32_t a = 0; a < 1000; a++) {
                AddressItem *e = AddressItemLookup(a, f);
                // Constants, commands and references have no field to check, and an entry whose
                // form was refused may have no item.
                if (!e || !e->rhs || e->rhs->itemType != E_ITEM_TYPE_VALUE)
                    continue;
                const ValueItem *v = static_cast<const ValueItem *>(e->rhs);
                if (v->slot >= FBUS_SLOT_COUNT || v->offset == nullptr)
                    return false;
            }
        }
        return true;
    };
    // Two parses per byte of the file, so the running time grows with the square of its size.
    for (size_t i = 0; i < rack.size(); ++i) {
        // The first i bytes alone, starting with an empty text. The temporary string lives until
        // the call returns, which is long enough because the scanner is released inside it.
        int result = parse(rack.substr(0, i));
        // The position is printed on failure and is enough to rebuild the damaged text, since both
        // kinds of damage follow from it.
        ASSERT_TRUE(result == E_PARSE_OK || result == E_PARSE_SYNTAX_ERROR) << i;
        ASSERT_TRUE(itemsInside()) << i;
        std::string damaged = rack;
        // The replacement goes round with the position: byte 10 becomes a colon, as 10 % 8 is 2.
        // Where the file already has that character the text stays unchanged, which the checks
        // below allow for.
        damaged[i] = replacements[i % sizeof replacements];
        result = parse(damaged);
        ASSERT_TRUE(result == E_PARSE_OK || result == E_PARSE_SYNTAX_ERROR) << i;
        ASSERT_TRUE(itemsInside()) << i;
    }
}

} // namespace
