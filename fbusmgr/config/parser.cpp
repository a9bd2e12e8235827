// Parser of the field-bus configuration language (see parser.h): the file
// and its sections, the settings of [RTU<n>], [TCP] and [GLOBAL].
// The [MAPPING] statements are in parser_mapping.cpp.
#include "fbusmgr/config/parser.h"

#include <strings.h>

#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/lists.h"
#include "fbusmgr/config/parser_internal.h"
#include "fbusmgr/config/side_tables.h"

RTUOptions *currentRTUOptions = nullptr;
AddressItem *currentAddressItem = nullptr;
AddressItem *currentTwinAddressItem = nullptr;
OperatorItem *currentOperatorItem = nullptr;
SelectOperatorItem *currentSelectOperatorItem = nullptr;
QualityOperatorItem *currentQualityOperatorItem = nullptr;
PackItem *currentPackItem = nullptr;

namespace
{

ParsedToken lookahead;
bool haveLookahead = false;
bool syntaxFailed = false;

} // namespace

// Fetches the lookahead from the scanner only when there is none: the
// scanner's lineNumber is then that of the token the parser decides on.
int peekToken()
{
    if (!haveLookahead) {
        lookahead.code = yylex();
        lookahead.value = yylval;
        lookahead.nameTooLong = yylvalNameTooLong;
        haveLookahead = true;
    }
    return lookahead.code;
}

ParsedToken takeToken()
{
    peekToken();
    haveLookahead = false;
    return lookahead;
}

// Reports the syntax error at the lookahead, once per parse.
bool syntaxError()
{
    if (!syntaxFailed) {
        syntaxFailed = true;
        yyerror("parse error");
    }
    return false;
}

bool expectToken(int code, ParsedToken *out)
{
    if (peekToken() != code) {
        return syntaxError();
    }
    ParsedToken t = takeToken();
    if (out != nullptr) {
        *out = t;
    }
    return true;
}

bool expectNumber(int32_t *out)
{
    ParsedToken t;
    if (!expectToken(INT, &t)) {
        return false;
    }
    *out = t.value.number;
    return true;
}

// yes_no: YES 417 or NO 418.
bool parseYesNo(uint32_t *out)
{
    int code = peekToken();
    if (code != YES && code != NO) {
        return syntaxError();
    }
    takeToken();
    *out = static_cast<uint32_t>(code);
    return true;
}

// KEY "=": consumes the key (the lookahead) and the "=".
bool expectKeyEquals()
{
    takeToken();
    return expectToken('=', nullptr);
}

