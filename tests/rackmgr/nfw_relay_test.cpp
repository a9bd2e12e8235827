// The relay of NFW requests and broadcasts, its handlers called as the
// dispatch calls them, against a simulated NFW card run in the test's own
// process on a fake clock.
#include "common/trace.h"
#include "platform/clock.h"
#include "rackhw/nfw.h"
#include "rackmgr/rackmgr.h"
#include "rackmgr/slot_config.h"
#include "rackmgr/slot_table.h"
#include "rackmgr/supervision_nfw.h"
#include "sim/nfw_card.h"
#include "sim/rack.h"
#include "tests/rackmgr/nfw_sim_fixture.h"
#include "tests/support/nfw_fixture.h"
#include "tests/support/sim_rack_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace nfwtest;

namespace
{

const uint8_t ADDRESS = NFW_TEST_SLOT + 15, ANSWER_ADDRESS = NFW_TEST_SLOT + 9;

class NfwRelayTest : public NfwSimRackTest
{
  protected:
    void SetUp() override
    {
        openNfwRack(80000);
        insert(SLOT, E_CARD_TYPE_NFW);
        tick(); // rackmgr sees the card
    }
    // One request as the receive loop hands it on: `length` the bytes
    // received, the rest of the buffer zero.
    void send(uint32_t code, uint16_t slot, const Bytes &data)
    {
        memset(req.get(), 0, sizeof *req);
        req->h.code = code;
        req->h.slot = slot;
        req->h.length = (uint32_t)data.size();
        memcpy(req->data, data.data(), data.size());
        memset(rep.get(), 0xEE, sizeof *rep);
        DispatchRequest(req.get(), rep.get());
    }
    std::string request(uint8_t command, const Bytes &payload = {}, uint16_t slot = SLOT)
    {
        return traced([&] {
            send(E_RACK_REQ_NFW_REQUEST, slot, MessageData(Packet(ADDRESS, command, payload)));
        });
    }
    std::string broadcast(uint8_t command, const Bytes &payload = {})
    {
        return traced([&] {
            send(E_RACK_REQ_NFW_BROADCAST, 255,
                 MessageData(Packet(NFW_ADDR_BROADCAST, command, payload)));
        });
    }
    // The answer packet of a 0x102 reply; checks that the reply carries it whole.
    Bytes answer()
    {
        uint32_t length = 0;
        memcpy(&length, rep->data, 4);
        EXPECT_EQ(length + 4, rep->h.length);
        return Bytes(rep->data + 4, rep->data + 4 + length);
    }
    std::string file()
    {
        return root.readFile(SlotFileName(SLOT));
    }

