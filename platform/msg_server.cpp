// Server side of message passing: receiving messages and pulses on a
// channel, replying, and the receive time-out.
#include "platform/msg.h"
#include "platform/msg_internal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace kruvmsg;

// The receive time-out armed by TimerTimeout for this thread's next
// MsgReceive: -1 none, else nanoseconds (0: do not wait at all).
static thread_local int64_t tArmedTimeoutNs = -1;
static int gNextRcvid = 1;

// What serving one ready descriptor gave.
enum Served { kNothing, kGotPulse, kGotMessage };

static int64_t monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// How long accepting rests when the process is out of descriptors, unless
// a connection closes first.
constexpr int64_t kAcceptRetryNs = 100 * 1000000;

// Takes every pending connection of a channel's listening socket. Out of
// descriptors, the pending clients wait in the backlog: the listening
// socket is left out of the poll set for a moment, so the receive does not
// spin on it, and taken up again as soon as a connection closes. gLock held.
static void acceptAll(Channel &ch, int chid)
{
    for (;;) {
        int fd = accept4(ch.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                ch.acceptPausedUntil = monotonicNs() + kAcceptRetryNs;
            return;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len);
        if (SizeSocketBuffers(fd) != 0) {
            close(fd); // the client sees the server go away
            continue;
        }
        AddServerConn(chid, fd, cred.pid);
    }
}

static void storePulse(void *msg, size_t bytes, int code, int value, int scoid)
{
    struct _pulse p = {};
    p.code = int8_t(code);
    p.value.sival_int = value;
    p.scoid = scoid;
    if (msg)
        memcpy(msg, &p, std::min(bytes, sizeof p));
}

static void fillInfo(struct _msg_info *info, const ServerConn &c, int coid, ssize_t stored,
                     ssize_t sent, uint32_t replyBytes)
{
    if (!info)
        return;
    *info = _msg_info{};
    info->pid = c.pid;
    info->chid = c.chid;
    info->scoid = c.scoid;
    info->coid = coid;
    info->msglen = int32_t(stored);
    info->srcmsglen = int32_t(sent);
    info->dstmsglen = int32_t(std::min<uint32_t>(replyBytes, INT32_MAX));
}

