// Tracing and logging of every program, and the monotonic time base.
#include "common/trace.h"

#include "platform/clock.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

int Verbose = 0;
int Hexdump = 0;
int Beat = 0;
int VVerbose = 0;
int HexdumpLimit = 4;

const char *const TraceLevelNames[3] = {"ERROR", "INFO ", "DEBUG"};

namespace
{

// The trace options. The leading '+' keeps the scan in the order of the
// command line, as the KRUV's getopt does: it stops at the first argument
// that is not an option, and it never reorders argv. Reordering would move
// fbusmgr's file name away from the first place, where TraceGetFileOption
// looks for it after TraceParseOptions has run. So "fbusmgr file.cfg -v"
// names file.cfg and leaves tracing off; "fbusmgr -v -f file.cfg" turns it
// on and names file.cfg; "rackmgr -v -r" turns it on, and -r, unknown here,
// only draws getopt's diagnostic on standard error.
const char TRACE_OPTIONS[] = "+bvwxf:";

// Starts the option scanner afresh. optind = 0 makes glibc forget all it
// kept from an earlier scan (the ordering, a half-read option cluster), so
// the two option readers of a program, and the tests, can each scan argv
// from the first argument on; it then continues at optind 1 as usual.
void ResetOptionScanner()
{
    optind = 0;
}

// A small number for the calling thread, given on its first trace: the first
// thread that traces is 1. The platform's thread ids are small numbers and
// the header has room for six digits; pthread_self() on Linux is an address.
unsigned int TraceThreadNumber()
{
    static std::atomic<unsigned int> lastNumber{0};
    thread_local unsigned int number = 0;
    if (number == 0) {
        number = ++lastNumber;
    }
    return number % 1000000u;
}

// One line at `level`: the header, then the caller's text, then a flush.
void TraceLine(int level, const char *format, va_list args)
{
    TraceWriteHeader(level);
    vfprintf(stdout, format, args);
    fflush(stdout);
}

// A dump line of `count` of the `length` bytes, under a DEBUG header.
void TraceDumpBytes(const char *label, int length, const void *bytes, int limit)
{
    int count = (limit == 0 || length <= limit) ? length : limit;
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    TraceWriteHeader(E_TRACE_DEBUG);
    fprintf(stdout, "%s (%4d) ", label, length);
    for (int i = 0; i < count; i++) {
        fprintf(stdout, "%02x ", p[i]);
    }
    fputc('\n', stdout);
    fflush(stdout);
}

} // namespace

// Sets every trace flag named on the command line; returns Verbose. Unknown
// options are passed over (getopt has said so on standard error); -f's
// argument belongs to TraceGetFileOption.
int TraceParseOptions(int argc, char **argv)
{
    ResetOptionScanner();
    int c;
    while ((c = getopt(argc, argv, TRACE_OPTIONS)) != -1) {
        switch (c) {
        case 'v':
            TraceSetVerbose(1);
            break;
        case 'b':
            TraceSetBeat(1);
            break;
        case 'w':
            TraceSetVVerbose(1);
            break;
        case 'x':
            TraceSetHexdump(1);
            break;
        default: // 'f' with its argument, or an unknown option
            break;
        }
    }
    return Verbose;
}

// Each setter announces itself through the normal gate, so a flag set
// before -v goes unannounced.
void TraceSetVerbose(int value)
{
    Verbose = value;
    TraceDebug("Verbose = %d \n", value);
}

void TraceSetBeat(int value)
{
    Beat = value;
    TraceDebug("Beat = %d \n", value);
}

void TraceSetHexdump(int value)
{
    Hexdump = value;
    TraceDebug("Hexdump = %d \n", value);
}

void TraceSetVVerbose(int value)
{
    VVerbose = value;
    TracePrint("VVerbose = %d \n", value);
}