namespace
{

// DEVICE "=" WORD: the device number, or -1 after a message.
bool parseDevice(int32_t *device)
{
    ParsedToken w;
    if (!expectKeyEquals() || !expectToken(WORD, &w)) {
        return false;
    }
    const char *name = w.value.text;
    *device = -1;
    if (strcasecmp(name, "SERIAL_A") == 0) {
        *device = E_RTU_DEVICE_SERIAL_A;
    } else if (strcasecmp(name, "SERIAL_B") == 0) {
        *device = E_RTU_DEVICE_SERIAL_B;
    } else if (strcasecmp(name, "RS") == 0) {
        *device = E_RTU_DEVICE_RS;
    }
    if (*device < 0) {
        semanticError("The RTU Device name should be one of this 'SERIAL_A' 'SERIAL_B' 'RS' "
                      "'RSFRONT' instead of (%s)",
                      name);
    }
    return true;
}

// Stores the device of the current section and reports every other
// existing RTU record that already holds it (defaults included).
void setRtuDevice(int32_t device)
{
    if (device < 0 || currentRTUOptions == nullptr) {
        return;
    }
    currentRTUOptions->device = static_cast<uint32_t>(device);
    for (RTUOptions *other : rtuOptions) {
        if (other != nullptr && other != currentRTUOptions &&
            other->device == static_cast<uint32_t>(device)) {
            semanticError("This RTU device allready in use by an other RTU section");
        }
    }
}

// PARITY "=" WORD: N 0, O 1, E 2 in any case.
bool parseParity(int32_t *parity)
{
    ParsedToken w;
    if (!expectKeyEquals() || !expectToken(WORD, &w)) {
        return false;
    }
    const char *name = w.value.text;
    *parity = -1;
    if (strcasecmp(name, "N") == 0) {
        *parity = E_PARITY_NONE;
    } else if (strcasecmp(name, "O") == 0) {
        *parity = E_PARITY_ODD;
    } else if (strcasecmp(name, "E") == 0) {
        *parity = E_PARITY_EVEN;
    }
    if (*parity < 0) {
        semanticError("The RTU Parity should be one of this 'N' 'O' 'E' instead of (%s)", name);
    }
    return true;
}

// KEY "=" INT: consumes the three tokens; the caller checks the number.
bool parseKeyNumber(int32_t *value)
{
    return expectKeyEquals() && expectNumber(value);
}

bool isSpeed(int32_t v)
{
    static const int32_t speeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    for (int32_t s : speeds) {
        if (v == s) {
            return true;
        }
    }
    return false;
}

// ADDRESS, SPEED, STOP or DATABITS "=" INT, checked and stored.
bool parseRtuNumber(int key, RTUOptions *o)
{
    int32_t v = 0;
    if (!parseKeyNumber(&v)) {
        return false;
    }
    uint32_t u = static_cast<uint32_t>(v);
    if (key == ADDRESS) {
        if (v >= 1 && v <= 247)
            o->slaveAddress = u;
        else
            semanticError("The RTU address should be in range 1-247 instead of (%d)", v);
    } else if (key == SPEED) {
        if (isSpeed(v))
            o->speed = u;
        else
            semanticError("The RTU speed should be in range 1200-115000 instead of (%d)", v);
    } else if (key == STOP) {
        if (v == 1 || v == 2)
            o->stopBits = u;
        else
            semanticError("The RTU StopBits should be one of this '1' '2' instead of (%d)", v);
    } else {
        if (v == 7 || v == 8)
            o->dataBits = u;
        else
            semanticError("The RTU DataBits should be one of this '7' '8' instead of (%d)", v);
    }
    return true;
}

// One setting of an RTU section, stored into currentRTUOptions (which is
// none only when its record could not be allocated, already reported; the
// settings are then read and dropped).
bool parseRtuItem()
{
    RTUOptions dropped{};
    RTUOptions *o = currentRTUOptions != nullptr ? currentRTUOptions : &dropped;
    int32_t v = 0;
    uint32_t yn = 0;
    int key = peekToken();
    switch (key) {
    case ENABLE:
        if (!expectKeyEquals() || !parseYesNo(&yn))
            return false;
        o->enable = yn;
        return true;
    case ISRTSMANAGED:
        if (!expectKeyEquals() || !parseYesNo(&yn))
            return false;
        o->isRtsManaged = yn == YES ? 1 : 0;
        return true;
    case DEVICE:
        if (!parseDevice(&v))
            return false;
        setRtuDevice(v);
        return true;
    case PARITY:
        if (!parseParity(&v))
            return false;
        if (v >= 0)
            o->parity = static_cast<uint32_t>(v);
        return true;
    case ADDRESS:
    case SPEED:
    case STOP:
    case DATABITS:
        return parseRtuNumber(key, o);
    default:
        return syntaxError();
    }
}

bool isRtuKey(int code)
{
    return code == ENABLE || code == ADDRESS || code == DEVICE || code == SPEED || code == PARITY ||
           code == STOP || code == DATABITS || code == ISRTSMANAGED;
}

// "[" RTU<n> "]" with at least one setting; the "[" is already consumed.
bool parseRtuSection()
{
    ParsedToken n;
    if (!expectToken(RTU_N, &n) || !expectToken(']', nullptr)) {
        return false;
    }
    currentRTUOptions = RtuOptionsGet(n.value.number);
    do {
        if (!parseRtuItem()) {
            return false;
        }
    } while (isRtuKey(peekToken()));
    return true;
}

// "[" TCP "]" with at least one setting; the "[" is already consumed.
bool parseTcpSection()
{
    if (!expectToken(TCP, nullptr) || !expectToken(']', nullptr)) {
        return false;
    }
    tcpOptions.enable = NO;
    tcpOptions.port = 502;
    do {
        int32_t v = 0;
        uint32_t yn = 0;
        if (peekToken() == ENABLE) {
            if (!expectKeyEquals() || !parseYesNo(&yn))
                return false;
            tcpOptions.enable = yn;
        } else if (peekToken() == PORT) {
            if (!parseKeyNumber(&v))
                return false;
            if (v >= 1 && v <= 65535)
                tcpOptions.port = static_cast<uint32_t>(v);
            else
                semanticError("The TCP port should be in range %d-%d instead of (%d)", 0, 65535, v);
        } else {
            return syntaxError();
        }
    } while (peekToken() == ENABLE || peekToken() == PORT);
    return true;
}

// The value of DEFAULT_FLOAT_ORDER (FB FL FM1 FM2) or DEFAULT_LONG_ORDER
// (LB LL LM1 LM2): the DataType code the scanner gives the letters.
bool parseOrder(bool isFloat, uint32_t *out)
{
    int code = peekToken();
    bool fits = isFloat ? (code == FB || code == FL || code == FM1 || code == FM2)
                        : (code == LB || code == LL || code == LM1 || code == LM2);
    if (!fits) {
        return syntaxError();
    }
    *out = static_cast<uint32_t>(takeToken().value.number);
    return true;
}

bool parseGlobalItem()
{
    uint32_t v = 0;
    int32_t n = 0;
    switch (peekToken()) {
    case DEFAULT_FLOAT_ORDER:
        if (!expectKeyEquals() || !parseOrder(true, &v))
            return false;
        globalOptions.defaultFloatOrder = v;
        return true;
    case DEFAULT_LONG_ORDER:
        if (!expectKeyEquals() || !parseOrder(false, &v))
            return false;
        globalOptions.defaultLongOrder = v;
        return true;
    case IS_FULLY_COMPATIBLE:
        if (!expectKeyEquals() || !parseYesNo(&v))
            return false;
        globalOptions.isFullyCompatible = v == YES ? 1 : 0;
        return true;
    case IS_PROFIBUS_ACTIVATED:
        if (!expectKeyEquals() || !parseYesNo(&v))
            return false;
        profibusConfiguration.isActivated = v == YES ? 1 : 0;
        return true;
    default: // KRUV_HEALTH_TIME
        if (!parseKeyNumber(&n))
            return false;
        if (n >= 2000 && n <= 600000) {
            globalOptions.healthTime = static_cast<uint32_t>(n);
        } else {
            semanticError("The KRUV_HEALTH_TIME should be in range 2000(2second)-600000(10minutes) "
                          "instead of (%d)",
                          n);
        }
        return true;
    }
}

bool isGlobalKey(int code)
{
    return code == DEFAULT_FLOAT_ORDER || code == DEFAULT_LONG_ORDER ||
           code == IS_FULLY_COMPATIBLE || code == IS_PROFIBUS_ACTIVATED || code == KRUV_HEALTH_TIME;
}

// "[" GLOBAL "]" with any number of settings.
bool parseGlobalSection()
{
    if (!expectToken('[', nullptr) || !expectToken(GLOBAL, nullptr) || !expectToken(']', nullptr)) {
        return false;
    }
    while (isGlobalKey(peekToken())) {
        if (!parseGlobalItem()) {
            return false;
        }
    }
    return true;
}

// The whole file: RTU sections, [TCP], [GLOBAL], [MAPPING], end of input.
bool parseConfig()
{
    if (!expectToken('[', nullptr) || !parseRtuSection()) {
        return false;
    }
    for (;;) {
        if (!expectToken('[', nullptr)) {
            return false;
        }
        if (peekToken() != RTU_N) {
            break;
        }
        if (!parseRtuSection()) {
            return false;
        }
    }
    if (!parseTcpSection() || !parseGlobalSection() || !parseMappingSection()) {
        return false;
    }
    return expectToken(0, nullptr);
}

void resetParseState()
{
    haveLookahead = false;
    syntaxFailed = false;
    currentRTUOptions = nullptr;
    currentAddressItem = nullptr;
    currentTwinAddressItem = nullptr;
    currentOperatorItem = nullptr;
    currentSelectOperatorItem = nullptr;
    currentQualityOperatorItem = nullptr;
    currentPackItem = nullptr;
}

} // namespace

// Parses the scanner's input to its end. The grammar has no nesting beyond
// its flat lists, so the parse never needs a deep stack and the stack
// overflow result cannot occur.
int yyparse()
{
    resetParseState();
    bool ok = parseConfig();
    resetParseState();
    return ok ? E_PARSE_OK : E_PARSE_SYNTAX_ERROR;
}
