// The per-slot configuration files: format, the card-type length rules, the
// writer that never loses the previous file, and the NFW image update.
#include "rackmgr/slot_config.h"

#include "common/trace.h"
#include "rackhw/dpram_types.h"
#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

// gtest builds a new fixture object for each test, so each test starts with its own root and none
// of the slot files of the test before. The helpers go straight to the files under that root,
// which lets a test compare what the reader and writer do with the bytes on disk.
class SlotConfigTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The slot file functions take no root argument; this variable is what points them at the
        // test's directory, so it has to be set before the first call to them.
        setenv("KRUV_ROOT", root.path().c_str(), 1);
    }
    void TearDown() override
    {
        // The environment belongs to the process and outlives this fixture, so the variable is
        // taken back before another test can pick up this root.
        unsetenv("KRUV_ROOT");
    }

    std::string slotFile(int slot) const
    {
        return root.readFile("/kruv/cfg/slot" + std::to_string(slot) + ".cfg");
    }
    // A file written by hand: header as given, then `data` bytes.
    void writeRaw(int slot, uint32_t type, uint32_t length, size_t data)
    {
        // The string is sized from `data` alone and the header is laid over its first 8 bytes, so
        // `length` may disagree with what really follows. Length 12552 with data 12000 gives a
        // file of 12008 bytes.
        std::string s(8 + data, '\x5A');
        memcpy(&s[0], &type, 4);
        memcpy(&s[4], &length, 4);
        root.writeFile("/kruv/cfg/slot" + std::to_string(slot) + ".cfg", s);
    }
    // Byte i is seed + 7 * i modulo 256. As 7 is odd, 256 bytes in a row are all different, so
    // data shifted by a few bytes or taken from another seed does not compare equal.
    static std::vector<uint8_t> pattern(size_t n, uint8_t seed)
    {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; i++)
            v[i] = static_cast<uint8_t>(seed + i * 7);
        return v;
    }

    TempRoot root;
};

TEST_F(SlotConfigTest, RoundTripEveryCardType)
{
    // The two LDK lengths are the ends of that type's range: WrongLengthReadsAsNoFile shows 3 and
    // 7081 refused. RVT and NFW have one length each.
    struct Case {
        uint32_t type;
        uint32_t length;
    } cases[] = {{E_CARD_TYPE_RVT, 12552},
                 {E_CARD_TYPE_NFW, 53504},
                 {E_CARD_TYPE_LDK, 4},
                 {E_CARD_TYPE_LDK, 7080},
                 {E_CARD_TYPE_NONE, 0}};
    int slot = 0;
    for (const Case &c : cases) {
        // The slot number is also the seed, so each slot's data differs from its neighbour's.
        std::vector<uint8_t> data = pattern(c.length, static_cast<uint8_t>(slot));
        ASSERT_EQ(1, WriteSlotConfigFile(slot, c.type, c.length, data.data())) << c.type;
        // Both outputs start at 1, a value no case expects, and the buffer is filled with 0xEE, so
        // a match can come only from this read. The NONE case depends on it, since it expects two
        // zeros.
        uint32_t type = 1, length = 1;
        memset(ConfigFileBuffer, 0xEE, sizeof ConfigFileBuffer);
        ASSERT_EQ(1, ReadSlotConfigFile(slot, &type, &length, ConfigFileBuffer)) << c.type;
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.length, length);
        // For length 0 the vector is empty and data() may be null, which memcmp must not be given.
        if (c.length > 0) {
            EXPECT_EQ(0, memcmp(data.data(), ConfigFileBuffer, c.length));
        }
        EXPECT_EQ(8 + c.length, slotFile(slot).size());
        slot++;
    }
    // A cleared file is two zero words.
    EXPECT_EQ(std::string(8, '\0'), slotFile(4));
    // No temporary file stays behind.
    struct stat st;
    EXPECT_NE(0, stat(root.file("/kruv/cfg/slot0.cfg.tmp").c_str(), &st));
}

