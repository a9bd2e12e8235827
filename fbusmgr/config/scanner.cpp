// Scanner of the field-bus configuration language (see scanner.h).
//
// The whole file is read into one buffer at restart; matching then works on
// that buffer. Every pattern of the current condition is tried at the
// current position and the longest match wins, the earlier pattern on a tie.
// The fixed keywords, the value words and SELF are found together by one
// walk of a letter tree built from their tables, so a token costs its own
// length, not a comparison with every keyword.
#include "fbusmgr/config/scanner.h"

#include <cstdlib>
#include <cstring>

#include "fbusmgr/config/config_errors.h"

TokenValue yylval;
int yylvalNameTooLong = 0;
int32_t lineNumber = 1;

namespace
{

char *inputText = nullptr; // the configuration text, owned here
size_t inputLength = 0;
size_t inputPos = 0;
bool inputEnded = false; // a block error ended the input
ScannerCondition condition = E_SCAN_INITIAL;

// The texts the initial condition matches as they stand, in the order of
// precedence: the fixed keywords in code order, the value words, SELF.
constexpr ScannerLiteral literalTable[] = {
    {"DEFAULT_FLOAT_ORDER", DEFAULT_FLOAT_ORDER, -1},
    {"DEFAULT_LONG_ORDER", DEFAULT_LONG_ORDER, -1},
    {"IS_FULLY_COMPATIBLE", IS_FULLY_COMPATIBLE, -1},
    {"IS_PROFIBUS_ACTIVATED", IS_PROFIBUS_ACTIVATED, -1},
    {"PROFIBUS_CREATE", PROFIBUS_CREATE, -1},
    {"PROFIBUS_ADD_CFG", PROFIBUS_ADD_CFG, -1},
    {"TCP", TCP, -1},
    {"MAPPING", MAPPING, -1},
    {"GLOBAL", GLOBAL, -1},
    {"COMMAND", COMMAND, -1},
    {"LOGICAL", LOGICAL, -1},
    {"MIN", MIN, -1},
    {"MAX", MAX, -1},
    {"STATUS", STATUS, -1},
    {"CONFIG", CONFIG, -1},
    {"ENABLE", ENABLE, -1},
    {"ADDRESS", ADDRESS, -1},
    {"DEVICE", DEVICE, -1},
    {"STOP", STOP, -1},
    {"DATABITS", DATABITS, -1},
    {"PARITY", PARITY, -1},
    {"SPEED", SPEED, -1},
    {"PORT", PORT, -1},
    {"AND", AND, -1},
    {"OR", OR, -1},
    {"NOT", NOT, -1},
    {"XOR", XOR, -1},
    {"PACK", PACK, -1},
    {"UNPACK", UNPACK, -1},
    {"LATCHED", LATCHED, -1},
    {"ISRTSMANAGED", ISRTSMANAGED, -1},
    {"COMMONSTATUS", COMMONSTATUS, -1},
    {"QMIN", QMIN, -1},
    {"QMAX", QMAX, -1},
    {"SELECT", SELECT, -1},
    {"CALCULATOR", CALCULATOR, -1},
    {"ADD", ADD, -1},
    {"SUB", SUB, -1},
    {"MUL", MUL, -1},
    {"DIV", DIV, -1},
    {"BITSSCALING", BITSSCALING, -1},
    {"COMPARATOR", COMPARATOR, -1},
    {"EQ", EQ, -1},
    {"NE", NE, -1},
    {"LT", LT, -1},
    {"LE", LE, -1},
    {"GT", GT, -1},
    {"GE", GE, -1},
    {"HEARTBEAT", HEARTBEAT, -1},
    {"SLOT_STATUS", SLOT_STATUS, -1},
    {"KRUV_HEALTH_STATUS", KRUV_HEALTH_STATUS, -1},
    {"KRUV_HEALTH_PROCESSLIST", KRUV_HEALTH_PROCESSLIST, -1},
    {"KRUV_HEALTH_TIME", KRUV_HEALTH_TIME, -1},
    {"STATUS_DELAY", STATUS_DELAY, -1},
    {"VALUE_FREEZE", VALUE_FREEZE, -1},
    {"LDK8", LDK8, -1},
    {"NFW16", NFW16, -1},
    {"RVT4", RVT4, -1},
    {"ZQR16", ZQR16, -1},
    {"MCR", MCR, -1},
    {"CMF", CMF, -1},
    {"COF", COF, -1},
    {"CPE", CPE, -1},
    {"CIE", CIE, -1},
    {"CA", CA, -1},
    {"CD", CD, -1},
    {"CSOL", CSOL, -1},
    {"CTL", CTL, -1},
    {"CTOR", CTOR, -1},
    {"CDSE", CDSE, -1},
    {"CISE", CISE, -1},
    {"CCME", CCME, -1},
    {"CSBP", CSBP, -1},
    {"SL", SL, -1},
    {"TM", TM, -1},
    {"DBP", DBP, -1},
    {"AR", AR, -1},
    {"ACNR", ACNR, -1},
    {"A+", A_PLUS, -1},
    {"A-", A_MINUS, -1},
    {"D-", D_MINUS, -1},
    {"D+", D_PLUS, -1},
    {"GOKF", GOKF, -1},
    {"AD_ERR", AD_ERR, -1},
    {"AD_STBY", AD_STBY, -1},
    {"AD_LOCK", AD_LOCK, -1},
    {"AD_TXERR", AD_TXERR, -1},
    {"AD_CFG_ERR", AD_CFG_ERR, -1},
    {"BITF", BITF, -1},
    {"NOSPL", NOSPL, -1},
    {"OKF", OKF, -1},
    {"LINERR", LINERR, -1},
    {"CJERR", CJERR, -1},
    {"ALM-", ALM_MINUS, -1},
    {"ALM+", ALM_PLUS, -1},
    {"ALT-", ALT_MINUS, -1},
    {"ALT+", ALT_PLUS, -1},
    {"SOL", SOL, -1},
    {"SOK", SOK, -1},
    {"SNOK", SNOK, -1},
    {"ERR", ERR, -1},
    {"SBP", SBP, -1},
    {"CME", CME, -1},
    {"ISE", ISE, -1},
    {"PSE", PSE, -1},
    {"DSE", DSE, -1},
    {"TRL", TRL, -1},
    {"TOR", TOR, -1},
    {"DIS", DIS, -1},
    {"NORM", NORM, -1},
    {"VALID_FAULT", VALID_FAULT, -1},
    {"SPD_FAULT", SPD_FAULT, -1},
    {"MIN_VALUE", MIN_VALUE, -1},
    {"MAX_VALUE", MAX_VALUE, -1},
    {"VALUE_UNIT", VALUE_UNIT, -1},
    {"SEVERITY0", SEVERITY0, -1},
    {"SEVERITY1", SEVERITY1, -1},
    {"SEVERITY2", SEVERITY2, -1},
    {"SEVERITY3", SEVERITY3, -1},
    {"SEVERITY4", SEVERITY4, -1},
    {"F", F, 3},
    {"U", U, 2},
    {"B", B, 0},
    {"L", L, 12},
    {"FB", FB, 4},
    {"FL", FL, 5},
    {"FM1", FM1, 6},
    {"FM2", FM2, 7},
    {"LB", LB, 8},
    {"LL", LL, 9},
    {"LM1", LM1, 10},
    {"LM2", LM2, 11},
    {"TRN", TRN, -1},
    {"TRD", TRD, -1},
    {"NWT", NWT, -1},
    {"ALARM_RESET", ALARM_RESET, -1},
    {"CLR_STATUS_LATCH", CLR_STATUS_LATCH, -1},
    {"UPDATE_TACHO", UPDATE_TACHO, -1},
    {"SENSOR_BYPASS", SENSOR_BYPASS, -1},
    {"TYPE", TYPE, -1},
    {"UNITS", UNITS, -1},
    {"RECT", RECT, -1},
    {"RANGE", RANGE, -1},
    {"BASE", BASE, -1},
    {"GST", GST, -1},
    {"DAU_ID", DAU_ID, -1},
    {"YES", YES, -1},
    {"NO", NO, -1},
    {"AMPL", AMPL, -1},
    {"PHASE", PHASE, -1},
    {"ANA", ANA, -1},
    {"DC", DC, -1},
    {"CRC_HIGH", CRC_HIGH, -1},
    {"CRC_LOW", CRC_LOW, -1},
    {"V", V, -1},
    {"FSD", FSD, -1},
    {"USED", USED, -1},
    {"E", WORD, 0},
    {"N", WORD, 0},
    {"O", WORD, 0},
    {"RS", WORD, 0},
    {"SERIAL_A", WORD, 0},
    {"SERIAL_B", WORD, 0},
    {"SELF", SELF, 0},
};

// A numbered keyword: prefix letters, a first digit in [firstLow, firstHigh],
// then up to `moreDigits` digits in [moreLow, moreHigh] (-1: any number).
struct NumberedKeyword {
    const char *prefix;
    int code;
    char firstLow, firstHigh;
    int moreDigits;
    char moreLow, moreHigh;
    int offset; // added to the number (32 for M<n>, AF<n>)
};

// In the order of precedence for equal lengths.
const NumberedKeyword numberedKeywords[] = {
    {"B", B_N, '1', '9', 1, '0', '0', 0},       {"C", C_N, '1', '9', 1, '0', '6', 0},
    {"M", M_N, '1', '4', 0, 0, 0, 32},          {"O", O_N, '1', '2', 0, 0, 0, 0},
    {"S", S_N, '1', '2', 0, 0, 0, 0},           {"TAC", TAC_N, '1', '4', 0, 0, 0, 0},
    {"DYN", DYN_N, '1', '9', 1, '0', '9', 0},   {"OUT", O_N, '1', '9', 1, '0', '9', 0},
    {"BF", BF_N, '1', '9', -1, '0', '9', 0},    {"AF", AF_N, '1', '9', -1, '0', '9', 32},
    {"SLOT", SLOT_N, '1', '9', 1, '0', '4', 0}, {"RTU", RTU_N, '1', '3', 0, 0, 0, 0},
};

constexpr char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The letter tree of every literal text, upper case: node 0 is the root; a
// node's child for a character is 0 when no text goes on with it, and its
// literal is -1 when no text ends there. Texts are entered in the order of
// precedence, and a text already entered keeps its node, so between
// literals of the same text the one listed first wins as it would among
// the patterns. Built by the compiler, which checks that it fits.
class LiteralTree
{
  public:
    constexpr LiteralTree()
    {
        for (int &slot : symbolOf)
            slot = -1;
        for (int i = 0; i < int(sizeof literalTable / sizeof literalTable[0]); ++i)
            add(literalTable[i].text, i);
    }

