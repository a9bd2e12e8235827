// The Profibus gateway against a loaded map and a stand-in for rackmgr.
// One cycle of data exchange, with the image requests answered as a test
// sets them: which blocks go where, which bytes of a reply are used, and
// what a short or wrong reply does. And the gateway's thread on the fake
// clock, its requests answered by a script: when it configures, polls,
// pauses and tries again.
#include "common/trace.h"
#include "fbusmgr/config/side_tables.h"
#include "fbusmgr/profibus_gateway.h"
#include "platform/clock.h"
#include "tests/fbusmgr/modbus_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace
{

const char *const HEAD = "[RTU1]\nENABLE = NO\n[TCP]\nENABLE = NO\n[GLOBAL]\n"
                         "IS_PROFIBUS_ACTIVATED = YES\n";

class ProfibusExchangeTest : public ModbusMapFixture
{
  protected:
    void SetUp() override
    {
        ModbusMapFixture::SetUp();
        ASSERT_TRUE(rack_.start(
            RACKMGR_NAME, [this](const RackRequestHeader &h, const uint8_t *data, Bytes &reply) {
                std::lock_guard<std::mutex> hold(mutex_);
                codes_.push_back(h.code);
                RackReplyHeader r = {E_RACK_PROFIBUS_OK, h.slot, 0, 0};
                if (h.code == E_RACK_REQ_PROFIBUS_INPUTS)
                    inputs_.assign(data, data + h.length);
                Bytes body;
                if (h.code == E_RACK_REQ_PROFIBUS_OUTPUTS) {
                    r.status = outputStatus_;
                    r.length = outputLength_;
                    body = outputData_;
                }
                reply.assign(reinterpret_cast<uint8_t *>(&r),
                             reinterpret_cast<uint8_t *>(&r) + sizeof r);
                reply.insert(reply.end(), body.begin(), body.end());
                return reply.size();
            }));
    }
    void answerOutputs(int32_t status, uint32_t length, const Bytes &data)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        outputStatus_ = status;
        outputLength_ = length;
        outputData_ = data;
        outputData_.resize(PROFIBUS_IMAGE_SIZE, 0x99); // stale storage behind the data
    }
    std::vector<uint32_t> codes()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return codes_;
    }
    Bytes inputs()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return inputs_;
    }
    const ProfibusStation *station() const
    {
        return &profibusConfiguration.stations[0];
    }

    std::mutex mutex_;
    std::vector<uint32_t> codes_;
    Bytes inputs_;
    int32_t outputStatus_ = E_RACK_PROFIBUS_OUTPUTS;
    uint32_t outputLength_ = 0;
    Bytes outputData_;
    FakeRackServer rack_;
};

