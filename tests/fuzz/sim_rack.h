// The simulated rack of the rack harnesses: in the process's root, on a
// fake clock (a driver's waits pass in no time), mapped for the drivers.
#pragma once

#include "platform/clock.h"
#include "rackhw/vme.h"
#include "sim/rack.h"
#include "tests/fuzz/support.h"

#include <cstdio>
#include <cstdlib>

// Opens the rack once per process; ends the run when it cannot be mapped.
inline void FuzzOpenRack()
{
    FuzzRoot();
    FakeClockInstall(20000ull * 1000000ull);
    if (SimRackOpen() != 0) {
        fprintf(stderr, "fuzz: no simulated rack\n");
        abort();
    }
    Map_VME();
}
