// The LDK and RVT supervision against simulated cards run in the test's
// own process, on a fake clock: every port read of the drivers lets the
// rack run one round at the clock's time, and each tick moves the clock on
// by 100 ms, so the one-second status fallback and the 30-second rule are
// followed to the millisecond without waiting.
#include "common/rack_client.h"
#include "common/trace.h"
#include "platform/clock.h"
#include "rackhw/dpram_types.h"
#include "rackhw/ldk.h"
#include "rackhw/rvt_config.h"
#include "rackhw/vme.h"
#include "rackmgr/rackmgr.h"
#include "rackmgr/slot_config.h"
#include "rackmgr/slot_table.h"
#include "rackmgr/supervision.h"
#include "sim/firmware.h"
#include "sim/rack.h"
#include "tests/support/rack_system.h"
#include "tests/support/sim_info.h"
#include "tests/support/sim_rack_fixture.h"
#include "tests/support/slot_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// The LDK card's configuration sum (ldk-info cfgcrc) of a slot file's
// data; -1 for a file without data.
long LdkFileSum(const std::string &file)
{
    long sum = 0;
    for (size_t i = 8; i < file.size(); i++)
        sum = (sum + (uint8_t)file[i]) & 0xFFFF;
    return file.size() > 8 ? sum : -1;
}

// The RVT card's standard-part sum (rvt-info stdsum) of a slot file's
// image; -1 for a file that holds no image.
long RvtFileStdSum(const std::string &file)
{
    if (file.size() != 8 + RVT_CFG_BYTES)
        return -1;
    uint16_t words[RVT_STD_CFG_WORDS];
    memcpy(words, file.data() + 8, sizeof words);
    return (long)RvtBlockSum(words, RVT_STD_CFG_WORDS);
}

// An LDK configuration other than any card's own: a write-config message.
std::vector<uint8_t> LdkConfig(uint32_t payload, uint8_t seed)
{
    std::vector<uint8_t> data(4 + payload);
    data[0] = E_LDK_MSG_WRITE_CONFIG;
    for (uint32_t i = 0; i < payload; i++)
        data[4 + i] = (uint8_t)(seed + 5 * i);
    return data;
}

std::vector<uint8_t> RvtConfig(uint16_t seed)
{
    std::vector<uint8_t> data(RVT_CFG_BYTES);
    for (int i = 0; i < RVT_CFG_WORDS; i++) {
        uint16_t w = (uint16_t)(seed + 3 * i);
        memcpy(&data[2 * i], &w, 2);
    }
    return data;
}

class SupervisionTest : public SimRackTest
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openRack(20000));
        memset(SlotTable, 0, sizeof SlotTable);
        memset(LdkMaxDataSize, 0, sizeof LdkMaxDataSize);
        memset(reconfig, 0, sizeof reconfig);
        DebugMode = 0;
        runCardsOnPortReads();
    }
    // Ticks as rackmgr's loop runs them, `reconfig` per slot standing for -r.
    void tick(int n = 1)
    {
        for (int i = 0; i < n; i++) {
            RefreshDauIds();
            for (int slot = 0; slot < RACK_SLOT_COUNT; slot++) {
                if (SlotCardType(slot) == E_CARD_TYPE_LDK)
                    Supervise_LDK(slot, reconfig[slot]);
                else if (SlotCardType(slot) == E_CARD_TYPE_RVT)
                    Supervise_RVT(slot, reconfig[slot]);
            }
            FakeClockAdvance(100ull * 1000000ull);
            SimRound(GetMonotonicMillis());
        }
    }
    std::string tracedTicks(int n)
    {
        return traced([&] { tick(n); });
    }

    std::string readFile(int slot)
    {
        return root.readFile(SlotFileName(slot));
    }
    void writeFile(int slot, uint32_t type, const std::vector<uint8_t> &data)
    {
        WriteSlotFile(root, slot, type, data);
    }
    uint32_t fileWord(int slot, int at)
    {
        std::string f = readFile(slot);
        uint32_t v = 0;
        if (f.size() >= (size_t)at + 4)
            memcpy(&v, f.data() + at, 4);
        return v;
    }
    long fileSum(int slot)
    {
        return LdkFileSum(readFile(slot));
    }
    long rvtFileStdSum(int slot)
    {
        return RvtFileStdSum(readFile(slot));
    }
    LdkCardData &ldk(int slot)
    {
        return SlotTable[slot].card_data.ldk;
    }
    RvtCardData &rvt(int slot)
    {
        return SlotTable[slot].card_data.rvt;
    }

    int reconfig[RACK_SLOT_COUNT];
};

