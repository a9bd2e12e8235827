// The RVT and LDK requests of rackmgr against simulated cards run in the
// test's own process on a fake clock (an RVT card in slot 4, an LDK card in
// slot 6, slot 5 empty): every status, reply length and reply byte, the
// configuration writes as the slot files show them, and the requests that
// must be refused before a card is touched.
#include "rackhw/ldk.h"
#include "rackhw/rvt_config.h"
#include "rackmgr/rackmgr.h"
#include "rackmgr/slot_config.h"
#include "rackmgr/slot_table.h"
#include "tests/support/sim_rack_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

const int RVT = 4, EMPTY = 5, LDK = 6;

// The gateway request as dispatched outside gateway-only mode.
void GatewayChecked(const RackRequest *req, RackReply *rep)
{
    pr_ldk_gateway(req, rep, 0);
}

class CardRequestsTest : public SimRackTest
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openRack(30000));
        memset(SlotTable, 0, sizeof SlotTable);
        memset(LdkMaxDataSize, 0, sizeof LdkMaxDataSize);
        DebugMode = 0;
        ASSERT_NO_FATAL_FAILURE(insert(RVT, E_CARD_TYPE_RVT));
        ASSERT_NO_FATAL_FAILURE(insert(LDK, E_CARD_TYPE_LDK));
        runCardsOnPortReads();
        RefreshDauIds();
        ASSERT_EQ(SlotCardType(LDK), E_CARD_TYPE_LDK);
        ASSERT_EQ(LdkMaxDataSize[LDK], 256u);
    }
    // One request; the reply's slot must echo it. Returns the status.
    int32_t ask(RackHandler *handler, uint16_t slot, const Bytes &data = {})
    {
        memset(req.get(), 0, sizeof *req);
        req->h.slot = slot;
        req->h.length = (uint32_t)data.size();
        if (!data.empty())
            memcpy(req->data, data.data(), data.size());
        memset(rep.get(), 0xEE, sizeof *rep);
        handler(req.get(), rep.get());
        EXPECT_EQ(rep->h.slot, slot);
        return rep->h.status;
    }
    Bytes replyData() const
    {
        return Bytes(rep->data, rep->data + rep->h.length);
    }
    uint16_t replyWord(int at) const
    {
        uint16_t w;
        memcpy(&w, rep->data + at, 2);
        return w;
    }
    long rvtInfo(const std::string &name)
    {
        return info("rvt", RVT, name);
    }
    long ldkInfo(const std::string &name)
    {
        return info("ldk", LDK, name);
    }
    // The slot file's bytes; empty when there is none.
    std::string slotFile(int slot)
    {
        FILE *f = fopen(root.file("/kruv/cfg/slot" + std::to_string(slot) + ".cfg").c_str(), "rb");
        std::string bytes;
        if (!f)
            return bytes;
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
            bytes.append(buf, n);
        fclose(f);
        return bytes;
    }
    static Bytes Image(uint16_t seed)
    {
        Bytes image(RVT_CFG_BYTES);
        for (int i = 0; i < RVT_CFG_WORDS; i++) {
            uint16_t w = (uint16_t)(seed + 5 * i);
            memcpy(&image[2 * i], &w, 2);
        }
        return image;
    }
    static std::string FileOf(uint32_t type, const Bytes &data)
    {
        std::string bytes(8, '\0');
        uint32_t length = (uint32_t)data.size();
        memcpy(&bytes[0], &type, 4);
        memcpy(&bytes[4], &length, 4);
        return bytes + std::string(data.begin(), data.end());
    }

    std::unique_ptr<RackRequest> req{new RackRequest()};
    std::unique_ptr<RackReply> rep{new RackReply()};
};

