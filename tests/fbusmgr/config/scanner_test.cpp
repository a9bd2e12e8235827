// Scanner of the field-bus configuration language: the keyword table, the
// longest-match rules, the block conditions, the value cell and the line
// counter.
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/scanner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// A copy of one token. The scanner hands its value over in the shared yylval, which the next
// yylex() call may overwrite, so a test that wants to look at several tokens together needs them
// copied out first.
struct Tok {
    int code;
    int32_t number; // value for number-valued tokens
    // Filled for WORD, VARNAME, PROCNAME and SELF and left empty for other codes, so an empty text
    // says nothing about how the token was written.
    std::string text;
};

// Scans a whole text into tokens (code, number, text), up to end of input.
std::vector<Tok> scanAll(const std::string &text)
{
    // The line counter is set by hand right after the restart, so the "Line n" in an error message
    // counts from the start of this text and not from where an earlier scan stopped.
    scannerRestartText(text.data(), text.size());
    lineNumber = 1;
    std::vector<Tok> out;
    // The bound keeps a scanner that never reports the end from hanging the test. A text of more
    // than 1000 tokens would be cut here without notice.
    for (int i = 0; i < 1000; ++i) {
        int code = yylex();
        if (code == 0) {
            break;
        }
        // The number is copied whatever the code is. For a character or a text token it carries no
        // meaning, and callers must not compare it there.
        Tok t{code, yylval.number, ""};
        if (code == WORD || code == VARNAME || code == PROCNAME || code == SELF) {
            t.text = yylval.text;
        }
        out.push_back(t);
    }
    // The scanner is not released here, so a test may go on calling yylex() or scannerCondition()
    // to see the state after the end. TearDown does the release.
    return out;
}

// Gives a test a cleared error state and sends the error messages to a temporary file, so that
// their exact wording can be compared. The error count and the file run on through the whole test,
// however many texts it scans.
class ScannerTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        configErrorsReset();
        errors = tmpfile();
        configErrorsFile = errors;
    }
    void TearDown() override
    {
        // The error stream is detached before the file is closed, so that a later message cannot
        // be written to a closed stream.
        configErrorsFile = nullptr;
        fclose(errors);
        scannerRelease();
    }
    // Returns the messages written since SetUp, not just those since the last call: it reads the
    // file again from its start.
    std::string errorText()
    {
        // C requires a flush or a repositioning between writing and reading the same stream.
        // Without these two calls, buffered messages could be missed.
        fflush(errors);
        rewind(errors);
        std::string s;
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, errors)) > 0) {
            s.append(buf, n);
        }
        return s;
    }
    FILE *errors = nullptr;
};

// Every fixed keyword with its code, in the order of the keyword table.
struct KeywordCase {
    const char *text;
    int code;
};