TEST_F(SlotConfigTest, FileNameAndLayout)
{
    std::vector<uint8_t> data = pattern(12552, 3);
    ASSERT_EQ(1, WriteSlotConfigFile(14, E_CARD_TYPE_RVT, 12552, data.data()));
    std::string f = slotFile(14);
    // 8 header bytes plus 12552 data bytes.
    ASSERT_EQ(12560u, f.size());
    // Type and length are 32-bit words with the low byte first: 510 is 0x01FE, stored FE 01 00 00,
    // and 12552 is 0x3108, stored 08 31 00 00.
    const uint8_t head[8] = {0xFE, 0x01, 0, 0, 0x08, 0x31, 0, 0}; // 510, 12,552
    EXPECT_EQ(0, memcmp(head, f.data(), 8));
    EXPECT_EQ(0, memcmp(data.data(), f.data() + 8, data.size()));
}

// A file whose length does not fit its card type, or that is shorter than
// its header says, is no file: a card never gets bytes that another slot
// left in the shared buffer.
TEST_F(SlotConfigTest, WrongLengthReadsAsNoFile)
{
    // The first eight rows carry all the data they announce, so the length itself is what gets
    // them refused. The last four announce more bytes than the file holds.
    struct Case {
        uint32_t type;
        uint32_t length; // header field
        size_t data;     // bytes actually behind the header
    } cases[] = {
        {E_CARD_TYPE_RVT, 12551, 12551}, {E_CARD_TYPE_RVT, 12553, 12553},
        {E_CARD_TYPE_RVT, 100, 100},     {E_CARD_TYPE_NFW, 12552, 12552},
        {E_CARD_TYPE_NFW, 53503, 53503}, {E_CARD_TYPE_LDK, 3, 3},
        {E_CARD_TYPE_LDK, 7081, 7081},   {E_CARD_TYPE_NONE, 53505, 53505},
        {E_CARD_TYPE_RVT, 12552, 12000}, // short file
        {E_CARD_TYPE_RVT, 12552, 12551}, {E_CARD_TYPE_LDK, 700, 699},
        {E_CARD_TYPE_NFW, 53504, 0},
    };
    for (const Case &c : cases) {
        writeRaw(2, c.type, c.length, c.data);
        memset(ConfigFileBuffer, 0x11, sizeof ConfigFileBuffer);
        uint32_t type = 0, length = 0;
        EXPECT_EQ(0, ReadSlotConfigFile(2, &type, &length, ConfigFileBuffer))
            << c.type << " " << c.length << " " << c.data;
        // Without a buffer there is nowhere to read the data to, yet the verdict has to be the
        // same, the short files included.
        EXPECT_EQ(0, ReadSlotConfigFile(2, &type, &length, nullptr)) << c.type << " " << c.length;
    }
    // The writer refuses what the reader would refuse, and keeps the old file.
    std::vector<uint8_t> data = pattern(53504, 9);
    ASSERT_EQ(1, WriteSlotConfigFile(5, E_CARD_TYPE_RVT, 12552, data.data()));
    EXPECT_EQ(0, WriteSlotConfigFile(5, E_CARD_TYPE_RVT, 12551, data.data()));
    EXPECT_EQ(0, WriteSlotConfigFile(5, E_CARD_TYPE_NFW, 12552, data.data()));
    EXPECT_EQ(0, WriteSlotConfigFile(5, E_CARD_TYPE_LDK, 7081, data.data()));
    EXPECT_EQ(12560u, slotFile(5).size());
}