    // The longest literal that the text [p, end) begins with, in any letter
    // case; its length, 0 when there is none.
    size_t longest(const char *p, const char *end, const ScannerLiteral **out) const
    {
        size_t best = 0;
        int node = 0;
        for (const char *q = p; q < end; ++q) {
            int symbol = symbolOf[static_cast<unsigned char>(upper(*q))];
            if (symbol < 0 || (node = nodes[node].child[symbol]) == 0)
                break;
            if (nodes[node].literal >= 0) {
                best = static_cast<size_t>(q + 1 - p);
                *out = &literalTable[nodes[node].literal];
            }
        }
        return best;
    }

    constexpr bool fits() const
    {
        return !overflow;
    }

  private:
    enum { SYMBOLS = 40, MAX_NODES = 700 };
    struct Node {
        int16_t child[SYMBOLS] = {};
        int16_t literal = -1;
    };

    constexpr void add(const char *text, int literal)
    {
        int node = 0;
        for (const char *c = text; *c; ++c) {
            int &symbol = symbolOf[static_cast<unsigned char>(*c)];
            if (symbol < 0 && symbolCount < SYMBOLS)
                symbol = symbolCount++;
            if (symbol < 0 || (nodes[node].child[symbol] == 0 && nodeCount == MAX_NODES)) {
                overflow = true;
                return;
            }
            if (nodes[node].child[symbol] == 0)
                nodes[node].child[symbol] = static_cast<int16_t>(nodeCount++);
            node = nodes[node].child[symbol];
        }
        if (nodes[node].literal < 0)
            nodes[node].literal = static_cast<int16_t>(literal);
    }

