// The LDK driver against the simulated LDK card run in the test's own
// process: every port read of the driver lets the rack run one round at
// the fake clock's time, so waits of seconds pass in no time.
#include "common/trace.h"
#include "platform/clock.h"
#include "rackhw/dpram_types.h"
#include "rackhw/ldk.h"
#include "sim/rack.h"
#include "tests/support/sim_rack_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

class LdkCardTest : public SimRackTest
{
  protected:
    static const int SLOT = 6;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openRack(7000));
        ASSERT_NO_FATAL_FAILURE(insert(SLOT, E_CARD_TYPE_LDK));
        runCardsOnPortReads();
        memset(LdkMaxDataSize, 0, sizeof LdkMaxDataSize);
        SetMaxDataSize_LDK(SLOT, 256);
        msg.reset(new LdkMessage());
    }
    using SimRackTest::info;
    long info(const std::string &name)
    {
        return info("ldk", SLOT, name);
    }
    // A write-config message of `payload` bytes of a pattern.
    LdkMessage *writeConfig(uint32_t payload, uint8_t seed = 0x30)
    {
        memset(msg.get(), 0, sizeof *msg);
        SetLdkHeader(&msg->header, E_LDK_MSG_WRITE_CONFIG, 0, E_LDK_KIND_REQUEST);
        for (uint32_t i = 0; i < payload; i++)
            msg->payload[i] = (uint8_t)(seed + 3 * i);
        msg->length = payload;
        return msg.get();
    }

    std::unique_ptr<LdkMessage> msg;
};

// Frame splits and the card's faults, one case a row: the driver's frame
// size, a card command before the transfer, the message (a write-config
// of `payload` bytes, or with `read` a read-config whose answer of 1,504
// bytes comes in 6 frames of 256), the transfer's result and a line the
// trace must hold so many times.
struct FrameCase {
    const char *name;
    uint32_t max;
    const char *fault; // racksim-ctl verb and arguments after the slot, or ""
    bool read;
    uint32_t payload;
    uint8_t result;
    const char *line;
    int lineCount;
};

const FrameCase FRAME_CASES[] = {
    {"header only is one frame of 4 bytes", 8, "", false, 0, E_DRV_OK,
     "send frame count=1 index=0 size=4,", 1},
    {"10 bytes with max 8: 8 then 6", 8, "", false, 10, E_DRV_OK,
     "send frame count=2 index=1 size=6,", 1},
    {"largest message in frames of 256", 256, "", false, LDK_PAYLOAD_MAX, E_DRV_OK,
     "send frame count=28 index=27 size=168,", 1},
    {"answer in 6 frames", 256, "", true, 0, E_DRV_OK,
     "req next answer frame, received count=6 index=5 size=224", 1},
    {"busy before every frame", 256, "ldk-blocked", false, 100, E_DRV_BUSY,
     "LDK BUSY BEFORE REQUEST in slot 6", 3},
    {"busy for a while, then taken", 256, "ldk-busy 300", false, 100, E_DRV_OK, "", 0},
    {"busy through the whole wait", 256, "ldk-busy 2500", false, 100, E_DRV_REFUSED,
     "frame failed count=1 index=0 size=104, CPU MBX=1", 1},
    {"answer frames each busy for a while", 256, "ldk-busy 300 10", true, 0, E_DRV_OK,
     "req next answer frame, received count=6 index=5 size=224", 1},
    {"asked again twice, taken the third time", 256, "ldk-retry 2", false, 100, E_DRV_OK,
     "CPU MBX=3", 2},
    {"asked again three times", 256, "ldk-retry 3", false, 100, E_DRV_RETRY, "CPU MBX=3", 3},
    {"descriptor after a middle frame not zero", 8, "ldk-badack", false, 20, E_DRV_PROTOCOL, "", 0},
    {"wrong index alone", 256, "ldk-badframe 1", true, 0, E_DRV_PROTOCOL,
     "LDK answer inconsistant frame index=7 count6", 1},
    {"wrong count alone", 256, "ldk-badframe 2", true, 0, E_DRV_PROTOCOL,
     "LDK answer inconsistant frame index=1 count7", 1},
    {"wrong index and count", 256, "ldk-badframe 3", true, 0, E_DRV_PROTOCOL,
     "LDK answer inconsistant frame index=7 count7", 1},
    {"answer frame above the KRUV's size", 256, "ldk-oversize 300", true, 0, E_DRV_PROTOCOL,
     "LDK frame too large size=300 max=256", 1},
    {"empty answer", 256, "ldk-empty 1", true, 0, E_DRV_OK, "", 0},
};

