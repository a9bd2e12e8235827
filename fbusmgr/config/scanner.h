// Scanner of the field-bus configuration language.
//
// yylex() cuts the configuration text into the tokens of tokens.h. It is a
// longest-match scanner: at each position the longest text that a pattern
// of the current start condition matches is taken, and between patterns of
// equal length the one listed first wins, so keywords need no separators
// (SLOT3:RVT4:C1:O1:V is five tokens and four colons). Keywords match in any
// letter case. Three start conditions exist: the initial one for the whole
// file, the quality-operation block (QMIN/QMAX ... QEND) and the process
// list (KRUV_HEALTH_PROCESSLIST ... HEALTH_PROCESSLIST_END).
//
// Used only by the configuration loader, one load at a time, on the thread
// that runs the load: the value cell, the line counter and the input are
// plain globals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fbusmgr/config/tokens.h"

// The 32-byte value cell of the last token: a number, a float, or a text of
// at most 31 characters and its NUL.
union TokenValue {
    int32_t number;
    float real;
    char text[32];
};
static_assert(sizeof(TokenValue) == 32, "the token value cell is 32 bytes");

enum { TOKEN_TEXT_MAX = 31 };

// Returned for a byte that begins no token of the language (a NUL byte);
// no grammar rule admits it, so the parser reports a syntax error there
// instead of taking the byte for the end of the input.
enum { TOKEN_INVALID_CHARACTER = 256 };

enum ScannerCondition {
    E_SCAN_INITIAL = 0,
    E_SCAN_QOPERATION = 1,
    E_SCAN_HEALTH_OPERATION = 2,
};

extern TokenValue yylval;

// Set to 1 when the last VARNAME or PROCNAME was longer than 31 characters
// (reported as a configuration error; yylval then holds only its first 31
// characters and must not be used as a name), else 0.
extern int yylvalNameTooLong;

// Line counter printed with every configuration message; the loader sets it
// to 1 before each parse, the scanner adds 1 for every newline it consumes.
// Like all parse state it belongs to the one load that runs at a time
// (configModbus holds the configuration lock for writing).
extern int32_t lineNumber;

// Next token code; 0 at the end of the input (or after a block error).
int yylex();

// Hands the scanner a new configuration file: discards whatever it had,
// reads the file from its start and begins in the initial condition; true.
// A read error or exhausted memory: a line naming the failure on standard
// error, an empty input, and false; the caller decides what follows. The
// file stays open; the caller closes it.
bool scannerRestart(FILE *file);

// The same with a text in memory (copied); used by tests and tools.
bool scannerRestartText(const char *text, size_t length);

// Releases the scanner's input buffer.
void scannerRelease();

// Current start condition (for tests).
ScannerCondition scannerCondition();

// A text that the initial condition matches as it stands, in any letter
// case: a fixed keyword, a value word or SELF.
struct ScannerLiteral {
    const char *text; // upper case
    int code;         // the token
    int32_t value;    // yylval.number of a keyword, -1 for the code itself (a WORD
                      // carries its text)
};

// The scanner's literals in their order of precedence (for tests).
const ScannerLiteral *scannerLiterals(size_t *count);

// Adds 1 to lineNumber for each newline in the given text.
void countLines(const char *text, size_t length);
