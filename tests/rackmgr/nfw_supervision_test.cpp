// The NFW supervision against simulated NFW cards run in the test's own
// process on a fake clock: every port read of the driver lets the rack run
// one round at the clock's time and each tick moves the clock on by 100 ms,
// so the 5-second wait and the poll periods are followed to the millisecond.
#include "common/trace.h"
#include "platform/clock.h"
#include "rackhw/nfw.h"
#include "rackmgr/rackmgr.h"
#include "rackmgr/slot_config.h"
#include "rackmgr/slot_output.h"
#include "rackmgr/slot_table.h"
#include "rackmgr/supervision_nfw.h"
#include "sim/nfw_card.h"
#include "sim/rack.h"
#include "tests/rackmgr/nfw_sim_fixture.h"
#include "tests/support/nfw_fixture.h"
#include "tests/support/sim_rack_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace nfwtest;

namespace
{

// A slot file with two channels: channel 0 with its 0x25 entry and bands 0
// and 3 (band 3 with a 0x24 entry), channel 1 with band 0 having only a
// 0x24 entry, channel 2 without its 0xB2 entry, two 0xB3 entries and the
// 0xBC entry. The order a card gets them in is listed in SENT_ORDER.
Image TwoChannels()
{
    Image img;
    img.put(0xB2, 0, 0, {0, 1, 2})
        .put(0x25, 0, 0, {0, 9})
        .put(0x23, 0, 0, BandCfg(0, 0))
        .put(0x23, 0, 3, BandCfg(0, 3))
        .put(0x24, 0, 3, {0, 3, 7})
        .put(0xB2, 1, 0, {1})
        .put(0x24, 1, 0, {1, 0, 5})
        .put(0x25, 2, 0, {2, 4})
        .put(0x23, 2, 1, BandCfg(2, 1))
        .put(0xB3, 5, 0, {5, 0, 0x55})
        .put(0xB3, 2, 0, {2, 0, 0x22})
        .put(0xBC, 0, 0, {0xBC, 0xBC});
    return img;
}
const Bytes SENT_ORDER = {0xB2, 0x25, 0x23, 0x23, 0x24, 0xB2, 0xB3, 0xB3, 0xBC, 0xE5};
const uint32_t SENT_CONFIG_PACKETS = 9;

class NfwSupervisionTest : public NfwSimRackTest
{
  protected:
    void SetUp() override
    {
        openNfwRack(50000);
    }
    // Ticks until `done` holds; false after `ms` of fake time.
    bool tickUntil(int ms, const std::function<bool()> &done)
    {
        for (int t = 0; t < ms; t += 100) {
            if (done())
                return true;
            tick();
        }
        return done();
    }
    std::string tracedTicks(int n)
    {
        return traced([&] { tick(n); });
    }
    // The commands of the packets the card took, configuration and
    // reference time only, in order.
    Bytes configLog(int slot = SLOT)
    {
        Bytes log;
        for (uint32_t i = 0; i < card(slot).logCount; i++) {
            uint8_t c = card(slot).log[i];
            if (c != 0x4C && c != 0x1D && c != 0xC4 && c != 0xFA)
                log.push_back(c);
        }
        return log;
    }
    // How many packets of `command` the card took.
    int taken(uint8_t command, int slot = SLOT)
    {
        int n = 0;
        for (uint32_t i = 0; i < card(slot).logCount; i++)
            n += card(slot).log[i] == command;
        return n;
    }
    void writeFile(const Image &img, int slot = SLOT)
    {
        WriteSlotFile(root, slot, 530, img.bytes);
    }
    std::string file(int slot = SLOT)
    {
        return root.readFile(SlotFileName(slot));
    }
    uint64_t now()
    {
        return GetMonotonicMillis();
    }
    // Sends packets to the card directly: the card runs a configuration
    // that rackmgr did not give it.
    void configureCard(int slot = SLOT)
    {
        uint8_t channel[1] = {0}, band[2] = {0, 0};
        ASSERT_EQ(1, SendCommand_NFW(slot, 0xB2, channel, 1));
        ASSERT_EQ(1, SendCommand_NFW(slot, 0x23, band, 2));
    }
};

// A new card is polled every second and asked for its configuration state
// at the first poll after the one that found its 5 s over; unconfigured, it
// gets every valid entry of its file in order, then the reference time, and
// is polled every 200 ms from then on.
TEST_F(NfwSupervisionTest, NewCardGetsItsFileThenTheReferenceTime)
{
    writeFile(TwoChannels());
    insert(SLOT, E_CARD_TYPE_NFW);
    std::string out = tracedTicks(1);
    uint64_t firstPoll = nfw().first_seen_ms;
    EXPECT_NE(0u, firstPoll);
    EXPECT_EQ(1, taken(0xFA)); // the revision of a new card
    EXPECT_NE(out.find("nfw version in slot 4: \nactive device->FLASH\nver 03.07\n"),
              std::string::npos)
        << out;
    EXPECT_EQ((uint32_t)E_NFW_CFG_WAIT, +nfw().cfg_state);

    // Polls at 0, 1, ..., 6 s: the one at 6 s finds the wait over, the one
    // at 7 s asks the card and configures it.
    out = traced([&] { EXPECT_TRUE(tickUntil(10000, [&] { return taken(0x1D) > 0; })); });
    EXPECT_EQ(firstPoll + 7000, now() - 100);
    EXPECT_EQ(9, taken(0x4C)); // the 8 polls and the read after the configuration
    EXPECT_EQ(SENT_ORDER, configLog()) << out;
    EXPECT_NE(out.find("configure NFW in slot 4\n"), std::string::npos) << out;
    EXPECT_NE(out.find("configuration successfull!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("set PXJ reftime: new value = "), std::string::npos) << out;
    EXPECT_EQ(std::string::npos, out.find("delta")) << out;
    EXPECT_NE(out.find("set ZQR reference time = "), std::string::npos) << out;
    EXPECT_LE(std::abs((long)RefTime() - (long)card().refTime), 1);
    EXPECT_EQ((uint32_t)E_NFW_CFG_DONE, +nfw().cfg_state);
    EXPECT_EQ(1u, +nfw().bands_ok);
    EXPECT_EQ(1u, +nfw().status_ok);
    EXPECT_EQ(1u, +nfw().output_cfg_ok);
    EXPECT_EQ(0x09, nfw().band_mask[0]);
    EXPECT_EQ(1, nfw().output_records[3].defined);
    EXPECT_EQ(0, nfw().output_records[10].defined); // channel 1 band 0: no 0x23 entry
    EXPECT_EQ(0, nfw().output_records[21].defined); // channel 2: no 0xB2 entry
    const SlotOutputDescr &descr = OutputDescrTable[SLOT];
    EXPECT_EQ(530u, +descr.dau_id);
    EXPECT_EQ(160u, +descr.ch_nbr);
    EXPECT_EQ(0u, +descr.config_crc);
    EXPECT_EQ(1, descr.output[3].defined);
    EXPECT_EQ(6u, +descr.output[3].pu);
    EXPECT_EQ(0, descr.output[10].defined);
    int bands = taken(0x4C);
    tick(10);
    EXPECT_EQ(bands + 5, taken(0x4C)); // every 200 ms
    EXPECT_EQ(SENT_ORDER, configLog());
    EXPECT_EQ(1, SlotValid[SLOT]);
    EXPECT_EQ(1u, +OutputValueTable[SLOT].valid);
}

// Without a slot file (or with one of another card) an unconfigured card
// stays in NO_FILE, polled every second, its outputs not ready.
TEST_F(NfwSupervisionTest, WithoutAFileTheCardStaysUnconfigured)
{
    for (bool rvtFile : {false, true}) {
        SCOPED_TRACE(rvtFile ? "RVT file" : "no file");
        if (rvtFile)
            WriteSlotFile(root, SLOT, 510, Bytes(12552, 7));
        insert(SLOT, E_CARD_TYPE_NFW);
        tick(); // the card is seen
        ASSERT_TRUE(tickUntil(10000, [&] { return +nfw().cfg_state == E_NFW_CFG_NO_FILE; }));
        int bands = taken(0x4C), asked = taken(0x1D);
        tick(30);
        EXPECT_EQ(bands + 3, taken(0x4C));
        EXPECT_EQ(asked, taken(0x1D));
        EXPECT_EQ(0u, card().cfgPackets);
        EXPECT_EQ(1u, +nfw().bands_ok);
        EXPECT_EQ(0u, +nfw().status_ok);
        EXPECT_EQ(0u, +nfw().output_cfg_ok);
        EXPECT_EQ(0, SlotValid[SLOT]);
        EXPECT_EQ(0u, +OutputDescrTable[SLOT].ch_nbr);
        remove(root.file(SlotFileName(SLOT)).c_str());
        SimRemove(SLOT);
        tick();
    }
}

// A card whose band reads fail never leaves WAIT and is never asked more.
TEST_F(NfwSupervisionTest, ACardThatDoesNotAnswerKeepsWaiting)
{
    writeFile(TwoChannels());
    insert(SLOT, E_CARD_TYPE_NFW);
    ctl("nfw-noanswer 4");
    tick(100);
    EXPECT_EQ((uint32_t)E_NFW_CFG_WAIT, +nfw().cfg_state);
    EXPECT_EQ(0u, +nfw().first_seen_ms);
    EXPECT_EQ(0u, +nfw().bands_ok);
    ctl("nfw-nofault 4");
    ASSERT_TRUE(tickUntil(10000, [&] { return +nfw().cfg_state == E_NFW_CFG_DONE; }));
    EXPECT_EQ(SENT_ORDER, configLog());
}

// A card that already runs a configuration is left alone; one that holds a
// configuration but is stopped (status word 0) is told to drop it and is
// configured from the file at the next poll.
TEST_F(NfwSupervisionTest, ConfiguredCardsRunningOrStopped)
{
    struct Case {
        const char *word;
        const char *line;
        Bytes log;
    } cases[] = {
        {"1", "found a configured and running board so don't touch it!!\n", {0xB2, 0x23}},
        {"0",
         "found a board that is not currently running so reconfigure it!!\n",
         {0xB2, 0x23, 0xB2, 0x25, 0x23, 0x23, 0x24, 0xB2, 0xB3, 0xB3, 0xBC, 0xE5}},
    };
    writeFile(TwoChannels());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        SimRemove(SLOT);
        tick();
        insert(SLOT, E_CARD_TYPE_NFW);
        ASSERT_NO_FATAL_FAILURE(configureCard());
        ctl(std::string("nfw-word 4 ") + c.word);
        std::string out = traced([&] {
            EXPECT_TRUE(tickUntil(10000, [&] { return +nfw().cfg_state == E_NFW_CFG_DONE; }));
        });
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(c.log, configLog());
        EXPECT_EQ(c.word[0] == '0' ? 1u : 0u, card().clears);
        EXPECT_EQ(1u, +nfw().output_cfg_ok);
    }
}

// A configured card that loses its configuration is not configured again
// while its slot stays DONE; once it restarts (its type word gone for a
// while) it is a new card and gets the file again.
TEST_F(NfwSupervisionTest, ACardThatLosesItsConfigurationIsConfiguredAgainAfterARestart)
{
    writeFile(TwoChannels());
    insert(SLOT, E_CARD_TYPE_NFW);
    ASSERT_TRUE(tickUntil(10000, [&] { return +nfw().cfg_state == E_NFW_CFG_DONE; }));
    ctl("nfw-lose 4");
    tick(100);
    EXPECT_EQ(0, card().cfgState);
    EXPECT_EQ(0u, card().cfgPackets);
    EXPECT_EQ((uint32_t)E_NFW_CFG_DONE, +nfw().cfg_state);

    ctl("nfw-restart 4 300");
    std::string out = traced([&] {
        EXPECT_TRUE(tickUntil(10000, [&] { return card().cfgPackets == SENT_CONFIG_PACKETS; }));
    });
    EXPECT_NE(out.find("RACKMGR: Dau id of slot 4 changed to 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("RACKMGR: Dau id of slot 4 changed to 530\n"), std::string::npos) << out;
    EXPECT_EQ(simnfw::CONFIGURED_STATE, card().cfgState);
    EXPECT_EQ(2, taken(0xE5));
}

// An entry that claims more bytes than its place holds makes the file
// damaged: it configures nothing and says so.
TEST_F(NfwSupervisionTest, ADamagedFileConfiguresNothing)
{
    Image img = TwoChannels();
    img.put(0x24, 0, 3, {0, 3, 7}, 164); // capacity 163
    writeFile(img);
    insert(SLOT, E_CARD_TYPE_NFW);
    std::string out = traced([&] {
        EXPECT_TRUE(tickUntil(10000, [&] { return +nfw().cfg_state == E_NFW_CFG_NO_FILE; }));
    });
    EXPECT_NE(out.find("NFW configuration file damaged: entry 24 at 1306 holds 164 bytes"),
              std::string::npos)
        << out;
    EXPECT_EQ(0u, card().cfgPackets);
    EXPECT_EQ(0, ConfigureFromFile_NFW(SLOT, img.bytes.data()));
    EXPECT_EQ(0u, card().cfgPackets);
    EXPECT_EQ(0, taken(0xE5));
}

// The output records of a configuration image, by the 0x23 entry's type
// and levels.
TEST(NfwOutputRecords, FromTheBandEntries)
{
    const float nan = std::nanf("");
    // Offsets: span 13, D- 17, D+ 21, A- 25, A+ 29, D- ref 41, D+ ref 45, offset 57.
    struct Case {
        const char *name;
        uint8_t type;
        std::vector<std::pair<int, float>> floats;
        uint8_t format, pu, rect;
        float offset, span;
        uint8_t dh, dl, ah, al; // enabled
        float dhLevel, ahLevel;
    } cases[] = {
        {"plain value", 5, {{13, 10}, {57, 3}}, 0, 8, 0, 0, 10, 0, 0, 0, 0, 0, 0},
        {"float with offset",
         0x81,
         {{13, 10}, {57, -5}, {21, 8}, {29, 6}},
         1,
         6,
         2,
         -5,
         10,
         1,
         0,
         1,
         0,
         8,
         6},
        {"raw with offset", 4, {{13, 2}, {57, 1}}, 2, 6, 2, 1, 2, 0, 0, 0, 0, 0, 0},
        {"raw without offset, D+ at its reference",
         3,
         {{57, 1}, {21, 4}, {45, 4}},
         2,
         6,
         2,
         0,
         0,
         0,
         0,
         1,
         0,
         0,
         0},
        {"A+ equal to D+ is not used", 0x80, {{21, 4}, {29, 4}}, 1, 6, 2, 0, 0, 1, 0, 0, 0, 4, 0},
        {"a NaN level is used", 0x80, {{21, nan}, {45, nan}}, 1, 6, 2, 0, 0, 1, 0, 1, 0, nan, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image img;
        img.put(0xB2, 2, 0, {2}).put(0x23, 2, 4, BandCfg(2, 4, c.type, c.floats));
        NfwOutputRecord records[NFW_OUTPUTS];
        BuildOutputRecords_NFW(records, img.bytes.data());
        const NfwOutputRecord &r = records[24];
        EXPECT_EQ(1, r.defined);
        EXPECT_EQ(c.format, r.format);
        EXPECT_EQ(c.pu, +r.pu);
        EXPECT_EQ(c.rect, +r.rect);
        EXPECT_EQ(c.offset, +r.value_offset);
        EXPECT_EQ(c.span, +r.span);
        EXPECT_EQ(c.dh, r.danger_high_enabled);
        EXPECT_EQ(c.dl, r.danger_low_enabled);
        EXPECT_EQ(c.ah, r.alert_high_enabled);
        EXPECT_EQ(c.al, r.alert_low_enabled);
        if (std::isnan(c.dhLevel))
            EXPECT_TRUE(std::isnan(+r.danger_high));
        else
            EXPECT_EQ(c.dhLevel, +r.danger_high);
        EXPECT_EQ(c.ahLevel, +r.alert_high);
        EXPECT_EQ(0, +r.alert_low); // equal to D- (0): not used, reads 0
        for (int i = 0; i < NFW_OUTPUTS; i++)
            EXPECT_EQ(i == 24, records[i].defined == 1) << i;
    }
    // The descriptions of the panel from the records: range from the offset
    // over the span, levels A+, A-, D+, D-; an output that is not defined
    // keeps what its entry held.
    Image img;
    img.put(0xB2, 2, 0, {2}).put(0x23, 2, 4, BandCfg(2, 4, 0x81, cases[1].floats));
    NfwOutputRecord records[NFW_OUTPUTS];
    BuildOutputRecords_NFW(records, img.bytes.data());
    OutputDescr entries[NFW_OUTPUTS];
    memset(entries, 0x5A, sizeof entries);
    BuildOutputDescr_NFW(records, entries);
    const OutputDescr &d = entries[24];
    EXPECT_EQ(1, d.defined);
    EXPECT_EQ(0, d.reserved1[0]);
    EXPECT_EQ(6u, +d.pu);
    EXPECT_EQ(2u, +d.rect);
    EXPECT_EQ(-5.0f, +d.range_min.f);
    EXPECT_EQ(5.0f, +d.range_max);
    const int enabled[4] = {1, 0, 1, 0};
    const float level[4] = {6, 0, 8, 0};
    for (int l = 0; l < 4; l++) {
        EXPECT_EQ(enabled[l], d.alarm[l].enabled) << l;
        EXPECT_EQ(level[l], +d.alarm[l].level.f) << l;
    }
    EXPECT_EQ(0, entries[23].defined);
    EXPECT_EQ(0x5A5A5A5Au, +entries[23].pu);

    // Without the channel's 0xB2 entry, or with a damaged 0x23 entry, no output.
    Image noChannel, damaged;
    noChannel.put(0x23, 2, 4, BandCfg(2, 4));
    damaged.put(0xB2, 2, 0, {2}).put(0x23, 2, 4, BandCfg(2, 4), 137);
    for (Image *img : {&noChannel, &damaged}) {
        NfwOutputRecord records[NFW_OUTPUTS];
        memset(records, 0xFF, sizeof records);
        BuildOutputRecords_NFW(records, img->bytes.data());
        EXPECT_EQ(0, records[24].defined);
        EXPECT_EQ(0, +records[24].pu);
    }
}

} // namespace
