// Parser of the field-bus configuration language.
//
// yyparse() reads the tokens of the scanner (scanner.h) and builds the
// register map and the option records through the builders (builders.h,
// side_tables.h). The file is one text of sections in a fixed order:
// [RTU1]..[RTU3] (one or more), [TCP], [GLOBAL], [MAPPING].
//
// It is a recursive-descent parser with one token of lookahead that asks
// the scanner for the next token only where the grammar needs it to decide,
// so each statement's checks run, and print their line, before the next
// statement is read. A syntax error is reported once as "parse error" and
// ends the parse; every other error is a semanticError and the parse goes
// on. One load at a time, on the loading thread.
#pragma once

#include <cstdint>

struct AddressItem;
struct OperatorItem;
struct SelectOperatorItem;
struct QualityOperatorItem;
struct PackItem;
struct RTUOptions;

// Result of yyparse: the whole input was accepted (semantic errors may still
// have been reported: test configErrorFlag too), a syntax error stopped the
// parse, or the parser stack overflowed.
enum {
    E_PARSE_OK = 0,
    E_PARSE_SYNTAX_ERROR = 1,
    E_PARSE_STACK_OVERFLOW = 2,
};

int yyparse();

// Parse state shared by the actions of one parse; all none at its start.
// Only the one load that runs at a time touches it.
extern RTUOptions *currentRTUOptions;
extern AddressItem *currentAddressItem;
extern AddressItem *currentTwinAddressItem;
extern OperatorItem *currentOperatorItem;
extern SelectOperatorItem *currentSelectOperatorItem;
extern QualityOperatorItem *currentQualityOperatorItem;
extern PackItem *currentPackItem;
