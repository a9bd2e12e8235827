// Tracing and logging of every program, and the monotonic time base.
#include "common/trace.h"

#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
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

// The bytes of one line, dump or beat, built whole before they are written,
// so that a single write under standard output's lock puts them out and the
// output of concurrent threads never mixes within a line. A short line stays
// in the object's own storage; a longer one (a large dump) grows on the heap.
// Should memory run out, the line is cut rather than lost.
class LineBuffer
{
  public:
    LineBuffer() = default;
    LineBuffer(const LineBuffer &) = delete;
    LineBuffer &operator=(const LineBuffer &) = delete;
    ~LineBuffer()
    {
        if (data_ != local_) {
            free(data_);
        }
    }

    // Room for `more` bytes and a terminator beyond what is there; false
    // when the heap has none.
    bool Reserve(size_t more)
    {
        if (size_ + more < capacity_) {
            return true;
        }
        size_t capacity = capacity_;
        while (capacity <= size_ + more) {
            capacity *= 2;
        }
        char *data =
            static_cast<char *>(data_ == local_ ? malloc(capacity) : realloc(data_, capacity));
        if (data == nullptr) {
            return false;
        }
        if (data_ == local_) {
            memcpy(data, local_, size_);
        }
        data_ = data;
        capacity_ = capacity;
        return true;
    }

    void Append(const char *text, size_t length)
    {
        if (!Reserve(length)) {
            length = capacity_ - 1 - size_;
        }
        memcpy(data_ + size_, text, length);
        size_ += length;
    }

    void AppendV(const char *format, va_list args)
    {
        va_list again;
        va_copy(again, args);
        size_t room = capacity_ - size_;
        int n = vsnprintf(data_ + size_, room, format, args);
        if (n >= 0 && size_t(n) >= room && Reserve(size_t(n))) {
            room = capacity_ - size_;
            n = vsnprintf(data_ + size_, room, format, again);
        }
        va_end(again);
        if (n > 0) {
            size_ += std::min(size_t(n), capacity_ - size_ - 1);
        }
    }

    void AppendF(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        AppendV(format, args);
        va_end(args);
    }

    // Each byte as two lower-case hex digits and a blank ("%02x ").
    void AppendHex(const unsigned char *bytes, int count)
    {
        static const char digits[] = "0123456789abcdef";
        Reserve(size_t(count > 0 ? count : 0) * 3);
        for (int i = 0; i < count && Reserve(3); i++) {
            data_[size_++] = digits[bytes[i] >> 4];
            data_[size_++] = digits[bytes[i] & 0xf];
            data_[size_++] = ' ';
        }
    }

    // One write of everything, then the flush, under the stream's lock.
    void Write()
    {
        flockfile(stdout);
        fwrite(data_, 1, size_, stdout);
        fflush(stdout);
        funlockfile(stdout);
    }

  private:
    char local_[512];
    char *data_ = local_;
    size_t size_ = 0;
    size_t capacity_ = sizeof local_;
};

// The 47-character header: local time in whole seconds, '.' and the last
// three digits of the monotonic millisecond count, the level word and the
// thread's number, each field followed by a '|'.
void AppendHeader(LineBuffer &line, int level)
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
    line.Append(header, TRACE_HEADER_LENGTH);
}

// One line at `level`: the header and the caller's text, written whole and
// flushed. A text without a final newline leaves the line open; the next
// line's header follows on it.
void TraceLine(int level, const char *format, va_list args)
{
    LineBuffer line;
    AppendHeader(line, level);
    line.AppendV(format, args);
    line.Write();
}

// A dump line of `count` of the `length` bytes, under a DEBUG header.
void TraceDumpBytes(const char *label, int length, const void *bytes, int limit)
{
    int count = (limit == 0 || length <= limit) ? length : limit;
    LineBuffer line;
    AppendHeader(line, E_TRACE_DEBUG);
    line.AppendF("%s (%4d) ", label, length);
    line.AppendHex(static_cast<const unsigned char *>(bytes), count);
    line.Append("\n", 1);
    line.Write();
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
// fit in destLength - 1 characters is refused, not cut: cut, it could name
// another file. It is reported on standard error, as getopt reports a bad
// option, and treated as no name. With no name, dest is left as it was and
// 1 is returned.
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
    size_t room = destLength > 0 ? static_cast<size_t>(destLength) - 1 : 0;
    size_t n = strnlen(name, room + 1);
    if (destLength <= 0 || n > room) {
        fprintf(stderr, "%s: file name refused, longer than %zu characters: %s\n",
                argc > 0 && argv[0] ? argv[0] : "trace", room, name);
        return 1;
    }
    memcpy(dest, name, n);
    dest[n] = '\0';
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
    LineBuffer beat;
    beat.Append(&c, 1);
    beat.Write();
}

uint64_t GetMonotonicMillis(void)
{
    return ClockTime(CLOCK_MONOTONIC, nullptr, nullptr) / 1000000u;
}

// Writes the header alone, whole and flushed, as the start of a line.
void TraceWriteHeader(int level)
{
    LineBuffer line;
    AppendHeader(line, level);
    line.Write();
}