TEST_F(LdkCardTest, FrameSplitsAndFaults)
{
    for (const FrameCase &c : FRAME_CASES) {
        SCOPED_TRACE(c.name);
        ctl("ldk-nofault " + std::to_string(SLOT));
        ctl("ldk-newcfg " + std::to_string(SLOT) + " 17 1500");
        if (*c.fault) {
            std::string f = c.fault;
            size_t sp = f.find(' ');
            ctl(f.substr(0, sp) + " " + std::to_string(SLOT) +
                (sp == std::string::npos ? "" : f.substr(sp)));
        }
        SetMaxDataSize_LDK(SLOT, c.max);
        long writes = info("writes");
        LdkMessage *request = writeConfig(c.payload);
        if (c.read)
            SetLdkHeader(&request->header, E_LDK_MSG_READ_CONFIG, 0, E_LDK_KIND_REQUEST);
        uint8_t result = 0;
        std::string out = traced([&] { result = Transfer_LDK(SLOT, request, msg.get()); });
        EXPECT_EQ(result, c.result) << out;
        if (*c.line) {
            EXPECT_EQ(count(out, c.line), c.lineCount) << out;
        }
        bool written = !c.read && c.result == E_DRV_OK;
        EXPECT_EQ(info("writes"), writes + (written ? 1 : 0));
        if (written) {
            EXPECT_EQ(info("cfgbytes"), (long)c.payload + 4);
            EXPECT_EQ((int32_t)msg->length, 0); // answer without payload
        }
        if (c.read && c.result == E_DRV_OK) {
            EXPECT_EQ((int32_t)msg->length, strcmp(c.fault, "ldk-empty 1") ? 1500 : -4);
        }
        if (c.result == E_DRV_PROTOCOL && c.read) { // nothing stored past the first frame
            EXPECT_LE((int32_t)msg->length, 256);
        }
    }
}

