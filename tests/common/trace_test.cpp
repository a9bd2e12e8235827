// The trace library: gates, header layout, dumps, option parsing, the file
// option, and the clock seam it takes its time from.
#include "common/trace.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <pthread.h>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Collects what is written to standard output (fd 1) between start() and
// stop() in a temporary file.
class StdoutCapture
{
  public:
    void start()
    {
        fflush(stdout);
        file_ = tmpfile();
        saved_ = dup(1);
        dup2(fileno(file_), 1);
    }
    std::string stop()
    {
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        std::string text;
        rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, file_)) > 0) {
            text.append(buf, n);
        }
        fclose(file_);
        return text;
    }

  private:
    FILE *file_ = nullptr;
    int saved_ = -1;
};

std::string Capture(const std::function<void()> &fn)
{
    StdoutCapture cap;
    cap.start();
    fn();
    return cap.stop();
}

void ResetFlags()
{
    Verbose = 0;
    Hexdump = 0;
    Beat = 0;
    VVerbose = 0;
    HexdumpLimit = 4;
}

const std::regex HEADER_RE("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  \\| "
                           "(ERROR|DEBUG|INFO )  \\| \\d{6}   \\| ");

// Splits the output into (level word, text) pieces, one per header, and
// fails when a header is malformed.
struct Piece {
    std::string level;
    std::string text;
};
std::vector<Piece> SplitLines(const std::string &out)
{
    std::vector<Piece> pieces;
    std::regex anyHeader("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.");
    auto begin = std::sregex_iterator(out.begin(), out.end(), anyHeader);
    std::vector<size_t> starts;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        starts.push_back(static_cast<size_t>(it->position()));
    }
    EXPECT_TRUE(starts.empty() || starts[0] == 0) << out;
    for (size_t i = 0; i < starts.size(); i++) {
        size_t end = i + 1 < starts.size() ? starts[i + 1] : out.size();
        std::string chunk = out.substr(starts[i], end - starts[i]);
        std::string header = chunk.substr(0, TRACE_HEADER_LENGTH);
        EXPECT_TRUE(std::regex_match(header, HEADER_RE)) << "[" << header << "]";
        pieces.push_back(
            {header.substr(TRACE_HEADER_LEVEL_POS, 5), chunk.substr(TRACE_HEADER_LENGTH)});
    }
    return pieces;
}

class TraceTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ResetFlags();
    }
    void TearDown() override
    {
        ResetFlags();
        FakeClockRemove();
    }
};

void DebugV(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    TraceDebugV(format, args);
    va_end(args);
}

const unsigned char TEN[10] = {0x00, 0x01, 0x02, 0xab, 0xff, 0x05, 0x06, 0x07, 0x08, 0x09};

struct GateCase {
    const char *name;
    int verbose, hexdump, beat;
    std::function<void()> call;
    const char *level; // nullptr: no header
    const char *text;  // the expected output after the header ("" with no output)
};

} // namespace

