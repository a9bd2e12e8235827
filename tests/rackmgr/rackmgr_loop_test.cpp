// rackmgr's receive loop, options and request framing, run as the real
// program in a private root and spoken to as its clients do.
#include "common/rack_client.h"
#include "platform/msg.h"
#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace
{

// Checks a real rackmgr process from the client side: how it answers unknown, oversized, truncated
// and I/O messages, what it prints for its options, and whether its open descriptors stay
// constant. Each test first calls start(), which launches the program in the test's own temporary
// root and returns once its name is registered. Well-formed requests then go through RackTransact,
// while sendRaw delivers arbitrary bytes for the framing cases. Answers land in one shared reply
// buffer that the next request reuses, so they are checked before anything else is sent.
class RackmgrTest : public ::testing::Test
{
  protected:
    void start(const std::vector<std::string> &args)
    {
        // Set in the test process itself, because the client calls run here and not in the child.
        setenv("KRUV_ROOT", root.path().c_str(), 1);
        rackmgr.reset(new Child(root, "rackmgr", args));
        ASSERT_TRUE(rackmgr->waitForName("rackmgr", 10000)) << rackmgr->output();
    }
    void TearDown() override
    {
        if (rackmgr)
            rackmgr->stop();
    }
    // Sends a raw message of `size` bytes and returns MsgSend's result.
    long sendRaw(const void *msg, size_t size, RackReply *reply, int *err)
    {
        int coid = name_open("rackmgr", 0);
        EXPECT_NE(coid, -1);
        // errno is copied out before name_close can change it; it means something only when the
        // result is -1.
        long r = MsgSend(coid, msg, size, reply, RACK_MAX_REPLY);
        *err = errno;
        name_close(coid);
        return r;
    }

    TempRoot root;
    // Empty until start() runs, hence the check in TearDown. Declared after root, so it is
    // destroyed before the root the child runs in.
    std::unique_ptr<Child> rackmgr;
    RackReply reply;
};

TEST_F(RackmgrTest, UnknownCodesAnswerMinus3WithSlotEchoed)
{
    start({});
    const uint32_t codes[] = {0, 1, 0x012, 0xFFFFFFFF};
    // 0xFFFF must come back unchanged, so the slot is echoed even when it is far out of range.
    const uint16_t slots[] = {0, 14, 15, 0xFFFF};
    for (uint32_t code : codes)
        for (uint16_t slot : slots) {
            ASSERT_EQ(RackTransact("rackmgr", code, slot, nullptr, 0, &reply, RACK_MAX_REPLY), 0);
            EXPECT_EQ(reply.h.status, -3) << "code " << code << " slot " << slot;
            EXPECT_EQ(reply.h.slot, slot);
            EXPECT_EQ(reply.h.length, 0u);
        }
}

TEST_F(RackmgrTest, RackreqPrintsReplyAndExits2WithoutServer)
{
    std::string out;
    EXPECT_EQ(RunProgram(root, "rackreq", {"0x12", "3"}, &out), 2) << out;
    start({});
    // The exit code tells only whether an answer came: a status of -3 still exits with 0.
    EXPECT_EQ(RunProgram(root, "rackreq", {"0x12", "14", "01 02 ff"}, &out), 0) << out;
    EXPECT_EQ(out, "status=-3 slot=14 length=0\n");
    EXPECT_EQ(RunProgram(root, "rackreq", {"-n", "nobody", "0xF31", "0"}, &out), 2) << out;
}

TEST_F(RackmgrTest, IoMessagesGetEnosysAndConnectIsAnswered)
{
    start({});
    // The type is the first two bytes, low byte first. msg[1] stays 0x01 throughout, so changing
    // msg[0] alone gives 0x101, 0x1FF and 0x100.
    uint8_t msg[28] = {};
    msg[0] = 0x01; // type 0x101: a read message
    msg[1] = 0x01;
    int err = 0;
    EXPECT_EQ(sendRaw(msg, sizeof msg, &reply, &err), -1);
    EXPECT_EQ(err, ENOSYS);
    msg[0] = 0xFF; // 0x1FF, the last I/O type
    EXPECT_EQ(sendRaw(msg, sizeof msg, &reply, &err), -1);
    EXPECT_EQ(err, ENOSYS);
    msg[0] = 0x00; // 0x100: a connect message gets an empty reply
    EXPECT_EQ(sendRaw(msg, sizeof msg, &reply, &err), 0);
}

// Messages of any size get one answer each, never built from stale bytes.
TEST_F(RackmgrTest, MessagesOfAnySizeGetOneReply)
{
    start({});
    std::vector<uint8_t> big(20000, 0xAB);
    RackRequestHeader h = {};
    h.code = 0x012;
    h.slot = 5;
    h.length = 20000 - 28;
    memcpy(big.data(), &h, sizeof h);
    int err = 0;
    ASSERT_EQ(sendRaw(big.data(), big.size(), &reply, &err), 0) << strerror(err);
    EXPECT_EQ(reply.h.status, -3);
    EXPECT_EQ(reply.h.slot, 5);

    // Shorter than a header: what is missing reads as zero (code 0).
    const size_t sizes[] = {0, 1, 2, 20, 27};
    for (size_t size : sizes) {
        // Filled beforehand so that a header field left unwritten reads 0x55 bytes and cannot pass
        // for a zero.
        memset(&reply, 0x55, RACK_REPLY_HEADER_SIZE);
        uint8_t small[28] = {};
        small[20] = 9; // slot byte, present only in the larger messages
        ASSERT_EQ(sendRaw(small, size, &reply, &err), 0) << "size " << size;
        EXPECT_EQ(reply.h.status, -3);
        // The slot starts at byte 20. A message of 20 bytes ends just before it and gives slot 0;
        // one of 27 bytes carries the 9.
        EXPECT_EQ(reply.h.slot, size > 20 ? 9 : 0);
        EXPECT_EQ(reply.h.length, 0u);
    }
    // A length claiming more data than the request carries.
    RackRequestHeader lying = {};
    lying.code = 0x012;
    lying.length = 12552;
    ASSERT_EQ(sendRaw(&lying, sizeof lying, &reply, &err), 0);
    EXPECT_EQ(reply.h.status, -3);
    // A normal request afterwards shows that the false length did not upset the receive loop.
    ASSERT_EQ(RackTransact("rackmgr", 0, 1, nullptr, 0, &reply, RACK_MAX_REPLY), 0);
    EXPECT_TRUE(rackmgr->running());
}

TEST_F(RackmgrTest, OpenSendCloseCyclesLeaveDescriptorsFlat)
{
    start({});
    // One exchange before the count, so that descriptors opened on first use are already included;
    // the pause lets rackmgr finish with the closed connection. A leak of one descriptor per cycle
    // would then show as 500 more.
    ASSERT_EQ(RackTransact("rackmgr", 0, 0, nullptr, 0, &reply, RACK_MAX_REPLY), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int before = CountOpenFds(rackmgr->pid());
    for (int i = 0; i < 500; i++)
        ASSERT_EQ(RackTransact("rackmgr", 0, 0, nullptr, 0, &reply, RACK_MAX_REPLY), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(CountOpenFds(rackmgr->pid()), before);
}

// Clients that open the name and stay silent, 300 of them, never keep the
// next client waiting: rackreq is answered at once (it would wait for as
// long as they stay); once they close, rackmgr holds no more descriptors
// than before.
TEST_F(RackmgrTest, SilentClientsNeverKeepTheNextOneWaiting)
{
    start({});
    ASSERT_EQ(RackTransact("rackmgr", 0, 0, nullptr, 0, &reply, RACK_MAX_REPLY), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int before = CountOpenFds(rackmgr->pid());
    std::vector<int> silent;
    for (int i = 0; i < 300; i++) {
        int coid = name_open("rackmgr", 0);
        ASSERT_GE(coid, 0) << i << ": " << strerror(errno);
        silent.push_back(coid);
    }
    std::string out;
    EXPECT_EQ(RunProgram(root, "rackreq", {"0xF31", "0"}, &out, 5000), 0) << out;
    EXPECT_EQ(out.substr(0, out.find('\n')), "status=0 slot=0 length=120");
    for (int coid : silent)
        name_close(coid);
    EXPECT_TRUE(WaitFor(5000, [&] { return CountOpenFds(rackmgr->pid()) == before; }))
        << CountOpenFds(rackmgr->pid()) << " descriptors, " << before << " before";
}

TEST_F(RackmgrTest, OptionsAndStartupLines)
{
    start({"-v", "-r"});
    ASSERT_TRUE(rackmgr->waitForOutput("Allowed to reconfigure 1\n", 5000)) << rackmgr->output();
    std::string out = rackmgr->output();
    EXPECT_NE(out.find("-v   Verbose mode\n-r   Enabled board reconfiguration\n"
                       "-g   Set gateway only\n"),
              std::string::npos);
    EXPECT_NE(out.find(" => the CPU will override board's config in case of conflicts!\n"),
              std::string::npos);
    EXPECT_NE(out.find("Original tick resolution: "), std::string::npos);
    EXPECT_EQ(out.find("Gateway only mode"), std::string::npos);
}

TEST_F(RackmgrTest, WithoutArgumentsNothingIsPrinted)
{
    start({});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(rackmgr->output(), "");
}

TEST_F(RackmgrTest, GatewayOnlySendsLdkRequestsToTheGateway)
{
    start({"-v", "-g", "-gr"});
    ASSERT_TRUE(rackmgr->waitForOutput("Gateway only mode!!\n", 5000)) << rackmgr->output();
    // The argument -gr does not switch on reconfiguration as -r does.
    EXPECT_NE(rackmgr->output().find("Allowed to reconfigure 0\n"), std::string::npos);
    // 0x303 is the 771 of the traced line.
    ASSERT_EQ(RackTransact("rackmgr", 0x303, 2, nullptr, 0, &reply, RACK_MAX_REPLY), 0);
    EXPECT_TRUE(rackmgr->waitForOutput("VMEDRV: gateway-only for req 771\n", 2000));
}

// An idle rackmgr keeps up with its timer, and every line it traces
// starts with the 47-character header.
TEST_F(RackmgrTest, IdleTicksAndTraceHeaders)
{
    start({"-v"});
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::string out = rackmgr->output();
    EXPECT_EQ(out.find("Too many timer proxy messages"), std::string::npos);
    EXPECT_NE(out.find("Allowed to reconfigure 0\n"), std::string::npos);
    EXPECT_NE(out.find("The CPU config will be overvritten by board's config"), std::string::npos);

    // The 47 characters are 23 for date and time, 4 for the first separator, 5 for the level, 4, 6
    // digits, and 5 for the last separator.
    const std::regex header(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  \| (DEBUG|ERROR)  \| \d{6}   \| )");
    std::istringstream lines(out);
    std::string line;
    int headers = 0;
    while (std::getline(lines, line)) {
        // These lines are printed without a header: blank ones, the option list and the timer
        // messages.
        if (line.empty() || line[0] == '-' || line.rfind("Original", 0) == 0 ||
            line.rfind("Too many", 0) == 0)
            continue;
        EXPECT_TRUE(std::regex_search(line, header)) << "line: " << line;
        EXPECT_GE(line.size(), 47u);
        headers++;
    }
    // Without a minimum the test would pass on output in which no line was checked.
    EXPECT_GE(headers, 5);
}

} // namespace