// A new card in a slot without a file: its frame size is asked for, its
// first running poll sees a configuration start and its configuration
// becomes the slot file; the output configuration is read once.
TEST_F(SupervisionTest, NewCardsWithoutFileSaveTheirConfiguration)
{
    insert(2, E_CARD_TYPE_LDK);
    insert(3, E_CARD_TYPE_RVT);
    ctl("ldk-maxframe 2 1001");
    std::string out = tracedTicks(3);
    EXPECT_EQ(LdkMaxDataSize[2], 1000u);
    EXPECT_EQ(count(out, "LDKDRV: LDK slot 2 set max-data-size 1000\n"), 1) << out;
    EXPECT_EQ(count(out, "RACKMGR: slot  2 create a new config file with the config actually "
                         "running in the LDK\n"),
              1)
        << out;
    EXPECT_EQ(count(out, "RACKMGR: slot  3 create a new config file with the config actually "
                         "running in the RVT\n"),
              1)
        << out;
    EXPECT_EQ(fileWord(2, 0), 550u);
    EXPECT_EQ(fileWord(2, 4), (uint32_t)info("ldk", 2, "cfgbytes"));
    EXPECT_EQ(fileSum(2), info("ldk", 2, "cfgcrc"));
    EXPECT_EQ(fileWord(3, 0), 510u);
    EXPECT_EQ(fileWord(3, 4), (uint32_t)RVT_CFG_BYTES);
    EXPECT_EQ(rvtFileStdSum(3), info("rvt", 3, "stdsum"));

    EXPECT_EQ(ldk(2).status_ok, 1u);
    EXPECT_EQ(ldk(2).record_ok, 0u);
    EXPECT_EQ(ldk(2).output_cfg_ok, 1u);
    EXPECT_EQ(ldk(2).output_cfg.outputs[0][0], 1);
    EXPECT_EQ(ldk(2).last_check, 2u);
    EXPECT_EQ(rvt(3).output_cfg_ok, 1);
    EXPECT_EQ(rvt(3).last_check, 2u);
    EXPECT_EQ(count(out, "RACKMGR: get the new output cfg for slot  2\n"), 1);
    EXPECT_EQ(count(out, "RACKMGR: get the new output cfg for slot  3\n"), 1);
    EXPECT_EQ(count(out, "LDK running duration =    0days,     0sec\n"), 1) << out;
}

// The reconfiguration policy, one slot per case, all in one rack.
TEST_F(SupervisionTest, ReconfigurationPolicy)
{
    struct Case {
        int slot;
        const char *file; // "other": an RVT file; "diff": another LDK configuration
        int r, allow;
        bool cardGetsFile;
        const char *line;
    } cases[] = {
        {1, "diff", 1, 1, true, "slot  1 reconfigured the LDK with the previous config file\n"},
        {2, "diff", 1, 0, false, "slot  2 config mismatch: keep the running one\n"},
        {3, "diff", 0, 1, false, "slot  3 config mismatch: keep the running one\n"},
        {4, "other", 1, 1, false,
         "slot  4 overwrite the config file with the config actually running in the LDK\n"},
    };
    for (const Case &c : cases) {
        if (!strcmp(c.file, "diff"))
            writeFile(c.slot, E_CARD_TYPE_LDK, LdkConfig(700, (uint8_t)c.slot));
        else
            writeFile(c.slot, E_CARD_TYPE_RVT, RvtConfig(1));
        insert(c.slot, E_CARD_TYPE_LDK);
        ctl("ldk-allow " + std::to_string(c.slot) + " " + std::to_string(c.allow));
        reconfig[c.slot] = c.r;
    }
    std::string out = tracedTicks(30);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(count(out, c.line), 1) << out;
        EXPECT_EQ(fileWord(c.slot, 0), 550u);
        EXPECT_EQ(fileSum(c.slot), info("ldk", c.slot, "cfgcrc"));
        EXPECT_EQ(info("ldk", c.slot, "writes"), c.cardGetsFile ? 1 : 0);
        EXPECT_EQ(fileWord(c.slot, 4), c.cardGetsFile ? 704u : 1504u);
        // One check per card: the change rackmgr caused itself is not compared.
        std::string slot = "slot " + std::to_string(c.slot) + "\n";
        EXPECT_EQ(count(out, "A configuration change has been detected on " + slot),
                  c.cardGetsFile ? 2 : 1);
        EXPECT_EQ(count(out, "RACKMGR: slot  " + std::to_string(c.slot) + " "), 1) << out;
        EXPECT_EQ(ldk(c.slot).changed_by_self, 0);
    }
}

