// dpramtest as a program against plain dual-port RAM cards of the
// simulated rack, good ones and ones with a data bit or an address line
// held at a level, judged by its exact output. Every pause reads from
// /dev/null and so goes on at once.
#include "tests/support/rack_system.h"

#include <cstring>
#include <regex>
#include <sstream>
#include <utility>
#include <vector>

namespace
{

// Runs the real dpramtest program through a shell and compares what it prints with text worked out
// by hand for a known rack. Each test first describes the cards, and any bit or address line held
// at a level, in the script given to startRacksim, and only then starts the program, since the
// output depends on what the simulated bus answers. Most checks work on the returned text alone,
// either as a whole or by searching and counting in it. A few also read card memory back through
// ctl, to prove what a run left behind. The rack keeps its memory between runs within one test, so
// later runs there start from what earlier ones wrote.
class DpramtestTest : public RackSystemTest
{
  protected:
    // dpramtest with `args`, standard input /dev/null; its output.
    std::string run(const std::string &args)
    {
        // The arguments are pasted unquoted into the shell command, so the shell splits them at
        // the blanks and an empty string passes none. A result of 0 is expected even from runs
        // that report faults, so the verdict on a card can only be read from the text. The check
        // is not fatal, so the output still reaches the caller.
        std::string out;
        EXPECT_EQ(RunProgram(root, "/bin/sh",
                             {"-c", BinPath("dpramtest") + " " + args + " </dev/null"}, &out),
                  0);
        return out;
    }
    // The lines of `text` from the first that starts with `from` on.
    static std::string From(const std::string &text, const std::string &from)
    {
        // The match may lie anywhere in a line, not just at its start. Without a match the result
        // is empty, which then fails the caller's comparison instead of throwing from substr.
        size_t at = text.find(from);
        return at == std::string::npos ? "" : text.substr(at);
    }
    // Counts matches of the regular expression that do not overlap, not lines: two matches in one
    // line count twice. Case matters, so "FAULT" does not count "fault=0" or "total fault=2".
    static int Lines(const std::string &text, const std::string &pattern)
    {
        std::regex re(pattern);
        return (int)std::distance(std::sregex_iterator(text.begin(), text.end(), re),
                                  std::sregex_iterator());
    }
};

// Has no newline at its end because the prompt prints none: with input at its end, the next text
// follows on the same line. It must stay an array, since ArgumentsByTheirNumber takes its length
// with sizeof.
const char START[] = "Will initialise VME \nDone, Press any key";

// The address-line passes of the full test of slot 5 to 0x0040 of a good card.
const char ADDRESS_LINES_0040[] = "Press any keyVerify increasing addresses\n"
                                  " 0: Slot 5, offset 0000, written 0001, read 0001, fault=0\n"
                                  " 1: Slot 5, offset 0002, written 0003, read 0003, fault=0\n"
                                  " 2: Slot 5, offset 0006, written 0007, read 0007, fault=0\n"
                                  " 3: Slot 5, offset 000E, written 000F, read 000F, fault=0\n"
                                  " 4: Slot 5, offset 001E, written 001F, read 001F, fault=0\n"
                                  " 5: Slot 5, offset 003E, written 003F, read 003F, fault=0\n"
                                  "Press any keyVerify decreasing addresses from 0040 \n"
                                  " 0: Slot 5, offset 003E, written 003E, read 003E, fault=0\n"
                                  " 1: Slot 5, offset 003C, written 003C, read 003C, fault=0\n"
                                  " 2: Slot 5, offset 0038, written 0038, read 0038, fault=0\n"
                                  " 3: Slot 5, offset 0030, written 0030, read 0030, fault=0\n"
                                  " 4: Slot 5, offset 0020, written 0020, read 0020, fault=0\n"
                                  "Press any keyVerify increasing addresses\n"
                                  " 0: Slot 5, offset 0002, written 00FF, read 00FF, fault=0\n"
                                  " 1: Slot 5, offset 0004, written 11EE, read 11EE, fault=0\n"
                                  " 2: Slot 5, offset 0008, written 22DD, read 22DD, fault=0\n"
                                  " 3: Slot 5, offset 0010, written 33CC, read 33CC, fault=0\n"
                                  " 4: Slot 5, offset 0020, written 44BB, read 44BB, fault=0\n"
                                  " 5: Slot 5, offset 0040, written 55AA, read 55AA, fault=0\n"
                                  "Press any keyVerify decreasing addresses from 0040 \n"
                                  " 0: Slot 5, offset 0040, written 0040, read 0040, fault=0\n"
                                  " 1: Slot 5, offset 0020, written 0020, read 0020, fault=0\n"
                                  " 2: Slot 5, offset 0010, written 0010, read 0010, fault=0\n"
                                  " 3: Slot 5, offset 0008, written 0008, read 0008, fault=0\n"
                                  " 4: Slot 5, offset 0004, written 0004, read 0004, fault=0\n"
                                  " 5: Slot 5, offset 0002, written 0002, read 0002, fault=0\n";

TEST_F(DpramtestTest, FullTestOfAGoodCard)
{
    // A fatal failure inside a helper only leaves that helper. The wrapper ends the test as well,
    // which would otherwise go on without a rack.
    ASSERT_NO_FATAL_FAILURE(startRacksim("insert 5 100\n")); // plain DPRAM, type word 100
    // The whole output is compared, so an extra or missing line fails too. Addresses are
    // hexadecimal and the end word belongs to the block: 0x0000 to 0x0040 is 0x40 / 2 + 1 = 33
    // words, printed as size=0021. The type word 100 is decimal and reads as 0064.
    EXPECT_EQ(
        run("5 0 40"),
        std::string(START) +
            "Slot 5, offset 0000, read 0064, status 1\n"
            "Slot 5, offset 0000, written 5555, status=1 \n"
            "Slot 5, offset 0000, read    5555, status=1, fault=0\n"
            "Slot 5, offset 0000, written AAAA, status=1 \n"
            "Slot 5, offset 0000, read    AAAA, status=1, fault=0\n"
            "Press any keyTest VME DPRAM locations slot=5 from 0x0000 to 0x0040 \n"
            "0000..0040\n"
            "Press any keyFill DPRAM with 5555 \n"
            "0000..0040\n"
            "Verify DPRAM filled with 5555 \n"
            "0040\n"
            "Press any keyFill DPRAM with AAAA \n"
            "0000..0040\n"
            "Verify DPRAM filled with AAAA \n"
            "0040\n"
            "Press any keyWill write complete block into DPRAM \n"
            "Press any keyBlock written, offset=0000, size=0021, data=5555/AAAA, VME status=OK \n"
            "0000..0040\n"
            "Verify DPRAM, total fault=0 \n"
            "Press any keyBlock written, offset=0000, size=0021, data=0000/FFFF, VME status=OK \n"
            "0000..0040\n"
            "Verify DPRAM, total fault=0 \n"
            "Press any keyBlock written, offset=0000, size=0021, data=0001/0001, VME status=OK \n"
            "0000..0040\n"
            "Verify DPRAM, total fault=0 \n"
            "Press any keyBlock written, offset=0000, size=0021, data=000F/000F, VME status=OK \n"
            "0000..0040\n"
            "Verify DPRAM, total fault=0 \n"
            "Will proceed to address lines verification. \n" +
            ADDRESS_LINES_0040);
}

TEST_F(DpramtestTest, AStuckAddressLineShowsInTheAddressLinePassesOnly)
{
    // Mask 8 at level 0 makes two addresses that differ only in A3 reach the same word. Blocks
    // alternate two values word by word, and such addresses are 8 bytes or four words apart, so
    // both carry the same value and the block verification finds nothing.
    ASSERT_NO_FATAL_FAILURE(startRacksim("insert 5 100\nstuckaddr 5 8 0\n")); // A3 held low
    std::string out = run("5 0 40");
    EXPECT_EQ(Lines(out, "FAULT"), 0); // word patterns, fills and blocks cannot see it
    // One total for each of the four data pairs, which shows that the blocks really ran and the
    // zero count above is not that of an output that broke off.
    EXPECT_EQ(Lines(out, "total fault=0 "), 4);
    // Word 0x0006 is also reached at 0x000E, word 0x0038 at 0x0030.
    std::string expected = ADDRESS_LINES_0040;
    // Just two lines change. In the first pass 0x000F, meant for 0x000E, lands on 0x0006 after
    // 0x0007 was written there; in the second, 0x0030 overwrites the 0x0038 that went to the same
    // word. The last two passes use offsets with a single bit set: there 0x0008 falls on word 0,
    // which they do not use otherwise, so nothing collides.
    for (auto change :
         {std::make_pair(" 2: Slot 5, offset 0006, written 0007, read 0007, fault=0",
                         " 2: Slot 5, offset 0006, written 0007, read 000F, fault=1"),
          std::make_pair(" 2: Slot 5, offset 0038, written 0038, read 0038, fault=0",
                         " 2: Slot 5, offset 0038, written 0038, read 0030, fault=1")}) {
        size_t at = expected.find(change.first);
        // Must be fatal: replace throws on npos. It also catches an edit of ADDRESS_LINES_0040
        // that no longer holds the line to change.
        ASSERT_NE(at, std::string::npos);
        expected.replace(at, strlen(change.first), change.second);
    }
    // Compares to the end of the output, so nothing may follow the fourth pass.
    EXPECT_EQ(From(out, "Press any keyVerify increasing addresses\n"), expected);
}

TEST_F(DpramtestTest, AStuckDataBitInTheWordAndBlockTests)
{
    // Clearing mask 0x0100 changes only values that have D8 set: 5555 reads as 5455 and FFFF as
    // FEFF, while AAAA and 0000 come back whole and count as good.
    ASSERT_NO_FATAL_FAILURE(startRacksim("insert 5 100\nstuckbits 5 0100 0\n")); // D8 held low
    EXPECT_EQ(run("5 200 200"), std::string(START) +
                                    "Verify DPRAM location 0200 \n"
                                    "Slot 5, offset 0200, read    0000, status=OK \n"
                                    "Slot 5, offset 0200, written 5555, status=OK \n"
                                    "Slot 5, offset 0200, read    5455, status=OK, fault=1 \n"
                                    "Slot 5, offset 0200, written AAAA, status=OK \n"
                                    "Slot 5, offset 0200, read    AAAA, status=OK, fault=0 \n"
                                    "Slot 5, offset 0200, written 0000, status=OK \n"
                                    "Slot 5, offset 0200, read    0000, status=OK, fault=0 \n"
                                    "Slot 5, offset 0200, written FFFF, status=OK \n"
                                    "Slot 5, offset 0200, read    FEFF, status=OK, fault=1 \n");
    // The five words at 0, 2, 4, 6 and 8 get 5555, AAAA, 5555, AAAA, 5555. The held bit spoils the
    // 5555 words, but only those at 0 and 4 are reported, because the word at the end address is
    // written and not verified.
    const char *run1 = "Block written, offset=0000, size=0005, data=5555/AAAA, VME status=OK \n"
                       "0000..\n"
                       "FAULT at slot=5, offset=0000 \n"
                       "\n"
                       "FAULT at slot=5, offset=0004 \n"
                       "0008\n"
                       "Verify DPRAM, total fault=2 \n";
    // The total fault starts again for each block and stays 2, while the data error adds up over
    // the blocks: 2, 4, 6.
    EXPECT_EQ(run("5 0 8 5555 aaaa 3"), std::string(START) +
                                            "Will write 3 complete block into DPRAM \n" + run1 +
                                            "Block #  1, VME error=0, data error=2 \n" + run1 +
                                            "Block #  2, VME error=0, data error=4 \n" + run1 +
                                            "Block #  3, VME error=0, data error=6 \n");
}

// The card-type word is tested last with the word found there, a block
// puts it in place of a 0xFFFF and writes it back after its verification:
// a word of 0xFFFF would make the bus take the slot as empty, the good card
// would fail its test and stay out of reach of every program.
TEST_F(DpramtestTest, TheCardTypeWordIsLeftAsFound)
{
    ASSERT_NO_FATAL_FAILURE(startRacksim("insert 5 100\n"));
    const struct {
        const char *args;
        // Each entry is searched for on its own anywhere in the output, so the order between
        // entries is not checked. Lines that must follow one another directly belong in one
        // string.
        std::vector<std::string> lines;
    } cases[] = {
        {"5 0 0",
         {"Slot 5, offset 0000, read    0064, status=OK \n"
          "Slot 5, offset 0000, written 5555, status=OK \n"
          "Slot 5, offset 0000, read    5555, status=OK, fault=0 \n"
          "Slot 5, offset 0000, written AAAA, status=OK \n"
          "Slot 5, offset 0000, read    AAAA, status=OK, fault=0 \n"
          "Slot 5, offset 0000, written 0000, status=OK \n"
          "Slot 5, offset 0000, read    0000, status=OK, fault=0 \n"
          "Slot 5, offset 0000, written 0064, status=OK \n"
          "Slot 5, offset 0000, read    0064, status=OK, fault=0 \n"}},
        {"5 1 1", {"Slot 5, offset 0001, written 0064, status=OK \n"}},
        {"5 2000 2000", {"Slot 5, offset 2000, read    0064, status=OK, fault=0 \n"}},
        // Another word still gets 0xFFFF last.
        {"5 2 2", {"Slot 5, offset 0002, read    FFFF, status=OK, fault=0 \n"}},
        // Blocks from word 0 and across the mirror of word 0.
        {"5 0 10 ffff 0 2",
         {"Block written, offset=0000, size=0009, data=FFFF/0000, VME status=OK \n",
          "Block #  2, VME error=0, data error=0 \n"}},
        {"5 1ff0 2010 ffff ffff", {"Block #  1, VME error=0, data error=0 \n"}},
        {"5 0 8 1234 4321", {"Block #  1, VME error=0, data error=0 \n"}},
    };
    // The cases share one rack without a restart. The peek after each run therefore also confirms
    // the starting state of the next, and the first case that loses the type word is named by its
    // arguments.
    for (const auto &c : cases) {
        std::string out = run(c.args);
        for (const std::string &line : c.lines)
            EXPECT_NE(out.find(line), std::string::npos) << c.args << "\n" << out;
        // FAIL is the status of a refused bus access, so a slot taken as empty part way through a
        // run would show here.
        EXPECT_EQ(Lines(out, "FAIL"), 0) << c.args << "\n" << out;
        EXPECT_EQ(ctl({"peek", "5", "0", "1"}), "0064\n") << c.args;
    }
    // The slot is still found.
    EXPECT_NE(run("0").find("Slot  5, offset 0000, read 0064=   100, VME status=OK\n"),
              std::string::npos);
}

TEST_F(DpramtestTest, BlockSizesAndTheUnverifiedEndWord)
{
    ASSERT_NO_FATAL_FAILURE(startRacksim("insert 5 100\n"));
    // The size is (end - start) / 2 + 1 words, held to 0x1000. For 0x1FFC that is 0x0FFF; for
    // 0xFFFE it would be 0x8000 and is cut to 0x1000. The verified column is the tail of the
    // progress text, which shows where the verification stopped.
    const struct {
        const char *args, *written, *verified;
    } cases[] = {
        // 4,095 words written, 4,094 verified.
        {"5 0 1ffc 1234 4321 1", "offset=0000, size=0FFF", "..1FFC\n"},
        // 4,096 words written and verified.
        {"5 0 fffe 1234 4321", "offset=0000, size=1000", "..2000\n"},
        // An end below start: the most words written, none verified.
        {"5 200 100 1234 4321", "offset=0200, size=1000", "OK \n0200\n"},
    };
    for (const auto &c : cases) {
        std::string out = run(c.args);
        std::string written =
            std::string("Block written, ") + c.written + ", data=1234/4321, VME status=OK \n";
        EXPECT_NE(out.find(written), std::string::npos) << c.args << "\n" << out;
        // The progress tail is joined to the verdict lines before the search, so it has to stand
        // directly before them and cannot match the progress of some other step.
        EXPECT_NE(out.find(std::string(c.verified) + "Verify DPRAM, total fault=0 \n"
                                                     "Block #  1, VME error=0, data error=0 \n"),
                  std::string::npos)
            << c.args << "\n"
            << out;
    }
    // The two values alternate from the start address. 0x1FFC lies an even number of words from
    // 0x0000 and from 0x0200, so it takes the first value, 1234.
    EXPECT_EQ(ctl({"peek", "5", "0x1ffc", "1"}), "1234\n"); // written though not verified
}

TEST_F(DpramtestTest, BlockTestOfAnEmptySlotCountsVmeErrors)
{
    ASSERT_NO_FATAL_FAILURE(startRacksim(""));
    // Three words are written, 0000, FFFF, 0000, and the first two verified. An empty slot reads
    // FFFF, so the second word matches by chance and only the first counts: one data error and one
    // VME error a block, two of each after both blocks.
    std::string out = run("6 0 4 0 ffff 2");
    EXPECT_NE(out.find("size=0003, data=0000/FFFF, VME status=FAIL \n"), std::string::npos) << out;
    EXPECT_NE(out.find("Block #  2, VME error=2, data error=2 \n"), std::string::npos) << out;
}

TEST_F(DpramtestTest, RepeatZeroRunsUntilStopped)
{
    ASSERT_NO_FATAL_FAILURE(startRacksim("insert 5 100\n"));
    // With exec the shell turns into dpramtest, so the process that Child started is the program
    // itself and not a shell waiting for it.
    Child test(root, "/bin/sh",
               {"-c", "exec " + BinPath("dpramtest") + " 5 0 10 1 2 0 </dev/null"});
    EXPECT_TRUE(test.waitForOutput("Block #  5, VME error=0, data error=0 \n", 20000))
        << test.output();
    // Five finished blocks with the program still alive show that 0 is not taken as a count. This
    // has to be asked before stop().
    EXPECT_TRUE(test.running());
    test.stop();
    EXPECT_NE(test.output().find("Will write 0 complete block into DPRAM \n"), std::string::npos);
}

TEST_F(DpramtestTest, SlotScanEndsWithoutAPause)
{
    ASSERT_NO_FATAL_FAILURE(startRacksim("insert 3 RVT\ninsert 14 100\n"));
    std::string empty;
    // The scan covers slots 3 to 14, and the two cards sit at its ends, so one slot more or less
    // would show in the exact comparison. Slot numbers are padded to two columns.
    for (int slot = 4; slot <= 13; slot++)
        empty += "Slot " + std::string(slot < 10 ? " " : "") + std::to_string(slot) +
                 ", offset 0000, read FFFF= 65535, VME status=FAIL\n";
    EXPECT_EQ(run("0 100 200"), std::string(START) + "Content of all slots : \n" +
                                    "Slot  3, offset 0000, read 01FE=   510, VME status=OK\n" +
                                    empty +
                                    "Slot 14, offset 0000, read 0064=   100, VME status=OK\n");
}

TEST_F(DpramtestTest, ArgumentsByTheirNumber)
{
    ASSERT_NO_FATAL_FAILURE(startRacksim("insert 5 100\n"));
    // The usage prints the program name as it was started, hence BinPath here just as in run().
    std::string usage = "*** Zemlar rack test program *** \n"
                        "* Verify the VME access to the DPRAM of one card. \n"
                        "* Usage# " +
                        BinPath("dpramtest") +
                        " slot start-addr end-addr value1 value2 repeat \n\n"
                        "* All values are hexadecimal, excepted slot and repeat in decimal. \n"
                        "* Addresses must be even (word). \n"
                        "* If start = end then check only one location. \n"
                        "* If slot = 0 then scan all slots for card ident. \n"
                        "* If repeat = 0 then infinite loop. \n"
                        "***\n";
    // None: the usage, then the full test of slot 10 (empty here) to 0x1FFC.
    std::string out = run("");
    // The -1 leaves out the terminating zero that sizeof counts. Comparing from position 0 proves
    // that the usage comes before the start message.
    EXPECT_EQ(out.substr(0, usage.size() + sizeof START - 1), usage + START);
    EXPECT_NE(out.find("Slot 10, offset 0000, read FFFF, status 0\n"
                       "Slot 10, offset 0000, written 5555, status=0 \n"),
              std::string::npos);
    EXPECT_NE(out.find("slot=10 from 0x0000 to 0x1FFC \n"), std::string::npos);
    // Seven or more: every argument ignored, no usage.
    out = run("5 0 40 1 2 3 4");
    // The usage is the text that carries the asterisks, so their absence shows that it was not
    // printed.
    EXPECT_EQ(out.find("***"), std::string::npos);
    EXPECT_NE(out.find("slot=10 from 0x0000 to 0x1FFC \n"), std::string::npos);
    // Slot and end: the full test from 0.
    out = run("5 100");
    // With two arguments the second is the end and not the start: 100 is read as hexadecimal
    // 0x0100.
    EXPECT_NE(out.find("Test VME DPRAM locations slot=5 from 0x0000 to 0x0100 \n"),
              std::string::npos);
    EXPECT_EQ(Lines(out, "FAULT"), 0);
}

TEST_F(DpramtestTest, AddressLinePassesOverTheWholeWindow)
{
    ASSERT_NO_FATAL_FAILURE(startRacksim("insert 5 100\n"));
    std::string out = run("5");
    // The heading occurs twice, once for each increasing pass. Each piece is cut at the next
    // prompt, and the second search starts behind the first piece so that it cannot find the same
    // pass again.
    std::string first = From(out, "Verify increasing addresses\n");
    first = first.substr(0, first.find("Press any key"));
    std::string second = From(out.substr(out.find(first) + first.size()), "Verify increasing");
    second = second.substr(0, second.find("Press any key"));
    EXPECT_EQ(Lines(first, ": Slot 5"), 12);
    EXPECT_NE(first.find("11: Slot 5, offset 0FFE, written 0FFF, read 0FFF, fault=0\n"),
              std::string::npos);
    EXPECT_EQ(Lines(second, ": Slot 5"), 12);
    EXPECT_NE(second.find(" 0: Slot 5, offset 0002,"), std::string::npos);
    // Line n uses offset 2^(n+1), and the value has n * 0x11 in its high byte and the complement
    // in its low byte: for 11 that is 0xBB and 0x44. The next offset, 0x2000, would lie past the
    // end.
    EXPECT_NE(second.find("11: Slot 5, offset 1000, written BB44,"), std::string::npos);
    EXPECT_EQ(Lines(out, "fault=1"), 0);
}

} // namespace
