// The one clock and sleep seam of the system.
//
// Every period and time-out of the programs is measured with ClockTime of
// CLOCK_MONOTONIC and every wait goes through delay(), so a test can put a
// fake clock in their place and move time forward without sleeping.
#pragma once

#include <cstdint>
#include <ctime>

// Nanoseconds of the given clock. The first two arguments of the
// platform's call (setting the clock) are not supported and must be null.
uint64_t ClockTime(clockid_t id, const uint64_t *newTime, uint64_t *oldTime);

// Sleeps for the given number of milliseconds (on the fake clock: moves it).
unsigned int delay(unsigned int msec);

// The system clock period. The platform lets a program shorten its tick;
// here the period is only recorded, Linux timers are not tick-bound.
struct _clockperiod {
    uint32_t nsec;
    int32_t fract;
};
int ClockPeriod(clockid_t id, const struct _clockperiod *newPeriod, struct _clockperiod *oldPeriod,
                int reserved);

// Test seam: while a fake clock is installed, ClockTime(CLOCK_MONOTONIC)
// returns its value and delay() advances it instead of sleeping.
void FakeClockInstall(uint64_t startNs);
void FakeClockAdvance(uint64_t ns);
void FakeClockRemove();
