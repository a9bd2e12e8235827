// An RVT card run in the test's own process: the simulated rack's firmware
// answers the driver's mailbox requests on a fake clock (SimRackTest).
#pragma once

#include "platform/clock.h"
#include "rackhw/dpram_types.h"
#include "sim/rack.h"
#include "tests/support/sim_rack_fixture.h"

#include <gtest/gtest.h>

#include <string>

class RvtCardTest : public SimRackTest
{
  protected:
    static const int SLOT = 4;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openRack(5000));
        ASSERT_NO_FATAL_FAILURE(insert(SLOT, E_CARD_TYPE_RVT));
        runCardsOnPortReads();
    }

    using SimRackTest::info;
    // One counter of `rvt-info`.
    long info(const std::string &name)
    {
        return info("rvt", SLOT, name);
    }
    uint16_t peek(uint32_t offset)
    {
        return SimPeek(SLOT, offset);
    }
    uint64_t now()
    {
        return GetMonotonicMillis();
    }
};