// The configuration file of fbusmgr's command line: the first argument when
// it is not an option, else the argument of the last -f. A name that does not
// fit is cut to destLength - 1 characters so that dest always ends with a
// terminator. With no name, dest is left as it was and 1 is returned.
int TraceGetFileOption(int argc, char **argv, char *dest, int destLength)
{
    const char *name = nullptr;
    ResetOptionScanner();
    if (argc > 1 && argv[1][0] != '-') {
        name = argv[1];
    } else {
        int c;
        while ((c = getopt(argc, argv, TRACE_OPTIONS)) != -1) {
            if (c == 'f') {
                name = optarg;
            }
        }
    }
    if (name == nullptr) {
        return 1;
    }
    if (destLength > 0) {
        size_t room = static_cast<size_t>(destLength) - 1;
        size_t n = strnlen(name, room);
        memcpy(dest, name, n);
        dest[n] = '\0';
    }
    return 0;
}

void TraceDebug(const char *format, ...)
{
    if (!Verbose) {
        return;
    }
    va_list args;
    va_start(args, format);
    TraceLine(E_TRACE_DEBUG, format, args);
    va_end(args);
}

void TracePrint(const char *format, ...)
{
    if (!Verbose) {
        return;
    }
    va_list args;
    va_start(args, format);
    TraceLine(E_TRACE_DEBUG, format, args);
    va_end(args);
}

void TraceError(const char *format, ...)
{
    if (!Verbose) {
        return;
    }
    va_list args;
    va_start(args, format);
    TraceLine(E_TRACE_ERROR, format, args);
    va_end(args);
}

void TraceDebugV(const char *format, va_list args)
{
    if (!Verbose) {
        return;
    }
    TraceLine(E_TRACE_DEBUG, format, args);
}

// With -x: the first HexdumpLimit bytes (all with a limit of 0).
void TraceHexDump(const char *label, int length, const void *bytes)
{
    if (!Hexdump) {
        return;
    }
    TraceDumpBytes(label, length, bytes, HexdumpLimit);
}

// With -x: the first n bytes for this call only (all with n = 0).
void TraceHexDumpN(const char *label, int length, const void *bytes, int n)
{
    if (!Hexdump) {
        return;
    }
    TraceDumpBytes(label, length, bytes, n);
}

// With -x: every byte.
void TraceHexDumpAll(const char *label, int length, const void *bytes)
{
    if (!Hexdump) {
        return;
    }
    TraceDumpBytes(label, length, bytes, 0);
}

// With -v: every byte.
void TraceVerboseDump(const char *label, int length, const void *bytes)
{
    if (!Verbose) {
        return;
    }
    TraceDumpBytes(label, length, bytes, 0);
}

// With -b: the one character, no header and no newline.
void TraceBeat(char c)
{
    if (!Beat) {
        return;
    }
    fputc(c, stdout);
    fflush(stdout);
}

uint64_t GetMonotonicMillis(void)
{
    return ClockTime(CLOCK_MONOTONIC, nullptr, nullptr) / 1000000u;
}

// Writes the 47-character header: local time in whole seconds, '.' and the
// last three digits of the monotonic millisecond count, the level word and
// the thread's number, each field followed by a '|'. The header lives in this
// call's storage, so lines of concurrent threads never share one.
void TraceWriteHeader(int level)
{
    char header[TRACE_HEADER_SIZE];
    memset(header, ' ', sizeof header);

    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(header, sizeof header, "%Y-%m-%d %H:%M:%S", &local);
    snprintf(header + TRACE_HEADER_MSEC_POS, sizeof header - TRACE_HEADER_MSEC_POS, ".%03d",
             static_cast<int>(GetMonotonicMillis() % 1000));
    memcpy(header + TRACE_HEADER_LEVEL_POS, TraceLevelNames[level], 5);
    snprintf(header + TRACE_HEADER_THREAD_POS, sizeof header - TRACE_HEADER_THREAD_POS, "%06u",
             TraceThreadNumber());

    header[23] = ' ';
    header[25] = '|';
    header[34] = '|';
    header[42] = ' ';
    header[45] = '|';
    header[TRACE_HEADER_LENGTH] = '\0';
    fputs(header, stdout);
}