TEST_F(SupervisionTest, RvtReconfiguredWithMinusROrSavedWithout)
{
    writeFile(5, E_CARD_TYPE_RVT, RvtConfig(0x100));
    writeFile(6, E_CARD_TYPE_RVT, RvtConfig(0x200));
    insert(5, E_CARD_TYPE_RVT);
    insert(6, E_CARD_TYPE_RVT);
    ctl("rvt-allow 5 1");
    ctl("rvt-allow 6 1");
    reconfig[5] = 1;
    std::string out = tracedTicks(30);
    EXPECT_EQ(count(out, "RACKMGR: slot  5 reconfigured the RVT with the previous config file\n"),
              1)
        << out;
    EXPECT_EQ(count(out, "RACKMGR: slot  6 config mismatch: keep the running one\n"), 1) << out;
    EXPECT_EQ(info("rvt", 5, "commits"), 1);
    EXPECT_EQ(info("rvt", 5, "stdsum"), rvtFileStdSum(5));
    EXPECT_EQ(info("rvt", 6, "commits"), 0);
    EXPECT_EQ(info("rvt", 6, "stdsum"), rvtFileStdSum(6));
    EXPECT_EQ(count(out, "A configuration change has been detected on slot 5\n"), 2);
    // The change that the file made is rackmgr's own: not compared again.
    EXPECT_EQ(count(out, "RACKMGR: slot  5 "), 1) << out;
    EXPECT_EQ(rvt(5).changed_by_self, 0);
}

// A running card that only runs longer is left alone, and the running
// duration kept is the one of its last change, not renewed on every poll;
// a restart (a duration below the kept one) with the same configuration is
// checked and found equal. The cards ran for 10 s before rackmgr first saw
// them, as in a rack where rackmgr starts while the cards run.
TEST_F(SupervisionTest, RestartWithTheSameConfiguration)
{
    insert(7, E_CARD_TYPE_LDK);
    insert(8, E_CARD_TYPE_RVT);
    for (int i = 0; i < 100; i++) { // the cards alone, 10 s
        FakeClockAdvance(100ull * 1000000ull);
        SimRound(GetMonotonicMillis());
    }
    tick(3);
    uint32_t ldkKept[2];
    uint16_t rvtKept[4];
    memcpy(ldkKept, ldk(7).last_running, sizeof ldkKept);
    memcpy(rvtKept, rvt(8).last_running, sizeof rvtKept);
    EXPECT_GE(ldkKept[1], 10u);
    EXPECT_GE(rvtKept[3], 10);
    std::string out = tracedTicks(50);
    EXPECT_EQ(count(out, "configuration change"), 0) << out;
    EXPECT_EQ(memcmp(ldk(7).last_running, ldkKept, sizeof ldkKept), 0);
    EXPECT_EQ(memcmp(rvt(8).last_running, rvtKept, sizeof rvtKept), 0);
    ctl("ldk-restart 7");
    ctl("rvt-restart 8");
    out = tracedTicks(12);
    EXPECT_EQ(count(out, "A configuration change has been detected on slot 7\n"), 1) << out;
    EXPECT_EQ(count(out, "A configuration change has been detected on slot 8\n"), 1) << out;
    EXPECT_EQ(count(out, "slot  7 no cfg change: config file = actual card config\n"), 1);
    EXPECT_EQ(count(out, "slot  8 no cfg change: config file = actual card config\n"), 1);
    EXPECT_EQ(info("ldk", 7, "writes"), 0);
    EXPECT_EQ(info("rvt", 8, "commits"), 0);
    EXPECT_LT(ldk(7).last_running[1], ldkKept[1]); // the restart's duration is kept
    EXPECT_LT(rvt(8).last_running[3], rvtKept[3]);
}