// Reads one record of a ready server connection. A hang-up gives the
// disconnect pulse once; after it the connection is no longer polled and
// waits for ConnectDetach. gLock held.
static Served serveConn(ServerConn &c, void *msg, size_t bytes, struct _msg_info *info, int *rcvid)
{
    MsgWire h{};
    ssize_t n = RecvRecord(c.fd, &h, msg, bytes, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return kNothing;
    if (n <= 0) {
        c.hungUp = true;
        c.rcvid = 0;
        storePulse(msg, bytes, _PULSE_CODE_DISCONNECT, 0, c.scoid);
        fillInfo(info, c, 0, 0, 0, 0);
        return kGotPulse;
    }
    if (size_t(n) < sizeof h)
        return kNothing;
    size_t sent = size_t(n) - sizeof h;
    if (h.kind == kWirePulse) {
        storePulse(msg, bytes, h.code, int(h.status), c.scoid);
        fillInfo(info, c, h.coid, 0, 0, 0);
        return kGotPulse;
    }
    if (h.kind != kWireMessage)
        return kNothing;
    c.rcvid = gNextRcvid;
    gNextRcvid = gNextRcvid == INT_MAX ? 1 : gNextRcvid + 1;
    c.seq = h.seq;
    c.replyBytes = h.replyBytes;
    *rcvid = c.rcvid;
    fillInfo(info, c, h.coid, ssize_t(std::min(sent, msg ? bytes : 0)), ssize_t(sent),
             h.replyBytes);
    return kGotMessage;
}

// The descriptors to wait on: the wake-up event, the listening socket
// unless accepting rests, then the live connections of the channel,
// starting after the last one served. gLock held.
static int buildPollSet(Channel &ch, int chid, std::vector<pollfd> &fds, std::vector<int> &slots)
{
    const int conns = int(gServerConns.size());
    fds.resize(size_t(conns) + 2);
    slots.resize(size_t(conns) + 2);
    int n = 0;
    fds[n] = pollfd{ch.wakeFd, POLLIN, 0};
    slots[n++] = -1;
    for (int k = 0; k < conns; ++k) {
        int i = (ch.nextPoll + k) % conns;
        const ServerConn &c = gServerConns[size_t(i)];
        if (c.used && c.chid == chid && !c.hungUp) {
            fds[n] = pollfd{c.fd, POLLIN, 0};
            slots[n++] = i;
        }
    }
    if (ch.acceptPausedUntil != 0 && monotonicNs() >= ch.acceptPausedUntil)
        ch.acceptPausedUntil = 0;
    if (ch.listenFd >= 0 && ch.acceptPausedUntil == 0) {
        fds[n] = pollfd{ch.listenFd, POLLIN, 0};
        slots[n++] = -2;
    }
    return n;
}

// Serves the ready descriptors of one poll round until one gives a message
// or a pulse. Returns the receive id (> 0), 0 for a pulse, or -2 when
// nothing came of them. gLock held.
static int serveReady(int chid, const pollfd *fds, const int *slots, int n, void *msg, size_t bytes,
                      struct _msg_info *info)
{
    Channel *ch = FindChannel(chid);
    for (int k = 0; k < n && ch; ++k) {
        if (!fds[k].revents)
            continue;
        if (slots[k] == -1) {
            uint64_t count;
            if (read(ch->wakeFd, &count, sizeof count) < 0) {
                // already drained by another receiving thread
            }
        } else if (slots[k] == -2) {
            acceptAll(*ch, chid);
        } else {
            ServerConn &c = gServerConns[size_t(slots[k])];
            if (!c.used || c.chid != chid || c.fd != fds[k].fd || c.hungUp)
                continue; // detached meanwhile
            int rcvid = 0;
            Served s = serveConn(c, msg, bytes, info, &rcvid);
            if (s != kNothing) {
                ch->nextPoll = (slots[k] + 1) % int(gServerConns.size());
                return s == kGotMessage ? rcvid : 0;
            }
        }
    }
    return -2;
}

int MsgReceive(int chid, void *msg, size_t bytes, struct _msg_info *info)
{
    int64_t deadline = tArmedTimeoutNs < 0 ? -1 : monotonicNs() + tArmedTimeoutNs;
    tArmedTimeoutNs = -1;
    static thread_local std::vector<pollfd> fds;
    static thread_local std::vector<int> slots;
    for (;;) {
        int n;
        int64_t wakeAt = deadline; // the receive's deadline, or the end of an accepting rest
        {
            std::lock_guard<std::mutex> hold(gLock);
            Channel *ch = FindChannel(chid);
            if (!ch) {
                errno = ESRCH;
                return -1;
            }
            n = buildPollSet(*ch, chid, fds, slots);
            if (ch->acceptPausedUntil != 0 && (wakeAt < 0 || ch->acceptPausedUntil < wakeAt))
                wakeAt = ch->acceptPausedUntil;
        }
        int waitMs = -1;
        if (wakeAt >= 0)
            waitMs = int(std::min<int64_t>(
                INT_MAX, std::max<int64_t>(0, (wakeAt - monotonicNs() + 999999) / 1000000)));
        int ready = poll(fds.data(), nfds_t(n), waitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -1;
        if (ready == 0) {
            if (deadline >= 0 && monotonicNs() >= deadline) {
                errno = ETIMEDOUT;
                return -1;
            }
            continue; // accepting may resume
        }
        std::lock_guard<std::mutex> hold(gLock);
        int got = serveReady(chid, fds.data(), slots.data(), n, msg, bytes, info);
        if (got != -2)
            return got;
    }
}

// Sends the answer of a received message and forgets the receive id, so a
// second answer fails with ESRCH. A client that left gives ESRCH too.
static int answer(int rcvid, uint16_t kind, long status, const void *msg, size_t bytes)
{
    std::lock_guard<std::mutex> hold(gLock);
    ServerConn *conn = nullptr;
    for (ServerConn &c : gServerConns)
        if (rcvid > 0 && c.used && c.rcvid == rcvid)
            conn = &c;
    if (!conn) {
        errno = ESRCH;
        return -1;
    }
    conn->rcvid = 0;
    MsgWire h{};
    h.kind = kind;
    h.seq = conn->seq;
    h.status = status;
    // A client that is waiting has read every earlier reply, so the send
    // never has to wait; one that does not read gets nothing.
    if (SendRecord(conn->fd, &h, msg, std::min<size_t>(bytes, conn->replyBytes), MSG_DONTWAIT) <
        0) {
        if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN || errno == EAGAIN)
            errno = ESRCH;
        return -1;
    }
    return 0;
}

int MsgReply(int rcvid, long status, const void *msg, size_t bytes)
{
    return answer(rcvid, kWireReply, status, msg, bytes);
}

int MsgError(int rcvid, int err)
{
    return answer(rcvid, kWireError, err, nullptr, 0);
}

int TimerTimeout(clockid_t id, int flags, const struct sigevent *notify, const uint64_t *ntime,
                 uint64_t *otime)
{
    if (otime)
        *otime = 0;
    if (!(flags & _NTO_TIMEOUT_RECEIVE) || (flags & ~_NTO_TIMEOUT_RECEIVE) ||
        (notify && notify->sigev_notify != SIGEV_UNBLOCK)) {
        errno = EINVAL;
        return -1;
    }
    if (!notify) {
        tArmedTimeoutNs = -1;
        return 0;
    }
    uint64_t ns = ntime ? *ntime : 0;
    tArmedTimeoutNs = ns > uint64_t(INT64_MAX / 2) ? INT64_MAX / 2 : int64_t(ns);
    return 0;
}