// Output blocks of one word at 200 and two at 210: the reply's four bytes
// go register by register, high byte first; a reply shorter than the
// output words, or with another status, writes nothing.
TEST_F(ProfibusExchangeTest, OutputRepliesAreUsedOnlyAsFarAsTheyCarry)
{
    load("200:6:U = 0\n210:6:U = 0\n211:6:U = 0\n"
         "PROFIBUS_CREATE 5 3\nPROFIBUS_ADD_CFG 5 96 200\nPROFIBUS_ADD_CFG 5 97 210\n",
         HEAD);
    answerOutputs(E_RACK_PROFIBUS_OUTPUTS, 6, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
    ASSERT_TRUE(updateProfibusOutput(station()));
    EXPECT_EQ(words(3, 200, 1), std::vector<uint16_t>({0x1234}));
    EXPECT_EQ(words(3, 210, 2), std::vector<uint16_t>({0x5678, 0x9ABC}));

    struct Case {
        int32_t status;
        uint32_t length;
    } refused[] = {
        {E_RACK_PROFIBUS_OUTPUTS, 4}, {E_RACK_PROFIBUS_OUTPUTS, 0}, {E_RACK_PROFIBUS_OK, 6}};
    for (const Case &c : refused) {
        answerOutputs(c.status, c.length, {1, 1, 2, 2, 3, 3});
        EXPECT_FALSE(updateProfibusOutput(station())) << c.status << " " << c.length;
        EXPECT_EQ(words(3, 200, 1), std::vector<uint16_t>({0x1234}));
        EXPECT_EQ(words(3, 210, 2), std::vector<uint16_t>({0x5678, 0x9ABC}));
    }
    // A station without input blocks sends no input image.
    ASSERT_TRUE(updateProfibusInput(station()));
    for (uint32_t code : codes())
        EXPECT_EQ(code, (uint32_t)E_RACK_REQ_PROFIBUS_OUTPUTS);
}

// A block 0x57 at 100 fills image bytes 0 to 15; register 103 without a
// value reaches the master as 0x0000, and nothing behind the block is sent.
TEST_F(ProfibusExchangeTest, InputImageHoldsTheBlocksAndNothingElse)
{
    load("100:3:U = 4097\n101:3:U = 4098\n102:3:U = 4099\n"
         "103:3:U = SLOT3:RVT4:C1:O1:V\n104:3:U = 4101\n105:3:U = 4102\n"
         "106:3:U = 4103\n107:3:U = 4104\n"
         "PROFIBUS_CREATE 5 3\nPROFIBUS_ADD_CFG 5 87 100\n",
         HEAD);
    ASSERT_TRUE(updateProfibusInput(station()));
    Bytes expected = {0x10, 0x01, 0x10, 0x02, 0x10, 0x03, 0x00, 0x00,
                      0x10, 0x05, 0x10, 0x06, 0x10, 0x07, 0x10, 0x08};
    expected.resize(PROFIBUS_IMAGE_SIZE, 0);
    EXPECT_EQ(inputs(), expected);
    // No output blocks: no output request.
    ASSERT_TRUE(updateProfibusOutput(station()));
    EXPECT_EQ(codes(), std::vector<uint32_t>({E_RACK_REQ_PROFIBUS_INPUTS}));
}

// ---- the gateway's thread -------------------------------------------------

// A request as the stand-in saw it, with the fake clock's time.
struct Seen {
    uint32_t code;
    uint64_t ms;
};

// The thread runs on the fake clock: its sleeps and pauses move the clock
// and take no time, and the stand-in answers in no fake time, so every
// request has the time of its cycle's start (or of the pause before it).
class ProfibusCycleTest : public ModbusMapFixture
{
  protected:
    // Answers the n-th request of a code (n from 0) with a status.
    using Script = std::function<int32_t(uint32_t code, int n)>;

    void SetUp() override
    {
        ModbusMapFixture::SetUp();
        FakeClockInstall(START_MS * 1000000ull);
        ASSERT_TRUE(rack_.start(
            RACKMGR_NAME, [this](const RackRequestHeader &h, const uint8_t *, Bytes &reply) {
                std::lock_guard<std::mutex> hold(mutex_);
                int n = 0;
                for (const Seen &s : seen_)
                    n += s.code == h.code;
                if (seen_.size() < wanted_)
                    seen_.push_back({h.code, GetMonotonicMillis()});
                RackReplyHeader r = {script_(h.code, n), h.slot, 0, 0};
                if (h.code == E_RACK_REQ_PROFIBUS_OUTPUTS && r.status == E_RACK_PROFIBUS_OUTPUTS)
                    r.length = 2; // the station's one output word
                reply.assign(reinterpret_cast<uint8_t *>(&r),
                             reinterpret_cast<uint8_t *>(&r) + sizeof r);
                reply.resize(sizeof r + r.length, 0);
                return reply.size();
            }));
    }
    void TearDown() override
    {
        stopProfibusThread();
        FakeClockRemove();
        ModbusMapFixture::TearDown();
    }

    // One station in slot 5 with one output word at 200; the thread runs
    // until `count` requests were seen, which are returned with their times
    // counted from the first.
    std::vector<Seen> run(size_t count, Script script)
    {
        load("200:6:U = 0\nPROFIBUS_CREATE 5 3\nPROFIBUS_ADD_CFG 5 96 200\n", HEAD);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            script_ = std::move(script);
            wanted_ = count;
        }
        EXPECT_TRUE(startProfibusThread(&profibusConfiguration));
        EXPECT_TRUE(WaitFor(20000, [&] {
            std::lock_guard<std::mutex> hold(mutex_);
            return seen_.size() >= wanted_;
        }));
        stopProfibusThread();
        std::lock_guard<std::mutex> hold(mutex_);
        std::vector<Seen> out = seen_;
        for (Seen &s : out)
            s.ms -= seen_.empty() ? 0 : seen_[0].ms;
        return out;
    }
    static std::string describe(const std::vector<Seen> &seen)
    {
        std::string text;
        for (const Seen &s : seen)
            text += std::to_string(s.code - 0xF40) + "@" + std::to_string(s.ms) + " ";
        return text;
    }

    static const uint64_t START_MS = 1000000;
    std::mutex mutex_;
    std::vector<Seen> seen_;
    size_t wanted_ = 0;
    Script script_ = [](uint32_t, int) { return int32_t(E_RACK_PROFIBUS_OK); };
    FakeRackServer rack_;
};

