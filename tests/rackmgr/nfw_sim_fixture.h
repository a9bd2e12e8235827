// The NFW tests' rack in the test's own process: rackmgr's tables from
// zero, simulated NFW cards on a fake clock, and ticks as rackmgr's loop
// runs them, 100 ms apart.
#pragma once

#include "platform/clock.h"
#include "rackmgr/rackmgr.h"
#include "rackmgr/slot_table.h"
#include "rackmgr/supervision_nfw.h"
#include "sim/nfw_card.h"
#include "sim/rack.h"
#include "tests/support/sim_rack_fixture.h"

#include <cstring>

// The slot the tests' first card goes into.
const int NFW_TEST_SLOT = 4;

class NfwSimRackTest : public SimRackTest
{
  protected:
    static constexpr int SLOT = NFW_TEST_SLOT;

    void openNfwRack(uint64_t startMs)
    {
        ASSERT_NO_FATAL_FAILURE(openRack(startMs));
        memset(SlotTable, 0, sizeof SlotTable);
        DebugMode = 0;
        GatewayOnly = 0;
        BroadcastPending = 0;
        RefTimeOffset = 0;
        runCardsOnPortReads();
    }
    void tick(int n = 1)
    {
        for (int i = 0; i < n; i++) {
            RunTick();
            FakeClockAdvance(100ull * 1000000ull);
            SimRound(GetMonotonicMillis());
        }
    }
    NfwCardData &nfw(int slot = SLOT)
    {
        return SlotTable[slot].card_data.nfw;
    }
    simnfw::NfwCard &card(int slot = SLOT)
    {
        return simnfw::Cards[slot];
    }
};
