// The simulated rack: the firmware plug-in contract (hooks, order of
// mailbox requests, verbs) in-process, and racksim with racksim-ctl as
// programs, seen through the bridge model as the KRUV sees the rack.
#include "rackhw/dpram_types.h"
#include "rackhw/vme.h"
#include "sim/firmware.h"
#include "sim/rack.h"
#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// ---- a firmware for the plug-in tests -----------------------------------------

const uint16_t TEST_TYPE = 0x4242;

// What the hooks below saw of one slot, for the tests to read. presentAtInsert starts as true, so
// a test that finds false knows TestInsert has run and sampled it.
struct TestCard {
    bool presentAtInsert = true;
    uint16_t wordAtInsert = 0;
    std::vector<uint16_t> requests;
    int steps = 0;
    bool removed = false;
};
// Shared by all tests of the program and not cleared between them; only TestInsert resets a slot's
// entry.
TestCard Cards[SIM_SLOTS];

void TestInsert(int slot)
{
    Cards[slot] = TestCard();
    Cards[slot].presentAtInsert = VmeLoad8(&SimImage()->slot[slot].present);
    Cards[slot].wordAtInsert = SimPeek(slot, 0x1000);
    SimPoke(slot, 0x0100, 0x00B0); // lays out its DPRAM
}
void TestRemove(int slot)
{
    Cards[slot].removed = true;
}
// The answer is the code plus one, so the word left in DPRAM_ANSWER tells which request was served
// last: 6 after 5.
void TestRequest(int slot, uint16_t code, uint64_t)
{
    Cards[slot].requests.push_back(code);
    SimPoke(slot, DPRAM_ANSWER, (uint16_t)(code + 1));
}
void TestStep(int slot, uint64_t)
{
    Cards[slot].steps++;
}
int TestCommand(int slot, int argc, char **argv, std::string *reply)
{
    // argv[0] is the verb and argv[1] the slot, so the words start at 2: "echo 2 a b" gives "a b"
    // and a newline. Without words the reply stays empty and the command fails.
    if (strcmp(argv[0], "echo"))
        return SIM_CMD_UNKNOWN;
    for (int i = 2; i < argc; i++)
        *reply += std::string(argv[i]) + (i + 1 < argc ? " " : "\n");
    return argc > 2 ? SIM_CMD_OK : SIM_CMD_ERROR;
}

const SimFirmware TestFirmware = {
    TEST_TYPE,   "TEST",   TestInsert,  TestRemove,
    TestRequest, TestStep, TestCommand, "echo SLOT WORDS...  says them back\n"};

class SimRackTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // KRUV_ROOT names this test's own directory and is set first, so that the rack opened and
        // the bus mapped below are found there.
        setenv("KRUV_ROOT", root.path().c_str(), 1);
        // Its result is not checked: from the second test in one process on, the type is taken and
        // the call returns 0.
        SimRegisterFirmware(&TestFirmware); // once per test program
        ASSERT_EQ(SimRackOpen(), 0);
        Map_VME();
    }
    void TearDown() override
    {
        SimRackClose();
    }
    int command(const std::string &line)
    {
        // reply holds the text of the last command alone, which the exact comparisons below rely
        // on.
        return SimCommandLine(line, &reply);
    }

    TempRoot root;
    std::string reply;
};