// The codes are plain numbers and not token names, so a renumbered token fails here even if the
// code still compiles. 391 to 402 are left out because those data type tokens carry a value other
// than their code; they have a test of their own.
const KeywordCase keywordCases[] = {
    {"DEFAULT_FLOAT_ORDER", 257},
    {"DEFAULT_LONG_ORDER", 258},
    {"IS_FULLY_COMPATIBLE", 259},
    {"IS_PROFIBUS_ACTIVATED", 260},
    {"PROFIBUS_CREATE", 261},
    {"PROFIBUS_ADD_CFG", 262},
    {"TCP", 263},
    {"MAPPING", 264},
    {"GLOBAL", 265},
    {"COMMAND", 266},
    {"LOGICAL", 267},
    {"MIN", 268},
    {"MAX", 269},
    {"STATUS", 270},
    {"CONFIG", 271},
    {"ENABLE", 272},
    {"ADDRESS", 273},
    {"DEVICE", 274},
    {"STOP", 275},
    {"DATABITS", 276},
    {"PARITY", 277},
    {"SPEED", 278},
    {"PORT", 279},
    {"AND", 280},
    {"OR", 281},
    {"NOT", 282},
    {"XOR", 283},
    {"PACK", 284},
    {"UNPACK", 285},
    {"LATCHED", 286},
    {"ISRTSMANAGED", 288},
    {"COMMONSTATUS", 289},
    {"QMIN", 290},
    {"QMAX", 291},
    {"SELECT", 294},
    {"CALCULATOR", 295},
    {"ADD", 296},
    {"SUB", 297},
    {"MUL", 298},
    {"DIV", 299},
    {"BITSSCALING", 300},
    {"COMPARATOR", 301},
    {"EQ", 302},
    {"NE", 303},
    {"LT", 304},
    {"LE", 305},
    {"GT", 306},
    {"GE", 307},
    {"HEARTBEAT", 308},
    {"SLOT_STATUS", 309},
    {"KRUV_HEALTH_STATUS", 310},
    {"KRUV_HEALTH_PROCESSLIST", 311},
    {"KRUV_HEALTH_TIME", 313},
    {"STATUS_DELAY", 314},
    {"VALUE_FREEZE", 315},
    {"LDK8", 326},
    {"NFW16", 327},
    {"RVT4", 328},
    {"ZQR16", 329},
    {"MCR", 330},
    {"CMF", 331},
    {"COF", 332},
    {"CPE", 333},
    {"CIE", 334},
    {"CA", 335},
    {"CD", 336},
    {"CSOL", 337},
    {"CTL", 338},
    {"CTOR", 339},
    {"CDSE", 340},
    {"CISE", 341},
    {"CCME", 342},
    {"CSBP", 343},
    {"SL", 344},
    {"TM", 345},
    {"DBP", 346},
    {"AR", 347},
    {"ACNR", 348},
    {"A+", 349},
    {"A-", 350},
    {"D-", 351},
    {"D+", 352},
    {"GOKF", 353},
    {"AD_ERR", 354},
    {"AD_STBY", 355},
    {"AD_LOCK", 356},
    {"AD_TXERR", 357},
    {"AD_CFG_ERR", 358},
    {"BITF", 359},
    {"NOSPL", 360},
    {"OKF", 361},
    {"LINERR", 362},
    {"CJERR", 363},
    {"ALM-", 364},
    {"ALM+", 365},
    {"ALT-", 366},
    {"ALT+", 367},
    {"SOL", 368},
    {"SOK", 369},
    {"SNOK", 370},
    {"ERR", 371},
    {"SBP", 372},
    {"CME", 373},
    {"ISE", 374},
    {"PSE", 375},
    {"DSE", 376},
    {"TRL", 377},
    {"TOR", 378},
    {"DIS", 379},
    {"NORM", 380},
    {"VALID_FAULT", 381},
    {"SPD_FAULT", 382},
    {"MIN_VALUE", 383},
    {"MAX_VALUE", 384},
    {"VALUE_UNIT", 385},
    {"SEVERITY0", 386},
    {"SEVERITY1", 387},
    {"SEVERITY2", 388},
    {"SEVERITY3", 389},
    {"SEVERITY4", 390},
    {"TRN", 403},
    {"TRD", 404},
    {"NWT", 405},
    {"ALARM_RESET", 406},
    {"CLR_STATUS_LATCH", 407},
    {"UPDATE_TACHO", 408},
    {"SENSOR_BYPASS", 409},
    {"TYPE", 410},
    {"UNITS", 411},
    {"RECT", 412},
    {"RANGE", 413},
    {"BASE", 414},
    {"GST", 415},
    {"DAU_ID", 416},
    {"YES", 417},
    {"NO", 418},
    {"AMPL", 419},
    {"PHASE", 420},
    {"ANA", 421},
    {"DC", 422},
    {"CRC_HIGH", 423},
    {"CRC_LOW", 424},
    {"V", 425},
    {"FSD", 426},
    {"USED", 427},
};

// The cast matters: tolower is defined for unsigned char values and EOF, and a plain char may be
// negative.
std::string lower(const char *s)
{
    std::string r(s);
    for (char &c : r) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return r;
}

TEST_F(ScannerTest, EveryKeywordInAnyCaseIsOneTokenWithItsOwnCode)
{
    for (const KeywordCase &k : keywordCases) {
        for (const std::string &text : {std::string(k.text), lower(k.text)}) {
            std::vector<Tok> t = scanAll(text);
            // A single token shows that no shorter keyword won. AD_CFG_ERR, for example, must not
            // fall apart after a beginning that it shares with another keyword. The check also
            // guards the access to t[0] below.
            ASSERT_EQ(t.size(), 1u) << text;
            EXPECT_EQ(t[0].code, k.code) << text;
            // A fixed keyword without a value of its own carries its code as its number, so TCP
            // gives code 263 and number 263.
            EXPECT_EQ(t[0].number, k.code) << text;
        }
    }
    // QMIN, QMAX and KRUV_HEALTH_PROCESSLIST open a block that the end of the
    // text leaves unterminated, in both letter cases.
    EXPECT_EQ(configErrorCount, 6);
}