// Reads from the card now: with the card, with a card that does not answer,
// and for a slot that holds none. The reply has its size in every case and
// zeros unless the read succeeded.
TEST_F(CardRequestsTest, RvtReadsFromTheCard)
{
    struct Case {
        const char *name;
        RackHandler *handler;
        uint16_t cardCode;
        uint32_t length;
        int32_t done, failed, noCard;
        uint16_t first; // the card's first word
    } cases[] = {
        {"status", pr_rvt_status, 19, 44, 3, 3, 3, 0x0007},
        {"req18", pr_rvt_req18, 18, 30, 4, 4, 4, 0x1800},
        {"req17", pr_rvt_req17, 17, 18, 5, -4, -4, 0x1700},
        {"read cfg", pr_rvt_read_cfg, 7, 12552, 6, -4, -4, 7},
        {"tacho", pr_rvt_tacho_params, 7, 28, 15, -3599, -4, 100},
        {"req28", pr_rvt_req28, 28, 2, 7, 8, -4, 0x2800},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ask(c.handler, RVT), c.done) << c.name;
        ASSERT_EQ(rep->h.length, c.length) << c.name;
        EXPECT_EQ(replyWord(0), c.first) << c.name;

        ctl("rvt-noanswer 4 1 " + std::to_string(c.cardCode));
        EXPECT_EQ(ask(c.handler, RVT), c.failed) << c.name;
        EXPECT_EQ(replyData(), Bytes(c.length, 0)) << c.name;

        for (uint16_t slot : {EMPTY, LDK, 15, 0x8000}) {
            EXPECT_EQ(ask(c.handler, slot), c.noCard) << c.name << " " << slot;
            EXPECT_EQ(replyData(), Bytes(c.length, 0)) << c.name << " " << slot;
        }
    }
    ASSERT_EQ(ask(pr_rvt_tacho_params, RVT), 15);
    TachoParameters tp;
    memcpy(&tp, rep->data, sizeof tp);
    EXPECT_EQ(tp.trd2, 105u); // standard word 203 of the card's image
}

// Copies of what the supervision keeps: only with the slot's flags set.
TEST_F(CardRequestsTest, RvtCachedBlocks)
{
    RvtCardData &d = SlotTable[RVT].card_data.rvt;
    memset(d.data_record, 0x11, sizeof d.data_record);
    memset(d.output_cfg, 0x22, sizeof d.output_cfg);
    d.status_ok = 1; // the last poll read the status, not a record
    EXPECT_EQ(ask(pr_rvt_values, RVT), 2);
    EXPECT_EQ(replyData(), Bytes(176, 0));
    EXPECT_EQ(ask(pr_rvt_output_cfg, RVT), 1);
    EXPECT_EQ(replyData(), Bytes(284, 0));
    d.record_ok = d.record_ok2 = d.output_cfg_ok = 1;
    EXPECT_EQ(ask(pr_rvt_values, RVT), 2);
    EXPECT_EQ(replyData(), Bytes(176, 0x11));
    EXPECT_EQ(ask(pr_rvt_output_cfg, RVT), 1);
    EXPECT_EQ(replyData(), Bytes(284, 0x22));
    for (uint16_t slot : {EMPTY, 15}) {
        EXPECT_EQ(ask(pr_rvt_values, slot), 2);
        EXPECT_EQ(replyData(), Bytes(176, 0));
        EXPECT_EQ(ask(pr_rvt_output_cfg, slot), 1);
        EXPECT_EQ(replyData(), Bytes(284, 0));
    }
}

TEST_F(CardRequestsTest, RvtSetRequests)
{
    EXPECT_EQ(ask(pr_rvt_alarm_reset, RVT), 7);
    EXPECT_EQ(ask(pr_rvt_clr_status_latch, RVT), 7);
    EXPECT_EQ(ask(pr_rvt_sensor_bypass, RVT, {0x23, 0x01}), 7);
    EXPECT_EQ(rep->h.length, 0u);
    EXPECT_EQ(rvtInfo("alarmresets"), 1);
    EXPECT_EQ(rvtInfo("latchclears"), 1);
    EXPECT_EQ(rvtInfo("bypass"), 0x123);

    ctl("rvt-wrong 4 6 1 26");
    EXPECT_EQ(ask(pr_rvt_alarm_reset, RVT), 8);
    ctl("rvt-wrong 4 6 1 25");
    EXPECT_EQ(ask(pr_rvt_clr_status_latch, RVT), 8);
    long requests = rvtInfo("requests");
    EXPECT_EQ(ask(pr_rvt_sensor_bypass, RVT, {0x07}), 8); // no whole value
    EXPECT_EQ(rvtInfo("requests"), requests);
    for (RackHandler *h : {pr_rvt_alarm_reset, pr_rvt_clr_status_latch, pr_rvt_sensor_bypass}) {
        EXPECT_EQ(ask(h, EMPTY, {1, 0}), -4);
        EXPECT_EQ(ask(h, 15, {1, 0}), -4);
        EXPECT_EQ(rep->h.length, 0u);
    }
}

