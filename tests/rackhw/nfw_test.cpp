// The NFW driver against simulated NFW cards run in the test's own process:
// every port read of the driver lets the rack run one round at the fake
// clock's time, so the mailbox waits pass in no time.
#include "common/trace.h"
#include "platform/clock.h"
#include "rackhw/dpram_types.h"
#include "rackhw/nfw.h"
#include "sim/nfw_card.h"
#include "sim/rack.h"
#include "tests/support/nfw_fixture.h"
#include "tests/support/sim_rack_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using nfwtest::Bytes;

// A request packet for `slot`'s card.
Bytes Packet(int slot, uint8_t command, const Bytes &payload = {})
{
    return nfwtest::Packet((uint8_t)(slot + 15), command, payload);
}

NfwMessage Message(const Bytes &packet, uint32_t length = 0)
{
    NfwMessage m = {};
    m.length = length ? length : (uint32_t)packet.size();
    memcpy(m.packet, packet.data(), packet.size());
    return m;
}

Bytes Of(const NfwMessage &m)
{
    return Bytes(m.packet, m.packet + m.length);
}

uint32_t FloatWord(float f)
{
    uint32_t w;
    memcpy(&w, &f, 4);
    return w;
}

class NfwCardTest : public SimRackTest
{
  protected:
    static const int SLOT = 3;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openRack(9000));
        ASSERT_NO_FATAL_FAILURE(insert(SLOT, E_CARD_TYPE_NFW));
        runCardsOnPortReads();
    }
    simnfw::NfwCard &card(int slot = SLOT)
    {
        return simnfw::Cards[slot];
    }
    std::string verb(const std::string &v, const std::string &args = "", int slot = SLOT)
    {
        return ctl(v + " " + std::to_string(slot) + (args.empty() ? "" : " " + args));
    }
    // Channel `ch` (0-based) with the bands given made to report.
    void configure(int ch, const std::vector<int> &bands, int slot = SLOT)
    {
        uint8_t channel[1] = {(uint8_t)ch};
        ASSERT_EQ(1, SendCommand_NFW(slot, E_NFW_PKT_CHANNEL_CFG1, channel, 1));
        for (int b : bands) {
            uint8_t band[2] = {(uint8_t)ch, (uint8_t)b};
            ASSERT_EQ(1, SendCommand_NFW(slot, E_NFW_PKT_BAND_CFG1, band, 2));
        }
    }
};

// Packets and check bytes, one case a row: the packet sent (good, or with a
// fault of its own), a fault of the card's answer, the exchange's result,
// how many times the card took the packet, and what the answer is.
struct ExchangeCase {
    const char *name;
    Bytes packet;
    uint32_t length; // the message's length field; 0: the packet's size
    const char *fault;
    int result;
    int taken;
    int answerLength; // -1: not looked at
    const char *line;
};