    std::unique_ptr<RackRequest> req{new RackRequest()};
    std::unique_ptr<RackReply> rep{new RackReply()};
};

Bytes Answer(uint8_t address, uint8_t command, const Bytes &payload = {})
{
    Bytes p = Packet(address, command, payload);
    p[0] = 2;
    p.back() ^= 1 ^ 2;
    return p;
}

// The first 0x1C after a card change is answered by rackmgr, the next ones
// by the card; a new card gets the local answer again.
TEST_F(NfwRelayTest, FirstPacket1CIsAnsweredLocally)
{
    uint32_t seen = card().seen;
    std::string out = request(0x1C);
    EXPECT_EQ(0, rep->h.status);
    EXPECT_EQ(SLOT, rep->h.slot);
    EXPECT_EQ((Bytes{0x02, 0x13, 0x1C, 0x0D}), answer());
    EXPECT_EQ(seen, card().seen);
    EXPECT_NE(out.find("RACKMGR: NFW[04] req msg 1C length 0004 "), std::string::npos) << out;
    EXPECT_NE(out.find("=> ans 1C status 00 length 0004\n"), std::string::npos) << out;

    request(0x1C);
    EXPECT_EQ(0, rep->h.status);
    EXPECT_EQ(Answer(ANSWER_ADDRESS, 0x1C), answer());
    EXPECT_EQ(seen + 1, card().seen);

    SimRemove(SLOT);
    tick();
    insert(SLOT, E_CARD_TYPE_NFW);
    tick();
    seen = card().seen;
    request(0x1C);
    EXPECT_EQ((Bytes{0x02, 0x13, 0x1C, 0x0D}), answer());
    EXPECT_EQ(seen, card().seen);
}

// Band values and the status block come from the slot table, also when
// their last read failed (status -1); the card is not asked.
TEST_F(NfwRelayTest, BandsAndStatusFromTheCache)
{
    for (uint32_t ok : {0u, 1u}) {
        nfw().bands_ok = ok;
        nfw().status_ok = ok;
        nfw().status_word = 0x01020304;
        nfw().band_mask[1] = 0x04;
        nfw().band_values[1][2] = 0xA1B2C3D4;
        nfw().status_block[16 + 12] = 3;
        uint32_t seen = card().seen;

        request(0x4C);
        EXPECT_EQ(ok ? 0 : -1, rep->h.status);
        Bytes bands(25 + 4);
        bands[0] = 2;
        bands[1] = ANSWER_ADDRESS;
        bands[2] = 0x4C;
        Bytes fields = {4, 3, 2, 1, 0, 4};
        std::copy(fields.begin(), fields.end(), bands.begin() + 3);
        bands[3 + 20] = 1;
        Bytes value = {0xD4, 0xC3, 0xB2, 0xA1};
        std::copy(value.begin(), value.end(), bands.begin() + 24);
        for (size_t i = 0; i + 1 < bands.size(); i++)
            bands.back() ^= bands[i];
        EXPECT_EQ(bands, answer());

        request(0xC4);
        EXPECT_EQ(ok ? 0 : -1, rep->h.status);
        Bytes status = answer();
        ASSERT_EQ(180u, status.size());
        EXPECT_EQ(0xC4, status[2]);
        EXPECT_EQ(3, status[3 + 28]);
        EXPECT_EQ(seen, card().seen);
    }
}

// A message whose length field disagrees with the bytes received, or that
// is no packet at all, is refused before anything is stored, queued or
// sent; a consistent broadcast above 1,300 bytes is answered but not queued.
TEST_F(NfwRelayTest, MalformedMessagesAreRefused)
{
    Bytes config = Packet(ADDRESS, 0xB2, {3, 1, 2});
    Bytes big(1301, 0);
    big[2] = 0xB2;
    struct Case {
        const char *name;
        uint32_t code;
        Bytes data;
        int status;
    } cases[] = {
        {"length field past the bytes", 0x102, MessageData(config, config.size() + 1), -1},
        {"length field short of the bytes", 0x102, MessageData(config, config.size() - 1), -1},
        {"three bytes are no packet", 0x102, MessageData({1, ADDRESS, 0xB2}), -1},
        {"no length field", 0x102, {7, 0}, -1},
        {"above 1,300 bytes", 0x102, MessageData(big), -1},
        {"broadcast with its length past the bytes", 0x101, MessageData(config, 40), -1},
        {"broadcast of no packet", 0x101, MessageData({}), -1},
        {"broadcast above 1,300 bytes", 0x101, MessageData(big), 0},
    };
    uint32_t seen = card().seen;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = traced([&] { send(c.code, SLOT, c.data); });
        EXPECT_EQ(c.status, rep->h.status) << out;
        EXPECT_EQ(4u, rep->h.length);
        EXPECT_EQ(Bytes(4, 0), Bytes(rep->data, rep->data + 4));
        EXPECT_EQ(0u, BroadcastPending);
        EXPECT_EQ(seen, card().seen);
        EXPECT_EQ("", file());
        EXPECT_EQ((uint32_t)E_NFW_CFG_WAIT, +nfw().cfg_state);
        if (c.status) {
            EXPECT_NE(out.find("refused: message length"), std::string::npos) << out;
        }
    }
}

// A packet is acted on only for what it carries: a 0xFA without its byte
// clears no file, a 0xE5 without its four bytes sets no time, a 0x23
// without its channel and band selects no entry; all three still go to the
// card, and the configuration packet still marks the slot configured.
TEST_F(NfwRelayTest, PacketsWithoutTheirPayload)
{
    Image img;
    img.put(0xB2, 0, 0, {0});
    WriteSlotFile(root, SLOT, 530, img.bytes);
    std::string before = file();
    uint32_t seen = card().seen;

    request(0xFA);
    EXPECT_EQ(0, rep->h.status);
    EXPECT_EQ(before, file());
    EXPECT_EQ(0u, card().clears);
    request(0xE5);
    EXPECT_EQ(0, RefTimeOffset);
    EXPECT_EQ(0u, card().refTimes);
    request(0x23, {0});
    EXPECT_EQ(before, file());
    EXPECT_EQ((uint32_t)E_NFW_CFG_DONE, +nfw().cfg_state);
    EXPECT_EQ(seen + 3, card().seen);
}

