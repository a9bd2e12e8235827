// A rack system for end-to-end tests, in the test's own private root:
// racksim holds the simulated rack (from a rack text of racksim's
// commands), rackmgr follows it on its tick, racksim-ctl changes the cards
// while they run, and the test asks rackmgr as its clients do.
#pragma once

#include "common/rack_client.h"
#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class RackSystemTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("KRUV_ROOT", root.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (rackmgr)
            rackmgr->stop();
        if (racksim)
            racksim->stop();
    }

    // racksim with `rackText` as its rack file, once it says it is ready.
    void startRacksim(const std::string &rackText)
    {
        root.writeFile("/rack.txt", rackText);
        racksim.reset(new Child(root, BinPath("racksim"), {root.file("/rack.txt")}));
        ASSERT_TRUE(racksim->waitForOutput("racksim: ready", 10000)) << racksim->output();
    }
    // rackmgr with `args`, once it has attached its name.
    void startRackmgr(const std::vector<std::string> &args)
    {
        rackmgr.reset(new Child(root, BinPath("rackmgr"), args));
        ASSERT_TRUE(rackmgr->waitForName("rackmgr", 10000)) << rackmgr->output();
    }
    void start(const std::string &rackText, const std::vector<std::string> &args = {})
    {
        ASSERT_NO_FATAL_FAILURE(startRacksim(rackText));
        startRackmgr(args);
    }

    // One racksim-ctl command; fails the test when it is refused.
    std::string ctl(const std::vector<std::string> &args)
    {
        std::string out;
        EXPECT_EQ(RunProgram(root, BinPath("racksim-ctl"), args, &out), 0) << out;
        return out;
    }

    // One request to rackmgr; the answer is in `reply`.
    int transact(uint32_t code, uint16_t slot = 0)
    {
        return RackTransact("rackmgr", code, slot, nullptr, 0, reply.get(), RACK_MAX_REPLY);
    }
    // A request that must be answered, with its slot echoed.
    void ask(uint32_t code, uint16_t slot = 0)
    {
        ASSERT_EQ(transact(code, slot), 0);
        ASSERT_EQ(reply->h.slot, slot);
    }
    // Tries `done` every `stepMs` until it holds; false after `ms`.
    static bool until(int ms, const std::function<bool()> &done, int stepMs = 20)
    {
        return WaitFor(ms, done, stepMs);
    }
    // Asks `code` until `done` holds of the reply; false after `ms`.
    bool askUntil(uint32_t code, int ms, const std::function<bool()> &done)
    {
        return until(
            ms,
            [&] {
                ask(code);
                return done();
            },
            5);
    }

    TempRoot root;
    std::unique_ptr<Child> racksim, rackmgr;
    std::unique_ptr<RackReply> reply{new RackReply()};
};
