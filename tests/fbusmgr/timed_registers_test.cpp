// Heartbeat and status-delay registers on the fake clock.
#include "fbusmgr/heartbeat.h"
#include "platform/clock.h"
#include "tests/fbusmgr/engine_fixture.h"

namespace
{

// Runs heartbeat and status-delay items on a clock that moves only when a test advances it, so
// each expected value follows from exact elapsed times. A test builds an item, advances the clock,
// runs the update pass, opens a new value generation and evaluates the item.
class TimedRegisters : public EngineFixture
{
  protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        FakeClockInstall(1000000000000ull);
    }
    void TearDown() override
    {
        FakeClockRemove();
        EngineFixture::TearDown();
    }
    static void advanceMs(uint64_t ms)
    {
        // The fake clock counts nanoseconds, so one millisecond is 1,000,000 units.
        FakeClockAdvance(ms * 1000000ull);
    }
    HeartbeatItem *heartbeat(uint16_t start, uint16_t end, uint32_t delta, uint64_t period)
    {
        HeartbeatItem *h = item<HeartbeatItem>(E_ITEM_TYPE_HEARTBEAT);
        h->startValue = start;
        h->endValue = end;
        h->deltaValue = delta;
        h->period = period;
        h->errorValue = 999;
        h->enableReg = enable = constant(1, E_DATA_TYPE_B);
        // Each call takes over slot 0 with a count of 1, so updateHeartbeats() steps only the
        // heartbeat made last.
        heartbeatTable[0] = h;
        heartbeatCount = 1;
        return h;
    }
    // One getter cycle and one read of the register in a new generation.
    uint32_t cycleAndRead(HeartbeatItem *h)
    {
        updateHeartbeats();
        nextValueGeneration();
        return eval(h).value;
    }
    ConstantItem *enable = nullptr;
};

TEST_F(TimedRegisters, HeartbeatCountsAndWraps)
{
    // A step past the end wraps by the size of the inclusive range. For 10 to 20 that is 11
    // values: 18 + 4 = 22, and 22 - 11 = 11. For 65000 to 65535 it is 536: 65500 + 500 - 536 =
    // 65464.
    struct Case {
        uint16_t start, end;
        uint32_t delta;
        std::vector<uint32_t> reads; // one per period
    } cases[] = {
        {1, 5, 1, {1, 2, 3, 4, 5, 1, 2}},
        {10, 20, 4, {10, 14, 18, 11, 15}},
        // Past 65,535 the count goes on within its range.
        {65000, 65535, 500, {65000, 65500, 65464, 65428, 65392}},
        {1, 65535, 65534, {1, 65535, 65534, 65533}},
    };
    for (const Case &c : cases) {
        HeartbeatItem *h = heartbeat(c.start, c.end, c.delta, 1000);
        for (size_t i = 0; i < c.reads.size(); i++) {
            EXPECT_EQ(cycleAndRead(h), c.reads[i]) << c.start << " read " << i;
            advanceMs(1000);
        }
    }
}

TEST_F(TimedRegisters, HeartbeatKeepsPartialPeriodsAndFollowsItsEnable)
{
    HeartbeatItem *h = heartbeat(1, 100, 1, 1000);
    EXPECT_EQ(cycleAndRead(h), 1u);
    // Two whole periods take the count from 1 to 3, and 500 ms stay pending.
    advanceMs(2500);
    EXPECT_EQ(cycleAndRead(h), 3u);
    advanceMs(500); // the half period carried over completes a step
    EXPECT_EQ(cycleAndRead(h), 4u);
    enable->value = 0;
    // The disabled register shows errorValue; 999 lies outside 1 to 100, so it can't be mistaken
    // for a count.
    EXPECT_EQ(cycleAndRead(h), 999u);
    enable->value = 1;
    advanceMs(5000);
    EXPECT_EQ(cycleAndRead(h), 1u); // restarts at the start value
}