// Here code and number differ: FB is token 395 with value 4. The two-letter and three-character
// names must also win over their first letter, or FB would come out as F followed by B.
TEST_F(ScannerTest, DataTypeLettersCarryTheirDataTypeCode)
{
    const struct {
        const char *text;
        int code;
        int value;
    } cases[] = {{"F", 391, 3},   {"U", 392, 2},   {"B", 393, 0},    {"L", 394, 12},
                 {"FB", 395, 4},  {"FL", 396, 5},  {"FM1", 397, 6},  {"FM2", 398, 7},
                 {"LB", 399, 8},  {"LL", 400, 9},  {"LM1", 401, 10}, {"LM2", 402, 11},
                 {"fm2", 398, 7}, {"lm1", 401, 10}};
    for (const auto &c : cases) {
        std::vector<Tok> t = scanAll(c.text);
        ASSERT_EQ(t.size(), 1u) << c.text;
        EXPECT_EQ(t[0].code, c.code) << c.text;
        EXPECT_EQ(t[0].number, c.value) << c.text;
    }
}

// Texts and the tokens (code, number) they must give.
struct SequenceCase {
    const char *text;
    // For characters and WORD the second number is a filler that is not compared.
    std::vector<std::pair<int, int32_t>> tokens;
};

// The digits belong to the keyword just as far as they form a number it accepts, and the rest is
// scanned anew. C16 is one token, but C17 becomes C1 and the integer 7. The number need not equal
// the digits: M1 gives 33 and AF2 gives 34. BF takes its whole digit string. RTU4 is no keyword,
// so it breaks down to R, T, the data type U and the integer 4.
TEST_F(ScannerTest, NumberedKeywordsTakeOnlyTheirDigitsAndTheLongestMatch)
{
    const SequenceCase cases[] = {
        {"SLOT3:RVT4:C1:O1:V",
         {{SLOT_N, 3},
          {':', 0},
          {RVT4, RVT4},
          {':', 0},
          {C_N, 1},
          {':', 0},
          {O_N, 1},
          {':', 0},
          {V, V}}},
        {"slot3:rvt4:c1:o1:v",
         {{SLOT_N, 3},
          {':', 0},
          {RVT4, RVT4},
          {':', 0},
          {C_N, 1},
          {':', 0},
          {O_N, 1},
          {':', 0},
          {V, V}}},
        {"C17", {{C_N, 1}, {INT, 7}}},
        {"C16", {{C_N, 16}}},
        {"C96", {{C_N, 96}}},
        {"SLOT15", {{SLOT_N, 1}, {INT, 5}}},
        {"SLOT14", {{SLOT_N, 14}}},
        {"SLOT30", {{SLOT_N, 30}}},
        {"B11", {{B_N, 1}, {INT, 1}}},
        {"B10", {{B_N, 10}}},
        {"B20", {{B_N, 20}}},
        {"B", {{B, 0}}},
        {"M1", {{M_N, 33}}},
        {"AF2", {{AF_N, 34}}},
        {"BF123", {{BF_N, 123}}},
        {"OUT12", {{O_N, 12}}},
        {"O1", {{O_N, 1}}},
        {"O20", {{O_N, 2}, {INT, 0}}},
        {"O7", {{WORD, 0}, {INT, 7}}},
        {"S2", {{S_N, 2}}},
        {"TAC4", {{TAC_N, 4}}},
        {"DYN16", {{DYN_N, 16}}},
        {"RTU1", {{RTU_N, 1}}},
        {"RTU4", {{'R', 0}, {'T', 0}, {U, 2}, {INT, 4}}},
        {"FM12", {{FM1, 6}, {INT, 2}}},
        {"OR", {{OR, OR}}},
    };
    for (const SequenceCase &c : cases) {
        std::vector<Tok> t = scanAll(c.text);
        // The loop below indexes both lists with the same i, so a difference in length has to end
        // the test here.
        ASSERT_EQ(t.size(), c.tokens.size()) << c.text;
        for (size_t i = 0; i < t.size(); ++i) {
            EXPECT_EQ(t[i].code, c.tokens[i].first) << c.text << " token " << i;
            // Codes below 256 are plain characters standing for themselves, and a WORD has its
            // value in the text. Their number is not looked at.
            if (c.tokens[i].first >= 256 && c.tokens[i].first != WORD) {
                EXPECT_EQ(t[i].number, c.tokens[i].second) << c.text << " token " << i;
            }
        }
    }
    // M5 is no numbered keyword: the letter M and the number 5.
    std::vector<Tok> m5 = scanAll("M5");
    ASSERT_EQ(m5.size(), 2u);
    EXPECT_EQ(m5[0].code, 'M');
    EXPECT_EQ(m5[1].code, INT);
}