TEST_F(NfwCardTest, PacketsAndCheckBytes)
{
    Bytes good = Packet(SLOT, 0x1D);
    Bytes badCheck = good;
    badCheck[3] ^= 0x40;
    Bytes otherCard = Packet(SLOT + 1, 0x1D);
    const ExchangeCase cases[] = {
        {"good", good, 0, "", 0, 1, 5, ""},
        {"bad check byte: refused three times", badCheck, 0, "", -1, 3, 0,
         "NFWDRV: request failed, CPU MBX 5"},
        {"another card's address", otherCard, 0, "", -1, 3, 0, "CPU MBX 5"},
        {"a broadcast address on a request", {1, 0xFF, 0x1D, 0xE3}, 0, "", -1, 3, 0, "CPU MBX 5"},
        {"longer than the packet buffer: never sent", good, 1301, "", -1, 0, 0,
         "NFWDRV: NFW request too large for buffer 1301"},
        {"answer with a bad check byte is passed on", good, 0, "nfw-badcheck", 0, 1, 5, ""},
        {"answer with another address is passed on", good, 0, "nfw-badaddr", 0, 1, 5, ""},
        {"answer longer than the buffer", good, 0, "nfw-length 1301", -1, 1, 0,
         "NFWDRV: NFW answer too large for buffer 1301"},
        {"answer to be broadcast", good, 0, "nfw-flag", 4, 1, 5, ""},
        {"answered with retry every time", good, 0, "nfw-retry 100", -1, 3, 0, "CPU MBX 5"},
        {"retried twice, then answered", good, 0, "nfw-retry 2", 0, 3, 5, ""},
        {"busy for a while", good, 0, "nfw-busy 300", 0, 1, 5, ""},
        {"busy through the whole wait", good, 0, "nfw-busy 2500", -1, 0, 0, "CPU MBX 4"},
        {"no answer", good, 0, "nfw-noanswer", -1, 0, 0, "mbx read answer timeout"},
        {"command without an answer packet", Packet(SLOT, 0x77), 0, "", 0, 1, 0, ""},
    };
    for (const ExchangeCase &c : cases) {
        SCOPED_TRACE(c.name);
        insert(SLOT, E_CARD_TYPE_NFW);
        if (*c.fault) {
            std::string f = c.fault;
            size_t sp = f.find(' ');
            verb(f.substr(0, sp), sp == std::string::npos ? "" : f.substr(sp + 1));
        }
        NfwMessage m = Message(c.packet, c.length);
        int result = 0;
        std::string out = traced([&] { result = SendRequest_NFW(SLOT, &m, &m); });
        EXPECT_EQ(c.result, result) << out;
        EXPECT_EQ(c.taken, (int)card().seen);
        EXPECT_EQ(c.answerLength, (int)m.length);
        if (*c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        }
        if (result >= 0 && m.length == 5) {
            Bytes a = Of(m);
            bool flagged = !strcmp(c.fault, "nfw-flag"); // a packet for every card
            EXPECT_EQ(flagged ? 1 : 2, a[0]);
            EXPECT_EQ(0x1D, a[2]);
            EXPECT_EQ(flagged ? 0xFF : strcmp(c.fault, "nfw-badaddr") ? SLOT + 9 : SLOT + 15, a[1]);
            uint8_t x = a[0] ^ a[1] ^ a[2] ^ a[3];
            EXPECT_EQ(strcmp(c.fault, "nfw-badcheck") != 0, x == a[4]);
        }
    }
}

// The driver frames its own packets: slot 3's 0x1D is 01 12 1D 0E. The
// answers it builds from a cache have the card's layout.
TEST_F(NfwCardTest, FramingAndLocalAnswers)
{
    uint8_t state = 0xAA;
    ASSERT_EQ(1, ReadCfgState_NFW(SLOT, &state));
    EXPECT_EQ(0, state);
    EXPECT_EQ((Bytes{0x01, 0x12, 0x1D, 0x0E}),
              Bytes(card().lastPacket, card().lastPacket + card().lastLength));

    uint8_t buffer[NFW_ANSWER_MAX];
    uint32_t length = 0;
    BuildAnswer1C_NFW(0x12, buffer, &length);
    EXPECT_EQ((Bytes{0x02, 0x12, 0x1C, 0x0C}), Bytes(buffer, buffer + length));

    uint8_t status[NFW_STATUS_BLOCK_SIZE];
    for (int i = 0; i < NFW_STATUS_BLOCK_SIZE; i++)
        status[i] = (uint8_t)i;
    BuildStatusAnswer_NFW(SLOT, status, buffer, &length);
    ASSERT_EQ(180u, length);
    EXPECT_EQ((Bytes{2, 12, 0xC4, 0, 1}), Bytes(buffer, buffer + 5));
    uint8_t x = 0;
    for (uint32_t i = 0; i < 179; i++)
        x ^= buffer[i];
    EXPECT_EQ(x, buffer[179]);
}