// A whole image goes to the card and becomes the slot file; anything else
// reaches neither.
TEST_F(CardRequestsTest, RvtConfigurationWrite)
{
    Bytes image = Image(0x4000);
    EXPECT_EQ(ask(pr_rvt_write_cfg, RVT, image), 7);
    EXPECT_EQ(rep->h.length, 0u);
    EXPECT_EQ(slotFile(RVT), FileOf(510, image));
    EXPECT_EQ(SlotTable[RVT].card_data.rvt.changed_by_self, 1);
    EXPECT_EQ(rvtInfo("commits"), 1);
    EXPECT_EQ(ask(pr_rvt_read_cfg, RVT), 6);
    EXPECT_EQ(replyData(), image);

    long requests = rvtInfo("requests");
    for (size_t size : {size_t{0}, size_t{2}, size_t{RVT_CFG_BYTES - 1}}) {
        EXPECT_EQ(ask(pr_rvt_write_cfg, RVT, Bytes(image.begin(), image.begin() + size)), 8)
            << size;
    }
    EXPECT_EQ(rvtInfo("requests"), requests);
    EXPECT_EQ(slotFile(RVT), FileOf(510, image));

    ctl("rvt-wrong 4 3 3 1"); // the standard block refused three times
    EXPECT_EQ(ask(pr_rvt_write_cfg, RVT, Image(0x5000)), 8);
    EXPECT_EQ(slotFile(RVT), FileOf(510, image));
    EXPECT_EQ(ask(pr_rvt_write_cfg, EMPTY, image), -4);
    EXPECT_EQ(slotFile(EMPTY), "");
}

// The changed tacho words go into the slot file's image, which the card
// gets whole and which is saved again.
TEST_F(CardRequestsTest, TachoParamsWrite)
{
    Bytes entries(28, 0);
    auto entry = [&](int i, uint16_t value, uint16_t changed) {
        memcpy(&entries[4 * i], &value, 2);
        memcpy(&entries[4 * i + 2], &changed, 2);
    };
    entry(0, 60, 1);
    entry(1, 999, 0);
    entry(5, 0xFFFF, 1);
    EXPECT_EQ(ask(pr_new_tacho_params, RVT, entries), 8); // no slot file yet
    ASSERT_EQ(WriteSlotConfigFile(RVT, 550, 4, "\x10\0\0\0"), 1);
    EXPECT_EQ(ask(pr_new_tacho_params, RVT, entries), 8); // a file of another type

    Bytes image = Image(0x100);
    ASSERT_EQ(WriteSlotConfigFile(RVT, 510, RVT_CFG_BYTES, image.data()), 1);
    long requests = rvtInfo("requests");
    EXPECT_EQ(ask(pr_new_tacho_params, RVT, Bytes(entries.begin(), entries.begin() + 23)), 8);
    EXPECT_EQ(rvtInfo("requests"), requests);
    ctl("rvt-wrong 4 3 3 1");
    EXPECT_EQ(ask(pr_new_tacho_params, RVT, entries), 8);
    EXPECT_EQ(slotFile(RVT), FileOf(510, image));

    EXPECT_EQ(ask(pr_new_tacho_params, RVT, Bytes(entries.begin(), entries.begin() + 24)), 7);
    Bytes merged = image;
    uint16_t w185 = 60, w203 = 0xFFFF;
    memcpy(&merged[2 * 185], &w185, 2);
    memcpy(&merged[2 * 203], &w203, 2);
    EXPECT_EQ(slotFile(RVT), FileOf(510, merged));
    EXPECT_EQ(SlotTable[RVT].card_data.rvt.changed_by_self, 1);
    ASSERT_EQ(ask(pr_rvt_tacho_params, RVT), 15);
    TachoParameters tp;
    memcpy(&tp, rep->data, sizeof tp);
    EXPECT_EQ(tp.nwt1, 60u);
    EXPECT_EQ(tp.trn1, (uint32_t)(0x100 + 5 * 186) & 0xFFFF);
    EXPECT_EQ(tp.trd2, 0xFFFFu);
    EXPECT_EQ(ask(pr_new_tacho_params, EMPTY, entries), -4);
}