// Value words and names keep the letter case in which they were written, although the words are
// matched in any case: Serial_A stays Serial_A. SELF is the exception among the text tokens,
// because its text is empty.
TEST_F(ScannerTest, WordsNamesSelfAndNumbers)
{
    std::vector<Tok> t = scanAll("O e rs Serial_A SERIAL_B $Alarm_1 self 42 .5 -0.25 12.0");
    ASSERT_EQ(t.size(), 11u);
    EXPECT_EQ(t[0].code, WORD);
    EXPECT_EQ(t[0].text, "O");
    EXPECT_EQ(t[1].text, "e");
    EXPECT_EQ(t[2].text, "rs");
    EXPECT_EQ(t[3].text, "Serial_A");
    EXPECT_EQ(t[4].code, WORD);
    EXPECT_EQ(t[5].code, VARNAME);
    EXPECT_EQ(t[5].text, "$Alarm_1");
    EXPECT_EQ(t[6].code, SELF);
    EXPECT_EQ(t[6].text, "");
    EXPECT_EQ(t[7].code, INT);
    EXPECT_EQ(t[7].number, 42);
    EXPECT_EQ(t[8].code, FLOAT);
    EXPECT_EQ(t[10].code, FLOAT);

    // A float is converted from its own text only, whatever its length.
    std::string longFloat = std::string(70, '0') + "12.5e3";
    // The scanner is driven directly from here on, because the value of a float is in yylval.real,
    // which Tok does not hold.
    scannerRestartText(longFloat.data(), longFloat.size());
    ASSERT_EQ(yylex(), FLOAT);
    // The 70 leading zeros must neither cut the number short nor change it. If the exponent were
    // read as part of it, the result would be 12500.
    EXPECT_FLOAT_EQ(yylval.real, 12.5f);
    EXPECT_EQ(yylex(), WORD); // the exponent is no part of it: e is a value word
    scannerRestartText("-0.25", 5);
    ASSERT_EQ(yylex(), FLOAT);
    EXPECT_FLOAT_EQ(yylval.real, -0.25f);
}

// A float needs a digit after its point, so "5." is an integer and a point. A minus sign belongs
// to a number just when a float follows, so "-5" is two tokens while "-0.25" is one. A character
// that starts no longer match is returned as its own code in the case it was written: 'a' stays
// 'a'.
TEST_F(ScannerTest, MalformedNumbersAndLoneCharactersAreSingleCharacters)
{
    const SequenceCase cases[] = {
        {"5.", {{INT, 5}, {'.', 0}}},
        {"-5", {{'-', 0}, {INT, 5}}},
        {"$", {{'$', 0}}},
        {"$ a", {{'$', 0}, {'a', 0}}},
        {"[TCP]", {{'[', 0}, {TCP, TCP}, {']', 0}}},
        {"(1,2)=", {{'(', 0}, {INT, 1}, {',', 0}, {INT, 2}, {')', 0}, {'=', 0}}},
    };
    for (const SequenceCase &c : cases) {
        std::vector<Tok> t = scanAll(c.text);
        ASSERT_EQ(t.size(), c.tokens.size()) << c.text;
        for (size_t i = 0; i < t.size(); ++i) {
            EXPECT_EQ(t[i].code, c.tokens[i].first) << c.text << " token " << i;
        }
    }
}

// A slash opens a comment if at least one more character follows on its line, with or without a
// blank between. The slash after PORT is directly followed by the newline and so is a token, while
// "/x" after MAPPING disappears.
TEST_F(ScannerTest, CommentsRunToTheEndOfTheLineButALoneSlashIsACharacter)
{
    std::vector<Tok> t = scanAll("TCP / a comment ENABLE\nPORT /\nMAPPING/x");
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].code, TCP);
    EXPECT_EQ(t[1].code, PORT);
    EXPECT_EQ(t[2].code, '/');
    EXPECT_EQ(t[3].code, MAPPING);
}

