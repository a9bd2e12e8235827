// The WEK driver against the simulated WEK card run in the test's own
// process, on a fake clock: the attempts over busy and repeated messages,
// the answer lengths the message area allows, and the words a message
// takes.
#include "rackhw/wek.h"

#include "common/trace.h"
#include "rackhw/dpram_types.h"
#include "sim/rack.h"
#include "tests/support/sim_rack_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace
{

class WekCardTest : public SimRackTest
{
  protected:
    static const int SLOT = 9;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openRack(9000));
        ASSERT_NO_FATAL_FAILURE(insert(SLOT, E_CARD_TYPE_WEK));
        runCardsOnPortReads();
    }
    using SimRackTest::info;
    long info(const std::string &name)
    {
        return info("wek", SLOT, name);
    }
    // A request of `length` bytes with the command byte `cmd`.
    WekmonMessage *message(uint32_t length, uint8_t cmd = 0x42)
    {
        memset(request.get(), 0, sizeof *request);
        request->length = length;
        for (uint32_t i = 0; i < length && i < WEK_MESSAGE_MAX; i++)
            request->bytes[i] = (uint8_t)(0x10 + i);
        if (length > 2)
            request->bytes[2] = cmd;
        return request.get();
    }
    int exchange(uint32_t length, std::string *out = nullptr)
    {
        memset(answer.get(), 0xEE, sizeof *answer);
        int result = 0;
        std::string text =
            traced([&] { result = Request_WEK(SLOT, message(length), answer.get()); });
        if (out)
            *out = text;
        return result;
    }

    std::unique_ptr<WekmonMessage> request{new WekmonMessage()};
    std::unique_ptr<WekmonMessage> answer{new WekmonMessage()};
};

TEST_F(WekCardTest, AnsweredMessage)
{
    std::string out;
    TraceSetHexdump(1);
    int result = exchange(6, &out);
    TraceSetHexdump(0);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(answer->length, 6u);
    const uint8_t echo[6] = {0x10, 0x11, 0xC2, 0x13, 0x14, 0x15};
    EXPECT_EQ(memcmp(answer->bytes, echo, 6), 0);
    EXPECT_EQ(info("lastcmd"), 0x42);
    EXPECT_EQ(SimPeek(SLOT, DPRAM_ANSWER), 0); // cleared after the answer
    EXPECT_EQ(count(out, "WEKDRV: ->WEK"), 1);
    EXPECT_EQ(count(out, "WEKDRV: WEK->"), 1);
}

// Busy tests and repeats share the three attempts.
TEST_F(WekCardTest, BusyAndRetry)
{
    std::string out;
    ctl("wek-busy 9 60000");
    EXPECT_EQ(exchange(5, &out), -11);
    EXPECT_EQ(count(out, "WEKDRV: WEKMON BUSY BEFORE REQUEST in slot 9 for cmd 42 \n"), 3);
    EXPECT_EQ(info("requests"), 0);
    EXPECT_EQ(SimPeek(SLOT, DPRAM_MSG_LENGTH), 0); // the message was not written
    EXPECT_EQ(answer->length, 0u);
    ctl("wek-nofault 9");

    ctl("wek-retry 9 2");
    EXPECT_EQ(exchange(5, &out), 0);
    EXPECT_EQ(answer->length, 5u);
    EXPECT_EQ(info("requests"), 3);
    EXPECT_EQ(count(out, "WEKDRV: slot 9 request 42 failed, CPU MBX=3 \n"), 2);

    ctl("wek-retry 9 3");
    EXPECT_EQ(exchange(5), -12);
    EXPECT_EQ(answer->length, 0u);
    EXPECT_EQ(info("requests"), 6);

    ctl("wek-silent 9 1");
    EXPECT_EQ(exchange(5, &out), -13);
    EXPECT_EQ(count(out, "WEKDRV: slot 9 request 42 failed, CPU MBX=0 \n"), 1);
    EXPECT_EQ(info("requests"), 7);
    EXPECT_EQ(exchange(5), 0);
}

// The answer's length word: 8,154 bytes fill the area and are read whole,
// 8,155 is refused with length 0, 0 gives an empty answer.
TEST_F(WekCardTest, AnswerLengths)
{
    std::string out;
    ctl("wek-answer 9 8154");
    ASSERT_EQ(exchange(5), 0);
    ASSERT_EQ(answer->length, 8154u);
    EXPECT_EQ(answer->bytes[0], 3);
    EXPECT_EQ(answer->bytes[8153], (uint8_t)(8153 * 7 + 3));
    ctl("wek-answer 9 8155");
    EXPECT_EQ(exchange(5, &out), -14);
    EXPECT_EQ(answer->length, 0u);
    EXPECT_EQ(count(out, "WEKDRV: WEKMON answer too large for buffer 8155\n"), 1);
    ctl("wek-answer 9 0");
    EXPECT_EQ(exchange(5), 0);
    EXPECT_EQ(answer->length, 0u);
    EXPECT_EQ(answer->bytes[0], 0xEE);
}

// A message goes as (length - 1) / 2 + 1 words, byte 2i in the low half of
// word i; one longer than the area never reaches the card.
TEST_F(WekCardTest, MessageWords)
{
    SimPoke(SLOT, DPRAM_MSG_DATA + 6, 0xABCD);
    ctl("wek-silent 9");
    EXPECT_EQ(exchange(5), -13);
    EXPECT_EQ(SimPeek(SLOT, DPRAM_MSG_LENGTH), 5);
    EXPECT_EQ(SimPeek(SLOT, DPRAM_MSG_DATA), 0x1110);
    EXPECT_EQ(SimPeek(SLOT, DPRAM_MSG_DATA + 2), 0x1342);
    EXPECT_EQ(SimPeek(SLOT, DPRAM_MSG_DATA + 4), 0x0014);
    EXPECT_EQ(SimPeek(SLOT, DPRAM_MSG_DATA + 6), 0xABCD);
    EXPECT_EQ(info("lastsum"), 0x10 + 0x11 + 0x42 + 0x13 + 0x14);
    ctl("wek-nofault 9");

    ASSERT_EQ(exchange(WEK_MESSAGE_MAX), 0);
    EXPECT_EQ(answer->length, 8154u);
    EXPECT_EQ(SimPeek(SLOT, DPRAM_ANSWER), 0);
    long requests = info("requests");
    EXPECT_EQ(exchange(WEK_MESSAGE_MAX + 1), -1);
    EXPECT_EQ(info("requests"), requests);
}

TEST_F(WekCardTest, EmptySlot)
{
    SimRemove(SLOT);
    EXPECT_EQ(exchange(5), -11); // an answer word that cannot be read counts as busy
    EXPECT_EQ(answer->length, 0u);
}

} // namespace