// Every output call against the flag that gates it and the flags that must
// not: error lines are not privileged, dumps need only -x, beats only -b.
TEST_F(TraceTest, GatesAndOutputOfEveryCall)
{
    const GateCase cases[] = {
        {"debug off", 0, 1, 1, [] { TraceDebug("x=%d\n", 5); }, nullptr, ""},
        {"debug on", 1, 0, 0, [] { TraceDebug("x=%d\n", 5); }, "DEBUG", "x=5\n"},
        {"error off", 0, 1, 1, [] { TraceError("bad %s\n", "thing"); }, nullptr, ""},
        {"error on", 1, 0, 0, [] { TraceError("bad %s\n", "thing"); }, "ERROR", "bad thing\n"},
        {"print off", 0, 1, 1, [] { TracePrint("p\n"); }, nullptr, ""},
        {"print on", 1, 0, 0, [] { TracePrint("p %u\n", 7u); }, "DEBUG", "p 7\n"},
        {"debugv off", 0, 1, 1, [] { DebugV("v %d\n", 1); }, nullptr, ""},
        {"debugv on", 1, 0, 0, [] { DebugV("v %d %s\n", 1, "two"); }, "DEBUG", "v 1 two\n"},
        {"hexdump off", 1, 0, 1, [] { TraceHexDump("msg", 10, TEN); }, nullptr, ""},
        {"hexdump -x alone, limit 4", 0, 1, 0, [] { TraceHexDump("msg", 10, TEN); }, "DEBUG",
         "msg (  10) 00 01 02 ab \n"},
        {"hexdump shorter than limit", 0, 1, 0, [] { TraceHexDump("m", 3, TEN); }, "DEBUG",
         "m (   3) 00 01 02 \n"},
        {"hexdump length 0", 0, 1, 0, [] { TraceHexDump("m", 0, TEN); }, "DEBUG", "m (   0) \n"},
        {"hexdump negative length", 0, 1, 0, [] { TraceHexDump("m", -2, TEN); }, "DEBUG",
         "m (  -2) \n"},
        {"hexdumpN off", 1, 0, 0, [] { TraceHexDumpN("n", 5, TEN, 17); }, nullptr, ""},
        {"hexdumpN 17 on 5 bytes", 0, 1, 0, [] { TraceHexDumpN("n", 5, TEN, 17); }, "DEBUG",
         "n (   5) 00 01 02 ab ff \n"},
        {"hexdumpN 2", 0, 1, 0, [] { TraceHexDumpN("n", 5, TEN, 2); }, "DEBUG",
         "n (   5) 00 01 \n"},
        {"hexdumpN 0 is all", 0, 1, 0, [] { TraceHexDumpN("n", 10, TEN, 0); }, "DEBUG",
         "n (  10) 00 01 02 ab ff 05 06 07 08 09 \n"},
        {"hexdumpAll off", 1, 0, 0, [] { TraceHexDumpAll("a", 10, TEN); }, nullptr, ""},
        {"hexdumpAll", 0, 1, 0, [] { TraceHexDumpAll("a", 10, TEN); }, "DEBUG",
         "a (  10) 00 01 02 ab ff 05 06 07 08 09 \n"},
        {"verbose dump off with -x", 0, 1, 0, [] { TraceVerboseDump("r", 6, TEN); }, nullptr, ""},
        {"verbose dump", 1, 0, 0, [] { TraceVerboseDump("r", 6, TEN); }, "DEBUG",
         "r (   6) 00 01 02 ab ff 05 \n"},
        {"beat off", 1, 1, 0, [] { TraceBeat('C'); }, nullptr, ""},
    };
    for (const GateCase &c : cases) {
        SCOPED_TRACE(c.name);
        Verbose = c.verbose;
        Hexdump = c.hexdump;
        Beat = c.beat;
        std::string out = Capture(c.call);
        if (c.level == nullptr) {
            EXPECT_EQ(out, c.text);
            continue;
        }
        std::vector<Piece> pieces = SplitLines(out);
        ASSERT_EQ(pieces.size(), 1u) << out;
        EXPECT_EQ(pieces[0].level, c.level);
        EXPECT_EQ(pieces[0].text, c.text);
    }
}

TEST_F(TraceTest, BeatIsOneBareCharacter)
{
    Beat = 1;
    std::string out = Capture([] {
        TraceBeat('C');
        TraceBeat('B');
        TraceBeat('~');
    });
    EXPECT_EQ(out, "CB~");
}

// The per-call limits of TraceHexDumpN and TraceHexDumpAll leave the
// setting alone, and a limit of 0 in the setting shows every byte.
TEST_F(TraceTest, HexdumpLimitIsPerCall)
{
    Hexdump = 1;
    std::string out = Capture([] {
        TraceHexDumpN("n", 10, TEN, 0);
        TraceHexDumpAll("a", 10, TEN);
        TraceHexDump("d", 10, TEN);
    });
    EXPECT_EQ(HexdumpLimit, 4);
    std::vector<Piece> pieces = SplitLines(out);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[2].text, "d (  10) 00 01 02 ab \n");

    HexdumpLimit = 0;
    out = Capture([] { TraceHexDump("d", 10, TEN); });
    pieces = SplitLines(out);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].text, "d (  10) 00 01 02 ab ff 05 06 07 08 09 \n");
}