TEST_F(SimRackTest, FirmwareSeesEveryRequestInOrder)
{
    EXPECT_EQ(SimRegisterFirmware(&TestFirmware), 0); // one firmware per type
    ASSERT_EQ(command("insert 2 0x4242"), SIM_CMD_OK) << reply;
    EXPECT_FALSE(Cards[2].presentAtInsert); // laid out before the bus sees it
    uint16_t word = 0;
    ASSERT_EQ(Read_VME16(2, 0, 1, &word), 1);
    EXPECT_EQ(word, TEST_TYPE);
    Read_VME16(2, 0x100, 1, &word);
    EXPECT_EQ(word, 0x00B0);

    const uint16_t codes[] = {17, 18, 5}; // written back to back, before one round
    // All three go to the same word before the firmware runs, so each write has to be kept as an
    // event; reading the word at the round would give only 5.
    for (uint16_t c : codes)
        ASSERT_EQ(Write_VME(2, DPRAM_REQUEST, 1, &c), 1);
    SimRound(0);
    EXPECT_EQ(Cards[2].requests, std::vector<uint16_t>({17, 18, 5}));
    EXPECT_EQ(Cards[2].steps, 1);
    Read_VME16(2, DPRAM_ANSWER, 1, &word);
    EXPECT_EQ(word, 6);
    SimRound(1);
    EXPECT_EQ(Cards[2].requests.size(), 3u); // nothing twice
    EXPECT_EQ(Cards[2].steps, 2);

    ASSERT_EQ(command("echo 2 a b"), SIM_CMD_OK);
    EXPECT_EQ(reply, "a b\n");
    EXPECT_EQ(command("echo 2"), SIM_CMD_ERROR);
    EXPECT_EQ(command("frobnicate 2"), SIM_CMD_ERROR);
    EXPECT_EQ(command("echo 4 a"), SIM_CMD_ERROR); // no card of the family there
    ASSERT_EQ(command("help"), SIM_CMD_OK);
    EXPECT_NE(reply.find("insert SLOT TYPE"), std::string::npos);

    ASSERT_EQ(command("remove 2"), SIM_CMD_OK);
    EXPECT_TRUE(Cards[2].removed);
    EXPECT_EQ(Read_VME16(2, 0, 1, &word), 0); // empty again
    SimRound(2);
    EXPECT_EQ(Cards[2].steps, 2);
}

// Every family of the table is found by its type and keeps its type: a
// firmware added later for one of those types is refused.
TEST_F(SimRackTest, EveryFamilyOfTheTableIsFoundByItsType)
{
    ASSERT_GE(SimFamilyCount, 2);
    for (int i = 0; i < SimFamilyCount; i++) {
        const SimFirmware *fw = SimFamilies[i];
        EXPECT_EQ(SimFindFirmware(fw->cardType), fw) << fw->name;
        // The copy has the same type and another address, so comparing pointers shows which of the
        // two holds the type.
        SimFirmware other = *fw;
        EXPECT_EQ(SimRegisterFirmware(&other), 0) << fw->name;
        EXPECT_EQ(SimFindFirmware(fw->cardType), fw) << fw->name;
    }
    EXPECT_EQ(SimFindFirmware(E_CARD_TYPE_RVT), &RVT_FIRMWARE);
    EXPECT_EQ(SimFindFirmware(E_CARD_TYPE_LDK), &LDK_FIRMWARE);
    EXPECT_EQ(SimFindFirmware(E_CARD_TYPE_NFW), &NFW_FIRMWARE);
    EXPECT_EQ(SimFindFirmware(1234), nullptr); // plain RAM
}

// A request belongs to the card that was in the slot when it was written. The check is repeated
// after a round because TestInsert has just emptied the list: a request held over would arrive
// only then.
TEST_F(SimRackTest, RequestsBeforeTheCardAreNotItsOwn)
{
    ASSERT_EQ(command("insert 6 0x4242"), SIM_CMD_OK);
    uint16_t code = 9;
    Write_VME(6, DPRAM_REQUEST, 1, &code);
    ASSERT_EQ(command("insert 6 0x4242"), SIM_CMD_OK); // pulled and put back
    EXPECT_TRUE(Cards[6].requests.empty());
    SimRound(0);
    EXPECT_TRUE(Cards[6].requests.empty());
}

