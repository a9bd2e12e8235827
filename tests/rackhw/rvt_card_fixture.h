// An RVT card run in the test's own process: the simulated rack's firmware
// answers the driver's mailbox requests on a fake clock.
//
// The driver reaches the card through the bridge model as always. Every
// port read that the driver makes lets the rack run one round at the fake
// clock's time, so the card sees a request right after its write and
// time-outs of a second pass in no time, in the same order each run.
#pragma once

#include "common/trace.h"
#include "platform/clock.h"
#include "platform/vmebus_image.h"
#include "rackhw/dpram_types.h"
#include "rackhw/vme.h"
#include "sim/firmware.h"
#include "sim/rack.h"
#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

class RvtCardTest : public ::testing::Test
{
  protected:
    static const int SLOT = 4;

    void SetUp() override
    {
        setenv("KRUV_ROOT", root.path().c_str(), 1);
        FakeClockInstall(5000ull * 1000000ull);
        ASSERT_EQ(0, SimRackOpen());
        Map_VME();
        ASSERT_EQ(0, SimInsert(SLOT, E_CARD_TYPE_RVT));
        SimRound(GetMonotonicMillis());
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

    // A racksim-ctl command line for the rack; fails the test when refused.
    std::string ctl(const std::string &line)
    {
        std::string reply;
        EXPECT_EQ(SIM_CMD_OK, SimCommandLine(line, &reply)) << line << ": " << reply;
        return reply;
    }
    // One counter of `rvt-info`.
    long info(const std::string &name)
    {
        std::string text = ctl("rvt-info " + std::to_string(SLOT));
        std::smatch m;
        if (!std::regex_search(text, m, std::regex(name + "=(0x)?([0-9a-f]+)")))
            return -1;
        return std::stol(m[2].str(), nullptr, m[1].matched || name == "stdsum" ? 16 : 10);
    }
    uint16_t peek(uint32_t offset)
    {
        return SimPeek(SLOT, offset);
    }
    uint64_t now()
    {
        return GetMonotonicMillis();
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