// Bytes after a file's data are not part of it: the file reads as its
// header says, with or without a buffer.
TEST_F(SlotConfigTest, BytesAfterTheDataAreIgnored)
{
    struct Case {
        uint32_t type;
        uint32_t length;
        size_t extra;
    } cases[] = {{E_CARD_TYPE_RVT, 12552, 48},
                 {E_CARD_TYPE_LDK, 704, 1},
                 {E_CARD_TYPE_NFW, 53504, 53504},
                 {E_CARD_TYPE_NONE, 0, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        std::vector<uint8_t> data = pattern(c.length, 0x31);
        std::string s(8, '\0');
        memcpy(&s[0], &c.type, 4);
        // The file is put together by hand because the writer stores exactly `length` bytes and
        // could not produce the extra ones.
        memcpy(&s[4], &c.length, 4);
        s.append(data.begin(), data.end());
        s.append(c.extra, '\xA5');
        root.writeFile("/kruv/cfg/slot7.cfg", s);
        memset(ConfigFileBuffer, 0x11, sizeof ConfigFileBuffer);
        uint32_t type = 0, length = 1;
        ASSERT_EQ(1, ReadSlotConfigFile(7, &type, &length, ConfigFileBuffer));
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.length, length);
        if (c.length > 0) {
            EXPECT_EQ(0, memcmp(data.data(), ConfigFileBuffer, c.length));
        }
        // Byte c.length is the first one past the data. It can be looked at only if the buffer is
        // larger than the data; otherwise the index would lie outside it.
        if (c.length < sizeof ConfigFileBuffer) {
            EXPECT_EQ(0x11, ConfigFileBuffer[c.length]); // nothing read past the data
        }
        EXPECT_EQ(1, ReadSlotConfigFile(7, &type, &length, nullptr));
    }
}

TEST_F(SlotConfigTest, ShortHeaderAndMissingFile)
{
    uint32_t type = 77, length = 88;
    EXPECT_EQ(0, ReadSlotConfigFile(6, &type, &length, ConfigFileBuffer));
    EXPECT_EQ(77u, type); // a missing file leaves the outputs alone
    EXPECT_EQ(88u, length);

    // The byte count is passed because these are not C strings: without it, the six-byte header
    // below would end at its first zero byte.
    root.writeFile("/kruv/cfg/slot6.cfg", std::string("\xFE\x01", 2));
    EXPECT_EQ(0, ReadSlotConfigFile(6, &type, &length, ConfigFileBuffer));
    EXPECT_EQ(0u, type);
    EXPECT_EQ(0u, length);

    root.writeFile("/kruv/cfg/slot6.cfg", std::string("\xFE\x01\0\0\x08\x31", 6));
    // The first word is complete and gives 510. Only two bytes of the second are there, 08 31, and
    // they are not taken as a partial length: it reads as 0.
    type = 5, length = 5;
    EXPECT_EQ(0, ReadSlotConfigFile(6, &type, &length, nullptr));
    EXPECT_EQ(510u, type);
    EXPECT_EQ(0u, length);

    // Slots run from 0 to 14, so -1 and 15 are the nearest numbers outside.
    EXPECT_EQ(0, ReadSlotConfigFile(15, &type, &length, nullptr)); // no such slot
    EXPECT_EQ(0, WriteSlotConfigFile(-1, 0, 0, nullptr));
    EXPECT_EQ(0, WriteSlotConfigFile(15, 0, 0, nullptr));
}

TEST_F(SlotConfigTest, MissingDirectory)
{
    ASSERT_EQ(0, system(("rm -rf '" + root.file("/kruv/cfg") + "'").c_str()));
    std::vector<uint8_t> data = pattern(12552, 1);
    EXPECT_EQ(0, WriteSlotConfigFile(1, E_CARD_TYPE_RVT, 12552, data.data()));
    uint32_t type = 9, length = 9;
    EXPECT_EQ(0, ReadSlotConfigFile(1, &type, &length, ConfigFileBuffer));
    EXPECT_EQ(9u, type);
    struct stat st;
    EXPECT_NE(0, stat(root.file("/kruv/cfg").c_str(), &st)); // not created
}