    int symbolOf[256] = {};
    int symbolCount = 0;
    Node nodes[MAX_NODES] = {};
    int nodeCount = 1;
    bool overflow = false;
};

constexpr LiteralTree literalTree;
static_assert(literalTree.fits(), "the keyword tables do not fit the letter tree");

enum MatchKind {
    M_NONE,
    M_KEYWORD, // code and value set
    M_TEXT,    // WORD, VARNAME, PROCNAME: the matched text is the value
    M_SELF,
    M_INT,
    M_FLOAT,
    M_SPACE,
    M_CHAR,
    M_COMMENT,
};

struct Match {
    size_t length;
    MatchKind kind;
    int code;
    int32_t value;
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool isNameChar(char c)
{
    return isDigit(c) || c == '_' || (upper(c) >= 'A' && upper(c) <= 'Z');
}
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// Length of `text` when it stands at position p (letters in any case), else 0.
size_t matchText(size_t p, const char *text)
{
    size_t n = strlen(text);
    if (inputLength - p < n) {
        return 0;
    }
    for (size_t i = 0; i < n; ++i) {
        if (upper(inputText[p + i]) != text[i]) {
            return 0;
        }
    }
    return n;
}

// Decimal value of the digits [p, p + n); saturates at the largest signed
// 32-bit number, so an over-long number fails the range checks instead of
// wrapping into a valid one.
int32_t decimalValue(size_t p, size_t n)
{
    int64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        v = v * 10 + (inputText[p + i] - '0');
        if (v > INT32_MAX) {
            return INT32_MAX;
        }
    }
    return static_cast<int32_t>(v);
}

int32_t addSaturated(int32_t a, int32_t b)
{
    return (a > INT32_MAX - b) ? INT32_MAX : a + b;
}

// Length of a numbered keyword at p (0 if none); its value goes to *value.
size_t matchNumbered(size_t p, const NumberedKeyword &k, int32_t *value)
{
    size_t n = matchText(p, k.prefix);
    if (n == 0 || p + n >= inputLength) {
        return 0;
    }
    char c = inputText[p + n];
    if (c < k.firstLow || c > k.firstHigh) {
        return 0;
    }
    size_t digits = 1;
    while (p + n + digits < inputLength &&
           (k.moreDigits < 0 || digits <= static_cast<size_t>(k.moreDigits))) {
        c = inputText[p + n + digits];
        if (c < k.moreLow || c > k.moreHigh) {
            break;
        }
        ++digits;
    }
    *value = addSaturated(decimalValue(p + n, digits), k.offset);
    return n + digits;
}

size_t matchRun(size_t p, bool (*accept)(char))
{
    size_t n = 0;
    while (p + n < inputLength && accept(inputText[p + n])) {
        ++n;
    }
    return n;
}

bool isProcChar(char c)
{
    return isNameChar(c) || c == '/';
}

// "$" followed by at least one letter, digit or underscore.
size_t matchVarname(size_t p)
{
    if (p >= inputLength || inputText[p] != '$') {
        return 0;
    }
    size_t n = matchRun(p + 1, isNameChar);
    return n ? n + 1 : 0;
}

// An optional "-", digits, a point and at least one digit.
size_t matchFloat(size_t p)
{
    size_t n = (p < inputLength && inputText[p] == '-') ? 1 : 0;
    n += matchRun(p + n, isDigit);
    if (p + n >= inputLength || inputText[p + n] != '.') {
        return 0;
    }
    size_t fraction = matchRun(p + n + 1, isDigit);
    return fraction ? n + 1 + fraction : 0;
}

// A "/" and at least one more character before the end of the line.
size_t matchComment(size_t p)
{
    if (inputText[p] != '/') {
        return 0;
    }
    size_t n = 1;
    while (p + n < inputLength && inputText[p + n] != '\n') {
        ++n;
    }
    return n > 1 ? n : 0;
}

// Keeps `candidate` when it is longer than the best so far (the earlier
// pattern wins a tie).
void consider(Match *best, size_t length, MatchKind kind, int code, int32_t value)
{
    if (length > best->length) {
        *best = Match{length, kind, code, value};
    }
}

// The fixed keywords, value words and SELF come between the numbered
// keywords and the other patterns in the order of precedence; VARNAME,
// which stands between the value words and SELF, begins with "$", which no
// literal does, so the two never match at the same place.
Match matchInitial(size_t p)
{
    Match best{0, M_NONE, 0, 0};
    char first = upper(inputText[p]);
    for (const NumberedKeyword &k : numberedKeywords) {
        if (k.prefix[0] != first) {
            continue;
        }
        int32_t value = 0;
        size_t n = matchNumbered(p, k, &value);
        consider(&best, n, M_KEYWORD, k.code, value);
    }
    const ScannerLiteral *literal = nullptr;
    size_t n = literalTree.longest(inputText + p, inputText + inputLength, &literal);
    if (n > 0) {
        MatchKind kind = literal->code == WORD   ? M_TEXT
                         : literal->code == SELF ? M_SELF
                                                 : M_KEYWORD;
        consider(&best, n, kind, literal->code,
                 literal->value < 0 ? literal->code : literal->value);
    }
    consider(&best, matchVarname(p), M_TEXT, VARNAME, 0);
    consider(&best, matchRun(p, isDigit), M_INT, INT, 0);
    consider(&best, matchFloat(p), M_FLOAT, FLOAT, 0);
    char c = inputText[p];
    consider(&best, c == '=' ? 1 : 0, M_CHAR, '=', 0);
    consider(&best, isSpace(c) ? 1 : 0, M_SPACE, 0, 0);
    consider(&best, c != '\n' ? 1 : 0, M_CHAR, static_cast<unsigned char>(c), 0);
    consider(&best, matchComment(p), M_COMMENT, 0, 0);
    return best;
}

Match matchQOperation(size_t p)
{
    Match best{0, M_NONE, 0, 0};
    consider(&best, isSpace(inputText[p]) ? 1 : 0, M_SPACE, 0, 0);
    consider(&best, matchText(p, "QVALUE"), M_KEYWORD, QVALUE, QVALUE);
    consider(&best, matchVarname(p), M_TEXT, VARNAME, 0);
    consider(&best, matchRun(p, isDigit), M_INT, INT, 0);
    consider(&best, matchText(p, "QEND"), M_KEYWORD, QEND, QEND);
    return best;
}

Match matchHealthOperation(size_t p)
{
    Match best{0, M_NONE, 0, 0};
    consider(&best, isSpace(inputText[p]) ? 1 : 0, M_SPACE, 0, 0);
    consider(&best, matchText(p, "HEALTH_PROCESSLIST_END"), M_KEYWORD, HEALTH_PROCESSLIST_END,
             HEALTH_PROCESSLIST_END);
    consider(&best, matchRun(p, isProcChar), M_TEXT, PROCNAME, 0);
    return best;
}

// Copies the matched text into the value cell. A bit-variable or process
// name longer than 31 characters is a configuration error: it is never cut
// to fit (two long names would become one), so the parser is told to leave
// it unused.
void setText(int code, size_t p, size_t n)
{
    memset(&yylval, 0, sizeof yylval);
    size_t kept = n < size_t(TOKEN_TEXT_MAX) ? n : size_t(TOKEN_TEXT_MAX);
    memcpy(yylval.text, inputText + p, kept);
    yylvalNameTooLong = 0;
    if (n > size_t(TOKEN_TEXT_MAX) && (code == VARNAME || code == PROCNAME)) {
        yylvalNameTooLong = 1;
        semanticError("The name \"%s...\" is longer than %d characters", yylval.text,
                      TOKEN_TEXT_MAX);
    }
}

// Ends the input inside a block: one configuration error, back to the
// initial condition, and the end of input for the parser.
int blockError(const char *message)
{
    semanticError("%s", message);
    condition = E_SCAN_INITIAL;
    inputEnded = true;
    return 0;
}

// Sets the value cell for the match at p and switches the start condition
// where the token asks for it; returns the token code.
int produce(const Match &m, size_t p)
{
    switch (m.kind) {
    case M_KEYWORD:
        yylval.number = m.value;
        if (m.code == QMIN || m.code == QMAX) {
            condition = E_SCAN_QOPERATION;
        } else if (m.code == KRUV_HEALTH_PROCESSLIST) {
            condition = E_SCAN_HEALTH_OPERATION;
        } else if (m.code == QEND || m.code == HEALTH_PROCESSLIST_END) {
            condition = E_SCAN_INITIAL;
        }
        return m.code;
    case M_TEXT:
        setText(m.code, p, m.length);
        return m.code;
    case M_SELF:
        memset(&yylval, 0, sizeof yylval);
        return SELF;
    case M_INT:
        yylval.number = decimalValue(p, m.length);
        return INT;
    case M_FLOAT: {
        // Converted in place, whatever its length: the byte after the
        // match is set aside for the terminating NUL and put back.
        char saved = inputText[p + m.length];
        inputText[p + m.length] = '\0';
        yylval.real = strtof(inputText + p, nullptr);
        inputText[p + m.length] = saved;
        return FLOAT;
    }
    default:
        // A NUL byte is no token; returning 0 would end the input there and
        // accept a damaged file.
        return m.code == 0 ? TOKEN_INVALID_CHARACTER : m.code;
    }
}

void resetInput()
{
    free(inputText);
    inputText = nullptr;
    inputLength = 0;
    inputPos = 0;
    inputEnded = false;
    condition = E_SCAN_INITIAL;
    yylvalNameTooLong = 0;
}

// A file the scanner cannot take: the line naming the failure on standard
// error, and an empty input.
bool scannerFailed(const char *message)
{
    fprintf(stderr, "%s\n", message);
    resetInput();
    return false;
}

} // namespace

