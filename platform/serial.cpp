// Serial lines on Linux (see serial.h): epoll, timerfd, eventfd and the
// terminal ioctls.
#include "platform/serial.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace
{
// The epoll tags of the loop's sources.
enum : uint64_t { TAG_INPUT = 1, TAG_TIMER = 2, TAG_WAKE = 3 };

// The tag travels in the event's data, so a wait identifies the source without comparing
// descriptors. Without EPOLLONESHOT the source is level-triggered and is reported for as long as
// it stays readable.
int addSource(int epollFd, int fd, uint64_t tag, uint32_t events)
{
    epoll_event e = {};
    e.events = events;
    e.data.u64 = tag;
    return epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &e);
}

// The code of one ready source; -1 for a source to ignore.
int readySource(SerialLoop *loop, uint64_t tag)
{
    if (tag == TAG_WAKE)
        return loop->wakeCode;
    if (tag == TAG_TIMER) {
        // Reading clears the expiry count; otherwise the level-triggered timer would end every
        // later wait at once.
        uint64_t expirations;
        if (read(loop->timerFd, &expirations, sizeof expirations) != sizeof expirations)
            return -1; // disarmed after it fired: no pulse
        return loop->timerCode;
    }
    return loop->inputCode;
}
} // namespace

int SerialLoopCreate(SerialLoop *loop, int inputCode, int wake, int wakeCode)
{
    *loop = SerialLoop{};
    loop->inputCode = inputCode;
    loop->wakeCode = wakeCode;
    loop->epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (loop->epollFd < 0)
        return -1;
    // The wake-up is borrowed: SerialLoopRelease does not close it. A failure here leaves epollFd
    // open for SerialLoopRelease to close.
    if (wake >= 0) {
        if (addSource(loop->epollFd, wake, TAG_WAKE, EPOLLIN) != 0)
            return -1;
        loop->wakeFd = wake;
    }
    return 0;
}

int SerialLoopTimerCreate(SerialLoop *loop, int code)
{
    loop->timerCode = code;
    // Non-blocking, because readySource and SerialLoopTimerSet both read the timer when it may
    // have no expiry to give.
    loop->timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (loop->timerFd < 0)
        return -1;
    return addSource(loop->epollFd, loop->timerFd, TAG_TIMER, EPOLLIN);
}

int SerialLoopTimerSet(SerialLoop *loop, uint32_t microseconds)
{
    // 1500000 microseconds become 1 s and 500000000 ns; tv_nsec must stay below one second. The
    // interval stays zero, which makes the timer one-shot.
    itimerspec t = {};
    t.it_value.tv_sec = microseconds / 1000000u;
    t.it_value.tv_nsec = static_cast<long>(microseconds % 1000000u) * 1000;
    if (timerfd_settime(loop->timerFd, 0, &t, nullptr) != 0)
        return -1;
    if (microseconds == 0) { // an expiry not yet received is dropped with the timer
        uint64_t expirations;
        if (read(loop->timerFd, &expirations, sizeof expirations) < 0 && errno != EAGAIN)
            return -1;
    }
    return 0;
}

// One-shot, as ionotify arms once: after a notification the line must be
// armed again.
int SerialNotifyInput(SerialLoop *loop, int fd)
{
    // Input already waiting is reported without touching the epoll set. Bytes that arrive between
    // this count and the arming are not lost, since epoll checks readiness when the descriptor is
    // added or modified.
    int waiting = tcischars(fd);
    if (waiting < 0)
        return -1;
    if (waiting > 0)
        return SERIAL_NOTIFY_PENDING;
    epoll_event e = {};
    e.events = EPOLLIN | EPOLLONESHOT;
    e.data.u64 = TAG_INPUT;
    // After a one-shot event the line stays in the set, disabled. Arming it again must modify that
    // entry, as a second add would fail with EEXIST.
    int op = loop->lineFd == fd ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(loop->epollFd, op, fd, &e) != 0)
        return -1;
    loop->lineFd = fd;
    return SERIAL_NOTIFY_ARMED;
}

int SerialLoopPulse(SerialLoop *loop, int code)
{
    if (loop->queuedCount >= SERIAL_PULSE_QUEUE) {
        errno = EAGAIN;
        return -1;
    }
    loop->queued[loop->queuedCount++] = code;
    return 0;
}

