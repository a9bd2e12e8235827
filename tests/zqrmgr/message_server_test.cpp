// The rack output reply built from the published records and the card
// states, in process.
#include "zqrmgr/message_server.h"
#include "zqrmgr/zqrmgr.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

class MessageServer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(InitZqrServerState(), nullptr);
        memset(zqrSlotRecords, 0, sizeof zqrSlotRecords);
    }
    // A record as its data thread leaves it.
    void publish(int i, uint8_t slot, float first)
    {
        zqrSlotRecords[i].cardType = E_CARD_TYPE_ZQR;
        zqrSlotRecords[i].length = ZQR_SLOT_RECORD_DATA_SIZE;
        zqrSlotRecords[i].slotID = slot;
        zqrSlotRecords[i].values[0] = {1, 2, first};
    }
    const ZqrReply &ask(uint32_t code = E_RACK_REQ_RACK_OUTPUT)
    {
        RackRequestHeader request = {};
        request.code = code;
        request.slot = 9;
        AnswerRackRequest(&request, &reply);
        return reply;
    }
    uint32_t u32(size_t at) const
    {
        uint32_t v;
        memcpy(&v, reply.data + at, 4);
        return v;
    }
    ZqrReply reply;
};

TEST_F(MessageServer, RecordsFollowThePublishedDataAndTheStates)
{
    ask();
    EXPECT_EQ(reply.h.status, E_RACK_OK);
    EXPECT_EQ(reply.h.slot, 9);
    EXPECT_EQ(reply.h.length, 18u);

    // Only the second card has written its record: it starts at offset 9.
    publish(1, 13, 2.5f);
    SetState(E_ZQR_STATE_CONFIGURED, 1);
    ask();
    ASSERT_EQ(reply.h.length, 9u + 3369u);
    EXPECT_EQ(u32(0), 0u);
    EXPECT_EQ(u32(9), uint32_t(E_CARD_TYPE_ZQR));
    EXPECT_EQ(u32(13), 3360u);
    EXPECT_EQ(reply.data[17], 13);
    float v;
    memcpy(&v, reply.data + 18 + 4, 4);
    EXPECT_EQ(v, 2.5f);

    // A card that left state 3 is reported with card type 0; its length,
    // slot and values stay until its data thread clears them.
    SetState(E_ZQR_STATE_DATA_ERROR, 1);
    publish(0, 12, 1.0f);
    SetState(E_ZQR_STATE_CONFIGURED, 0);
    ask();
    ASSERT_EQ(reply.h.length, 6738u);
    EXPECT_EQ(u32(0), uint32_t(E_CARD_TYPE_ZQR));
    EXPECT_EQ(u32(3369), 0u);
    EXPECT_EQ(u32(3369 + 4), 3360u);
    EXPECT_EQ(reply.data[3369 + 8], 13);
}

TEST_F(MessageServer, OtherCodesAreUnknownRequests)
{
    publish(0, 12, 1.0f);
    for (uint32_t code : {0u, 0xF30u, 0xF32u, 0x305u}) {
        ask(code);
        EXPECT_EQ(reply.h.status, E_RACK_UNKNOWN_REQUEST);
        EXPECT_EQ(reply.h.slot, 9);
        EXPECT_EQ(reply.h.length, 0u);
    }
}

} // namespace
