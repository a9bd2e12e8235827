// Configuration transfer, tacho parameters and debug memory of an RVT card
// against the simulated card.
#include "rackhw/rvt_config.h"

#include "rackhw/rvt.h"
#include "tests/rackhw/rvt_card_fixture.h"

#include <cstring>
#include <vector>

namespace
{

using RvtConfigTest = RvtCardTest;

std::vector<uint16_t> Image()
{
    return std::vector<uint16_t>(RVT_CFG_WORDS, 0);
}

// What the driver prints on standard output and traces while `fn` runs.
#define CAPTURE(out, stmt) std::string out = traced([&] { stmt; })

TEST_F(RvtConfigTest, UploadThenDownloadRoundTrip)
{
    std::vector<uint16_t> first = Image();
    ASSERT_EQ(1, UploadConfig_RVT(SLOT, first.data()));
    EXPECT_EQ(10 * 31 + 7, first[10]); // the card's own pattern
    EXPECT_EQ(100, first[185]);
    EXPECT_EQ(RvtBlockSum(first.data(), RVT_STD_CFG_WORDS), (uint32_t)info("stdsum"));

    std::vector<uint16_t> changed = first;
    for (int i = 0; i < RVT_CFG_WORDS; i += 97)
        changed[i] = (uint16_t)(0xA000 + i);
    changed[RVT_CFG_WORDS - 1] = 0xFFFF;
    ASSERT_EQ(1, DownloadConfig_RVT(SLOT, changed.data()));
    EXPECT_EQ(E_RVT_REQ_DOWNLOAD_END, peek(DPRAM_REQUEST));
    EXPECT_EQ(0, peek(DPRAM_ANSWER));
    SimRound(now()); // the card takes the end request
    EXPECT_EQ(1, info("commits"));
    EXPECT_EQ(RvtBlockSum(changed.data(), RVT_STD_CFG_WORDS), (uint32_t)info("stdsum"));

    std::vector<uint16_t> back = Image();
    ASSERT_EQ(1, UploadConfig_RVT(SLOT, back.data()));
    EXPECT_EQ(changed, back);
    EXPECT_EQ(6 + 6 + 6, info("requests") - 1); // one request per block each way, the end
}

// The standard block's sum goes behind it high half first.
TEST_F(RvtConfigTest, DownloadPutsTheSumHighHalfFirst)
{
    std::vector<uint16_t> img = Image();
    img[0] = 0xFFFF;
    img[1] = 0x0003; // 0x0001_0002
    ASSERT_EQ(1, DownloadConfig_RVT(SLOT, img.data()));
    EXPECT_EQ(0x0001, peek(DPRAM_RVT_STD_CFG_SUM));
    EXPECT_EQ(0x0002, peek(DPRAM_RVT_STD_CFG_SUM + 2));
    EXPECT_EQ(0x00010002u, RvtBlockSum(img.data(), RVT_STD_CFG_WORDS));
}

// A sum that differs is asked for again; after three differences the
// upload (or the tacho read) fails with what it read last.
TEST_F(RvtConfigTest, CorruptedSumsAreRetriedThreeTimes)
{
    std::vector<uint16_t> good = Image();
    ASSERT_EQ(1, UploadConfig_RVT(SLOT, good.data()));
    struct Case {
        const char *fault;
        int result;
    } cases[] = {
        {"rvt-badsum 4 1 7", 1},
        {"rvt-badsum 4 2 9", 1},
        {"rvt-badsum 4 3 12", 0},
        {"rvt-badsum 4 3 7", 0},
    };
    for (const Case &c : cases) {
        ctl("rvt-nofault 4");
        ctl(c.fault);
        long before = info("requests");
        std::vector<uint16_t> img = Image();
        EXPECT_EQ(c.result, UploadConfig_RVT(SLOT, img.data())) << c.fault;
        if (c.result) {
            EXPECT_EQ(good, img) << c.fault;
        }
        long extra = info("requests") - before - (c.result ? 6 : 0);
        EXPECT_GE(extra, c.result ? 1 : 3) << c.fault;
    }
    TachoParameters tp;
    ctl("rvt-nofault 4");
    ctl("rvt-badsum 4 2 7");
    EXPECT_EQ(1, ReadTachoParams_RVT(SLOT, &tp));
    ctl("rvt-badsum 4 3 7");
    EXPECT_EQ(0, ReadTachoParams_RVT(SLOT, &tp));
}

TEST_F(RvtConfigTest, BusyThreeTimesFailsTheDownload)
{
    std::vector<uint16_t> img = Image();
    ctl("rvt-busy 4 1500 3");
    uint64_t start = now();
    CAPTURE(out, EXPECT_EQ(0, DownloadConfig_RVT(SLOT, img.data())));
    EXPECT_GE(now() - start, 3000u);
    EXPECT_LE(now() - start, 3030u);
    EXPECT_EQ(1, count(out, " FAILURE to download std. cfg. \n"));
    EXPECT_EQ(3, count(out, "mbx read answer timeout for req=1 "));
    EXPECT_EQ(3, info("requests"));
    EXPECT_EQ(0, info("commits"));
}

// The second filter block answered busy three times: one failure line,
// the header block never sent, nothing committed.
TEST_F(RvtConfigTest, BusySecondFilterBlockStopsTheDownload)
{
    std::vector<uint16_t> img = Image();
    ctl("rvt-busy 4 1500 3 3");
    CAPTURE(out, EXPECT_EQ(0, DownloadConfig_RVT(SLOT, img.data())));
    EXPECT_EQ(1, count(out, " FAILURE to download filter coeff. \n"));
    EXPECT_EQ(0, count(out, "header part"));
    EXPECT_EQ(1 + 1 + 3, info("requests"));
    EXPECT_NE(E_RVT_REQ_DOWNLOAD_END, peek(DPRAM_REQUEST));
    EXPECT_EQ(0, info("commits"));
}

// A card that refuses a block for a bad sum takes it on the next attempt.
TEST_F(RvtConfigTest, RefusedBlockIsSentAgain)
{
    std::vector<uint16_t> img = Image();
    ctl("rvt-wrong 4 2 2 6");
    ASSERT_EQ(1, DownloadConfig_RVT(SLOT, img.data()));
    SimRound(now());
    EXPECT_EQ(1, info("commits"));
    ctl("rvt-wrong 4 2 3 6");
    CAPTURE(out, EXPECT_EQ(0, DownloadConfig_RVT(SLOT, img.data())));
    EXPECT_EQ(1, count(out, " FAILURE to download header part of cfg. \n"));
}

// A card that never answers: the upload stops at the first block after one
// time-out; the tacho read likewise.
TEST_F(RvtConfigTest, NoAnswerFailsWithinTheLimit)
{
    ctl("rvt-noanswer 4");
    std::vector<uint16_t> img(RVT_CFG_WORDS, 0x1111);
    uint64_t start = now();
    CAPTURE(out, EXPECT_EQ(0, UploadConfig_RVT(SLOT, img.data())));
    EXPECT_LE(now() - start, 125u);
    EXPECT_EQ(1, count(out, "RVTDRV: slot# 4 mbx read answer timeout for req=7 "));
    EXPECT_EQ(0x1111, img[0]);
    TachoParameters tp;
    start = now();
    CAPTURE(out2, EXPECT_EQ(0, ReadTachoParams_RVT(SLOT, &tp)));
    EXPECT_LE(now() - start, 125u);
    EXPECT_EQ(1, count(out2, "mbx read answer timeout"));
}

TEST_F(RvtConfigTest, TachoParametersReadAndMerged)
{
    TachoParameters tp;
    ASSERT_EQ(1, ReadTachoParams_RVT(SLOT, &tp));
    EXPECT_EQ(100u, tp.nwt1);
    EXPECT_EQ(102u, tp.trd1);
    EXPECT_EQ(103u, tp.nwt2);
    EXPECT_EQ(105u, tp.trd2);
    EXPECT_EQ((uint32_t)info("stdsum"), tp.stdCfgSum);
    uint8_t raw[28];
    memcpy(raw, &tp, sizeof raw);
    EXPECT_EQ(tp.stdCfgSum & 0xFFFF, (uint32_t)(raw[24] | raw[25] << 8)); // low half first

    std::vector<uint16_t> img = Image();
    ASSERT_EQ(1, UploadConfig_RVT(SLOT, img.data()));
    std::vector<uint16_t> original = img;
    TachoParamEntry none[RVT_TACHO_PARAM_COUNT] = {};
    none[0].value = 999; // not changed: stays
    ASSERT_EQ(1, WriteTachoParams_RVT(SLOT, none, img.data()));
    EXPECT_EQ(original, img);

    TachoParamEntry some[RVT_TACHO_PARAM_COUNT] = {{60, 1}, {0, 0}, {7, 1},
                                                   {0, 0},  {1, 5}, {0xFFFF, 1}};
    ASSERT_EQ(1, WriteTachoParams_RVT(SLOT, some, img.data()));
    SimRound(now());
    ASSERT_EQ(1, ReadTachoParams_RVT(SLOT, &tp));
    EXPECT_EQ(60u, tp.nwt1);
    EXPECT_EQ(101u, tp.trn1);
    EXPECT_EQ(7u, tp.trd1);
    EXPECT_EQ(103u, tp.nwt2);
    EXPECT_EQ(1u, tp.trn2);
    EXPECT_EQ(0xFFFFu, tp.trd2);
    EXPECT_EQ(60, img[185]);
    EXPECT_EQ(0xFFFF, img[203]);
    EXPECT_EQ(original[186], img[186]);
}

// Debug memory written and read back through the data area; an odd length
// goes as one more word, its last byte in the low half, and comes back
// whole.
TEST_F(RvtConfigTest, DebugWriteAndRead)
{
    RvtDebugBlock *block = new RvtDebugBlock;
    block->head = {0x0001, 0x0200, 5};
    memcpy(block->data, "\x11\x22\x33\x44\x55", 5);
    ASSERT_EQ(1, DebugWrite_RVT(SLOT, block, 6 + 5));
    EXPECT_EQ(0x2211, peek(DPRAM_RVT_DEBUG_DATA));
    EXPECT_EQ(0x4433, peek(DPRAM_RVT_DEBUG_DATA + 2));
    EXPECT_EQ(0x0055, peek(DPRAM_RVT_DEBUG_DATA + 4)); // the fifth byte in a sixth word
    EXPECT_EQ(0, peek(DPRAM_RVT_DEBUG_DATA + 6));

    RvtDebugHead head = {0x0001, 0x0200, 4};
    RvtDebugBlock *reply = new RvtDebugBlock;
    memset(reply, 0xEE, sizeof *reply);
    ASSERT_EQ(1, DebugRead_RVT(SLOT, &head, reply));
    EXPECT_EQ(4, reply->head.len);
    EXPECT_EQ(0x0200, reply->head.addressLsb);
    EXPECT_EQ(0, memcmp(reply->data, "\x11\x22\x33\x44", 4));
    EXPECT_EQ(0xEE, reply->data[4]);

    head.len = 5;
    memset(reply, 0xEE, sizeof *reply);
    ASSERT_EQ(1, DebugRead_RVT(SLOT, &head, reply));
    EXPECT_EQ(5, reply->head.len);
    EXPECT_EQ(0, memcmp(reply->data, "\x11\x22\x33\x44\x55", 5));
    EXPECT_EQ(0xEE, reply->data[5]);

    head.len = 0;
    memset(reply, 0xEE, sizeof *reply);
    ASSERT_EQ(1, DebugRead_RVT(SLOT, &head, reply));
    EXPECT_EQ(0, reply->head.len);
    EXPECT_EQ(0xEE, reply->data[0]);

    ctl("rvt-wrong 4 3 1 21");
    EXPECT_EQ(0, DebugWrite_RVT(SLOT, block, 11));
    ctl("rvt-noanswer 4 1 20");
    EXPECT_EQ(0, DebugRead_RVT(SLOT, &head, reply));
    delete block;
    delete reply;
}

// The head's length is held to the bytes given and to the data area: a
// block that does not fit is refused before anything reaches the card, so
// the mailbox words are never written over.
TEST_F(RvtConfigTest, DebugWriteBoundsTheLength)
{
    RvtDebugBlock *block = new RvtDebugBlock;
    memset(block->data, 0xAB, sizeof block->data);
    struct Case {
        uint16_t len;
        uint32_t size;
        int result;
    } cases[] = {
        {5, 6 + 4, 0},       // announces more than it brings
        {0, 5, 0},           // not even a head
        {4086, 6 + 4086, 1}, // 2,046 words: up to the answer word
        {4087, 6 + 4087, 0}, // its last byte would need the answer word
        {4088, 6 + 4088, 0}, // one word more would be the answer word
        {0xFFFF, 6 + 0xFFFF, 0},
        {0, 6, 1},
    };
    for (const Case &c : cases) {
        block->head = {0, 0x10, c.len};
        SimPoke(SLOT, DPRAM_REQUEST, 0x5A5A);
        long before = info("requests");
        EXPECT_EQ(c.result, DebugWrite_RVT(SLOT, block, c.size)) << c.len;
        if (!c.result) {
            EXPECT_EQ(before, info("requests")) << c.len;
            EXPECT_EQ(0x5A5A, peek(DPRAM_REQUEST)) << c.len;
        }
        EXPECT_NE(0xABAB, peek(DPRAM_ANSWER)) << c.len;
    }
    delete block;
}

TEST_F(RvtConfigTest, EmptySlotFailsEverything)
{
    SimRemove(SLOT);
    std::vector<uint16_t> img = Image();
    TachoParameters tp;
    RvtDebugHead head = {0, 0, 2};
    RvtDebugBlock *reply = new RvtDebugBlock;
    CAPTURE(out, EXPECT_EQ(0, DownloadConfig_RVT(SLOT, img.data())));
    EXPECT_EQ(1, count(out, " FAILURE to download std. cfg. "));
    EXPECT_EQ(0, UploadConfig_RVT(SLOT, img.data()));
    EXPECT_EQ(0, ReadTachoParams_RVT(SLOT, &tp));
    EXPECT_EQ(0, DebugRead_RVT(SLOT, &head, reply));
    EXPECT_EQ(0, DebugWrite_RVT(SLOT, &head, 6));
    delete reply;
}

} // namespace
