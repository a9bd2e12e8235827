// Pulses: MsgSendPulse, the pulse event of timers, and the priority query.
#include "platform/msg.h"
#include "platform/msg_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>

using namespace kruvmsg;

// A pulse never blocks the sender: when the server's queue is full the
// pulse is refused with EAGAIN.
int MsgSendPulse(int coid, int priority, int code, int value)
{
    {
        std::lock_guard<std::mutex> hold(gLock);
        if (!FindClientConn(coid)) {
            errno = EBADF;
            return -1;
        }
    }
    MsgWire h{};
    h.kind = kWirePulse;
    h.code = int16_t(int8_t(code));
    h.status = value;
    h.coid = coid;
    if (SendRecord(coid, &h, nullptr, 0, MSG_DONTWAIT) < 0) {
        if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)
            errno = ESRCH;
        return -1;
    }
    return 0;
}

// The pulse target travels in the event's value itself, so an event needs
// no storage of its own: value in the high 32 bits, code in the next 8 and
// the connection id (a descriptor, far below 2^24) in the low 24.
static_assert(sizeof(void *) == 8, "pulse events pack their target into a 64-bit value");

static void deliverPulse(union sigval sv)
{
    uint64_t packed = uint64_t(reinterpret_cast<uintptr_t>(sv.sival_ptr));
    int value = int32_t(uint32_t(packed >> 32));
    int code = int8_t(uint8_t(packed >> 24));
    int coid = int(packed & 0xffffff);
    MsgSendPulse(coid, 10, code, value); // a full queue drops this expiry
}

void PulseEventInit(struct sigevent *ev, int coid, int priority, int code, int value)
{
    memset(ev, 0, sizeof *ev);
    if (coid < 0 || coid > 0xffffff) {
        fprintf(stderr, "msg: connection id %d cannot carry timer pulses\n", coid);
        ev->sigev_notify = SIGEV_NONE;
        return;
    }
    uint64_t packed =
        (uint64_t(uint32_t(value)) << 32) | (uint64_t(uint8_t(code)) << 24) | uint64_t(coid);
    ev->sigev_notify = SIGEV_THREAD;
    ev->sigev_notify_function = deliverPulse;
    ev->sigev_notify_attributes = nullptr;
    ev->sigev_value.sival_ptr = reinterpret_cast<void *>(uintptr_t(packed));
}

int getprio(pid_t pid)
{
    return 10;
}
