// Tracing and logging of every program, and the monotonic time base.
//
// Lines go to standard output with a 47-character header of local date and
// time, the last three digits of the monotonic millisecond count, the level
// word and the calling thread's number. Debug and error lines appear only
// with -v; hex dumps with -x alone, beats with -b alone. Standard output is
// flushed after every line, dump and beat. Each call builds its header and
// text in storage of its own and writes them in one piece under standard
// output's lock, so the lines of concurrent threads never mix; a text
// without a final newline leaves the line open for the next call.
#pragma once

#include <cstdarg>
#include <cstdint>

extern int Verbose;      // -v: gates every debug and error line
extern int Hexdump;      // -x: gates the hex dumps
extern int Beat;         // -b: gates TraceBeat
extern int VVerbose;     // -w: recorded only
extern int HexdumpLimit; // bytes TraceHexDump shows; 0 means all (fixed at 4)

enum TraceLevel {
    E_TRACE_ERROR = 0,
    E_TRACE_INFO = 1,
    E_TRACE_DEBUG = 2,
};

extern const char *const TraceLevelNames[3];

enum {
    TRACE_HEADER_SIZE = 50,
    TRACE_HEADER_MSEC_POS = 19,
    TRACE_HEADER_LEVEL_POS = 27,
    TRACE_HEADER_THREAD_POS = 36,
    TRACE_HEADER_LENGTH = 47,
};

// Parses -v -b -w -x and -f NAME; returns Verbose after parsing.
int TraceParseOptions(int argc, char **argv);
void TraceSetVerbose(int value);
void TraceSetBeat(int value);
void TraceSetHexdump(int value);
void TraceSetVVerbose(int value);

// The configuration file name of a command line: the first argument when it
// does not start with '-', else the argument of the last -f. Returns 0 and
// copies the name (terminated) when found, 1 when none was given or when it
// does not fit in destLength - 1 characters (refused with a line on
// standard error; dest unchanged).
int TraceGetFileOption(int argc, char **argv, char *dest, int destLength);

void TraceDebug(const char *format, ...) __attribute__((format(printf, 1, 2)));
void TracePrint(const char *format, ...) __attribute__((format(printf, 1, 2)));
void TraceError(const char *format, ...) __attribute__((format(printf, 1, 2)));
void TraceDebugV(const char *format, va_list args);

void TraceHexDump(const char *label, int length, const void *bytes);
void TraceHexDumpN(const char *label, int length, const void *bytes, int n);
void TraceHexDumpAll(const char *label, int length, const void *bytes);
void TraceVerboseDump(const char *label, int length, const void *bytes);

void TraceBeat(char c);

// Monotonic milliseconds; never goes back when the wall clock is set.
uint64_t GetMonotonicMillis(void);

// Builds and writes the header of one line (alone, as one piece).
void TraceWriteHeader(int level);
