// Error reporting of a configuration load.
//
// yyerror reports a syntax error (the parse stops); semanticError every
// other error (the parse goes on, the load is rejected at its end). Both
// count the error and write the first MAX_DISPLAYED_ERRORS of a load, one
// line each with the scanner's line number, to the error file of the load
// (standard error when none is open) and to standard output.
//
// One load at a time, on the loading thread; no lock is taken.
#pragma once

#include <cstdint>
#include <cstdio>

// The error file, as the transfer client gets it back.
#define CONFIG_ERRORS_FILE "/tmp/fbusmgr_configErrorsFile.txt"

enum { MAX_DISPLAYED_ERRORS = 40 };

extern FILE *configErrorsFile;   // open error file of the load, or nullptr
extern int32_t configErrorCount; // errors of the load, syntax and semantic
extern int32_t configErrorFlag;  // 1 once a semantic error was reported

// Syntax error: "Error on line %d: %s", of the scanner's lineNumber
// (scanner.h).
void yyerror(const char *message);

// Any other configuration error: "Line %d: " and the formatted message.
void semanticError(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Sets the count and the flag to 0 for a new load.
void configErrorsReset();

// Creates the error file empty (through the root mapping) and makes it the
// load's configErrorsFile; nullptr when it cannot be created, and the
// messages then go to standard error.
FILE *configErrorsOpen();

// Closes the load's error file and clears configErrorsFile.
void configErrorsClose();

// Appends one formatted text to the error file (opened for appending and
// closed again); 0, or -1 when the file cannot be opened.
int configErrorsAppend(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Appends the summary of a rejected load: "Max number of errors displayed
// is 40." and "The total number of errors is N ."; prints "Cannot open
// file." on standard output when the file cannot be opened.
int configErrorsAppendSummary();