// Types are given by name or decimal number and read back in hex: LDK is 550, 0x0226, and 505 is
// 0x01f9. The poke fills the last three words, 0x1ffa to 0x1ffe. peek prints eight words a line,
// so the ninth starts a second one.
TEST_F(SimRackTest, PlainCardIsRamWithItsTypeWord)
{
    ASSERT_EQ(command("insert 1 LDK"), SIM_CMD_OK);
    ASSERT_EQ(command("insert 0 505 # a comment"), SIM_CMD_OK);
    ASSERT_EQ(command("poke 1 0x1ffa 00ff ABCD 1"), SIM_CMD_OK) << reply;
    ASSERT_EQ(command("peek 1 0 1"), SIM_CMD_OK);
    EXPECT_EQ(reply, "0226\n");
    ASSERT_EQ(command("peek 1 0x1ff8 4"), SIM_CMD_OK);
    EXPECT_EQ(reply, "0000 00ff abcd 0001\n");
    ASSERT_EQ(command("peek 0 0 9"), SIM_CMD_OK);
    EXPECT_EQ(reply, "01f9 0000 0000 0000 0000 0000 0000 0000\n0000\n");
    uint16_t word = 0;
    Read_VME16(1, 0x1ffc, 1, &word);
    EXPECT_EQ(word, 0xABCD);

    // Slot 15 is past the rack and 0x2000 past the memory: two words from 0x1ffe reach beyond it
    // though the first would fit. The types 0 and 65535 are refused, and so is a word of five hex
    // digits.
    const char *bad[] = {"insert 15 RVT",  "insert 1 0",        "insert 1 65535",
                         "insert 1 XYZ",   "poke 1 0x1ffe 1 2", "poke 1 0x2000 1",
                         "poke 1 0 12345", "peek 1 0x1ffe 2",   "peek 1 0 -1",
                         "remove -1",      "stuck 1 maybe",     "peek"};
    for (const char *line : bad)
        EXPECT_EQ(command(line), SIM_CMD_ERROR) << line;
}

// ---- racksim and racksim-ctl as programs ------------------------------------

class RacksimProgram : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("KRUV_ROOT", root.path().c_str(), 1);
    }
    void start(const std::string &rackFile)
    {
        root.writeFile("/rack.txt", rackFile);
        // racksim runs in a process of its own; the bus is mapped only after it has reported
        // ready.
        racksim.reset(new Child(root, BinPath("racksim"), {root.file("/rack.txt")}));
        ASSERT_TRUE(racksim->waitForOutput("racksim: ready", 10000)) << racksim->output();
        Map_VME();
    }
    int ctl(const std::vector<std::string> &args)
    {
        return RunProgram(root, BinPath("racksim-ctl"), args, &out);
    }
    uint16_t busWord(int slot, uint32_t offset)
    {
        // The mark stays in w when the read fails, so 0x5555 means an empty slot and 0 a card
        // whose word is zero.
        uint16_t w = 0x5555;
        Read_VME16(slot, offset, 1, &w);
        return w;
    }

    TempRoot root;
    // Declared after root, so it is destroyed first and the directory outlasts the Child that uses
    // it.
    std::unique_ptr<Child> racksim;
    std::string out;
};

TEST_F(RacksimProgram, RackFileAndControlVerbs)
{
    start("# two cards\ninsert 3 RVT\npoke 3 0x100 0004 00b0\n\ninsert 9 530\n");
    EXPECT_EQ(busWord(3, 0), 510);
    EXPECT_EQ(busWord(3, 0x102), 0x00B0);
    EXPECT_EQ(busWord(9, 0), 530);
    EXPECT_EQ(busWord(4, 0), 0x5555); // empty: the read fails
    ASSERT_EQ(ctl({"peek", "3", "0x100", "2"}), 0) << out;
    EXPECT_EQ(out, "0004 00b0\n");
    ASSERT_EQ(ctl({"poke", "9", "0x22", "dead", "beef"}), 0) << out;
    EXPECT_EQ(busWord(9, 0x24), 0xBEEF);
    ASSERT_EQ(ctl({"remove", "9"}), 0) << out;
    EXPECT_EQ(busWord(9, 0), 0x5555);
    ASSERT_EQ(ctl({"insert", "4", "ldk"}), 0) << out;
    EXPECT_EQ(busWord(4, 0), 550);
    EXPECT_EQ(busWord(4, 0x24), 0); // a new card starts zeroed
    EXPECT_EQ(ctl({"insert", "4"}), 1);
    EXPECT_NE(out.find("usage: insert SLOT TYPE"), std::string::npos) << out;
    EXPECT_EQ(ctl({"peek", "15", "0", "1"}), 1);
}

