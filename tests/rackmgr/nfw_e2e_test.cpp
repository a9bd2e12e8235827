// NFW cards end to end: racksim holds the cards, rackmgr follows them on
// its tick, and clients send NFW packets as nfwlink does, through rackreq
// and the rack client.
#include "tests/support/nfw_fixture.h"
#include "tests/support/rack_system.h"
#include "tests/support/sim_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>

using namespace nfwtest;

namespace
{

class NfwE2E : public RackSystemTest
{
  protected:
    long info(int slot, const std::string &name)
    {
        return SimInfoValue(ctl({"nfw-info", std::to_string(slot)}), name);
    }
    // One NFW packet relayed by rackmgr; the reply in `reply`.
    void relay(uint32_t code, uint16_t slot, const Bytes &packet)
    {
        Bytes data = MessageData(packet);
        ASSERT_EQ(0, RackTransact("rackmgr", code, slot, data.data(), (uint32_t)data.size(),
                                  reply.get(), RACK_MAX_REPLY));
    }
    Bytes answer()
    {
        uint32_t length = 0;
        memcpy(&length, reply->data, 4);
        return Bytes(reply->data + 4, reply->data + 4 + length);
    }
    // A u32 of a slot's card data in the rack output reply.
    uint32_t cardWord(int slot, uint32_t at)
    {
        uint32_t pos = 0;
        for (int s = 0; s < slot; s++) {
            uint32_t length;
            memcpy(&length, reply->data + pos + 4, 4);
            pos += 8 + length;
        }
        uint32_t v = 0;
        memcpy(&v, reply->data + pos + 8 + at, 4);
        return v;
    }
    // The packet as rackreq takes it: hex bytes of the request data.
    static std::vector<std::string> HexArgs(const Bytes &data)
    {
        std::vector<std::string> args;
        for (uint8_t b : data) {
            char text[4];
            snprintf(text, sizeof text, "%02x", b);
            args.push_back(text);
        }
        return args;
    }
};

// A card with a slot file gets the file's packets and then the reference
// time; a card without one stays unconfigured. A broadcast sent by a client
// reaches both cards at the end of the next tick.
TEST_F(NfwE2E, CardsAreConfiguredFromTheirFilesAndBroadcastsReachEveryCard)
{
    Image img;
    img.put(0xB2, 0, 0, {0}).put(0x23, 0, 0, BandCfg(0, 0)).put(0xBC, 0, 0, {1, 2, 3});
    WriteSlotFile(root, 4, 530, img.bytes);
    start("insert 4 NFW\ninsert 6 NFW\n", {"-v"});
    ASSERT_TRUE(until(20000, [&] { return info(4, "reftimes") == 1; })) << rackmgr->output();
    EXPECT_EQ(3, info(4, "cfgpackets"));
    EXPECT_LE(std::labs(info(4, "reftime") - (long)time(nullptr)), 5);
    EXPECT_NE(rackmgr->output().find("configuration successfull!"), std::string::npos);
    // Slot 6 was looked at in the same tick and found without a file.
    EXPECT_EQ(0, info(6, "cfgpackets"));
    EXPECT_EQ(0, info(6, "cfgstate"));
    // The configured card's flags in the rack output (bands_ok, status_ok, output_cfg_ok).
    ASSERT_TRUE(askUntil(0xF31, 3000, [&] { return cardWord(4, 5944) == 1; }));
    EXPECT_EQ(1u, cardWord(4, 5940));
    EXPECT_EQ(1u, cardWord(4, 5948));
    EXPECT_EQ(0u, cardWord(6, 5948));

    long before4 = info(4, "broadcasts"), before6 = info(6, "broadcasts");
    Bytes packet = Packet(0xFF, 0xE5, U32(123456));
    std::string out;
    std::vector<std::string> args = {"0x101", "255"};
    for (const std::string &b : HexArgs(MessageData(packet)))
        args.push_back(b);
    ASSERT_EQ(0, RunProgram(root, BinPath("rackreq"), args, &out)) << out;
    EXPECT_NE(out.find("status=0 slot=255 length=4"), std::string::npos) << out;
    ASSERT_TRUE(until(3000, [&] {
        return info(4, "reftime") == 123456 && info(6, "reftime") == 123456;
    })) << rackmgr->output();
    // Handed to each card, each passes it on to both.
    EXPECT_EQ(before4 + 2, info(4, "broadcasts"));
    EXPECT_EQ(before6 + 2, info(6, "broadcasts"));
    EXPECT_NE(rackmgr->output().find("set PXJ reftime: delta = "), std::string::npos);
}

// Packets relayed to one card: the first 0x1C gets rackmgr's own answer, a
// configuration packet lands in the slot file and marks the slot
// configured, and a packet whose length disagrees is refused.
TEST_F(NfwE2E, RequestsReachTheCardAndTheSlotFile)
{
    start("insert 5 NFW\n");
    ASSERT_TRUE(askUntil(0xF01, 3000, [&] { return reply->data[10] == 0x12; })); // 530 in slot 5
    ASSERT_TRUE(until(3000, [&] { return info(5, "requests") >= 2; })); // revision, first poll
    long requests = info(5, "requests");
    relay(0x102, 5, Packet(20, 0x1C));
    EXPECT_EQ(0, reply->h.status);
    EXPECT_EQ((Bytes{2, 20, 0x1C, 2 ^ 20 ^ 0x1C}), answer());
    relay(0x102, 5, Packet(20, 0x1C));
    EXPECT_EQ((Bytes{2, 14, 0x1C, 2 ^ 14 ^ 0x1C}), answer());

    Bytes payload = {2, 0x11, 0x22};
    relay(0x102, 5, Packet(20, 0xB2, payload));
    EXPECT_EQ(0, reply->h.status);
    EXPECT_EQ(0xB2, answer()[2]);
    EXPECT_EQ(1, info(5, "cfgpackets"));
    std::string file = root.readFile(SlotFileName(5));
    ASSERT_EQ(8u + IMAGE_SIZE, file.size());
    Image expected;
    expected.put(0xB2, 2, 0, payload);
    EXPECT_EQ(0, memcmp(file.data() + 8, expected.bytes.data(), IMAGE_SIZE));
    // Configured: the status block is read from now on.
    ASSERT_TRUE(askUntil(0xF31, 3000, [&] { return cardWord(5, 5944) == 1; }));

    Bytes data = MessageData(Packet(20, 0xB2, {3}), 9);
    ASSERT_EQ(0, RackTransact("rackmgr", 0x102, 5, data.data(), (uint32_t)data.size(), reply.get(),
                              RACK_MAX_REPLY));
    EXPECT_EQ(-1, reply->h.status);
    EXPECT_EQ(4u, reply->h.length);
    EXPECT_EQ(1, info(5, "cfgpackets"));
    EXPECT_EQ(file, root.readFile(SlotFileName(5)));
    EXPECT_GE(info(5, "requests"), requests + 2);
}

} // namespace