// A full band answer (every mask 0xFF) carries 160 values in a packet of
// 665 bytes; the driver unpacks it and packs it again byte for byte as the
// card sent it.
TEST_F(NfwCardTest, FullBandAnswerRoundTrip)
{
    for (int ch = 0; ch < NFW_CHANNELS; ch++)
        ASSERT_NO_FATAL_FAILURE(configure(ch, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    for (int ch = 0; ch < NFW_CHANNELS; ch++)
        for (int b = 0; b < NFW_BANDS; b++)
            card().values[ch][b] = 0x01000000u * (uint32_t)ch + (uint32_t)b;
    uint8_t masks[NFW_CHANNELS];
    uint32_t count = 0, values[NFW_BAND_VALUES];
    ASSERT_EQ(1, ReadBands_NFW(SLOT, masks, &count, values));
    EXPECT_EQ(160u, count);
    EXPECT_EQ(665, SimPeek(SLOT, DPRAM_MSG_LENGTH));
    EXPECT_EQ(1u, values[0]); // the configured card's status word
    EXPECT_EQ(0x0F000009u, values[1 + 159]);
    Bytes sent(665);
    for (int i = 0; i < 665; i++) {
        uint16_t w = SimPeek(SLOT, DPRAM_MSG_DATA + (i & ~1));
        sent[i] = (i & 1) ? (uint8_t)(w >> 8) : (uint8_t)w;
    }
    uint8_t built[NFW_ANSWER_MAX];
    uint32_t length = 0;
    BuildBandsAnswer_NFW(SLOT, values, masks, built, &length);
    EXPECT_EQ(sent, Bytes(built, built + length));
}

// Mask 0x81 on channel 0: band 0, then bands 7, 8 and 9. A count that
// disagrees with the masks fails with its line, the values as unpacked.
TEST_F(NfwCardTest, BandsFollowTheMasks)
{
    ASSERT_NO_FATAL_FAILURE(configure(0, {0, 8}));
    verb("nfw-band", "1 1 2.5");
    verb("nfw-band", "1 8 -1.25");
    verb("nfw-band", "1 9 0x0000f001"); // a raw 16-bit value in the low half
    verb("nfw-band", "1 10 7");
    verb("nfw-band", "1 2 99"); // not configured: not reported
    uint8_t masks[NFW_CHANNELS];
    uint32_t count = 0, values[NFW_BAND_VALUES];
    ASSERT_EQ(1, ReadBands_NFW(SLOT, masks, &count, values));
    EXPECT_EQ(0x81, masks[0]);
    EXPECT_EQ(4u, count);
    EXPECT_EQ(FloatWord(2.5f), values[1]);
    EXPECT_EQ(0u, values[2]);
    EXPECT_EQ(FloatWord(-1.25f), values[8]);
    EXPECT_EQ(0xF001u, values[9]);
    EXPECT_EQ(FloatWord(7.0f), values[10]);

    verb("nfw-count", "5");
    memset(values, 0xEE, sizeof values);
    std::string out = traced([&] { EXPECT_EQ(0, ReadBands_NFW(SLOT, masks, &count, values)); });
    EXPECT_NE(out.find("Number of bands mismatch: expected 5, received 4\n"), std::string::npos)
        << out;
    EXPECT_EQ(5u, count);
    EXPECT_EQ(FloatWord(2.5f), values[1]);
    EXPECT_EQ(0u, values[3]);
}

// Each answer must carry the bytes its reader takes: a short one is a
// failed exchange that leaves the caller's data as they were.
TEST_F(NfwCardTest, ShortAnswersFail)
{
    ASSERT_NO_FATAL_FAILURE(configure(0, {0, 1, 2, 3}));
    struct Case {
        const char *name;
        uint32_t bytes; // payload the card sends
        int (*read)(int slot);
        int result;
    };
    static uint8_t state;
    static uint32_t count, values[NFW_BAND_VALUES];
    static uint8_t masks[NFW_CHANNELS], status[NFW_STATUS_BLOCK_SIZE];
    static NfwRevisionRecord rev;
    auto cfgState = [](int s) { return ReadCfgState_NFW(s, &state); };
    auto bands = [](int s) { return ReadBands_NFW(s, masks, &count, values); };
    auto status176 = [](int s) { return ReadStatus_NFW(s, status); };
    auto revision = [](int s) { return GetRevision_NFW(s, 0, 0, 0, &rev); };
    auto details = [](int s) { return GetRevision_NFW(s, 0, 0, 1, &rev); };
    const Case cases[] = {
        {"state without its byte", 0, cfgState, 0},
        {"bands without the count", 20, bands, 0},
        {"bands without the last value", 21 + 15, bands, 0},
        {"bands whole", 21 + 16, bands, 1},
        {"status one byte short", 175, status176, 0},
        {"status whole", 176, status176, 1},
        {"revision without its date", 6, revision, 0},
        {"revision without its details", 24, details, 0},
        {"revision whole", 25, details, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        verb("nfw-short", std::to_string(c.bytes));
        state = 0xAA;
        count = 77;
        values[1] = 0xEEEEEEEEu;
        rev.ver_major = 0xAA;
        status[0] = 0xAA;
        EXPECT_EQ(c.result, c.read(SLOT));
        verb("nfw-nofault");
        if (c.result)
            continue;
        EXPECT_EQ(0xAA, state);
        EXPECT_TRUE(count == 77 || count == (uint32_t)-1);
        EXPECT_EQ(0xEEEEEEEEu, values[1]);
        EXPECT_EQ(0xAA, rev.ver_major);
        EXPECT_EQ(0xAA, status[0]);
    }
}

// With the clear flag the type word is written 0 first and the payload byte
// is 0xC0; the card drops its configuration and reports its revision.
TEST_F(NfwCardTest, RevisionAndClearFlag)
{
    ASSERT_NO_FATAL_FAILURE(configure(0, {0}));
    ASSERT_EQ(simnfw::CONFIGURED_STATE, card().cfgState);
    NfwRevisionRecord r = {};
    ASSERT_EQ(1, GetRevision_NFW(SLOT, 0, 1, 1, &r));
    EXPECT_EQ(0xC0, card().lastPacket[3]);
    EXPECT_EQ(1u, card().typeCleared);
    EXPECT_EQ(1u, card().clears);
    EXPECT_EQ(0, card().cfgState);
    EXPECT_EQ(E_CARD_TYPE_NFW, SimPeek(SLOT, DPRAM_DAU_ID));
    EXPECT_EQ(3, r.ver_major);
    EXPECT_EQ(7, r.ver_minor);
    EXPECT_EQ(1, r.has_details);
    EXPECT_EQ(1, r.flash_active);
    EXPECT_EQ(1500000000u, +r.rev_date);
    EXPECT_EQ(0xBEEF, +r.eprom.crc);
    EXPECT_EQ(5, r.flash.minor);

    ASSERT_EQ(1, GetRevision_NFW(SLOT, 0x25, 0, 0, &r)); // selector bit 5 is dropped
    EXPECT_EQ(0x05, card().lastPacket[3]);
    EXPECT_EQ(1u, card().typeCleared);
    EXPECT_EQ(0, r.has_details);
}

// A broadcast through one card reaches every NFW card of the rack; a card
// that keeps asking for it again fails it after three sends.
TEST_F(NfwCardTest, BroadcastReachesEveryCard)
{
    insert(5, E_CARD_TYPE_NFW);
    std::string out = traced([&] { EXPECT_EQ(1, BroadcastRefTime_NFW(SLOT, 1234567)); });
    EXPECT_NE(out.find("NFWDRV: NFW -> broadcast acknowledge \n"), std::string::npos);
    for (int slot : {SLOT, 5}) {
        EXPECT_EQ(1234567u, card(slot).refTime);
        EXPECT_EQ(1u, card(slot).broadcasts);
    }
    EXPECT_EQ(1u, card(SLOT).handed);
    EXPECT_EQ(0u, card(5).handed);
    EXPECT_EQ(0xFF, card(SLOT).lastPacket[1]);

    verb("nfw-retry", "100", 5);
    out = traced([&] { EXPECT_EQ(0, BroadcastRefTime_NFW(5, 1)); });
    EXPECT_EQ(3u, card(5).seen);
    EXPECT_EQ(3, count(out, "NFWDRV: BROADCAST request failed, CPU MBX 5 \n")) << out;
    EXPECT_EQ(1, count(out, "NFWDRV: NFW -> broadcast acknowledge \n"));
    EXPECT_EQ(1234567u, card(SLOT).refTime);
}

} // namespace
