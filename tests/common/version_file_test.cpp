// The version-file reader on files in the test's own root: the parsed
// lines, the served text, the release time, and every kind of missing or
// unreadable file.
#include "common/version_file.h"
#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{

class VersionFileTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("KRUV_ROOT", root.path().c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("KRUV_ROOT");
    }
    void write(const std::string &text)
    {
        root.writeFile("/kruv/version.txt", text);
    }
    struct Parsed {
        uint8_t version[3];
        std::string partNumber;
        bool found;
        std::string printed;
    };
    Parsed parse()
    {
        Parsed p;
        char pn[16];
        memset(pn, 'x', sizeof pn);
        testing::internal::CaptureStdout();
        ReadSoftwareVersion(p.version);
        p.found = ReadPartNumber(pn, sizeof pn) != nullptr;
        p.printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(pn[15], '\0');
        p.partNumber = pn;
        return p;
    }
    std::string served(int capacity = 10000)
    {
        std::string buffer(capacity, '\x7f');
        int length = capacity;
        ReadVersionFile(&buffer[0], &length);
        EXPECT_GE(length, 1);
        EXPECT_EQ(buffer[length - 1], '\0');
        return buffer.substr(0, length);
    }

    TempRoot root;
};

// One version file a row: the version bytes and the part number it gives.
TEST_F(VersionFileTest, ParsedLines)
{
    struct Case {
        const char *text;
        uint8_t major, minor, build;
        const char *partNumber;
    } cases[] = {
        {"SW_VER : 3 . 12 ; 7\nKRU-V : PN-0042\n", 3, 12, 7, "PN-0042"},
        {"SW_VER:3.12;7\nKRU-V:PN-0042 rest\n", 3, 12, 7, "PN-0042"},
        {"\t  SW_VER\t:  1 .2;  3 trailing text\n  KRU-V  :\tAB\n", 1, 2, 3, "AB"},
        {"SW_VER : 3 . 12\nSW_VER : 4 . 5 ; 6\n", 4, 5, 6, ""}, // two numbers do not count
        {"SW_VER : 300 . -1 ; +2\n", 44, 255, 2, ""},           // low 8 bits
        {"SW_VER : 1 . 2 ; 3\nSW_VER : 9 . 9 ; 9\nKRU-V : A\nKRU-V : B\n", 1, 2, 3, "A"},
        {"KRU-V : PN-0123456789ABCDEF\n", 0, 0, 0, "PN-0123456789AB"}, // 15 of 20 kept
        // 10^20 - 1 taken modulo 2^32 is 0x630FFFFF: no overflow, the low byte
        {"SW_VER : 99999999999999999999 . 2 ; 3\n", 0xFF, 2, 3, ""},
        {"KRU-V :\nSW_VER : x . 1 ; 2\nsw_ver : 1 . 2 ; 3\n", 0, 0, 0, ""},
        {"", 0, 0, 0, ""},
    };
    for (const Case &c : cases) {
        write(c.text);
        Parsed p = parse();
        EXPECT_EQ(p.version[0], c.major) << c.text;
        EXPECT_EQ(p.version[1], c.minor) << c.text;
        EXPECT_EQ(p.version[2], c.build) << c.text;
        EXPECT_EQ(p.partNumber, c.partNumber) << c.text;
        EXPECT_EQ(p.found, *c.partNumber != '\0') << c.text;
        EXPECT_EQ(p.printed.find("Cannot open"), std::string::npos) << c.text;
    }
}

TEST_F(VersionFileTest, MessagesOfLinesNotFound)
{
    write("SW_VER : 1 . 2 ; 3\n");
    Parsed p = parse();
    EXPECT_EQ(p.printed, "No P/N found in file /kruv/version.txt \n");
    write("KRU-V : X\n");
    p = parse();
    EXPECT_EQ(p.printed, "No SW_VER found in file /kruv/version.txt \n");
}

// A line longer than the 126-character pieces is tried piece by piece: a
// SW_VER that starts a piece is found, one cut in two is not.
TEST_F(VersionFileTest, LongLinesAreReadInPieces)
{
    write(std::string(126, 'a') + "SW_VER : 5 . 6 ; 7\n");
    EXPECT_EQ(parse().version[0], 5);
    write(std::string(120, 'a') + "SW_VER : 5 . 6 ; 7\n");
    EXPECT_EQ(parse().version[0], 0);
}

TEST_F(VersionFileTest, ServedTextIsCutToTheCapacity)
{
    write("SW_VER : 1 . 2 ; 3\n");
    EXPECT_EQ(served(), std::string("SW_VER : 1 . 2 ; 3\n", 20));
    std::string big(20000, 'v');
    write(big);
    std::string text = served();
    EXPECT_EQ(text.size(), 10000u);
    EXPECT_EQ(text.substr(0, 9999), big.substr(0, 9999));
    EXPECT_EQ(served(1), std::string(1, '\0'));
}

// Missing, a directory, or unreadable: the served text names the file, the
// parsers print two lines each and give nothing.
TEST_F(VersionFileTest, MissingOrUnreadableFiles)
{
    const std::string path = root.file("/kruv/version.txt");
    struct Case {
        const char *what;
        void (*make)(const std::string &path);
    } cases[] = {
        {"missing", [](const std::string &) {}},
        {"directory", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
        {"read error",
         [](const std::string &p) { ASSERT_EQ(symlink("/proc/self/mem", p.c_str()), 0); }},
        {"fifo", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
    };
    const std::string message = "Cannot open version file /kruv/version.txt\n";
    for (const Case &c : cases) {
        unlink(path.c_str());
        rmdir(path.c_str());
        c.make(path);
        EXPECT_EQ(served(), message + '\0') << c.what;
        EXPECT_EQ(served(10), std::string("Cannot op\0", 10)) << c.what;
        Parsed p = parse();
        EXPECT_EQ(p.version[0] + p.version[1] + p.version[2], 0) << c.what;
        EXPECT_EQ(p.partNumber, "") << c.what;
        EXPECT_FALSE(p.found) << c.what;
        EXPECT_EQ(p.printed, message + "No SW_VER found in file /kruv/version.txt \n" + message +
                                 "No P/N found in file /kruv/version.txt \n")
            << c.what;
    }
}

TEST_F(VersionFileTest, ReleaseTimeIsTheModificationTime)
{
    EXPECT_EQ(ReadReleaseTime(), 0u);
    write("SW_VER : 1 . 2 ; 3\n");
    EXPECT_EQ(ReadReleaseTime(), 0u); // the version file does not count
    root.writeFile("/kruv/release.txt", "anything");
    struct timeval times[2] = {{1234567890, 0}, {1500000000, 0}};
    ASSERT_EQ(utimes(root.file("/kruv/release.txt").c_str(), times), 0);
    EXPECT_EQ(ReadReleaseTime(), 1500000000u);
}

} // namespace