void countLines(const char *text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            ++lineNumber;
        }
    }
}

// Skips white space and comments, then returns the longest token of the
// current condition. Comments are not counted for lines (they hold no
// newline); a block error ends the input for good.
int yylex()
{
    yylvalNameTooLong = 0;
    while (!inputEnded) {
        if (inputPos >= inputLength) {
            if (condition == E_SCAN_QOPERATION) {
                return blockError("unterminated QOperation");
            }
            if (condition == E_SCAN_HEALTH_OPERATION) {
                return blockError("unterminated HealthOperation");
            }
            return 0;
        }
        size_t p = inputPos;
        if (isSpace(inputText[p])) {
            // No other pattern of any condition begins with white space.
            countLines(inputText + p, 1);
            ++inputPos;
            continue;
        }
        Match m = condition == E_SCAN_INITIAL      ? matchInitial(p)
                  : condition == E_SCAN_QOPERATION ? matchQOperation(p)
                                                   : matchHealthOperation(p);
        if (m.kind == M_NONE) {
            return blockError(condition == E_SCAN_QOPERATION ? "unterminated QOperation"
                                                             : "unterminated HealthOperation");
        }
        inputPos += m.length;
        if (m.kind == M_COMMENT) {
            continue;
        }
        countLines(inputText + p, m.length);
        if (m.kind == M_SPACE) {
            continue;
        }
        return produce(m, p);
    }
    return 0;
}