// Stopped for more than 30,000 ms (never at exactly 30,000) the card gets
// the file; the change that follows is rackmgr's own and not compared.
TEST_F(SupervisionTest, StoppedForMoreThanThirtySeconds)
{
    insert(9, E_CARD_TYPE_LDK);
    insert(10, E_CARD_TYPE_RVT);
    tick(3);
    ctl("ldk-state 9 stopped");
    ctl("rvt-state 10 stopped");
    uint64_t since = 0;
    for (int i = 0; i < 20 && !since; i++) {
        tick();
        since = ldk(9).stopped_since_ms;
    }
    ASSERT_NE(since, 0u);
    ASSERT_NE(rvt(10).stopped_since_ms, 0u);
    while (GetMonotonicMillis() + 100 <= since + STOPPED_TOO_LONG_MS)
        tick();
    ASSERT_EQ(GetMonotonicMillis(), since + STOPPED_TOO_LONG_MS);
    std::string out = tracedTicks(1); // at 30,000 ms exactly: nothing yet
    EXPECT_EQ(count(out, "stopped for too long"), 0) << out;
    EXPECT_EQ(info("ldk", 9, "writes"), 0);
    out = tracedTicks(1);
    EXPECT_EQ(count(out, "RACKMGR: The board is stopped for too long time: try to reconfigure!\n"),
              2)
        << out;
    EXPECT_EQ(info("ldk", 9, "writes"), 1);
    EXPECT_EQ(info("ldk", 9, "state"), 2);
    EXPECT_EQ(info("rvt", 10, "commits"), 1);
    EXPECT_EQ(ldk(9).changed_by_self, 1);
    out = tracedTicks(20);
    EXPECT_EQ(count(out, "A configuration change has been detected on slot 9\n"), 1) << out;
    EXPECT_EQ(count(out, "A configuration change has been detected on slot 10\n"), 1) << out;
    EXPECT_EQ(count(out, "RACKMGR: slot "), 0) << out; // no check
    EXPECT_EQ(ldk(9).changed_by_self, 0);
    EXPECT_EQ(ldk(9).stopped_since_ms, 0u);
    EXPECT_EQ(rvt(10).stopped_since_ms, 0u);
}

// Without a file the attempt and its line repeat on every tick and the
// stop time stays.
TEST_F(SupervisionTest, StoppedWithoutFileRepeatsTheAttempt)
{
    insert(11, E_CARD_TYPE_LDK);
    tick(3);
    ASSERT_EQ(0, unlink(root.file(SlotFileName(11)).c_str()));
    ctl("ldk-state 11 stopped");
    tick(310);
    uint64_t since = ldk(11).stopped_since_ms;
    ASSERT_NE(since, 0u);
    std::string out = tracedTicks(5);
    EXPECT_EQ(count(out, "stopped for too long time"), 5) << out;
    EXPECT_EQ(ldk(11).stopped_since_ms, since);
    EXPECT_EQ(info("ldk", 11, "writes"), 0);
}

// A card that lost its configuration gets the file, once per card.
TEST_F(SupervisionTest, LostConfigurationComesFromTheFile)
{
    writeFile(12, E_CARD_TYPE_LDK, LdkConfig(300, 0x61));
    writeFile(13, E_CARD_TYPE_RVT, RvtConfig(0x300));
    insert(12, E_CARD_TYPE_LDK);
    insert(13, E_CARD_TYPE_RVT);
    ctl("ldk-lose 12");
    ctl("rvt-lose 13");
    tick(25);
    EXPECT_EQ(info("ldk", 12, "writes"), 1);
    EXPECT_EQ(info("ldk", 12, "cfgcrc"), fileSum(12));
    EXPECT_EQ(info("ldk", 12, "state"), 2);
    EXPECT_EQ(info("rvt", 13, "commits"), 1);
    EXPECT_EQ(info("rvt", 13, "stdsum"), rvtFileStdSum(13));
    EXPECT_EQ(fileWord(12, 4), 304u); // the file stays as it was
    // Waiting again: the file went to this card already.
    ctl("ldk-lose 12");
    tick(25);
    EXPECT_EQ(info("ldk", 12, "writes"), 1);
}

