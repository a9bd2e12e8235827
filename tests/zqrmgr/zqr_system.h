// zqrmgr as a program, beside simulated ZQR16 cards, in a root and a
// network namespace of its own (zqrmgr's file-transfer service listens on
// its fixed port 16001, fbusmgr's transfer service on 16002): the test
// writes the card list and the card configurations, and reads the records
// as fbusmgr does, with the rack output request.
#pragma once

#include "common/rack_client.h"
#include "common/zqr_protocol.h"
#include "tests/support/netns.h"
#include "tests/support/proc.h"
#include "tests/support/zqr_card_sim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

// One record of the rack output reply as a client sees it, its values
// copied into aligned storage.
struct ZqrValueView {
    uint16_t valid, status;
    float value;
};
static_assert(sizeof(ZqrValueView) == sizeof(ZqrExtractedValue), "value layout");

struct ZqrRecordView {
    uint32_t cardType = 0, length = 0;
    uint8_t slot = 0;
    ZqrValueView values[ZQR_EXTRACTED_VALUES] = {};
};

class ZqrSystemTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("KRUV_ROOT", root.path().c_str(), 1);
        std::string why;
        if (!EnterPrivateNetwork(&why))
            GTEST_SKIP() << "needs a network namespace of its own for port 16001: " << why;
    }
    void TearDown() override
    {
        if (zqrmgr)
            zqrmgr->stop();
    }

    void startZqrmgr()
    {
        zqrmgr.reset(new Child(root, BinPath("zqrmgr"), {"-v"}));
        ASSERT_TRUE(zqrmgr->waitForName("zqrmgr", 10000)) << zqrmgr->output();
        // The name's socket is there a moment before it takes connections.
        ASSERT_TRUE(until(10000, [this] {
            ZqrRecordView r[2];
            return rackOutput(r);
        })) << zqrmgr->output();
    }
    // A card started, with its configuration file on the KRUV.
    void startCard(ZqrCardSim &card, const std::string &config = "<ZqrConfiguration test=\"1\"/>")
    {
        ASSERT_TRUE(card.start()) << card.process().output();
        root.writeFile("/kruv/zqr_config_" + card.address() + ".xml", config);
    }
    void writeCardList(const std::string &text)
    {
        root.writeFile("/kruv/zqr_info.cfg", text);
    }

    // The rack output request; false when zqrmgr gave no good reply.
    bool rackOutput(ZqrRecordView records[2], uint32_t *length = nullptr)
    {
        if (RackTransact(ZQRMGR_NAME, E_RACK_REQ_RACK_OUTPUT, 0, nullptr, 0, reply.get(),
                         RACK_MAX_REPLY) != 0 ||
            reply->h.status != E_RACK_OK)
            return false;
        if (length)
            *length = reply->h.length;
        uint32_t at = 0;
        for (int i = 0; i < 2; i++) {
            ZqrRecordView &r = records[i];
            if (at + ZQR_SLOT_RECORD_HEAD_SIZE > reply->h.length)
                return false;
            memcpy(&r.cardType, reply->data + at, 4);
            memcpy(&r.length, reply->data + at + 4, 4);
            r.slot = reply->data[at + 8];
            if (r.length > ZQR_SLOT_RECORD_DATA_SIZE ||
                at + ZQR_SLOT_RECORD_HEAD_SIZE + r.length > reply->h.length)
                return false;
            memset(r.values, 0, sizeof r.values);
            memcpy(r.values, reply->data + at + ZQR_SLOT_RECORD_HEAD_SIZE, r.length);
            at += ZQR_SLOT_RECORD_HEAD_SIZE + r.length;
        }
        return at == reply->h.length;
    }
    // Asks until `done` holds of record `i`; false after `ms`.
    bool waitRecord(int i, int ms, const std::function<bool(const ZqrRecordView &)> &done)
    {
        return until(ms, [&] {
            ZqrRecordView r[2];
            return rackOutput(r) && done(r[i]);
        });
    }
    // Record `i` is published as a configured card with entry `entry`
    // holding the value.
    bool waitValue(int i, unsigned entry, float value, int ms = 15000)
    {
        return waitRecord(i, ms, [&](const ZqrRecordView &r) {
            return r.cardType == E_CARD_TYPE_ZQR && r.values[entry].valid == 1 &&
                   r.values[entry].value == value;
        });
    }
    bool waitNotConfigured(int i, int ms = 30000)
    {
        return waitRecord(i, ms, [](const ZqrRecordView &r) { return r.cardType == 0; });
    }

    // Waits for a line of zqrmgr's output that came after `from` bytes.
    bool waitOutputAfter(size_t from, const std::string &text, int ms)
    {
        return until(ms, [&] { return zqrmgr->output().find(text, from) != std::string::npos; });
    }
    std::string configLog()
    {
        return root.readFile("/tmp/zqrmgr_configErrorsFile.txt");
    }

    // Tries `done` until it holds; false after `ms`. zqrmgr's output is
    // collected meanwhile, so that its traces never fill the pipe.
    bool until(int ms, const std::function<bool()> &done)
    {
        return WaitFor(ms, [&] {
            if (zqrmgr)
                zqrmgr->output();
            return done();
        });
    }

    TempRoot root;
    std::unique_ptr<Child> zqrmgr;
    std::unique_ptr<RackReply> reply{new RackReply()};
};