const uint32_t CONFIGURE = E_RACK_REQ_PROFIBUS_CONFIGURE;
const uint32_t POLL = E_RACK_REQ_PROFIBUS_START_POLL;
const uint32_t OUTPUTS = E_RACK_REQ_PROFIBUS_OUTPUTS;

// A board that answers all 50 start polls with 33: one poll a cycle, then
// a cycle that sets the station back with a second's pause, then the
// configuration again.
TEST_F(ProfibusCycleTest, FiftyStartPollsThenANewConfiguration)
{
    std::vector<Seen> seen = run(53, [](uint32_t code, int) {
        return int32_t(code == CONFIGURE ? E_RACK_PROFIBUS_OK : E_RACK_PROFIBUS_FAILED);
    });
    ASSERT_EQ(seen.size(), 53u);
    EXPECT_EQ(seen[0].code, CONFIGURE);
    for (int i = 1; i <= PROFIBUS_MAX_START_ATTEMPTS; i++) {
        EXPECT_EQ(seen[i].code, POLL) << i;
        EXPECT_EQ(seen[i].ms, 200u * i) << i;
    }
    EXPECT_EQ(seen[51].code, CONFIGURE);
    EXPECT_EQ(seen[51].ms, 200u * 51 + PROFIBUS_PAUSE_MS) << describe(seen);
    EXPECT_EQ(seen[52].code, POLL);
}

// A configuration that fails is tried again after 1, 2, 4 ... s, at most
// 30 s apart; once one succeeded, the wait starts at 1 s again. A failed
// exchange sets the station back after a second's pause and configures it
// at once.
TEST_F(ProfibusCycleTest, AFailedConfigurationIsTriedAgainAfterAGrowingWait)
{
    std::vector<Seen> seen = run(12, [](uint32_t code, int n) {
        if (code == CONFIGURE)
            return int32_t(n < 7 || n == 8 ? E_RACK_PROFIBUS_FAILED : E_RACK_PROFIBUS_OK);
        if (code == OUTPUTS)
            return int32_t(n == 0 ? E_RACK_PROFIBUS_FAILED : E_RACK_PROFIBUS_OUTPUTS);
        return int32_t(E_RACK_PROFIBUS_OK);
    });
    struct Expected {
        uint32_t code;
        uint64_t ms;
    } expected[] = {
        {CONFIGURE, 0},     {CONFIGURE, 1000},  {CONFIGURE, 3000},  {CONFIGURE, 7000},
        {CONFIGURE, 15000}, {CONFIGURE, 31000}, {CONFIGURE, 61000}, {CONFIGURE, 91000}, // 32
        {POLL, 91200},      {OUTPUTS, 91400}, // 33: a second's pause
        {CONFIGURE, 92400},                   // 33 again: a wait of 1 s
        {CONFIGURE, 93400},
    };
    ASSERT_EQ(seen.size(), sizeof expected / sizeof expected[0]) << describe(seen);
    for (size_t i = 0; i < seen.size(); i++) {
        EXPECT_EQ(seen[i].code, expected[i].code) << i << ": " << describe(seen);
        EXPECT_EQ(seen[i].ms, expected[i].ms) << i << ": " << describe(seen);
    }
}

// With Profibus not activated the thread is created, logs its two lines,
// ends at once and sends nothing; a stop afterwards has nothing to do.
TEST_F(ProfibusCycleTest, AThreadWithProfibusOffEndsAtOnce)
{
    load("200:6:U = 0\nPROFIBUS_CREATE 5 3\nPROFIBUS_ADD_CFG 5 96 200\n", HEAD);
    profibusConfiguration.isActivated = 0; // a station, but Profibus off
    TraceSetVerbose(1);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(startProfibusThread(&profibusConfiguration));
    std::string out = testing::internal::GetCapturedStdout();
    TraceSetVerbose(0);
    size_t into = out.find("ProfibusThread Into.\n");
    ASSERT_NE(into, std::string::npos) << out;
    EXPECT_NE(out.find("ProfibusThread Close\n", into), std::string::npos) << out;
    EXPECT_TRUE(stopProfibusThread());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rack_.requests.load(), 0);
}

} // namespace