// 0xFA with bit 7 of its byte clears the slot file (8 bytes of zeros) and
// goes to the card; the slot's configuration state stays as it was.
TEST_F(NfwRelayTest, ClearRequestEmptiesTheFile)
{
    Image img;
    img.put(0xB2, 0, 0, {0}).put(0x23, 0, 0, BandCfg(0, 0));
    WriteSlotFile(root, SLOT, 530, img.bytes);
    std::string out = request(0xFA, {0x80});
    EXPECT_EQ(0, rep->h.status);
    EXPECT_EQ(std::string(8, '\0'), file());
    EXPECT_NE(out.find("request to clear cfgfile (PKT FA) "), std::string::npos) << out;
    EXPECT_EQ(1u, card().clears);
    EXPECT_EQ(0xFA, answer()[2]);
    EXPECT_EQ((uint32_t)E_NFW_CFG_WAIT, +nfw().cfg_state);
}

// A configuration packet replaces a file of another card with an NFW image
// holding only it, marks the slot configured and goes to the card.
TEST_F(NfwRelayTest, ConfigPacketReplacesAnRvtFile)
{
    WriteSlotFile(root, SLOT, 510, Bytes(12552, 0x33));
    nfw().bands_ok = nfw().status_ok = nfw().output_cfg_ok = 1;
    Bytes payload = {3, 0x10, 0x20, 0x30};
    request(0xB2, payload);
    EXPECT_EQ(0, rep->h.status);
    EXPECT_EQ(Answer(ANSWER_ADDRESS, 0xB2), answer());
    Image expected;
    expected.put(0xB2, 3, 0, payload);
    std::string want(8, '\0');
    uint32_t head[2] = {530, IMAGE_SIZE};
    memcpy(&want[0], head, 8);
    want.append(expected.bytes.begin(), expected.bytes.end());
    EXPECT_EQ(want, file());
    EXPECT_EQ((uint32_t)E_NFW_CFG_DONE, +nfw().cfg_state);
    EXPECT_EQ(0u, +nfw().bands_ok + +nfw().status_ok + +nfw().output_cfg_ok);
    EXPECT_EQ(1u, card().cfgPackets);

    // Stored even when the card does not take it.
    ctl("nfw-noanswer 4");
    request(0x25, {3, 9});
    EXPECT_EQ(-1, rep->h.status);
    EXPECT_EQ(Bytes(), answer());
    expected.put(0x25, 3, 0, {3, 9});
    EXPECT_EQ(0, memcmp(file().data() + 8, expected.bytes.data(), IMAGE_SIZE));
}

// No NFW card in the slot: -4 and nothing done.
TEST_F(NfwRelayTest, NoCardInTheSlot)
{
    for (uint16_t slot : {5, 15, 0x8004}) {
        std::string out = request(0xB2, {0}, slot);
        EXPECT_EQ(E_RACK_NO_CARD, rep->h.status);
        EXPECT_EQ(slot, rep->h.slot);
        EXPECT_EQ(4u, rep->h.length);
        EXPECT_NE(out.find("=> No NFW in slot " + std::to_string(slot) + "\n"), std::string::npos);
    }
    EXPECT_EQ("", root.readFile(SlotFileName(5)));
}

// The card leaves its slot between the driver's read of the answer length
// and the read of the packet behind it: the bus port hook sees the length
// word read, and takes the card out before the next transfer's probe.
struct PullCardAfterLength {
    static void Hook(uint16_t port, uint8_t value, bool write)
    {
        if (!write) {
            SimRound(GetMonotonicMillis());
            return;
        }
        if (port == VME_PORT_ADDR_LOW)
            address = (uint16_t)((address & 0xFF00) | value);
        else if (port == VME_PORT_ADDR_HIGH)
            address = (uint16_t)((address & 0x00FF) | value << 8);
        else if (port == VME_PORT_COMMAND && value == VME_CMD_READ && armed) {
            if (address == DPRAM_MSG_LENGTH)
                lengthRead = true;
            else if (lengthRead && address == DPRAM_DAU_ID) {
                SimRemove(NFW_TEST_SLOT);
                armed = false;
            }
        }
    }
    static uint16_t address;
    static bool armed, lengthRead;
};
uint16_t PullCardAfterLength::address = 0;
bool PullCardAfterLength::armed = false, PullCardAfterLength::lengthRead = false;