// A stored file is read as its header says: bytes after its data are not
// part of it, so the card gets the data; a file shorter than its length
// counts as missing, and the card gets nothing.
TEST_F(SupervisionTest, AFileIsItsHeaderAndLengthBytes)
{
    const struct {
        int slot;
        int cut; // bytes of data missing (negative: bytes after the data)
        bool cardGetsFile;
    } cases[] = {{12, -40, true}, {13, 1, false}};
    std::vector<uint8_t> config = LdkConfig(300, 0x61);
    long sum = 0;
    for (uint8_t b : config)
        sum = (sum + b) & 0xFFFF;
    for (const auto &c : cases) {
        writeFile(c.slot, E_CARD_TYPE_LDK, config);
        std::string f = readFile(c.slot);
        if (c.cut > 0)
            f.resize(f.size() - (size_t)c.cut);
        else
            f.append((size_t)-c.cut, '\x7E');
        root.writeFile(SlotFileName(c.slot), f);
        insert(c.slot, E_CARD_TYPE_LDK);
        ctl("ldk-lose " + std::to_string(c.slot));
    }
    tick(25);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(info("ldk", c.slot, "writes"), c.cardGetsFile ? 1 : 0);
        if (c.cardGetsFile) {
            EXPECT_EQ(info("ldk", c.slot, "cfgcrc"), sum);
            EXPECT_EQ(info("ldk", c.slot, "cfgbytes"), 304);
            EXPECT_EQ(readFile(c.slot).size(), 8u + 304u + 40u); // left as it was
        }
    }
}

// A configuration that cannot be read back never replaces the slot file.
TEST_F(SupervisionTest, FailedReadBackKeepsTheFile)
{
    writeFile(1, E_CARD_TYPE_LDK, LdkConfig(200, 0x21));
    writeFile(2, E_CARD_TYPE_RVT, RvtConfig(0x400));
    std::string ldkBefore = readFile(1), rvtBefore = readFile(2);
    insert(1, E_CARD_TYPE_LDK);
    insert(2, E_CARD_TYPE_RVT);
    ctl("ldk-failread 1 1");
    ctl("rvt-badsum 2 3");
    std::string out = tracedTicks(20);
    EXPECT_EQ(count(out, "slot  1 cannot read the config running in the LDK"), 1) << out;
    EXPECT_EQ(count(out, "slot  2 cannot read the config running in the RVT"), 1) << out;
    EXPECT_EQ(readFile(1), ldkBefore);
    EXPECT_EQ(readFile(2), rvtBefore);
    EXPECT_EQ(info("ldk", 1, "writes"), 0);
}

// Ring records are taken every tick; without them the status is read once
// a second over the record's status part.
TEST_F(SupervisionTest, RecordsAndStatusFallback)
{
    insert(4, E_CARD_TYPE_LDK);
    tick(3);
    ctl("ldk-set 4 0 1078530011"); // C1 = 3.14159274 as f32 bits
    ctl("ldk-push 4 3");
    tick();
    EXPECT_EQ(ldk(4).record_ok, 1u);
    uint32_t c1;
    memcpy(&c1, ldk(4).data_record, 4);
    EXPECT_EQ(c1, 1078530011u);
    uint32_t state;
    memcpy(&state, ldk(4).data_record + 108, 4);
    EXPECT_EQ(state, 2u);
    long before = info("ldk", 4, "messages");
    tick(30); // 3 s without records
    long reads = info("ldk", 4, "messages") - before;
    EXPECT_GE(reads, 2);
    EXPECT_LE(reads, 3);
    EXPECT_EQ(ldk(4).record_ok, 0u);
    EXPECT_EQ(ldk(4).status_ok, 1u);
    memcpy(&c1, ldk(4).data_record, 4);
    EXPECT_EQ(c1, 1078530011u); // the values stay, the status is renewed

    ctl("ldk-busy 4 5000"); // the next status read fails
    tick(10);
    EXPECT_EQ(ldk(4).status_ok, 0u);
}

} // namespace

// ---- end to end: racksim holds the cards, rackmgr follows them on its tick