// k periods at once land where k single steps do, and never leave the range.
TEST_F(TimedRegisters, HeartbeatStepsAtOnceMatchSingleSteps)
{
    // 536 periods equal the range size and land on 65000 again; 1000 periods add 500,000 in one
    // go, more than 16 bits hold.
    for (uint64_t periods : {1u, 2u, 3u, 7u, 536u, 1000u}) {
        HeartbeatItem *single = heartbeat(65000, 65535, 500, 1000);
        cycleAndRead(single);
        for (uint64_t i = 0; i < periods; i++) {
            advanceMs(1000);
            cycleAndRead(single);
        }
        // Taken before the second heartbeat replaces this one in the table.
        uint32_t stepped = single->currentValue;
        HeartbeatItem *once = heartbeat(65000, 65535, 500, 1000);
        cycleAndRead(once);
        advanceMs(1000 * periods);
        EXPECT_EQ(cycleAndRead(once), stepped) << periods;
        EXPECT_GE(stepped, 65000u);
    }
}

TEST_F(TimedRegisters, StatusDelayEntersTheTriggerStateLate)
{
    struct Case {
        uint32_t trigger;
    } cases[] = {{1}, {0}};
    for (const Case &c : cases) {
        StatusDelayItem *d = item<StatusDelayItem>(E_ITEM_TYPE_STATUS_DELAY);
        ConstantItem *source = constant(!c.trigger, E_DATA_TYPE_B);
        d->source = source;
        d->triggerState = c.trigger;
        d->outputState = 1;
        d->delayTime = 5;
        statusDelayList = list({d});
        auto step = [&](uint64_t ms) {
            advanceMs(ms);
            processStatusDelays();
            nextValueGeneration();
            return eval(d).value;
        };
        EXPECT_EQ(step(0), !c.trigger);
        source->value = c.trigger; // enters the trigger state
        // The three steps add up to 5000 ms from the source change, matching delayTime = 5 in
        // seconds: at 4900 ms the old state still shows, at 5000 ms the trigger state does.
        EXPECT_EQ(step(100), !c.trigger);
        EXPECT_EQ(step(4800), !c.trigger);
        EXPECT_EQ(step(100), c.trigger) << c.trigger;
        source->value = !c.trigger; // leaves it: shown at once
        // No processStatusDelays() runs here and no time passes; evaluating in a new generation is
        // enough to show the source leaving the trigger state.
        nextValueGeneration();
        EXPECT_EQ(eval(d).value, !c.trigger);
    }
}

// A delay of 0 seconds in the item is read from its register at every copy:
// a register changed while the source waits in the trigger state moves the
// moment the output follows. Without a register the delay is 0.
TEST_F(TimedRegisters, StatusDelayReadsItsTimeFromARegister)
{
    StatusDelayItem *d = item<StatusDelayItem>(E_ITEM_TYPE_STATUS_DELAY);
    ConstantItem *source = constant(0, E_DATA_TYPE_B);
    ConstantItem *seconds = constant(3);
    d->source = source;
    d->triggerState = 1;
    d->outputState = 1;
    d->delayTime = 0;
    d->delayTimeRegister = seconds;
    statusDelayList = list({d});
    // A copy: inputs changed since the last read come in a generation of
    // their own, then the delays step, then the register is read.
    auto step = [&](uint64_t ms) {
        advanceMs(ms);
        nextValueGeneration();
        processStatusDelays();
        nextValueGeneration();
        return eval(d).value;
    };
    // The wait counts from the last copy that saw the source low.
    EXPECT_EQ(step(0), 0u);
    source->value = 1;
    EXPECT_EQ(step(100), 0u);
    EXPECT_EQ(step(2800), 0u); // 2.9 s of 3
    seconds->value = 5;
    EXPECT_EQ(step(300), 0u); // 3.2 s of 5
    EXPECT_EQ(step(1700), 0u);
    EXPECT_EQ(step(100), 1u); // 5 s
    source->value = 0;
    EXPECT_EQ(step(100), 0u);
    source->value = 1;
    seconds->value = 1;
    EXPECT_EQ(step(100), 0u);
    EXPECT_EQ(step(800), 0u);
    EXPECT_EQ(step(100), 1u); // 1 s

    // No register: logged at every copy, and the delay read is 0.
    source->value = 0;
    step(100);
    d->delayTimeRegister = nullptr;
    source->value = 1;
    EXPECT_EQ(step(100), 1u);
}

} // namespace
