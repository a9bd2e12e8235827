// The mailbox request-and-wait of every family against cards that answer,
// never answer, stay busy, vanish or change, on a fake clock so that the
// limits are measured exactly and the tests take no real time.
#include "common/trace.h"
#include "platform/clock.h"
#include "rackhw/dpram_types.h"
#include "rackhw/mailbox.h"
#include "tests/rackhw/rack_image_fixture.h"

#include <string>

namespace
{

struct Family {
    const char *name;
    int (*request)(int, uint16_t);
    int (*isBusy)(int);
    uint16_t cardType;
    int busy;
    uint32_t idleLimit, busyLimit;
    uint32_t maxOvershoot; // poll period (and WEK's first sleep)
    int writeFailed;
    const char *timeoutLine; // for slot 3, request code 17
    const char *delayLine;
};

const Family FAMILIES[] = {
    {"RVT", Request_RVT, nullptr, 510, 4, 120, 1000, 1, 0,
     "RVTDRV: slot# 3 mbx read answer timeout for req=17 ", "RVTDRV: slot# 3 mbx delay "},
    {"NFW", Request_NFW, IsBusy_NFW, 530, 4, 200, 1000, 1, 0,
     "NFWDRV: slot# 3 mbx read answer timeout ", "NFWDRV: slot# 3 mbx delay "},
    {"LDK", Request_LDK, IsBusy_LDK, 550, 1, 120, 2000, 1, -1,
     "LDKMBX: slot# 3 mbx read answer timeout ", "LDKMBX: slot# 3 mbx delay "},
    {"WEK", RequestMbx_WEK, IsBusy_WEK, 505, 1, 200, 2000, 102, 0xFFFF,
     "WEKDRV: slot# 3 mbx read answer timeout ", "WEKDRV: slot# 3 mbx delay "},
};

const int SLOT = 3;

class MailboxTest : public RackImageTest
{
  protected:
    void SetUp() override
    {
        RackImageTest::SetUp();
        FakeClockInstall(1000000000ull * 1000);
        TraceSetVerbose(1);
    }
    void TearDown() override
    {
        FakeClockRemove();
        RackImageTest::TearDown();
    }
    // Runs one request with standard output captured; returns the answer.
    int run(const Family &f, uint16_t code, uint32_t *elapsedMs, std::string *log)
    {
        testing::internal::CaptureStdout();
        uint64_t start = GetMonotonicMillis();
        int answer = f.request(SLOT, code);
        *elapsedMs = (uint32_t)(GetMonotonicMillis() - start);
        *log = testing::internal::GetCapturedStdout();
        return answer;
    }
    static int count(const std::string &text, const std::string &what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
};

// A card whose answer word stays 0 (or shows only bits above the mask)
// ends the wait after the idle limit with one time-out line and 0.
TEST_F(MailboxTest, CardThatNeverAnswersTimesOutAfterIdleLimit)
{
    for (const Family &f : FAMILIES) {
        for (uint16_t raw : {0x0000, 0xFFF0}) {
            card(SLOT, f.cardType);
            poke(SLOT, DPRAM_ANSWER, raw);
            uint32_t elapsed;
            std::string log;
            EXPECT_EQ(run(f, 17, &elapsed, &log), 0) << f.name;
            EXPECT_GE(elapsed, f.idleLimit) << f.name;
            EXPECT_LE(elapsed, f.idleLimit + f.maxOvershoot) << f.name;
            EXPECT_EQ(count(log, "timeout"), 1) << f.name << log;
            EXPECT_NE(log.find(f.timeoutLine), std::string::npos) << f.name << log;
            EXPECT_EQ(peek(SLOT, DPRAM_REQUEST), 17) << f.name;
            EXPECT_EQ(peek(SLOT, DPRAM_ANSWER), raw) << f.name; // the wait never clears it
        }
    }
}

TEST_F(MailboxTest, CardThatStaysBusyTimesOutAfterBusyLimit)
{
    for (const Family &f : FAMILIES) {
        card(SLOT, f.cardType);
        poke(SLOT, DPRAM_ANSWER, (uint16_t)(0x0730 | f.busy)); // bits above the mask ignored
        uint32_t elapsed;
        std::string log;
        EXPECT_EQ(run(f, 17, &elapsed, &log), f.busy) << f.name;
        EXPECT_GE(elapsed, f.busyLimit) << f.name;
        EXPECT_LE(elapsed, f.busyLimit + f.maxOvershoot) << f.name;
        EXPECT_EQ(count(log, "timeout"), 1) << f.name << log;
        if (f.isBusy) {
            EXPECT_EQ(f.isBusy(SLOT), 1) << f.name;
            poke(SLOT, DPRAM_ANSWER, 0);
            EXPECT_EQ(f.isBusy(SLOT), 0) << f.name;
        }
    }
}

TEST_F(MailboxTest, AnswerEndsTheWaitWithTheDelayLine)
{
    for (const Family &f : FAMILIES) {
        card(SLOT, f.cardType);
        poke(SLOT, DPRAM_ANSWER, 0x1232); // masked: 2, neither none nor busy
        uint32_t elapsed;
        std::string log;
        EXPECT_EQ(run(f, 5, &elapsed, &log), 2) << f.name;
        EXPECT_LE(elapsed, f.maxOvershoot > 1 ? 2u : 0u) << f.name; // WEK sleeps 2 ms first
        EXPECT_NE(log.find(f.delayLine), std::string::npos) << f.name << log;
        EXPECT_EQ(count(log, "timeout"), 0) << f.name;
    }
}

// No card: the request word cannot be written; each family has its own
// result, and no line is logged by the wait.
TEST_F(MailboxTest, EmptySlotReturnsTheFamilysWriteFailure)
{
    for (const Family &f : FAMILIES) {
        uint32_t elapsed;
        std::string log;
        EXPECT_EQ(run(f, 17, &elapsed, &log), f.writeFailed) << f.name;
        EXPECT_EQ(elapsed, 0u) << f.name;
        EXPECT_EQ(count(log, "mbx"), 0) << f.name << log;
        if (f.isBusy) {
            testing::internal::CaptureStdout();
            EXPECT_EQ(f.isBusy(SLOT), 1) << f.name; // a failed read counts as busy
            std::string busyLog = testing::internal::GetCapturedStdout();
            EXPECT_NE(busyLog.find("mbx read error"), std::string::npos) << f.name << busyLog;
        }
    }
}

// An NFW card whose word 0 no longer reads 530 ends the wait at once.
TEST_F(MailboxTest, NfwWaitStopsWhenTheBoardIdChanges)
{
    const Family &nfw = FAMILIES[1];
    for (int busy : {0, 4}) {
        card(SLOT, 510);
        poke(SLOT, DPRAM_ANSWER, (uint16_t)busy);
        uint32_t elapsed;
        std::string log;
        EXPECT_EQ(run(nfw, 17, &elapsed, &log), busy);
        EXPECT_EQ(elapsed, 0u);
        EXPECT_NE(
            log.find("Request_NFW: skip wait on mbx answer because board id has changed (id=510)"),
            std::string::npos)
            << log;
        EXPECT_EQ(count(log, "timeout"), 1) << log;
    }
}

// The card vanishes right after the request word was written: the answer
// reads fail. RVT and NFW start from 0 (NFW then sees the board id gone),
// LDK and WEK from 0xFFFF, which ends their wait at once with 15.
VmeBusImage *PullOnWrite = nullptr;
void PullAtWriteCycle(uint16_t port, uint8_t value, bool write)
{
    if (write && port == VME_PORT_COMMAND && value == VME_CMD_WRITE)
        VmeStore8(&PullOnWrite->slot[SLOT].present, 0);
}

TEST_F(MailboxTest, FailedAnswerReadsKeepTheStartValue)
{
    const int expected[] = {0, 0, 15, 15};
    const uint32_t expectedElapsed[] = {121, 0, 0, 2}; // RVT: last round at 120 ms, then its sleep
    for (int i = 0; i < 4; i++) {
        const Family &f = FAMILIES[i];
        card(SLOT, f.cardType);
        PullOnWrite = image;
        VmePortTrace(PullAtWriteCycle);
        uint32_t elapsed;
        std::string log;
        int answer = run(f, 17, &elapsed, &log);
        VmePortTrace(nullptr);
        EXPECT_EQ(answer, expected[i]) << f.name;
        EXPECT_EQ(elapsed, expectedElapsed[i]) << f.name;
    }
}

// A card that never drives a cycle to its end (stuck bridge cycles) is not
// detected by the bus; the wait still ends within the family's limits.
TEST_F(MailboxTest, StuckCardNeverHoldsTheWaitBeyondTheLimits)
{
    for (const Family &f : FAMILIES) {
        card(SLOT, f.cardType);
        VmeStore8(&image->slot[SLOT].stuck, 1);
        uint32_t elapsed;
        std::string log;
        run(f, 17, &elapsed, &log);
        EXPECT_LE(elapsed, f.busyLimit + f.maxOvershoot) << f.name;
        VmeStore8(&image->slot[SLOT].stuck, 0);
    }
}

} // namespace