bool scannerRestartText(const char *text, size_t length)
{
    resetInput();
    inputText = static_cast<char *>(malloc(length + 1));
    if (inputText == nullptr) {
        return scannerFailed("configuration scanner: out of memory for the input buffer");
    }
    memcpy(inputText, text, length);
    inputText[length] = '\0';
    inputLength = length;
    return true;
}

// Reads the whole file into the input buffer, growing it as needed.
bool scannerRestart(FILE *file)
{
    resetInput();
    size_t capacity = 16384;
    inputText = static_cast<char *>(malloc(capacity));
    if (inputText == nullptr) {
        return scannerFailed("configuration scanner: out of memory for the input buffer");
    }
    for (;;) {
        if (inputLength + 1 >= capacity) {
            capacity *= 2;
            char *grown = static_cast<char *>(realloc(inputText, capacity));
            if (grown == nullptr) {
                return scannerFailed("configuration scanner: out of memory for the input buffer");
            }
            inputText = grown;
        }
        size_t n = fread(inputText + inputLength, 1, capacity - 1 - inputLength, file);
        inputLength += n;
        if (n == 0) {
            break;
        }
    }
    if (ferror(file)) {
        return scannerFailed("configuration scanner: read error on the configuration file");
    }
    inputText[inputLength] = '\0';
    return true;
}

void scannerRelease()
{
    resetInput();
}

ScannerCondition scannerCondition()
{
    return condition;
}

const ScannerLiteral *scannerLiterals(size_t *count)
{
    *count = sizeof literalTable / sizeof literalTable[0];
    return literalTable;
}