// A text without a newline leaves the line open: the next header follows on
// the same line.
TEST_F(TraceTest, OpenLineContinuesWithNextHeader)
{
    Verbose = 1;
    std::string out = Capture([] {
        TraceDebug("a=%d ", 1);
        TraceDebug("b=%d\n", 2);
    });
    EXPECT_EQ(out.find('\n'), out.size() - 1);
    std::vector<Piece> pieces = SplitLines(out);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].text, "a=1 ");
    EXPECT_EQ(pieces[1].text, "b=2\n");
}

// The header byte for byte: 47 characters, the fields where they belong,
// the main thread (the first to trace) as 000001, and the milliseconds
// taken from the monotonic clock, not from the wall clock.
TEST_F(TraceTest, HeaderLayout)
{
    Verbose = 1;
    FakeClockInstall(123456999ull * 1000000ull + 999999ull); // 123456999 ms
    std::string out = Capture([] { TraceError("e\n"); });
    ASSERT_EQ(out.size(), 47u + 2u);
    std::string h = out.substr(0, 47);
    EXPECT_TRUE(std::regex_match(h, HEADER_RE)) << h;
    EXPECT_EQ(h.substr(4, 1), "-");
    EXPECT_EQ(h.substr(10, 1), " ");
    EXPECT_EQ(h.substr(19, 4), ".999");
    EXPECT_EQ(h.substr(23, 2), "  ");
    EXPECT_EQ(h[25], '|');
    EXPECT_EQ(h[26], ' ');
    EXPECT_EQ(h.substr(27, 5), "ERROR");
    EXPECT_EQ(h.substr(32, 2), "  ");
    EXPECT_EQ(h[34], '|');
    EXPECT_EQ(h[35], ' ');
    EXPECT_EQ(h.substr(36, 6), "000001");
    EXPECT_EQ(h.substr(42, 3), "   ");
    EXPECT_EQ(h.substr(45, 2), "| ");
    EXPECT_EQ(out.substr(47), "e\n");

    // Two milliseconds on, the digits wrap with the monotonic count.
    FakeClockAdvance(2000000ull);
    out = Capture([] { TraceDebug("d\n"); });
    EXPECT_EQ(out.substr(19, 4), ".001");
    EXPECT_EQ(out.substr(27, 5), "DEBUG");
    EXPECT_EQ(GetMonotonicMillis(), 123457001ull);
}

// Each thread gets its own small number on its first trace and keeps it.
TEST_F(TraceTest, ThreadNumbersAreSmallAndPerThread)
{
    Verbose = 1;
    auto idOf = [](const std::string &out) { return out.substr(TRACE_HEADER_THREAD_POS, 6); };
    std::string mainId = idOf(Capture([] { TraceDebug("main\n"); }));
    StdoutCapture cap;
    cap.start();
    std::thread([] { TraceDebug("t1\n"); }).join();
    std::string out1 = cap.stop();
    cap.start();
    std::thread([] {
        TraceDebug("t2\n");
        TraceDebug("t2 again\n");
    }).join();
    std::string out2 = cap.stop();
    EXPECT_EQ(idOf(Capture([] { TraceDebug("main\n"); })), mainId);

    ASSERT_EQ(SplitLines(out1).size(), 1u);
    unsigned long m = std::stoul(mainId), t1 = std::stoul(idOf(out1));
    std::vector<Piece> p2 = SplitLines(out2);
    ASSERT_EQ(p2.size(), 2u);
    unsigned long t2 = std::stoul(idOf(out2));
    EXPECT_EQ(idOf(out2.substr(47 + 3)), idOf(out2));
    EXPECT_NE(t1, m);
    EXPECT_EQ(t2, t1 + 1);
    EXPECT_LT(t2, 1000u);
}