TEST_F(RacksimProgram, StuckSlotNeverFinishesACycle)
{
    start("insert 3 RVT\ninsert 2 LDK\n");
    ASSERT_EQ(ctl({"stuck", "3"}), 0) << out;
    uint16_t w = 0x1111;
    // Read first to leave 550 on the data ports. The stuck cycle then gives whatever they hold, so
    // the test asks only that it isn't 510.
    EXPECT_EQ(busWord(2, 0), 550);
    Read_VME16(3, 0x0, 1, &w); // the data ports still hold slot 2's word
    EXPECT_NE(w, 510);
    ASSERT_EQ(ctl({"stuck", "3", "off"}), 0) << out;
    EXPECT_EQ(busWord(3, 0), 510);
}

TEST_F(RacksimProgram, PanelVerbsAndTheirBadInput)
{
    start("stuckaddr 3 0 0\n");
    ASSERT_EQ(ctl({"buttons", "0x1c"}), 0) << out;
    uint8_t buttons = 0;
    PortRead(0x244, &buttons);
    EXPECT_EQ(buttons, 0x1C);
    PortWrite(0x246, 0x15);
    ASSERT_EQ(ctl({"leds"}), 0) << out;
    EXPECT_EQ(out, "15 OK D DIAG\n");
    ASSERT_EQ(ctl({"lcd"}), 0) << out;
    EXPECT_EQ(out.size(), 32u * 123); // dark: the display was never switched on
    EXPECT_EQ(out.find('#'), std::string::npos);
    for (const std::vector<std::string> &bad : {std::vector<std::string>{"buttons"},
                                                {"buttons", "20"},
                                                {"buttons", "zz"},
                                                {"buttons", "1", "2"},
                                                {"leds", "3"},
                                                {"lcd", "0"},
                                                {"stuckaddr", "3", "8"},
                                                {"stuckaddr", "3", "8", "-1"}}) {
        EXPECT_EQ(ctl(bad), 1) << bad[0];
        // rfind from position 0 matches at the start only: the refused verb's own usage line has
        // to open the output.
        EXPECT_EQ(out.rfind("usage: " + bad[0], 0), 0u) << out;
    }
    PortRead(0x244, &buttons);
    EXPECT_EQ(buttons, 0x1C); // refused commands changed nothing
}

// racksim-ctl ends with 2 when there is no racksim to talk to, and with 1 for a refused command.
// racksim ends with 1 for a rack file it can't carry out or open and with 2 without an argument.
TEST_F(RacksimProgram, BadRackFileAndNoRacksim)
{
    EXPECT_EQ(ctl({"peek", "3", "0", "1"}), 2);
    EXPECT_NE(out.find("racksim is not running"), std::string::npos) << out;
    // The list of verbs needs no racksim: the rack's and each family's.
    ASSERT_EQ(ctl({"help"}), 0) << out;
    EXPECT_NE(out.find("insert SLOT TYPE"), std::string::npos) << out;
    EXPECT_NE(out.find("rvt-value"), std::string::npos) << out;
    EXPECT_NE(out.find("ldk-state"), std::string::npos) << out;
    root.writeFile("/bad.txt", "insert 3 RVT\npoke 3 0x100 xyz\n");
    EXPECT_EQ(RunProgram(root, BinPath("racksim"), {root.file("/bad.txt")}, &out), 1) << out;
    EXPECT_NE(out.find("bad.txt:2: poke"), std::string::npos) << out;
    EXPECT_EQ(RunProgram(root, BinPath("racksim"), {root.file("/none.txt")}, &out), 1);
    EXPECT_EQ(RunProgram(root, BinPath("racksim"), {}, &out), 2);
}

} // namespace
