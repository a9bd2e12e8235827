// The simulated rack run in the test's own process, on a fake clock: the
// card drivers reach the cards through the bridge model as always, and
// every port read they make lets the rack run one round at the fake
// clock's time, so a card sees a request right after its write and waits
// of seconds pass in no time, in the same order each run.
#pragma once

#include "common/trace.h"
#include "platform/clock.h"
#include "platform/vmebus_image.h"
#include "rackhw/vme.h"
#include "sim/firmware.h"
#include "sim/rack.h"
#include "tests/support/proc.h"
#include "tests/support/sim_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

class SimRackTest : public ::testing::Test
{
  protected:
    // A fresh rack in the test's root, the fake clock at `startMs`.
    void openRack(uint64_t startMs)
    {
        setenv("KRUV_ROOT", root.path().c_str(), 1);
        FakeClockInstall(startMs * 1000000ull);
        ASSERT_EQ(0, SimRackOpen());
        Map_VME();
    }
    // From here on every port read of a driver runs the rack one round.
    void runCardsOnPortReads()
    {
        VmePortTrace(&RunCard);
    }
    void TearDown() override
    {
        VmePortTrace(nullptr);
        TraceSetVerbose(0);
        SimRackClose();
        FakeClockRemove();
        unsetenv("KRUV_ROOT");
    }
    static void RunCard(uint16_t, uint8_t, bool write)
    {
        if (!write)
            SimRound(GetMonotonicMillis());
    }

    // A card of `type` put in `slot`, having run its first round.
    void insert(int slot, uint16_t type)
    {
        ASSERT_EQ(0, SimInsert(slot, type));
        SimRound(GetMonotonicMillis());
    }
    // A racksim-ctl command line for the rack; fails the test when refused.
    std::string ctl(const std::string &line)
    {
        std::string reply;
        EXPECT_EQ(SIM_CMD_OK, SimCommandLine(line, &reply)) << line << ": " << reply;
        return reply;
    }
    // One counter of `<family>-info <slot>`.
    long info(const std::string &family, int slot, const std::string &name)
    {
        return SimInfoValue(ctl(family + "-info " + std::to_string(slot)), name);
    }

    // Output of `fn` with the trace switched on.
    template <typename Fn> std::string traced(Fn fn)
    {
        TraceSetVerbose(1);
        testing::internal::CaptureStdout();
        fn();
        std::string out = testing::internal::GetCapturedStdout();
        TraceSetVerbose(0);
        return out;
    }
    static int count(const std::string &text, const std::string &what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }

    TempRoot root;
};
