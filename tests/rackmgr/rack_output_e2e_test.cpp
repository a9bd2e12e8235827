// The rack output requests end to end: racksim holds the rack, rackmgr
// follows it on its tick, and clients ask as fbusmgr and racklink do.
#include "common/rack_client.h"
#include "tests/support/rack_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;

class RackOutputE2E : public RackSystemTest
{
  protected:
    uint16_t dauId(int slot)
    {
        uint16_t id;
        memcpy(&id, reply->data + 2 * slot, 2);
        return id;
    }
    void expectAll(uint8_t value, uint32_t length)
    {
        ASSERT_EQ(reply->h.length, length);
        for (uint32_t i = 0; i < length; i++)
            ASSERT_EQ(reply->data[i], value) << i;
    }
};

TEST_F(RackOutputE2E, EmptyRack)
{
    start("");
    std::string out;
    ASSERT_EQ(RunProgram(root, BinPath("rackreq"), {"0xF31", "4"}, &out), 0) << out;
    EXPECT_EQ(out.substr(0, out.find('\n')), "status=0 slot=4 length=120");
    ask(0xF31);
    EXPECT_EQ(reply->h.status, 0);
    ASSERT_EQ(reply->h.length, 120u);
    for (int i = 0; i < 30; i++) { // 15 records of type 0, length 0
        uint32_t word;
        memcpy(&word, reply->data + 4 * i, 4);
        EXPECT_EQ(word, 0u) << i;
    }
    ask(0xF01);
    EXPECT_EQ(reply->h.status, 0);
    expectAll(0xFF, 30);
    ask(0x305);
    EXPECT_EQ(reply->h.status, 0);
    expectAll(0xFF, 3180);
    ask(0x00B, 3);
    EXPECT_EQ(reply->h.status, 9);
    expectAll(0, 2640);
    ask(0xF21);
    EXPECT_EQ(reply->h.length, 4u);
}

TEST_F(RackOutputE2E, InsertedAndRemovedCardIsFollowed)
{
    start("");
    ctl({"insert", "3", "RVT"});
    auto inserted = Clock::now();
    ASSERT_TRUE(askUntil(0xF01, 300, [&] { return dauId(3) == 510; }));
    EXPECT_LT(Clock::now() - inserted, std::chrono::milliseconds(300));
    EXPECT_EQ(dauId(2), 0xFFFF);
    ASSERT_TRUE(askUntil(0xF31, 3000, [&] { return reply->h.length == 588; }))
        << "length " << reply->h.length;
    RackOutputRecord slot3;
    memcpy(&slot3, reply->data + 3 * 8, sizeof slot3);
    EXPECT_EQ(slot3.cardType, 510u);
    EXPECT_EQ(slot3.length, 468u);

    ctl({"remove", "3"});
    ASSERT_TRUE(askUntil(0xF31, 3000, [&] { return reply->h.length == 120; }))
        << "length " << reply->h.length;
    ask(0xF01);
    EXPECT_EQ(dauId(3), 0xFFFF);
}

// A card whose bus cycles never finish holds up neither rackmgr nor its
// clients: the whole-rack requests go on answering.
TEST_F(RackOutputE2E, StuckCardDoesNotStopTheRackManager)
{
    start("insert 3 RVT\ninsert 4 LDK\n");
    ASSERT_TRUE(askUntil(0xF31, 3000, [&] { return reply->h.length == 120 + 468 + 1044; }));
    ctl({"stuck", "3"});
    for (int i = 0; i < 5; i++) {
        ask(0xF01);
        EXPECT_EQ(dauId(4), 550);
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
    }
    ask(0xF31);
    EXPECT_EQ(reply->h.status, 0);
    ctl({"stuck", "3", "off"});
    ASSERT_TRUE(askUntil(0xF31, 3000, [&] { return reply->h.length == 120 + 468 + 1044; }));
}

// A ring record poked into an RVT card's DPRAM reaches the slot's data
// record once the RVT supervision takes it from the ring.
TEST_F(RackOutputE2E, RvtRingRecordReachesTheSlotRecord)
{
    // Ring of 4 places of 176 bytes, laid out before rackmgr sees the card.
    start("insert 3 RVT\npoke 3 0x100 0004 00b0 0000 0000\n");
    ctl({"poke", "3", "0x108", "1234", "5678", "9abc"});
    ctl({"poke", "3", "0x106", "0001"}); // write_index: one record in the ring
    ASSERT_TRUE(askUntil(0xF31, 3000, [&] {
        const uint8_t *data = reply->data + 3 * 8 + 8;
        return reply->h.length == 588 && data[0] == 0x34 && data[1] == 0x12 && data[2] == 0x78 &&
               data[3] == 0x56 && data[4] == 0xBC && data[5] == 0x9A;
    })) << rackmgr->output();
}

// A card that shows a ring longer than its memory holds gives no records:
// its places past the ring area would be read from the card's mailbox data
// (RVT) or through the window's wrap (LDK). rackmgr says so and serves the
// card's status alone, while a ring that fits reads as before.
TEST_F(RackOutputE2E, ARingLongerThanTheCardsMemoryGivesNoRecords)
{
    // Slot 3: 512 places of 176 bytes, newest record at place 29 (0x1458).
    // Slot 4: 4 places with one record. Slot 5: an LDK ring of 512 places of
    // 212 bytes, newest record at place 19 (0x1FCC).
    start("insert 3 RVT\npoke 3 0x100 0200 00b0 0000 001e\npoke 3 0x1458 1234 5678\n"
          "insert 4 RVT\npoke 4 0x100 0004 00b0 0000 0001\npoke 4 0x108 1234 5678\n"
          "insert 5 LDK\npoke 5 0x1000 0000 0200 0000 00d4 0000 0000 0000 0014\n"
          "poke 5 0x1fcc 1122 3344\n",
          {"-v"});
    const uint32_t rvt3 = 3 * 8 + 8, rvt4 = rvt3 + 468 + 8, ldk5 = rvt4 + 468 + 8;
    auto word16 = [&](uint32_t at) {
        uint16_t v;
        memcpy(&v, reply->data + at, 2);
        return v;
    };
    auto word32 = [&](uint32_t at) {
        uint32_t v;
        memcpy(&v, reply->data + at, 4);
        return v;
    };
    // Polled: the RVT cards' status (GST at 114) and the LDK card's state.
    ASSERT_TRUE(askUntil(0xF31, 5000, [&] {
        return reply->h.length == 120 + 2 * 468 + 1044 && word16(rvt3 + 462) == 1 &&
               word16(rvt4 + 460) == 1 && word32(ldk5 + 1036) == 1;
    })) << rackmgr->output();
    EXPECT_EQ(word32(rvt4), 0x56781234u); // the ring that fits
    EXPECT_EQ(word16(rvt3 + 460), 0);     // record_ok
    EXPECT_EQ(word32(rvt3), 0u);
    EXPECT_EQ(word16(rvt3 + 114) & 0x5, 0x5); // the status is there
    EXPECT_EQ(word32(ldk5 + 1032), 0u);       // record_ok
    EXPECT_EQ(word32(ldk5), 0u);
    ask(0x305); // the LDK rack output: no ready slot
    EXPECT_EQ(reply->data[5 * 212], 0xFF);
    const std::string out = rackmgr->output();
    EXPECT_NE(out.find("RVTDRV: slot# 3 ring of 512 places does not fit the card's memory (at "
                       "most 21): no records read\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("LDKDRV: slot# 5 ring of 512 places does not fit the card's memory (at "
                       "most 19): no records read\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("slot# 4 ring of"), std::string::npos) << out;
}

} // namespace