// What thread t writes as its line i in ConcurrentLinesComeOutWhole: every
// third a dump of 3 to 302 bytes, the others debug lines of 10 to over 1,500
// characters, so that short and long lines meet.
std::vector<unsigned char> ConcurrentDump(int t, int i)
{
    std::vector<unsigned char> bytes(size_t(3 + i * 7 % 300), 0xab);
    bytes[0] = uint8_t(t);
    bytes[1] = uint8_t(i >> 8);
    bytes[2] = uint8_t(i);
    return bytes;
}
std::string ConcurrentText(int t, int i)
{
    char head[64];
    if (i % 3 == 2) {
        std::vector<unsigned char> bytes = ConcurrentDump(t, i);
        snprintf(head, sizeof head, "d%d (%4zu) ", t, bytes.size());
        std::string text = head;
        for (unsigned char b : bytes) {
            snprintf(head, sizeof head, "%02x ", b);
            text += head;
        }
        return text + "\n";
    }
    snprintf(head, sizeof head, "t%d n=%d ", t, i);
    return head + std::string(size_t(i * 37 % 1500), 'x') + "\n";
}

// Lines of concurrent threads never mix: each line and each dump, long or
// short, comes out whole under its own header, in each thread's order.
TEST_F(TraceTest, ConcurrentLinesComeOutWhole)
{
    Verbose = 1;
    Hexdump = 1;
    const int kThreads = 8, kLines = 3000;
    StdoutCapture cap;
    cap.start();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; i++) {
                if (i % 3 == 2) {
                    std::vector<unsigned char> bytes = ConcurrentDump(t, i);
                    char label[8];
                    snprintf(label, sizeof label, "d%d", t);
                    TraceHexDumpAll(label, int(bytes.size()), bytes.data());
                } else {
                    TraceDebug("%s", ConcurrentText(t, i).c_str());
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    std::string out = cap.stop();

    // Each line names its thread and number; a line is whole when it is a
    // header followed by exactly the text that thread wrote as that number.
    std::vector<int> next(kThreads, 0);
    int lines = 0, torn = 0, outOfOrder = 0;
    std::string firstTorn;
    for (size_t pos = 0; pos < out.size(); lines++) {
        size_t end = out.find('\n', pos);
        end = end == std::string::npos ? out.size() : end + 1;
        std::string line = out.substr(pos, end - pos);
        pos = end;
        std::string text =
            line.size() > TRACE_HEADER_LENGTH ? line.substr(TRACE_HEADER_LENGTH) : "";
        int t = -1, i = -1;
        unsigned hi = 0, lo = 0;
        if (sscanf(text.c_str(), "t%d n=%d", &t, &i) != 2 &&
            sscanf(text.c_str(), "d%d (%*d) %*x %x %x", &t, &hi, &lo) == 3) {
            i = int(hi << 8 | lo);
        }
        bool whole = std::regex_match(line.substr(0, TRACE_HEADER_LENGTH), HEADER_RE) && t >= 0 &&
                     t < kThreads && i >= 0 && i < kLines && text == ConcurrentText(t, i);
        if (!whole) {
            if (torn++ == 0) {
                firstTorn = line.substr(0, 200);
            }
            continue;
        }
        outOfOrder += i != next[t];
        next[t] = i + 1;
    }
    EXPECT_EQ(torn, 0) << "first torn line: " << firstTorn;
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(lines, kThreads * kLines);
    EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

struct ParseCase {
    std::vector<const char *> args; // after the program name
    int verbose, beat, hexdump, vverbose;
    std::vector<std::string> lines; // the announcements printed, in order
};

// Option parsing, one scan after another in the same process. The scan
// stops at the first argument that is not an option and at "--"; a flag is
// announced only when -v came before it; unknown options are passed over.
TEST_F(TraceTest, ParseOptionsTable)
{
    const ParseCase cases[] = {
        {{}, 0, 0, 0, 0, {}},
        {{"-v"}, 1, 0, 0, 0, {"Verbose = 1 \n"}},
        {{"-v", "-b"}, 1, 1, 0, 0, {"Verbose = 1 \n", "Beat = 1 \n"}},
        {{"-b", "-v"}, 1, 1, 0, 0, {"Verbose = 1 \n"}},
        {{"-x"}, 0, 0, 1, 0, {}},
        {{"-v", "-w", "-x"}, 1, 0, 1, 1, {"Verbose = 1 \n", "VVerbose = 1 \n", "Hexdump = 1 \n"}},
        {{"-vbx"}, 1, 1, 1, 0, {"Verbose = 1 \n", "Beat = 1 \n", "Hexdump = 1 \n"}},
        {{"-v", "-f", "-b"}, 1, 0, 0, 0, {"Verbose = 1 \n"}}, // -b is -f's argument
        {{"-v", "-f", "a.cfg", "-b"}, 1, 1, 0, 0, {"Verbose = 1 \n", "Beat = 1 \n"}},
        {{"-v", "-fa.cfg", "-x"}, 1, 0, 1, 0, {"Verbose = 1 \n", "Hexdump = 1 \n"}},
        {{"file.cfg", "-v"}, 0, 0, 0, 0, {}},
        {{"-b", "file.cfg", "-v"}, 0, 1, 0, 0, {}},
        {{"-v", "--", "-b"}, 1, 0, 0, 0, {"Verbose = 1 \n"}},
        {{"-v", "-r"}, 1, 0, 0, 0, {"Verbose = 1 \n"}},
        {{"-r", "-g", "-v"}, 1, 0, 0, 0, {"Verbose = 1 \n"}},
        {{"-gr", "-b"}, 0, 1, 0, 0, {}},
        {{"-x", "-f"}, 0, 0, 1, 0, {}}, // -f without its argument
        {{"-qv"}, 1, 0, 0, 0, {"Verbose = 1 \n"}},
    };
    for (const ParseCase &c : cases) {
        std::string joined;
        for (const char *a : c.args) {
            joined += std::string(a) + " ";
        }
        SCOPED_TRACE(joined);
        ResetFlags();
        std::vector<char *> argv{const_cast<char *>("prog")};
        for (const char *a : c.args) {
            argv.push_back(const_cast<char *>(a));
        }
        std::vector<char *> before = argv;
        argv.push_back(nullptr);
        int result = 0;
        std::string out = Capture(
            [&] { result = TraceParseOptions(static_cast<int>(before.size()), argv.data()); });
        EXPECT_EQ(result, c.verbose);
        EXPECT_EQ(Verbose, c.verbose);
        EXPECT_EQ(Beat, c.beat);
        EXPECT_EQ(Hexdump, c.hexdump);
        EXPECT_EQ(VVerbose, c.vverbose);
        std::vector<Piece> pieces = SplitLines(out);
        ASSERT_EQ(pieces.size(), c.lines.size()) << out;
        for (size_t i = 0; i < pieces.size(); i++) {
            EXPECT_EQ(pieces[i].text, c.lines[i]);
        }
        for (size_t i = 0; i < before.size(); i++) {
            EXPECT_EQ(argv[i], before[i]) << "argv was reordered at " << i;
        }
    }
}

struct FileCase {
    std::vector<const char *> args;
    int result;
    std::string name; // expected content of the buffer
};

// The configuration file name, and what the buffer holds afterwards. A run
// of TraceParseOptions before each lookup, as in fbusmgr, must not change the
// answer.
TEST_F(TraceTest, GetFileOptionTable)
{
    std::string longName(100, 'n');
    std::string tooLongName(64, 'o'); // one character too many
    std::string fitName(63, 'm');
    const FileCase cases[] = {
        {{"file.cfg"}, 0, "file.cfg"},
        {{"file.cfg", "-v"}, 0, "file.cfg"},
        {{"file.cfg", "-f", "other.cfg"}, 0, "file.cfg"},
        {{"-v", "-f", "a.cfg"}, 0, "a.cfg"},
        {{"-fa.cfg"}, 0, "a.cfg"},
        {{"-f", "a.cfg", "-v", "-f", "b.cfg"}, 0, "b.cfg"},
        {{"-v", "-f", "a.cfg", "late.cfg", "-f", "b.cfg"}, 0, "a.cfg"},
        {{"-v"}, 1, "unchanged"},
        {{}, 1, "unchanged"},
        {{"-v", "plain.cfg"}, 1, "unchanged"},
        {{"-f"}, 1, "unchanged"},
        {{longName.c_str()}, 1, "unchanged"}, // refused, not cut
        {{"-v", "-f", longName.c_str()}, 1, "unchanged"},
        {{tooLongName.c_str()}, 1, "unchanged"},
        {{"-f", tooLongName.c_str(), "-f", "b.cfg"}, 0, "b.cfg"},
        {{fitName.c_str()}, 0, fitName},
    };
    for (int withParse = 0; withParse < 2; withParse++) {
        for (const FileCase &c : cases) {
            SCOPED_TRACE(std::to_string(withParse) + ": " + (c.args.empty() ? "" : c.args[0]) +
                         " ... " + std::to_string(c.args.size()));
            ResetFlags();
            std::vector<char *> argv{const_cast<char *>("fbusmgr")};
            for (const char *a : c.args) {
                argv.push_back(const_cast<char *>(a));
            }
            int argc = static_cast<int>(argv.size());
            argv.push_back(nullptr);
            if (withParse) {
                Capture([&] { TraceParseOptions(argc, argv.data()); });
            }
            char buf[80];
            memset(buf, 'G', sizeof buf);
            strcpy(buf, "unchanged");
            testing::internal::CaptureStderr();
            EXPECT_EQ(TraceGetFileOption(argc, argv.data(), buf, 64), c.result);
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(std::string(buf), c.name);
            for (size_t i = 64; i < sizeof buf; i++) {
                ASSERT_EQ(buf[i], 'G') << "written past the buffer at " << i;
            }
            bool refused = c.args.size() > 0 && strlen(c.args.back()) >= 64;
            EXPECT_EQ(err.find("file name refused") != std::string::npos, refused) << err;
        }
    }
}

// A refused name is told on standard error, naming the program and the
// name, while tracing goes on as before, on standard output.
TEST_F(TraceTest, RefusedFileNameIsToldOnStderrAndTracingGoesOn)
{
    ResetFlags();
    std::string longName = "/kruv/" + std::string(60, 'd') + ".cfg";
    std::vector<char *> argv{const_cast<char *>("fbusmgr"), const_cast<char *>("-v"),
                             const_cast<char *>("-f"), &longName[0], nullptr};
    std::string parsed = Capture([&] { TraceParseOptions(4, argv.data()); });
    EXPECT_NE(parsed.find("Verbose = 1 \n"), std::string::npos) << parsed;
    char name[64] = "unchanged";
    testing::internal::CaptureStderr();
    std::string out = Capture([&] {
        EXPECT_EQ(TraceGetFileOption(4, argv.data(), name, sizeof name), 1);
        TraceDebug("still tracing\n");
    });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(name, "unchanged");
    EXPECT_EQ(err, "fbusmgr: file name refused, longer than 63 characters: " + longName + "\n");
    EXPECT_NE(out.find("| still tracing\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("refused"), std::string::npos) << out;
}

// fbusmgr's start: trace options first, then the file name, on one argv.
TEST_F(TraceTest, FbusmgrCommandLines)
{
    struct {
        std::vector<const char *> args;
        int verbose;
        int found;
        const char *name;
    } cases[] = {
        {{"file.cfg", "-v"}, 0, 0, "file.cfg"},
        {{"-v", "-f", "file.cfg"}, 1, 0, "file.cfg"},
        {{"-v"}, 1, 1, ""},
    };
    for (const auto &c : cases) {
        ResetFlags();
        std::vector<char *> argv{const_cast<char *>("fbusmgr")};
        for (const char *a : c.args) {
            argv.push_back(const_cast<char *>(a));
        }
        int argc = static_cast<int>(argv.size());
        argv.push_back(nullptr);
        int verbose = 0;
        Capture([&] { verbose = TraceParseOptions(argc, argv.data()); });
        char name[64] = "";
        EXPECT_EQ(verbose, c.verbose);
        EXPECT_EQ(TraceGetFileOption(argc, argv.data(), name, sizeof name), c.found);
        EXPECT_STREQ(name, c.name);
    }
}

// --- the clock seam ---

TEST(ClockSeam, FakeClockDrivesMonotonicAndDelay)
{
    FakeClockInstall(5000000000ull);
    EXPECT_EQ(ClockTime(CLOCK_MONOTONIC, nullptr, nullptr), 5000000000ull);
    EXPECT_EQ(GetMonotonicMillis(), 5000ull);

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(delay(3600u * 1000u), 0u); // an hour, without sleeping
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_EQ(ClockTime(CLOCK_MONOTONIC, nullptr, nullptr), 5000000000ull + 3600000000000ull);

    FakeClockAdvance(1500000ull);
    uint64_t old = 0;
    EXPECT_EQ(ClockTime(CLOCK_MONOTONIC, nullptr, &old), 3605001500000ull);
    EXPECT_EQ(old, 3605001500000ull);

    // The wall clock is never faked.
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t wall = ClockTime(CLOCK_REALTIME, nullptr, nullptr);
    EXPECT_NEAR(static_cast<double>(wall) / 1e9, static_cast<double>(ts.tv_sec), 5.0);

    FakeClockRemove();
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t real =
        static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
    uint64_t seam = ClockTime(CLOCK_MONOTONIC, nullptr, nullptr);
    EXPECT_GE(seam, real);
    EXPECT_LT(seam - real, 5000000000ull);
}

TEST(ClockSeam, FakeClockAdvancesAtomicallyFromManyThreads)
{
    FakeClockInstall(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([] {
            for (int i = 0; i < 10000; i++) {
                if (i % 2) {
                    FakeClockAdvance(1000000ull);
                } else {
                    delay(1);
                }
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(GetMonotonicMillis(), 80000ull);
    FakeClockRemove();
}

TEST(ClockSeam, SettingAClockIsRefused)
{
    uint64_t value = 1;
    errno = 0;
    EXPECT_EQ(ClockTime(CLOCK_REALTIME, &value, nullptr), ~0ull);
    EXPECT_EQ(errno, EINVAL);
}

TEST(ClockSeam, ClockPeriodIsRecorded)
{
    struct _clockperiod set = {500000, 0};
    struct _clockperiod old = {0, 0};
    EXPECT_EQ(ClockPeriod(CLOCK_REALTIME, &set, nullptr, 0), 0);
    EXPECT_EQ(ClockPeriod(CLOCK_REALTIME, nullptr, &old, 0), 0);
    EXPECT_EQ(old.nsec, 500000u);
    EXPECT_EQ(old.fract, 0);
}

namespace
{
std::atomic<int> signalsSeen{0};
void CountSignal(int)
{
    signalsSeen++;
}
} // namespace

// A real delay sleeps at least its time even when signals arrive during it.
TEST(ClockSeam, RealDelaySurvivesSignals)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = CountSignal; // no SA_RESTART: nanosleep returns EINTR
    struct sigaction old;
    sigaction(SIGUSR1, &sa, &old);

    pthread_t self = pthread_self();
    std::atomic<bool> done{false};
    std::thread poker([&] {
        for (int i = 0; i < 5 && !done; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pthread_kill(self, SIGUSR1);
        }
    });
    uint64_t t0 = ClockTime(CLOCK_MONOTONIC, nullptr, nullptr);
    EXPECT_EQ(delay(200), 0u);
    uint64_t slept = ClockTime(CLOCK_MONOTONIC, nullptr, nullptr) - t0;
    done = true;
    poker.join();
    sigaction(SIGUSR1, &old, nullptr);

    EXPECT_GE(signalsSeen.load(), 1);
    EXPECT_GE(slept, 200000000ull);
}
