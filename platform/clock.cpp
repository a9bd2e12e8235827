// The clock and sleep seam: Linux clocks and nanosleep, or a fake monotonic
// clock that a test installs and moves forward by hand.
#include "platform/clock.h"

#include <atomic>
#include <cerrno>

namespace
{

std::atomic<bool> fakeInstalled{false};
std::atomic<uint64_t> fakeNow{0};

// The recorded system clock period; 1 ms is the platform's usual tick.
std::atomic<uint32_t> periodNsec{1000000};
std::atomic<int32_t> periodFract{0};

const uint64_t NS_PER_SEC = 1000000000ull;
const uint64_t NS_PER_MSEC = 1000000ull;

} // namespace

// Nanoseconds of the clock `id`. While a fake clock is installed,
// CLOCK_MONOTONIC reads the fake value; every other clock stays real. Setting
// a clock is not supported: a non-null newTime fails with EINVAL and returns
// all ones. A non-null oldTime receives the same value that is returned.
uint64_t ClockTime(clockid_t id, const uint64_t *newTime, uint64_t *oldTime)
{
    if (newTime != nullptr) {
        errno = EINVAL;
        return ~0ull;
    }
    uint64_t now;
    if (id == CLOCK_MONOTONIC && fakeInstalled.load()) {
        now = fakeNow.load();
    } else {
        struct timespec ts;
        if (clock_gettime(id, &ts) != 0) {
            return ~0ull;
        }
        now = static_cast<uint64_t>(ts.tv_sec) * NS_PER_SEC + static_cast<uint64_t>(ts.tv_nsec);
    }
    if (oldTime != nullptr) {
        *oldTime = now;
    }
    return now;
}

// Waits `msec` milliseconds and returns 0. A signal does not cut the wait
// short: nanosleep is resumed with the time that is left. On the fake clock
// the clock is moved forward instead and the call returns at once.
unsigned int delay(unsigned int msec)
{
    if (fakeInstalled.load()) {
        FakeClockAdvance(static_cast<uint64_t>(msec) * NS_PER_MSEC);
        return 0;
    }
    struct timespec left;
    left.tv_sec = msec / 1000;
    left.tv_nsec = static_cast<long>(msec % 1000) * 1000000L;
    struct timespec rest;
    while (nanosleep(&left, &rest) != 0 && errno == EINTR) {
        left = rest;
    }
    return 0;
}

// Records the clock period and hands back the one recorded before. Linux
// timers do not depend on a tick, so nothing else changes. Always 0.
int ClockPeriod(clockid_t id, const struct _clockperiod *newPeriod, struct _clockperiod *oldPeriod,
                int reserved)
{
    if (oldPeriod != nullptr) {
        oldPeriod->nsec = periodNsec.load();
        oldPeriod->fract = periodFract.load();
    }
    if (newPeriod != nullptr) {
        periodNsec.store(newPeriod->nsec);
        periodFract.store(newPeriod->fract);
    }
    return 0;
}

// Puts the fake monotonic clock in place, reading `startNs`.
void FakeClockInstall(uint64_t startNs)
{
    fakeNow.store(startNs);
    fakeInstalled.store(true);
}

// Moves the fake clock forward; safe from any thread.
void FakeClockAdvance(uint64_t ns)
{
    fakeNow.fetch_add(ns);
}

// Back to the real monotonic clock.
void FakeClockRemove()
{
    fakeInstalled.store(false);
}