TEST_F(ScannerTest, LineNumberCountsEveryNewlineBeforeTheToken)
{
    // The length is passed explicitly and has to match the text: 24 bytes here, with the carriage
    // return and the newlines counted.
    scannerRestartText("TCP\n\n  PORT / c\n\r\nGLOBAL", 24);
    lineNumber = 1;
    EXPECT_EQ(yylex(), TCP);
    EXPECT_EQ(lineNumber, 1);
    EXPECT_EQ(yylex(), PORT);
    // Two newlines lie between TCP and PORT, so 1 becomes 3. The newline that ends the comment and
    // the one after the carriage return then make it 5. The carriage return itself adds nothing.
    EXPECT_EQ(lineNumber, 3);
    EXPECT_EQ(yylex(), GLOBAL);
    EXPECT_EQ(lineNumber, 5);
    EXPECT_EQ(yylex(), 0);
}

TEST_F(ScannerTest, QualityBlockHasItsOwnTokensUntilQend)
{
    // The lower-case qend closes the block just as QEND would, and TCP after it is a keyword
    // again.
    std::vector<Tok> t = scanAll("QMIN 10 3\n QVALUE $q 1 2 3 4\nqend TCP");
    const int expected[] = {QMIN, INT, INT, QVALUE, VARNAME, INT, INT, INT, INT, QEND, TCP};
    ASSERT_EQ(t.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(t[i].code, expected[i]) << i;
    }
    EXPECT_EQ(configErrorCount, 0);
    // Inside the block TCP is no keyword and a comment is no comment.
    t = scanAll("QMAX 1 3 TCP");
    // QMAX and its two integers are returned. The T of TCP matches nothing in the block, which is
    // reported as an unterminated block and ends the input.
    EXPECT_EQ(t.size(), 3u);
    EXPECT_EQ(configErrorCount, 1);
    EXPECT_EQ(errorText(), "Line 1: unterminated QOperation\n");
}

TEST_F(ScannerTest, UnterminatedBlocksEndTheInputWithOneError)
{
    std::vector<Tok> t = scanAll("QMIN 1 3\n/ comment\nQEND TCP");
    EXPECT_EQ(t.size(), 3u);
    EXPECT_EQ(yylex(), 0); // the rest of the file is not read
    // The error also leaves the block, so the condition is the initial one even without a restart.
    EXPECT_EQ(scannerCondition(), E_SCAN_INITIAL);
    t = scanAll("QMIN 1 3\n");
    t = scanAll("KRUV_HEALTH_PROCESSLIST /usr/bin/x\n");
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(configErrorCount, 3);
    // The flag stays at 1 after three errors, unlike the count.
    EXPECT_EQ(configErrorFlag, 1);
    EXPECT_EQ(errorText(), "Line 2: unterminated QOperation\n"
                           "Line 2: unterminated QOperation\n"
                           "Line 2: unterminated HealthOperation\n");
}

// In this block a slash begins a path and not a comment. The closing word is recognised in either
// letter case, but the longest match still decides: with an X appended it is an ordinary name.
TEST_F(ScannerTest, ProcessListTakesPathsAsNames)
{
    std::vector<Tok> t = scanAll("kruv_health_processlist /usr/bin/fbusmgr rackmgr "
                                 "HEALTH_PROCESSLIST_ENDX health_processlist_end TCP");
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[0].code, KRUV_HEALTH_PROCESSLIST);
    EXPECT_EQ(t[1].code, PROCNAME);
    EXPECT_EQ(t[1].text, "/usr/bin/fbusmgr");
    EXPECT_EQ(t[2].text, "rackmgr");
    EXPECT_EQ(t[3].code, PROCNAME);
    EXPECT_EQ(t[3].text, "HEALTH_PROCESSLIST_ENDX");
    EXPECT_EQ(t[4].code, HEALTH_PROCESSLIST_END);
    EXPECT_EQ(t[5].code, TCP);
}

// The block is left open on purpose. The restart must drop it without an error, or TCP would be
// read under the rules of the block and end the input as unterminated.
TEST_F(ScannerTest, RestartBeginsInTheInitialCondition)
{
    scannerRestartText("QMIN 1", 6);
    EXPECT_EQ(yylex(), QMIN);
    EXPECT_EQ(scannerCondition(), E_SCAN_QOPERATION);
    std::vector<Tok> t = scanAll("TCP");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].code, TCP);
    EXPECT_EQ(configErrorCount, 0);
}

