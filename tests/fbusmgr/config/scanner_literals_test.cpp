// The scanner's literal texts (fixed keywords, value words, SELF) against a
// plain longest match over the same table: texts run together from whole
// literals, their beginnings and stray characters, in mixed letter case,
// must fall apart into the same tokens with the same values.
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/scanner.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

struct Tok {
    int code;
    int32_t number;
    std::string text;
    bool operator==(const Tok &o) const
    {
        return code == o.code && number == o.number && text == o.text;
    }
};

std::ostream &operator<<(std::ostream &os, const Tok &t)
{
    return os << t.code << "/" << t.number << "/\"" << t.text << "\"";
}

// The literals that open a block, whose own patterns take over after them.
bool opensBlock(int code)
{
    return code == QMIN || code == QMAX || code == KRUV_HEALTH_PROCESSLIST;
}

// The tokens up to the end, or up to a block's opening literal.
std::vector<Tok> scanAll(const std::string &text)
{
    scannerRestartText(text.data(), text.size());
    std::vector<Tok> out;
    for (int code = yylex(); code != 0; code = yylex()) {
        bool hasText = code == WORD || code == SELF;
        bool hasNumber = code >= 257 && code != WORD && code != SELF;
        out.push_back(Tok{code, hasNumber ? yylval.number : 0, hasText ? yylval.text : ""});
        if (opensBlock(code))
            break;
    }
    scannerRelease();
    return out;
}

// At each place the longest literal of the table (the first listed of equal
// texts), else the character itself; white space between tokens skipped,
// up to a block's opening literal. Enough for texts without digits, "$",
// "/", "." and "=", where no other pattern can match.
std::vector<Tok> referenceScan(const std::string &text)
{
    size_t count = 0;
    const ScannerLiteral *table = scannerLiterals(&count);
    std::vector<Tok> out;
    for (size_t p = 0; p < text.size();) {
        if (isspace(static_cast<unsigned char>(text[p]))) {
            p++;
            continue;
        }
        const ScannerLiteral *best = nullptr;
        size_t bestLength = 0;
        for (size_t i = 0; i < count; i++) {
            size_t n = strlen(table[i].text);
            if (n > bestLength && n <= text.size() - p &&
                strncasecmp(text.c_str() + p, table[i].text, n) == 0) {
                best = &table[i];
                bestLength = n;
            }
        }
        if (!best) {
            out.push_back(Tok{static_cast<unsigned char>(text[p]), 0, ""});
            p++;
            continue;
        }
        int code = best->code;
        int32_t number = code == WORD || code == SELF ? 0 : best->value < 0 ? code : best->value;
        std::string written = code == WORD ? text.substr(p, bestLength) : "";
        out.push_back(Tok{code, number, written});
        if (opensBlock(code))
            break;
        p += bestLength;
    }
    return out;
}

// Pieces of input: whole literals and their beginnings (those without
// digits) and stray characters, each letter in a random case.
std::string randomText(std::mt19937 &random, const std::vector<std::string> &texts)
{
    static const char stray[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_+-: ,()";
    std::string out;
    int pieces = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < pieces; i++) {
        std::string piece;
        switch (random() % 3) {
        case 0:
            piece = texts[random() % texts.size()];
            break;
        case 1: {
            const std::string &t = texts[random() % texts.size()];
            piece = t.substr(0, 1 + random() % t.size());
            break;
        }
        default:
            piece = std::string(1, stray[random() % (sizeof stray - 1)]);
        }
        for (char &c : piece)
            if (random() % 2)
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        out += piece;
    }
    return out;
}

TEST(ScannerLiteralsTest, RunTogetherTextsCutAsTheLongestLiteralOfTheTable)
{
    configErrorsReset();
    size_t count = 0;
    const ScannerLiteral *table = scannerLiterals(&count);
    ASSERT_GT(count, 150u);
    std::vector<std::string> texts;
    for (size_t i = 0; i < count; i++) {
        std::string t = table[i].text;
        if (t.find_first_of("0123456789") == std::string::npos)
            texts.push_back(t);
    }
    // Beginnings and run-together pairs where a longer literal fails late.
    const char *const fixed[] = {"CALCULAT",  "MIN_VALU",    "SLOT_STATU", "ALM",     "ALM+-",
                                 "serial_ab", "KRUV_HEALTH", "AD_CFG",     "ADDD",    "SELFSELF",
                                 "OrAnd",     "CSOLCSBP",    "Dis norm",   "A+A-D+D-"};
    for (const char *text : fixed)
        EXPECT_EQ(scanAll(text), referenceScan(text)) << text;
    std::mt19937 random(22);
    for (int i = 0; i < 3000; i++) {
        std::string text = randomText(random, texts);
        ASSERT_EQ(scanAll(text), referenceScan(text)) << text;
    }
}

} // namespace
