// The RVT card's read and set transactions against the simulated card.
#include "rackhw/rvt.h"

#include "rackhw/dpram.h"
#include "rackhw/mailbox.h"
#include "tests/rackhw/rvt_card_fixture.h"

#include <cstring>
#include <vector>

namespace
{

using RvtDriverTest = RvtCardTest;

// Each read gives the card's block of the right length and no more.
TEST_F(RvtDriverTest, ReadTransactionsReturnTheCardsBlocks)
{
    uint16_t buf[RVT_OUTPUT_CFG_WORDS + 1];
    struct Case {
        int (*read)(int, uint16_t *);
        int words;
        uint16_t first, last;
    } cases[] = {
        {ReadStatus_RVT, RVT_STATUS_WORDS, 0x0007, 0},
        {ReadOutputCfg_RVT, RVT_OUTPUT_CFG_WORDS, 1, 0},
        {ReadReq17_RVT, RVT_REQ17_WORDS, 0x1700, 0x1708},
        {ReadReq18_RVT, RVT_REQ18_WORDS, 0x1800, 0x180E},
        {ReadReq28_RVT, RVT_REQ28_WORDS, 0x2800, 0x2800},
    };
    for (const Case &c : cases) {
        std::fill(buf, buf + RVT_OUTPUT_CFG_WORDS + 1, 0xBEEF);
        ASSERT_EQ(1, c.read(SLOT, buf)) << c.words;
        EXPECT_EQ(c.first, buf[0]);
        EXPECT_EQ(c.last, buf[c.words - 1]);
        EXPECT_EQ(0xBEEF, buf[c.words]) << "read past the block of " << c.words;
    }
    ASSERT_EQ(1, ReadStatus_RVT(SLOT, buf));
    EXPECT_EQ(1, buf[5]); // running
}

TEST_F(RvtDriverTest, SetTransactionsReachTheCard)
{
    EXPECT_EQ(1, SetSensorBypass_RVT(SLOT, 0x0123));
    EXPECT_EQ(0x123, info("bypass"));
    EXPECT_EQ(0x0123, peek(DPRAM_RVT_DATA));
    EXPECT_EQ(1, AlarmReset_RVT(SLOT));
    EXPECT_EQ(0, peek(DPRAM_RVT_DATA)); // the alarm reset's data word
    EXPECT_EQ(1, info("alarmresets"));
    EXPECT_EQ(1, ClrStatusLatch_RVT(SLOT));
    EXPECT_EQ(1, info("latchclears"));
    EXPECT_EQ(E_RVT_REQ_CLR_STATUS_LATCH, peek(DPRAM_REQUEST));
}

// A card answering something else than the request's own answer fails it;
// so does a card answering busy through the whole wait, leaving the buffer.
TEST_F(RvtDriverTest, WrongOrLateAnswersFail)
{
    ctl("rvt-wrong 4 6 1 26");
    EXPECT_EQ(0, AlarmReset_RVT(SLOT));
    EXPECT_EQ(1, AlarmReset_RVT(SLOT));

    ctl("rvt-wrong 4 12 1 29");
    EXPECT_EQ(0, SetSensorBypass_RVT(SLOT, 1));

    uint16_t status[RVT_STATUS_WORDS];
    std::fill(status, status + RVT_STATUS_WORDS, 0x5555);
    ctl("rvt-busy 4 1500 1 19");
    uint64_t start = now();
    std::string out = traced([&] { EXPECT_EQ(0, ReadStatus_RVT(SLOT, status)); });
    EXPECT_GE(now() - start, 1000u);
    EXPECT_LE(now() - start, 1010u);
    EXPECT_EQ(0x5555, status[0]);
    EXPECT_EQ(1, count(out, "RVTDRV: slot# 4 mbx read answer timeout for req=19 "));

    // Busy for less than the limit only delays the answer.
    ctl("rvt-busy 4 300 1 19");
    start = now();
    EXPECT_EQ(1, ReadStatus_RVT(SLOT, status));
    EXPECT_GE(now() - start, 300u);
    EXPECT_EQ(0x0007, status[0]);
}

// A card that never answers: the transaction ends after the 120 ms limit
// with one time-out line and the buffer untouched.
TEST_F(RvtDriverTest, NoAnswerTimesOutOnce)
{
    ctl("rvt-noanswer 4");
    uint16_t buf[RVT_REQ17_WORDS] = {0x4242};
    uint64_t start = now();
    std::string out = traced([&] { EXPECT_EQ(0, ReadReq17_RVT(SLOT, buf)); });
    EXPECT_GE(now() - start, 120u);
    EXPECT_LE(now() - start, 125u);
    EXPECT_EQ(0x4242, buf[0]);
    EXPECT_EQ(1, count(out, "mbx read answer timeout"));
    EXPECT_EQ(1, count(out, "RVTDRV: slot# 4 mbx read answer timeout for req=17 120 ms \n"));
}

// The latch clear clears the answer word first, as every other request
// does: the 6 that a read leaves there (the supervision's status read
// leaves one before almost every latch clear) never ends its wait.
TEST_F(RvtDriverTest, LatchClearIgnoresAStaleAnswer)
{
    uint16_t word[1];
    ASSERT_EQ(1, ReadReq28_RVT(SLOT, word)); // leaves 6 in the answer word
    EXPECT_EQ(1, ClrStatusLatch_RVT(SLOT));
    EXPECT_EQ(1, info("latchclears"));

    ASSERT_EQ(1, ReadReq28_RVT(SLOT, word));
    ctl("rvt-noanswer 4 1 25");
    uint64_t start = now();
    EXPECT_EQ(0, ClrStatusLatch_RVT(SLOT));
    EXPECT_GE(now() - start, 120u); // waited for an answer of its own
    EXPECT_EQ(1, info("latchclears"));
}

TEST_F(RvtDriverTest, EmptySlotFailsAtOnceAndTouchesNothing)
{
    SimRemove(SLOT);
    uint16_t buf[RVT_OUTPUT_CFG_WORDS];
    std::fill(buf, buf + RVT_OUTPUT_CFG_WORDS, 0x7777);
    uint64_t start = now();
    EXPECT_EQ(0, ReadStatus_RVT(SLOT, buf));
    EXPECT_EQ(0, ReadOutputCfg_RVT(SLOT, buf));
    EXPECT_EQ(0, SetSensorBypass_RVT(SLOT, 3));
    EXPECT_EQ(0, AlarmReset_RVT(SLOT));
    EXPECT_EQ(0, ClrStatusLatch_RVT(SLOT));
    EXPECT_EQ(0x7777, buf[0]);
    EXPECT_EQ(now(), start);
}

// Records pushed by the card come out of its ring in order, the newest on
// request, with the channel value set on the card.
TEST_F(RvtDriverTest, RingRecordsPushedOnCommand)
{
    ASSERT_EQ(1, CacheRingGeometry_RVT(SLOT));
    alignas(2) RvtDataRecord rec;
    uint16_t *words = reinterpret_cast<uint16_t *>(&rec);
    EXPECT_EQ(0, ReadDataRecord_RVT(SLOT, words, 0));
    ctl("rvt-value 4 2 -16383 2");
    ctl("rvt-push 4");
    ctl("rvt-value 4 s1 0x8001");
    ctl("rvt-push 4 2");
    ASSERT_EQ(1, ReadDataRecord_RVT(SLOT, words, 0));
    EXPECT_EQ(0x4001, rec.channel[1].value[1]);
    EXPECT_EQ(-16383, RvtOutputValue(rec.channel[1].value[1]));
    EXPECT_EQ(0, RvtOutputErr(rec.channel[1].value[1]));
    EXPECT_EQ(0, rec.speed[0].value);
    ASSERT_EQ(1, ReadDataRecord_RVT(SLOT, words, 1));
    EXPECT_EQ(0x8001, rec.speed[0].value);
    EXPECT_EQ(1, RvtOutputValue(rec.speed[0].value));
    EXPECT_EQ(1, RvtOutputErr(rec.speed[0].value));
    EXPECT_EQ(0x0007, rec.status.word[0]);
    EXPECT_EQ(0, ReadDataRecord_RVT(SLOT, words, 0)); // newest leaves it empty
}

TEST(RvtWords, RawLevelsAndValueWords)
{
    EXPECT_EQ(0x3FFF, RawTo14Bit_RVT(0xFFFF));
    EXPECT_EQ(0x0001, RawTo14Bit_RVT(0x0007));
    EXPECT_EQ(-16383, RvtOutputValue(0x4001));
    EXPECT_EQ(0, RvtOutputErr(0x4001));
    EXPECT_EQ(1, RvtOutputValue(0x8001));
    EXPECT_EQ(1, RvtOutputErr(0x8001));
    EXPECT_EQ(-1, RvtOutputValue(0x7FFF));
}

} // namespace