namespace
{

class SupervisionE2E : public RackSystemTest
{
  protected:
    long info(const std::string &family, int slot, const std::string &name)
    {
        return SimInfoValue(ctl({family + "-info", std::to_string(slot)}), name);
    }
    std::string file(int slot)
    {
        return root.readFile(SlotFileName(slot));
    }
    void writeFile(int slot, uint32_t type, const std::vector<uint8_t> &data)
    {
        WriteSlotFile(root, slot, type, data);
    }
    long ldkFileSum(int slot)
    {
        return LdkFileSum(file(slot));
    }
    long rvtFileStdSum(int slot)
    {
        return RvtFileStdSum(file(slot));
    }
};

// Records of both cards reach the slot table and the rack output reply.
TEST_F(SupervisionE2E, RecordsReachTheRackOutput)
{
    start("insert 3 RVT\ninsert 4 LDK\n", {});
    ctl({"rvt-value", "3", "1", "1234"});
    ctl({"rvt-push", "3"});
    ctl({"ldk-set", "4", "0", "0x11223344"});
    ctl({"ldk-push", "4"});
    // Slot 3's record comes after 3 empty records; slot 4's after slot 3's.
    const uint32_t rvtAt = 3 * 8 + 8, ldkAt = 3 * 8 + 8 + 468 + 8;
    ASSERT_TRUE(until(5000, [&] {
        if (transact(0xF31) != 0 || reply->h.length != 120 + 468 + 1044)
            return false;
        uint16_t rvtValue;
        uint32_t ldkValue, recordOk;
        memcpy(&rvtValue, reply->data + rvtAt, 2);
        memcpy(&ldkValue, reply->data + ldkAt, 4);
        memcpy(&recordOk, reply->data + ldkAt + 1032, 4);
        return rvtValue == 1234 && ldkValue == 0x11223344 && recordOk == 1;
    })) << rackmgr->output();
    std::string out;
    ASSERT_EQ(RunProgram(root, BinPath("rackreq"), {"0xF31", "0"}, &out), 0) << out;
    EXPECT_NE(out.find("status=0 slot=0 length=1632"), std::string::npos) << out;
    EXPECT_NE(out.find("44 33 22 11"), std::string::npos) << out;
    // Both cards' own configurations became their slot files.
    ASSERT_TRUE(until(3000, [&] { return ldkFileSum(4) == info("ldk", 4, "cfgcrc"); }));
    ASSERT_TRUE(until(3000, [&] { return rvtFileStdSum(3) == info("rvt", 3, "stdsum"); }));
}

// With -r the slot files go to cards that run something else.
TEST_F(SupervisionE2E, MinusRWritesTheFilesToTheCards)
{
    writeFile(3, E_CARD_TYPE_RVT, RvtConfig(0x700));
    writeFile(4, E_CARD_TYPE_LDK, LdkConfig(900, 0x44));
    std::string rvtBefore = file(3), ldkBefore = file(4);
    start("insert 3 RVT\nrvt-allow 3 1\ninsert 4 LDK\n", {"-r"});
    ASSERT_TRUE(until(5000, [&] { return info("ldk", 4, "writes") == 1; })) << rackmgr->output();
    ASSERT_TRUE(until(5000, [&] { return info("rvt", 3, "commits") == 1; })) << rackmgr->output();
    EXPECT_EQ(info("ldk", 4, "cfgcrc"), ldkFileSum(4));
    EXPECT_EQ(info("rvt", 3, "stdsum"), rvtFileStdSum(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(file(3), rvtBefore);
    EXPECT_EQ(file(4), ldkBefore);
    EXPECT_EQ(info("ldk", 4, "writes"), 1);
}

// Without -r the cards' configurations replace the files; a card that
// comes without a configuration (here a replacement put in while the slot
// was held off the bus) gets the file back.
TEST_F(SupervisionE2E, WithoutMinusRTheFilesFollowTheCards)
{
    writeFile(3, E_CARD_TYPE_RVT, RvtConfig(0x700));
    writeFile(4, E_CARD_TYPE_LDK, LdkConfig(900, 0x44));
    start("insert 3 RVT\nrvt-allow 3 1\ninsert 4 LDK\n", {});
    ASSERT_TRUE(until(5000, [&] { return ldkFileSum(4) == info("ldk", 4, "cfgcrc"); }))
        << rackmgr->output();
    ASSERT_TRUE(until(5000, [&] { return rvtFileStdSum(3) == info("rvt", 3, "stdsum"); }));
    EXPECT_EQ(info("ldk", 4, "writes"), 0);
    EXPECT_EQ(info("rvt", 3, "commits"), 0);

    std::string saved = file(4);
    ctl({"stuck", "4"});
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); // rackmgr sees no card
    ctl({"insert", "4", "LDK"});
    ctl({"ldk-lose", "4"});
    ctl({"stuck", "4", "off"});
    ASSERT_TRUE(until(5000, [&] { return info("ldk", 4, "writes") == 1; })) << rackmgr->output();
    EXPECT_EQ(info("ldk", 4, "cfgcrc"), ldkFileSum(4));
    EXPECT_EQ(info("ldk", 4, "state"), 2);
    EXPECT_EQ(file(4), saved);
}

} // namespace