int SerialLoopWait(SerialLoop *loop)
{
    if (loop->queuedCount > 0) {
        int code = loop->queued[0];
        // The count drops before the size is computed: with 3 pulses queued, 2 move down and order
        // is kept.
        memmove(loop->queued, loop->queued + 1, sizeof(int) * --loop->queuedCount);
        return code;
    }
    for (;;) {
        epoll_event ready[3];
        int n = epoll_wait(loop->epollFd, ready, 3, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // The wake-up wins; a timer that fired with new input ends the
        // frame, and the input starts the next one.
        int code = -1;
        // With input and timer both ready, the timer's code is returned whatever their order in
        // the array. The input's one-shot is then spent too, so the caller must call
        // SerialNotifyInput again, which finds the unread bytes pending. Input and timer codes
        // must not be negative, or they are passed over here.
        for (int i = 0; i < n; i++) {
            uint64_t tag = ready[i].data.u64;
            if (tag == TAG_WAKE)
                return loop->wakeCode;
            int c = readySource(loop, tag);
            if (c >= 0 && (code < 0 || tag == TAG_TIMER))
                code = c;
        }
        if (code >= 0)
            return code;
    }
}

void SerialLoopRelease(SerialLoop *loop)
{
    if (loop->timerFd >= 0)
        close(loop->timerFd);
    if (loop->epollFd >= 0)
        close(loop->epollFd);
    loop->timerFd = loop->epollFd = loop->lineFd = -1;
    loop->queuedCount = 0;
}

int tcischars(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

int SerialOutputCount(int fd)
{
    int n = 0;
    return ioctl(fd, TIOCOUTQ, &n) == 0 ? n : -1;
}

int SerialSetRts(int fd, int on)
{
    int bits = TIOCM_RTS;
    return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

static uint64_t monotonicMicros()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

// The deadline and the wake-up are looked at only after a write makes no progress, so they bound
// the call only if `fd` is non-blocking.
long SerialWrite(int fd, const void *bytes, size_t length, int wake, int timeoutMs)
{
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    size_t done = 0;
    uint64_t end = monotonicMicros() + static_cast<uint64_t>(timeoutMs) * 1000u;
    while (done < length) {
        long r = write(fd, p + done, length - done);
        if (r > 0) {
            done += static_cast<size_t>(r);
            continue;
        }
        // Bytes already taken outweigh a later error: the caller gets the short count instead of
        // -1.
        if (r < 0 && errno != EINTR && errno != EAGAIN)
            return done > 0 ? static_cast<long>(done) : -1;
        uint64_t now = monotonicMicros();
        if (now >= end)
            break;
        pollfd waits[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
        // Rounded up to whole milliseconds: with 1 microsecond left poll waits 1 ms, where 0 would
        // make the loop spin.
        int left = static_cast<int>((end - now + 999) / 1000);
        if (poll(waits, wake >= 0 ? 2 : 1, left) > 0 && wake >= 0 && (waits[1].revents & POLLIN))
            break;
    }
    return static_cast<long>(done);
}

// Whether the UART has sent its last bit: its FIFO and shift register are
// empty (TIOCSERGETLSR, TIOCSER_TEMT). A line whose driver does not report
// it (a pty) counts as empty once its output queue is.
static bool transmitterEmpty(int fd)
{
    unsigned int lsr = 0;
    if (ioctl(fd, TIOCSERGETLSR, &lsr) != 0)
        return true;
    return (lsr & TIOCSER_TEMT) != 0;
}

int SerialDrain(int fd, uint32_t pollUs, uint32_t limitUs)
{
    uint64_t end = monotonicMicros() + limitUs;
    for (;;) {
        int queued = SerialOutputCount(fd);
        if (queued < 0)
            return 0;
        if (queued == 0 && transmitterEmpty(fd))
            return 1;
        if (monotonicMicros() >= end)
            return -1;
        timespec pause = {0, static_cast<long>(pollUs) * 1000};
        nanosleep(&pause, nullptr);
    }
}

int SerialWakeCreate()
{
    return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void SerialWakeRaise(int wake)
{
    // The loop and SerialWrite only poll this counter and never read it, which is what keeps the
    // wake-up raised.
    uint64_t one = 1;
    if (write(wake, &one, sizeof one) < 0) {
        // already raised to the counter's limit: still raised
    }
}

void SerialWakeClose(int wake)
{
    if (wake >= 0)
        close(wake);
}