// A save that the file system cuts short (here: a file-size limit below the
// new file's size) returns 0 and leaves the previous file as it was.
TEST_F(SlotConfigTest, FailedWriteKeepsTheOldFile)
{
    std::vector<uint8_t> old = pattern(12552, 40);
    ASSERT_EQ(1, WriteSlotConfigFile(3, E_CARD_TYPE_RVT, 12552, old.data()));
    std::string before = slotFile(3);

    // The limit holds for a whole process, and a lowered hard limit cannot normally be raised
    // again, so the failing writes run in a child and the parent checks the files afterwards.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Passing the size limit raises SIGXFSZ, which by default kills the process. Ignored, it
        // lets the write fail with an error that the writer can report.
        signal(SIGXFSZ, SIG_IGN);
        // 4096 bytes are below both new files, 53512 and 12560 bytes, so each save is cut off
        // partway through.
        struct rlimit lim = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        std::vector<uint8_t> fresh = pattern(53504, 1);
        int big = WriteSlotConfigFile(3, E_CARD_TYPE_NFW, 53504, fresh.data());
        int header = WriteSlotConfigFile(3, E_CARD_TYPE_RVT, 12552, fresh.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be flushed twice. The status is 0 only if both writes reported failure.
        _exit(big == 0 && header == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(before, slotFile(3));
    struct stat st;
    EXPECT_NE(0, stat(root.file("/kruv/cfg/slot3.cfg.tmp").c_str(), &st));

    // A temporary name that cannot be opened fails before the old file is touched.
    ASSERT_EQ(0, mkdir(root.file("/kruv/cfg/slot3.cfg.tmp").c_str(), 0755));
    EXPECT_EQ(0, WriteSlotConfigFile(3, E_CARD_TYPE_RVT, 12552, old.data()));
    EXPECT_EQ(before, slotFile(3));
}

// ---- NFW image -------------------------------------------------------------

// A relayed NFW request carrying one packet with `payload`.
RackRequest NfwRequest(int slot, uint8_t command, const std::vector<uint8_t> &payload)
{
    // Builds the packet behind a 4-byte length word: three leading bytes, the payload, then one
    // check byte, the XOR of all before it. The length word counts the packet, and h.length adds
    // the word itself: a 136-byte payload gives 140 and 144. The payload must leave eight bytes
    // free in req.data.
    RackRequest req;
    memset(&req, 0, sizeof req);
    req.h.code = E_RACK_REQ_NFW_REQUEST;
    req.h.slot = static_cast<uint16_t>(slot);
    uint32_t length = static_cast<uint32_t>(payload.size() + 4);
    memcpy(req.data, &length, 4);
    uint8_t *p = req.data + 4;
    p[0] = 1;
    p[1] = static_cast<uint8_t>(slot + 15);
    p[2] = command;
    if (!payload.empty())
        memcpy(p + 3, payload.data(), payload.size());
    uint8_t x = 0;
    for (size_t i = 0; i < payload.size() + 3; i++)
        x ^= p[i];
    p[payload.size() + 3] = x;
    req.h.length = length + 4;
    return req;
}

std::vector<uint8_t> ReadImage(int slot)
{
    // The image has room for exactly one NFW file, which is enough because the reader accepts no
    // other length for that type. The checks are EXPECTs since gtest's ASSERT macros cannot be
    // used in a function that returns a value.
    uint32_t type = 0, length = 0;
    std::vector<uint8_t> img(NFW_CFG_IMAGE_SIZE);
    EXPECT_EQ(1, ReadSlotConfigFile(slot, &type, &length, img.data()));
    EXPECT_EQ(530u, type);
    return img;
}

TEST_F(SlotConfigTest, NfwEntryPlaces)
{
    // The offsets follow from the sizes. A channel takes 3315 bytes: 134 for 0xB2, 111 for 0x25,
    // then ten bands of 307, each 140 for 0x23 and 167 for 0x24. Sixteen channels end at 53040,
    // eight 0xB3 entries of 50 bytes at 53440, and the 64 bytes of 0xBC at 53504. Channel 15, band
    // 9 of 0x24 starts at 52873 and ends at 53040.
    struct Case {
        uint8_t command;
        uint8_t p0, p1;
        int found;
        uint32_t offset, size;
    } cases[] = {
        {0x23, 0, 0, 1, 245, 140},
        {0x24, 15, 9, 1, 15 * 3315 + 245 + 9 * 307 + 140, 167},
        {0x25, 3, 0, 1, 3 * 3315 + 134, 111},
        {0xB2, 15, 0, 1, 15 * 3315, 134},
        {0xB3, 7, 0, 1, 53040 + 7 * 50, 50},
        {0xBC, 0, 0, 1, 53440, 64},
        {0x23, 16, 0, 0, 0, 0},
        {0x24, 0, 10, 0, 0, 0},
        {0xB2, 16, 0, 0, 0, 0},
        {0xB3, 8, 0, 0, 0, 0},
        {0xB3, 0, 1, 0, 0, 0}, // index 256
        {0x4C, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        uint8_t payload[2] = {c.p0, c.p1};
        uint32_t offset = 0, size = 0;
        // The command is printed as an int because a uint8_t would come out as a character.
        EXPECT_EQ(c.found, FindNfwCfgEntry(c.command, payload, 2, &offset, &size))
            << int(c.command);
        if (c.found) {
            EXPECT_EQ(c.offset, offset) << int(c.command);
            EXPECT_EQ(c.size, size) << int(c.command);
        }
    }
    // A payload too short to name its entry selects none; 0xBC needs no byte.
    struct Short {
        // 0x23 and 0x24 need a channel and a band byte, 0x25 and 0xB2 a channel byte, and 0xB3
        // both bytes of its 16-bit index.
        uint8_t command;
        uint32_t length;
        int found;
    } shorts[] = {{0x23, 1, 0}, {0x24, 0, 0}, {0x23, 2, 1}, {0xB2, 0, 0},
                  {0x25, 1, 1}, {0xB3, 1, 0}, {0xB3, 2, 1}, {0xBC, 0, 1}};
    for (const Short &c : shorts) {
        uint8_t payload[2] = {1, 0};
        uint32_t offset = 0, size = 0;
        EXPECT_EQ(c.found, FindNfwCfgEntry(c.command, payload, c.length, &offset, &size))
            << int(c.command) << " with " << c.length << " bytes";
    }
}

TEST_F(SlotConfigTest, NfwPacketStoredAndTooBigRejected)
{
    // 136 is the largest payload a 0x23 entry holds: its 140 bytes begin with a 16-bit valid flag
    // and a 16-bit length.
    std::vector<uint8_t> payload = pattern(136, 0);
    payload[0] = 2; // channel
    payload[1] = 4; // band
    RackRequest req = NfwRequest(7, 0x23, payload);
    ASSERT_EQ(1, UpdateConfigImage_NFW(&req));
    std::vector<uint8_t> img = ReadImage(7);
    // 6630 + 245 + 1228 = 8103. The payload is stored whole from at + 4, channel and band bytes
    // included, but without the packet's leading bytes and check byte.
    uint32_t at = 2 * 3315 + 245 + 4 * 307;
    EXPECT_EQ(1, img[at] | img[at + 1] << 8);
    EXPECT_EQ(136, img[at + 2] | img[at + 3] << 8);
    EXPECT_EQ(0, memcmp(payload.data(), &img[at + 4], 136));

    // Another entry goes in beside it.
    std::vector<uint8_t> global = {0xAA, 0xBB, 0xCC};
    req = NfwRequest(7, 0xBC, global);
    ASSERT_EQ(1, UpdateConfigImage_NFW(&req));
    img = ReadImage(7);
    EXPECT_EQ(3, img[53440 + 2]);
    // The third payload byte sits at 4 + 2 in the entry.
    EXPECT_EQ(0xCC, img[53440 + 6]);
    EXPECT_EQ(136, img[at + 2]);

    // 137 bytes do not fit: the entry is left cleared and invalid, the rest stays.
    payload.push_back(0x77);
    req = NfwRequest(7, 0x23, payload);
    // The message is traced only in verbose mode, which is switched off again so that later tests
    // stay quiet.
    TraceSetVerbose(1);
    testing::internal::CaptureStdout();
    // The result is 1 even though the packet was rejected: it tells that the file was rewritten,
    // not that the payload was stored.
    ASSERT_EQ(1, UpdateConfigImage_NFW(&req));
    std::string out = testing::internal::GetCapturedStdout();
    TraceSetVerbose(0);
    EXPECT_NE(std::string::npos, out.find("message is too big: 137>136\n")) << out;
    std::vector<uint8_t> after = ReadImage(7);
    EXPECT_TRUE(std::all_of(&after[at], &after[at + 140], [](uint8_t b) { return b == 0; }));
    // Clearing the same 140 bytes in the earlier image turns it into the expected one, so the
    // comparison covers every byte outside the entry too.
    memset(&img[at], 0, 140);
    EXPECT_EQ(img, after);

    // A message shorter than a packet's frame counts as too big.
    req = NfwRequest(7, 0xBC, {});
    // A packet has at least 4 bytes around its payload, so a length of 3 would leave a payload of
    // -1 bytes. The entry was valid from the packet above, and its flag must now be 0.
    uint32_t three = 3;
    memcpy(req.data, &three, 4);
    ASSERT_EQ(1, UpdateConfigImage_NFW(&req));
    after = ReadImage(7);
    EXPECT_EQ(0, after[53440]);
}

TEST_F(SlotConfigTest, NfwPacketSelectingNoEntryStillRewritesTheFile)
{
    // The index is 8, one past the last entry. Slot 9 has no file yet, so the rewrite produces an
    // image of zeros.
    std::vector<uint8_t> payload = {8, 0, 1, 2};
    RackRequest req = NfwRequest(9, 0xB3, payload);
    ASSERT_EQ(1, UpdateConfigImage_NFW(&req));
    std::vector<uint8_t> img = ReadImage(9);
    EXPECT_TRUE(std::all_of(img.begin(), img.end(), [](uint8_t b) { return b == 0; }));

    payload[0] = 7;
    req = NfwRequest(9, 0xB3, payload);
    ASSERT_EQ(1, UpdateConfigImage_NFW(&req));
    // Index 7 is the last entry, at 53040 + 350 = 53390, where the low byte of its valid flag is
    // now 1.
    EXPECT_EQ(1, ReadImage(9)[53040 + 7 * 50]);
}

TEST_F(SlotConfigTest, NfwPacketReplacesAFileOfAnotherCard)
{
    std::vector<uint8_t> rvt = pattern(12552, 5);
    ASSERT_EQ(1, WriteSlotConfigFile(11, E_CARD_TYPE_RVT, 12552, rvt.data()));
    // What another slot left in the buffer must not reach the new image.
    memset(ConfigFileBuffer, 0x99, sizeof ConfigFileBuffer);
    std::vector<uint8_t> payload = {1, 0x10, 0x20};
    RackRequest req = NfwRequest(11, 0xB2, payload);
    ASSERT_EQ(1, UpdateConfigImage_NFW(&req));
    std::vector<uint8_t> img = ReadImage(11);
    // The expected image is written out in full: flag 1, length 3 and the three payload bytes at
    // 3315, zeros elsewhere. Any byte left from the RVT file or the 0x99 fill would show.
    std::vector<uint8_t> expect(NFW_CFG_IMAGE_SIZE, 0);
    uint32_t at = 1 * 3315;
    expect[at] = 1;
    expect[at + 2] = 3;
    expect[at + 4] = 1;
    expect[at + 5] = 0x10;
    expect[at + 6] = 0x20;
    EXPECT_EQ(expect, img);
}

} // namespace