// A forward whose packet read fails answers -1 with an empty answer, not
// the length read and the bytes of the answer before.
TEST_F(NfwRelayTest, FailedPacketReadGivesAnEmptyAnswer)
{
    request(0x1D);
    ASSERT_EQ(0, rep->h.status);
    ASSERT_EQ(5u, answer().size());
    PullCardAfterLength::armed = true;
    PullCardAfterLength::lengthRead = false;
    VmePortTrace(&PullCardAfterLength::Hook);
    std::string out = request(0x1D);
    VmePortTrace(nullptr);
    EXPECT_FALSE(PullCardAfterLength::armed); // the card went at the packet read
    EXPECT_EQ(E_RACK_FAILED, rep->h.status);
    EXPECT_EQ(4u, rep->h.length);
    EXPECT_EQ(Bytes(), answer());
    EXPECT_NE(out.find("=> ans 00 status -01 length 0000\n"), std::string::npos) << out;
}

// Broadcasts wait for the end of the tick; one queued while another waits
// sends the waiting one first. 0xE5 sets the reference time before it is
// queued: the first time with its value, later with the delta.
TEST_F(NfwRelayTest, BroadcastQueue)
{
    insert(6, E_CARD_TYPE_NFW);
    tick();
    std::string out = broadcast(0xE5, U32(1000000));
    EXPECT_EQ(0, rep->h.status);
    EXPECT_EQ(255, rep->h.slot);
    EXPECT_EQ(4u, rep->h.length);
    EXPECT_NE(out.find("RACKMGR got <NFW broadcast> for slot 255 \n"), std::string::npos);
    EXPECT_NE(out.find("set PXJ reftime: new value = "), std::string::npos) << out;
    EXPECT_LT(out.find("set PXJ reftime"), out.find("RACKMGR broadcast will proceed ... \n"));
    EXPECT_EQ(1000000, RefTime());
    EXPECT_EQ(1u, BroadcastPending);
    EXPECT_EQ(0u, card().refTimes);

    out = broadcast(0xE5, U32(1000100));
    EXPECT_NE(out.find("set PXJ reftime: delta = 100, new value = "), std::string::npos) << out;
    EXPECT_NE(out.find("RACKMGR: broadcast to : "), std::string::npos) << out;
    EXPECT_EQ(1000000u, card().refTime);
    EXPECT_EQ(1000000u, card(6).refTime);
    EXPECT_EQ(1u, BroadcastPending);

    out = traced([&] { tick(); });
    EXPECT_EQ(0u, BroadcastPending);
    EXPECT_EQ(1000100u, card().refTime);
    EXPECT_EQ(1000100u, card(6).refTime);
    EXPECT_EQ(2u, card(6).handed);
    EXPECT_NE(out.find(" 4  "), std::string::npos) << out;
    EXPECT_NE(out.find(" 6  "), std::string::npos) << out;
    EXPECT_EQ(std::string::npos, out.find("!")) << out;
}

// An answer the card flags for broadcast is returned and queued; a
// broadcast that waited is sent during the request.
TEST_F(NfwRelayTest, AnswerFlaggedForBroadcast)
{
    insert(6, E_CARD_TYPE_NFW);
    tick();
    broadcast(0xE5, U32(5000));
    ctl("nfw-flag 4");
    std::string out = request(0x1D);
    EXPECT_EQ(0, rep->h.status);
    EXPECT_NE(out.find("=> ans 1D status 04 length 0005\n"), std::string::npos) << out;
    EXPECT_EQ(5000u, card(6).refTime);
    Bytes flagged = answer();
    EXPECT_EQ(Packet(NFW_ADDR_BROADCAST, 0x1D, {0}), flagged);
    ASSERT_EQ(1u, BroadcastPending);
    EXPECT_EQ(flagged, Bytes(PendingBroadcast.packet, PendingBroadcast.packet + 5));
    uint32_t broadcasts = card(6).broadcasts;
    tick();
    EXPECT_EQ(0u, BroadcastPending);
    EXPECT_EQ(broadcasts + 2, card(6).broadcasts); // through both cards
    EXPECT_EQ(0x1D, card(6).log[(card(6).logCount - 1) % simnfw::LOG_SIZE]);
}

} // namespace
