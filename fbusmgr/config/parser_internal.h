// Token plumbing shared by the two halves of the configuration parser
// (sections and settings in parser.cpp, mapping statements in
// parser_mapping.cpp). Not for use outside the parser.
#pragma once

#include <cstdint>

#include "fbusmgr/config/scanner.h"

// A token as the parser keeps it: its code, its value cell, and whether the
// scanner refused its name as too long.
struct ParsedToken {
    int code;
    TokenValue value;
    int nameTooLong;
};

// The lookahead's code; the scanner is asked only when there is none.
int peekToken();
// Consumes the lookahead (fetching it first if needed).
ParsedToken takeToken();
// Reports "parse error" at the lookahead (once per parse); always false.
bool syntaxError();
// Consumes a token of the given code, else a syntax error. `out` may be null.
bool expectToken(int code, ParsedToken *out);
// Consumes an INT and gives its value.
bool expectNumber(int32_t *out);
// KEY "=": consumes the key (the lookahead) and the "=".
bool expectKeyEquals();
// YES or NO: the token code (417 or 418).
bool parseYesNo(uint32_t *out);

// "[" MAPPING "]" and its statements.
bool parseMappingSection();