TEST_F(ScannerTest, NulAndHighBytesAreInvalidCharactersNotTheEnd)
{
    // An array with an explicit size is used because a string function would stop at the first NUL
    // byte.
    const char text[] = {'T', 'C', 'P', '\0', 'P', 'O', 'R', 'T', ' ', '\x80', ' ', '/', '\0', 'x'};
    scannerRestartText(text, sizeof text);
    EXPECT_EQ(yylex(), TCP);
    // A NUL byte cannot be returned as its own code like other characters, since 0 means the end
    // of the input. PORT after it proves that scanning goes on.
    EXPECT_EQ(yylex(), TOKEN_INVALID_CHARACTER);
    EXPECT_EQ(yylex(), PORT);
    // The high byte comes back as the positive code 128. Taken from a signed char it would be
    // negative.
    EXPECT_EQ(yylex(), 0x80);
    EXPECT_EQ(yylex(), 0); // a comment may hold any byte
}

// The limit of 31 counts the leading "$". A longer name is still returned as one token, so the
// text after it is scanned normally; the caller learns of the excess from yylvalNameTooLong and
// the error count.
TEST_F(ScannerTest, NamesLongerThan31CharactersAreReportedNotCut)
{
    std::string name31 = "$" + std::string(30, 'a');
    std::string name32 = "$" + std::string(31, 'a');
    std::string proc40(40, 'p');
    scannerRestartText((name31 + " " + name32).data(), name31.size() + 1 + name32.size());
    lineNumber = 1;
    ASSERT_EQ(yylex(), VARNAME);
    EXPECT_EQ(yylvalNameTooLong, 0);
    EXPECT_EQ(std::string(yylval.text), name31);
    ASSERT_EQ(yylex(), VARNAME);
    EXPECT_EQ(yylvalNameTooLong, 1);
    // The cell keeps a terminating zero at index 31 even for the longer name, so reading it as a
    // string stays within bounds.
    EXPECT_EQ(yylval.text[31], '\0');
    std::string list = "KRUV_HEALTH_PROCESSLIST " + proc40 + " x";
    scannerRestartText(list.data(), list.size());
    ASSERT_EQ(yylex(), KRUV_HEALTH_PROCESSLIST);
    ASSERT_EQ(yylex(), PROCNAME);
    EXPECT_EQ(yylvalNameTooLong, 1);
    ASSERT_EQ(yylex(), PROCNAME);
    // The flag describes the latest name: the short "x" clears what the 40-character name had set.
    EXPECT_EQ(yylvalNameTooLong, 0);
    EXPECT_EQ(configErrorCount, 2);
    EXPECT_EQ(errorText(), "Line 1: The name \"" + name32.substr(0, 31) +
                               "...\" is longer than 31 characters\n"
                               "Line 1: The name \"" +
                               proc40.substr(0, 31) + "...\" is longer than 31 characters\n");
}

// Values that do not fit become INT32_MAX instead of wrapping. In 32 bits 4294967296 would turn
// into 0, and BF4294967297 into BF1. The digits after AF do fit, but the number of an AF token is
// larger than its digits (AF2 gives 34), so the sum has to saturate too.
TEST_F(ScannerTest, DigitStringsBeyond32BitsSaturate)
{
    std::vector<Tok> t =
        scanAll("4294967296 99999999999999999999 2147483647 BF4294967297 AF2147483647");
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0].number, INT32_MAX);
    EXPECT_EQ(t[1].number, INT32_MAX);
    EXPECT_EQ(t[2].number, INT32_MAX);
    EXPECT_EQ(t[3].code, BF_N);
    EXPECT_EQ(t[3].number, INT32_MAX);
    EXPECT_EQ(t[4].code, AF_N);
    EXPECT_EQ(t[4].number, INT32_MAX);
}

TEST_F(ScannerTest, ScansAFileFromItsStart)
{
    FILE *f = tmpfile();
    // The long run of blanks puts the keyword far into the file, so the scanner must keep reading
    // instead of relying on the first few bytes.
    std::string text(40000, ' ');
    text += "MAPPING\n";
    fwrite(text.data(), 1, text.size(), f);
    // Writing left the position at the end of the file. Without the rewind there would be nothing
    // to read.
    rewind(f);
    scannerRestart(f);
    lineNumber = 1;
    EXPECT_EQ(yylex(), MAPPING);
    EXPECT_EQ(yylex(), 0);
    // The newline after MAPPING is consumed on the way to the end and still counted.
    EXPECT_EQ(lineNumber, 2);
    fclose(f);
}

} // namespace