// The written configuration comes back whole through read-config in
// frames of the card's size, and the answer is a write-config message.
TEST_F(LdkCardTest, ConfigurationRoundTrip)
{
    writeConfig(5000, 0x77);
    std::vector<uint8_t> sent(reinterpret_cast<uint8_t *>(msg.get()),
                              reinterpret_cast<uint8_t *>(msg.get()) + 5004);
    ASSERT_EQ(WriteConfig_LDK(SLOT, msg.get()), 1);
    memset(msg.get(), 0xEE, sizeof *msg);
    int status = 99;
    ASSERT_EQ(ReadConfig_LDK(SLOT, msg.get(), &status), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(msg->length, 5000u);
    EXPECT_TRUE(IsWriteConfigMsg_LDK(&msg->header));
    EXPECT_EQ(memcmp(sent.data(), msg.get(), 5004), 0);
}

// An empty answer leaves the length at -4; the message functions compare
// it signed and report a size error instead of taking it for a long one.
TEST_F(LdkCardTest, EmptyAnswer)
{
    ctl("ldk-empty 6 3");
    ASSERT_EQ(Transfer_LDK(SLOT, writeConfig(8), msg.get()), E_DRV_OK);
    EXPECT_EQ((int32_t)msg->length, -4);
    std::string out = traced([&] { EXPECT_EQ(WriteConfig_LDK(SLOT, writeConfig(8)), 0); });
    EXPECT_EQ(count(out, "LDKMSG: write-config answer msg error size=-4"), 1) << out;
    int status = 0;
    memset(msg.get(), 0x55, sizeof *msg);
    EXPECT_EQ(ReadConfig_LDK(SLOT, msg.get(), &status), 0);
    EXPECT_EQ(status, E_LDK_SIZE_ERROR);
}

// A message whose length would make it larger than the buffer is refused
// before the card is touched, as is a slot whose card never was an LDK.
TEST_F(LdkCardTest, RefusedBeforeAnyFrame)
{
    long frames = info("frames");
    writeConfig(0)->length = LDK_MESSAGE_SIZE - 4 + 1;
    EXPECT_EQ(Transfer_LDK(SLOT, msg.get(), msg.get()), E_DRV_NOT_SENT);
    writeConfig(0)->length = 0x7FFFFFF0;
    EXPECT_EQ(Transfer_LDK(SLOT, msg.get(), msg.get()), E_DRV_NOT_SENT);
    writeConfig(0)->length = (uint32_t)-4;
    EXPECT_EQ(Transfer_LDK(SLOT, msg.get(), msg.get()), E_DRV_EMPTY_MESSAGE);
    LdkMaxDataSize[SLOT] = 0;
    EXPECT_EQ(Transfer_LDK(SLOT, writeConfig(4), msg.get()), E_DRV_NOT_SENT);
    EXPECT_EQ(info("frames"), frames);
    // The whole gateway buffer (7,084 bytes) still goes.
    SetMaxDataSize_LDK(SLOT, 256);
    writeConfig(0)->length = LDK_MESSAGE_SIZE - 4;
    EXPECT_EQ(Transfer_LDK(SLOT, msg.get(), msg.get()), E_DRV_OK);
}

TEST_F(LdkCardTest, UsableFrameSizes)
{
    const uint32_t cases[][2] = {{0, 8},
                                 {1, 8},
                                 {3, 8},
                                 {4, 4},
                                 {8, 8},
                                 {255, 252},
                                 {256, 256},
                                 {4052, 4052},
                                 {4053, 4052},
                                 {65535, 4052},
                                 {0xFFFFFFFF, 4052}};
    for (auto &c : cases)
        EXPECT_EQ(UsableMaxDataSize_LDK(c[0]), c[1]) << c[0];
    SetMaxDataSize_LDK(SLOT, 255);
    EXPECT_EQ(LdkMaxDataSize[SLOT], 252u);
}

// With the largest frame the card's whole configuration moves in two
// frames, and neither frame reaches the record ring at 0x1000.
TEST_F(LdkCardTest, LargestFramesStayInFrontOfTheRing)
{
    ctl("ldk-maxframe 6 9000");
    uint32_t size = 0;
    ASSERT_EQ(ReadMaxDataSize_LDK(SLOT, &size), 1);
    EXPECT_EQ(size, 9000u);
    SetMaxDataSize_LDK(SLOT, size);
    EXPECT_EQ(LdkMaxDataSize[SLOT], 4052u);
    ASSERT_EQ(WriteConfig_LDK(SLOT, writeConfig(LDK_PAYLOAD_MAX, 0x99)), 1);
    EXPECT_EQ(SimPeek32(SLOT, DPRAM_LDK_RING_LENGTH), 16u);
    EXPECT_EQ(SimPeek32(SLOT, DPRAM_LDK_RECORD_SIZE), 212u);
    int status;
    ASSERT_EQ(ReadConfig_LDK(SLOT, msg.get(), &status), 1);
    EXPECT_EQ(msg->length, (uint32_t)LDK_PAYLOAD_MAX);
    EXPECT_EQ(msg->payload[LDK_PAYLOAD_MAX - 1], (uint8_t)(0x99 + 3 * (LDK_PAYLOAD_MAX - 1)));
}

TEST_F(LdkCardTest, MessageFunctions)
{
    SetMaxDataSize_LDK(SLOT, 8);
    uint32_t size = 0;
    ASSERT_EQ(ReadMaxDataSize_LDK(SLOT, &size), 1);
    EXPECT_EQ(size, 256u);
    SetMaxDataSize_LDK(SLOT, size);

    uint32_t status[LDK_SYS_STATUS_LONGS] = {};
    int st = 99;
    ASSERT_EQ(ReadSysStatus_LDK(SLOT, status, &st), 1);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(status[0], 2u);                     // running, output configuration readable
    EXPECT_NE(status[3] * 86400 + status[4], 0u); // its configuration started
    EXPECT_EQ(status[5], 1u);

    uint32_t cfg[LDK_OUTPUT_CFG_LONGS] = {};
    ASSERT_EQ(ReadOpCfg_LDK(SLOT, cfg, &st), 1);
    EXPECT_EQ(cfg[0], 1u);      // output C1 used
    EXPECT_EQ(cfg[17 + 1], 4u); // unit of C2

    EXPECT_EQ(AlarmReset_LDK(SLOT), 1);
    EXPECT_EQ(info("alarmresets"), 1);

    // A card without a configuration has none to give: status 1.
    ctl("ldk-lose 6");
    EXPECT_EQ(ReadConfig_LDK(SLOT, msg.get(), &st), 0);
    EXPECT_EQ(st, 1);
    ctl("ldk-newcfg 6");
    ctl("ldk-failread 6 1");
    EXPECT_EQ(ReadConfig_LDK(SLOT, msg.get(), &st), 0);
    EXPECT_EQ(st, E_LDK_CARD_ERROR);

    // A card that stays silent: the transfer result comes back signed.
    ctl("ldk-busy 6 5000");
    EXPECT_EQ(ReadSysStatus_LDK(SLOT, status, &st), 0);
    EXPECT_EQ(st, (int8_t)E_DRV_REFUSED);
}

TEST_F(LdkCardTest, HeadersAndCacheAnswers)
{
    const struct {
        uint8_t b0, b1;
        int expect;
    } headers[] = {
        {0x10, 0x00, 1}, {0xF0, 0xC0, 1}, {0x10, 0x10, 0}, {0x11, 0x00, 0}, {0x10, 0x03, 0}};
    for (auto &h : headers) {
        LdkMessageHeader header = {h.b0, h.b1, 0};
        EXPECT_EQ(IsWriteConfigMsg_LDK(&header), h.expect) << (int)h.b0 << " " << (int)h.b1;
    }
    uint32_t values[LDK_OUTPUT_VALUE_LONGS];
    for (int i = 0; i < LDK_OUTPUT_VALUE_LONGS; i++)
        values[i] = 0x1000u + (uint32_t)i;
    memset(msg.get(), 0, sizeof *msg);
    msg->header.type = 0xE0; // reserved bits stay
    msg->header.result = 0xC0;
    EXPECT_EQ(BuildOutputValueAnswer_LDK(values, msg.get()), 1);
    EXPECT_EQ(msg->header.type, 0xE2);
    EXPECT_EQ(msg->header.result, 0xD0);
    EXPECT_EQ(msg->length, 108u);
    EXPECT_EQ(memcmp(msg->payload, values, 108), 0);
    EXPECT_EQ(BuildNoOutputValueAnswer_LDK(msg.get()), 1);
    EXPECT_EQ(msg->header.type, 0xE2);
    EXPECT_EQ(msg->header.result, 0xE3);
    EXPECT_EQ(msg->length, 0u);
    uint32_t cfg[LDK_OUTPUT_CFG_LONGS] = {7};
    EXPECT_EQ(BuildOutputCfgAnswer_LDK(cfg, msg.get()), 1);
    EXPECT_EQ(msg->header.type, 0xE1);
    EXPECT_EQ(msg->header.result, 0xD0);
    EXPECT_EQ(msg->length, 820u);
    EXPECT_EQ(BuildNoOutputCfgAnswer_LDK(msg.get()), 1);
    EXPECT_EQ(msg->header.result, 0xE3);
    EXPECT_EQ(msg->length, 0u);
}

} // namespace
