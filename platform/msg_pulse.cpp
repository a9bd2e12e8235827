// Pulses: MsgSendPulse, the pulse event of timers, and the priority query.
#include "platform/msg.h"
#include "platform/msg_internal.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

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

namespace
{

// Timer expiries reach this layer's own pulse thread as a real-time signal
// sent to that thread alone (SIGEV_THREAD_ID). The thread keeps the signal
// blocked and takes it with sigwaitinfo, so no handler runs anywhere and no
// other thread sees the signal. While a timer's signal is still pending the
// kernel counts further expiries as overruns; the thread sends one pulse for
// the expiry and one for each overrun, so expiries that queue up still
// arrive as that many pulses.
int PulseSignal()
{
    return SIGRTMIN + 4;
}

void SendTimerPulses(union sigval sv, int count)
{
    uint64_t packed = uint64_t(reinterpret_cast<uintptr_t>(sv.sival_ptr));
    int value = int32_t(uint32_t(packed >> 32));
    int code = int8_t(uint8_t(packed >> 24));
    int coid = int(packed & 0xffffff);
    for (int i = 0; i < count; ++i)
        MsgSendPulse(coid, 10, code, value); // a full queue drops this expiry
}

void *PulseThreadMain(void *)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, PulseSignal());
    for (;;) {
        siginfo_t info;
        if (sigwaitinfo(&set, &info) < 0)
            continue; // EINTR
        if (info.si_code == SI_TIMER)
            SendTimerPulses(info.si_value, 1 + (info.si_overrun > 0 ? info.si_overrun : 0));
    }
    return nullptr;
}

// The kernel thread id of this process's pulse thread, started on first use
// (again in a child after fork, where the parent's thread does not exist).
// Returns 0 when the thread cannot be started.
pid_t PulseThreadId()
{
    static std::mutex startLock;
    static std::condition_variable started;
    static pid_t owner = 0;
    static pid_t tid = 0;
    static pid_t newTid = 0;
    std::unique_lock<std::mutex> hold(startLock);
    if (owner == getpid())
        return tid;

    auto run = [](void *) -> void * {
        {
            std::lock_guard<std::mutex> hold(startLock);
            newTid = pid_t(syscall(SYS_gettid));
        }
        started.notify_one();
        return PulseThreadMain(nullptr);
    };

    // The thread inherits the blocked signal from the start, so an expiry can
    // never find it unblocked.
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, PulseSignal());
    pthread_sigmask(SIG_BLOCK, &set, &old);
    pthread_t thread;
    newTid = 0;
    int err = pthread_create(&thread, nullptr, run, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (err != 0) {
        fprintf(stderr, "msg: cannot start the timer pulse thread: %s\n", strerror(err));
        return 0;
    }
    pthread_detach(thread);
    started.wait(hold, [] { return newTid != 0; });
    owner = getpid();
    tid = newTid;
    return tid;
}

} // namespace

void PulseEventInit(struct sigevent *ev, int coid, int priority, int code, int value)
{
    memset(ev, 0, sizeof *ev);
    ev->sigev_notify = SIGEV_NONE;
    if (coid < 0 || coid > 0xffffff) {
        fprintf(stderr, "msg: connection id %d cannot carry timer pulses\n", coid);
        return;
    }
    pid_t tid = PulseThreadId();
    if (tid == 0)
        return;
    uint64_t packed =
        (uint64_t(uint32_t(value)) << 32) | (uint64_t(uint8_t(code)) << 24) | uint64_t(coid);
    ev->sigev_notify = SIGEV_THREAD_ID;
    ev->sigev_signo = PulseSignal();
    ev->_sigev_un._tid = tid;
    ev->sigev_value.sival_ptr = reinterpret_cast<void *>(uintptr_t(packed));
}

int getprio(pid_t pid)
{
    return 10;
}