// Debug memory through the requests: the reply carries the card's head and
// its bytes (an odd count whole); a length that runs past the bytes sent
// is refused before the card sees anything.
TEST_F(CardRequestsTest, RvtDebugRequests)
{
    Bytes write = {0x01, 0x00, 0x00, 0x02, 0x05, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(ask(pr_rvt_write_debug, RVT, write), 13);
    EXPECT_EQ(replyData(), Bytes(write.begin(), write.begin() + 6));
    EXPECT_EQ(ask(pr_rvt_read_debug, RVT, {0x01, 0x00, 0x00, 0x02, 0x05, 0x00}), 12);
    EXPECT_EQ(replyData(), write);

    long requests = rvtInfo("requests");
    Bytes lying = {0x01, 0x00, 0x00, 0x02, 0x06, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(ask(pr_rvt_write_debug, RVT, lying), -3597);
    EXPECT_EQ(replyData(), Bytes(lying.begin(), lying.begin() + 6));
    EXPECT_EQ(ask(pr_rvt_write_debug, RVT, {0x01, 0x00}), -3597);
    EXPECT_EQ(ask(pr_rvt_read_debug, RVT, {0x01, 0x00, 0x00}), -3596);
    EXPECT_EQ(replyData(), Bytes({0x01, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(rvtInfo("requests"), requests);

    ctl("rvt-noanswer 4 1 20");
    EXPECT_EQ(ask(pr_rvt_read_debug, RVT, {0x01, 0x00, 0x00, 0x02, 0x05, 0x00}), -3596);
    EXPECT_EQ(replyData(), Bytes({0x01, 0x00, 0x00, 0x02, 0, 0}));
    EXPECT_EQ(ask(pr_rvt_read_debug, EMPTY, {0x01, 0x00, 0x00, 0x02, 0x05, 0x00}), -4);
    EXPECT_EQ(replyData(), Bytes({0x01, 0x00, 0x00, 0x02, 0, 0}));
    EXPECT_EQ(ask(pr_rvt_write_debug, EMPTY, write), -4);
    EXPECT_EQ(replyData(), Bytes(write.begin(), write.begin() + 6));
}

// The gateway relays exactly the bytes received (fbusmgr sends its whole
// 7,084-byte buffer) and answers with the card's message; a failed transfer
// answers an empty header, never the bytes of the answer before.
TEST_F(CardRequestsTest, LdkGateway)
{
    Bytes sysStatus(7084, 0);
    sysStatus[0] = E_LDK_MSG_READ_SYS_STATUS;
    std::string out = traced([&] { EXPECT_EQ(ask(GatewayChecked, LDK, sysStatus), 0); });
    ASSERT_EQ(rep->h.length, 108u);
    EXPECT_EQ(rep->data[0], E_LDK_MSG_READ_SYS_STATUS);
    EXPECT_EQ(rep->data[1], 0x10); // result 0, kind 1
    EXPECT_EQ(count(out, "RACKMGR got <LDK gateway request> msg=03 for slot 6 \n"), 1);
    EXPECT_EQ(count(out, "RACKMGR got from LDK : status 0 length 104 val "), 1);

    long messages = ldkInfo("messages");
    ctl("ldk-blocked 6");
    EXPECT_EQ(ask(GatewayChecked, LDK, sysStatus), -1);
    EXPECT_EQ(replyData(), Bytes(4, 0));
    ctl("ldk-nofault 6");
    for (size_t size : {size_t{0}, size_t{3}, size_t{7085}, size_t{RACK_MAX_REQUEST_DATA}}) {
        EXPECT_EQ(ask(GatewayChecked, LDK, Bytes(size, E_LDK_MSG_ALARM_RESET)), -1) << size;
        EXPECT_EQ(replyData(), Bytes(4, 0)) << size;
    }
    EXPECT_EQ(ldkInfo("messages"), messages);

    EXPECT_EQ(ask(GatewayChecked, RVT, sysStatus), -4);
    EXPECT_EQ(replyData(), Bytes(4, 0));
    EXPECT_EQ(ask(GatewayChecked, 15, sysStatus), -2);
    // With the gateway flag the card type is not looked at: the RVT slot has
    // no frame size, so nothing is sent.
    memset(req.get(), 0, sizeof *req);
    req->h.slot = RVT;
    req->h.length = 4;
    req->data[0] = E_LDK_MSG_ALARM_RESET;
    pr_ldk_gateway(req.get(), rep.get(), 1);
    EXPECT_EQ(rep->h.status, -1);
    req->h.slot = 15;
    pr_ldk_gateway(req.get(), rep.get(), 1);
    EXPECT_EQ(rep->h.status, -2);
}

// A write-config message the card took becomes the slot file; any message
// marks the next configuration change as rackmgr's own.
TEST_F(CardRequestsTest, LdkNewConfiguration)
{
    Bytes config(4 + 600);
    config[0] = E_LDK_MSG_WRITE_CONFIG;
    for (size_t i = 4; i < config.size(); i++)
        config[i] = (uint8_t)(i * 3);
    EXPECT_EQ(ask(pr_ldk_new_cfg, LDK, config), 0);
    EXPECT_EQ(replyData(), Bytes({E_LDK_MSG_WRITE_CONFIG, 0x20, 0, 0}));
    EXPECT_EQ(slotFile(LDK), FileOf(550, config));
    EXPECT_EQ(SlotTable[LDK].card_data.ldk.changed_by_self, 1);
    EXPECT_EQ(ldkInfo("cfgbytes"), 604);

    SlotTable[LDK].card_data.ldk.changed_by_self = 0;
    EXPECT_EQ(ask(pr_ldk_new_cfg, LDK, Bytes{E_LDK_MSG_ALARM_RESET, 0, 0, 0}), 0);
    EXPECT_EQ(SlotTable[LDK].card_data.ldk.changed_by_self, 1);
    EXPECT_EQ(slotFile(LDK), FileOf(550, config));

    SlotTable[LDK].card_data.ldk.changed_by_self = 0;
    ctl("ldk-blocked 6");
    Bytes other = config;
    other[10] ^= 0xFF;
    EXPECT_EQ(ask(pr_ldk_new_cfg, LDK, other), -1);
    EXPECT_EQ(replyData(), Bytes(4, 0));
    EXPECT_EQ(SlotTable[LDK].card_data.ldk.changed_by_self, 1); // a failed transfer too
    EXPECT_EQ(slotFile(LDK), FileOf(550, config));
    ctl("ldk-nofault 6");
    EXPECT_EQ(ask(pr_ldk_new_cfg, RVT, config), -4);
    EXPECT_EQ(ask(pr_ldk_new_cfg, 15, config), -2);
    EXPECT_EQ(replyData(), Bytes(4, 0));
}

// The answers rackmgr builds from what it keeps of the card.
TEST_F(CardRequestsTest, LdkCachedAnswers)
{
    LdkCardData &d = SlotTable[LDK].card_data.ldk;
    EXPECT_EQ(ask(pr_ldk_output_cfg, LDK), 0);
    EXPECT_EQ(replyData(), Bytes({1, 0x23, 0, 0})); // type 1, result 3, kind 2
    EXPECT_EQ(ask(pr_ldk_output_value, LDK), 0);
    EXPECT_EQ(replyData(), Bytes({2, 0x23, 0, 0}));

    memset(&d.output_cfg, 0x5A, sizeof d.output_cfg);
    d.output_cfg_ok = 1;
    for (int i = 0; i < LDK_RECORD_SIZE; i++)
        d.data_record[i] = (uint8_t)i;
    d.record_ok = 1;
    EXPECT_EQ(ask(pr_ldk_output_cfg, LDK), 0);
    Bytes cfg = replyData();
    ASSERT_EQ(cfg.size(), 824u);
    EXPECT_EQ(Bytes(cfg.begin(), cfg.begin() + 4), Bytes({1, 0x10, 0, 0}));
    EXPECT_EQ(Bytes(cfg.begin() + 4, cfg.end()), Bytes(820, 0x5A));
    EXPECT_EQ(ask(pr_ldk_output_value, LDK), 0);
    Bytes values = replyData();
    ASSERT_EQ(values.size(), 112u);
    EXPECT_EQ(Bytes(values.begin(), values.begin() + 4), Bytes({2, 0x10, 0, 0}));
    EXPECT_EQ(values[4 + 107], 107);

    for (RackHandler *h : {pr_ldk_output_cfg, pr_ldk_output_value}) {
        EXPECT_EQ(ask(h, EMPTY), -4);
        EXPECT_EQ(replyData(), Bytes(4, 0));
        EXPECT_EQ(ask(h, 0xFFFF), -2);
        EXPECT_EQ(replyData(), Bytes(4, 0));
    }
}

} // namespace
