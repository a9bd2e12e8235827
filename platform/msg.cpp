// Name service and client side of message passing: registered names are
// listening AF_UNIX SOCK_SEQPACKET sockets under $KRUV_ROOT/dev/name/local,
// and a connection is one connected socket, one message or pulse a record.
#include "platform/msg.h"
#include "platform/kruv_root.h"
#include "platform/msg_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kruvmsg
{

std::mutex gLock;
Channel gChannels[kMaxChannels];
std::deque<ServerConn> &gServerConns = *new std::deque<ServerConn>;
std::deque<ClientConn> &gClientConns = *new std::deque<ClientConn>;
static int gNextScoid = kFirstScoid;

// The kernel refuses a record longer than the sender's buffer less a small
// overhead, so the send buffer decides whether the largest reply passes.
int SizeSocketBuffers(int fd)
{
    const int need = int(sizeof(MsgWire) + kLargestPayload + 1024);
    int want = kSocketBuffer;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &want, sizeof want);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
    int have = 0;
    socklen_t len = sizeof have;
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &have, &len);
    if (have < need && geteuid() == 0) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &want, sizeof want);
        len = sizeof have;
        getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &have, &len);
    }
    if (have >= need)
        return 0;
    fprintf(stderr,
            "msg: socket send buffer of %d bytes cannot carry the largest message (%d bytes "
            "needed); raise net.core.wmem_max\n",
            have, need);
    errno = ENOBUFS;
    return -1;
}

Channel *FindChannel(int chid)
{
    if (chid < 1 || chid > kMaxChannels || !gChannels[chid - 1].used)
        return nullptr;
    return &gChannels[chid - 1];
}

int AddServerConn(int chid, int fd, pid_t pid)
{
    ServerConn *slot = nullptr;
    for (ServerConn &c : gServerConns) {
        if (!c.used) {
            slot = &c;
            break;
        }
    }
    if (!slot) {
        gServerConns.emplace_back();
        slot = &gServerConns.back();
    }
    int scoid = gNextScoid;
    gNextScoid = gNextScoid == 0x7fffffff ? kFirstScoid : gNextScoid + 1;
    *slot = ServerConn{true, chid, fd, scoid, pid, false, 0, 0, 0};
    uint64_t one = 1;
    if (write(FindChannel(chid)->wakeFd, &one, sizeof one) < 0) {
        // the counter only saturates; a receiver is awake already
    }
    return scoid;
}

ClientConn *FindClientConn(int coid)
{
    for (ClientConn &c : gClientConns)
        if (c.used && c.fd == coid)
            return &c;
    return nullptr;
}

void AddClientConn(int fd)
{
    ClientConn *slot = nullptr;
    for (ClientConn &c : gClientConns) {
        if (!c.used) {
            slot = &c;
            break;
        }
    }
    if (!slot) {
        gClientConns.emplace_back();
        slot = &gClientConns.back();
    }
    slot->used = true;
    slot->fd = fd;
    slot->seq = 0;
}

void ResumeAccepting()
{
    for (Channel &ch : gChannels) {
        if (ch.used && ch.acceptPausedUntil != 0) {
            ch.acceptPausedUntil = 0;
            uint64_t one = 1;
            if (write(ch.wakeFd, &one, sizeof one) < 0) {
                // the counter only saturates; a receiver is awake already
            }
        }
    }
}

// A server must never turn a client away, or keep it waiting, while the
// process could still take its connection: the soft limit goes up to the
// hard one (where that fails, the limit stays as it was).
void RaiseDescriptorLimit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit lim;
        if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
            lim.rlim_cur = lim.rlim_max;
            setrlimit(RLIMIT_NOFILE, &lim);
        }
    });
}

ssize_t RecvRecord(int fd, MsgWire *hdr, void *buf, size_t bytes, int flags)
{
    iovec iov[2] = {{hdr, sizeof *hdr}, {buf, bytes}};
    msghdr mh{};
    mh.msg_iov = iov;
    mh.msg_iovlen = (buf && bytes) ? 2 : 1;
    ssize_t n;
    do
        n = recvmsg(fd, &mh, flags);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t SendRecord(int fd, const MsgWire *hdr, const void *buf, size_t bytes, int flags)
{
    iovec iov[2] = {{const_cast<MsgWire *>(hdr), sizeof *hdr}, {const_cast<void *>(buf), bytes}};
    msghdr mh{};
    mh.msg_iov = iov;
    mh.msg_iovlen = (buf && bytes) ? 2 : 1;
    ssize_t n;
    do
        n = sendmsg(fd, &mh, flags | MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
}

} // namespace kruvmsg

using namespace kruvmsg;

// Fills the socket address of a registered name; false (errno set) for a
// name that is empty, holds a '/' or does not fit.
static bool nameAddress(const char *name, sockaddr_un *addr, std::string *dir)
{
    if (!name || !*name || strchr(name, '/')) {
        errno = EINVAL;
        return false;
    }
    *dir = KruvPath("/dev/name/local");
    std::string path = *dir + "/" + name;
    if (path.size() >= sizeof addr->sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Creates every missing directory of `dir`.
static void makeDirs(const std::string &dir)
{
    for (size_t pos = 1; pos <= dir.size(); ++pos)
        if (pos == dir.size() || dir[pos] == '/')
            mkdir(dir.substr(0, pos).c_str(), 0755);
}

// Whether a socket file at `addr` has a live listener: 1 live, 0 stale or
// gone, -1 (errno set) when that cannot be told.
static int nameIsLive(const sockaddr_un &addr)
{
    struct stat st;
    if (lstat(addr.sun_path, &st) != 0)
        return 0;
    if (!S_ISSOCK(st.st_mode))
        return 1; // not ours to remove
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int rc = connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    int err = errno;
    close(fd);
    if (rc == 0 || err == EAGAIN || err == EINPROGRESS)
        return 1;
    if (err == ECONNREFUSED || err == ENOENT)
        return 0;
    errno = err;
    return -1;
}

// Binds and listens on the name's socket, replacing a stale one. Called
// with the name directory locked, so two starting servers cannot both
// take a stale name. The socket is bound under a temporary name and put in
// place by rename once it listens, so a client never finds the name before
// it accepts connections. Returns the listening socket or -1 with errno.
static int bindName(const sockaddr_un &addr)
{
    int live = nameIsLive(addr);
    if (live != 0) {
        if (live == 1)
            errno = EEXIST;
        return -1;
    }
    sockaddr_un tmp = addr;
    static const char suffix[] = ".new";
    if (strlen(addr.sun_path) + sizeof suffix > sizeof tmp.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    strcat(tmp.sun_path, suffix);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (SizeSocketBuffers(fd) != 0) {
        close(fd);
        return -1;
    }
    unlink(tmp.sun_path);
    const sockaddr *sa = reinterpret_cast<const sockaddr *>(&tmp);
    if (bind(fd, sa, sizeof tmp) == 0 && listen(fd, SOMAXCONN) == 0 &&
        rename(tmp.sun_path, addr.sun_path) == 0)
        return fd;
    int err = errno;
    unlink(tmp.sun_path);
    close(fd);
    errno = err;
    return -1;
}

// Creates the channel of a freshly bound name. gLock held.
static name_attach_t *newChannel(int listenFd, const sockaddr_un &addr)
{
    for (int i = 0; i < kMaxChannels; ++i) {
        Channel &ch = gChannels[i];
        if (ch.used)
            continue;
        int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0)
            return nullptr;
        struct stat st = {};
        stat(addr.sun_path, &st);
        ch = Channel{true, listenFd,  wake,     0, 0, name_attach_t{nullptr, i + 1, 0},
                     {},   st.st_dev, st.st_ino};
        memcpy(ch.path, addr.sun_path, sizeof ch.path);
        return &ch.attach;
    }
    errno = EAGAIN;
    return nullptr;
}

name_attach_t *name_attach(dispatch_t *dpp, const char *path, unsigned flags)
{
    sockaddr_un addr;
    std::string dir;
    if (!nameAddress(path, &addr, &dir))
        return nullptr;
    RaiseDescriptorLimit();
    makeDirs(dir);
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return nullptr;
    while (flock(dirFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    int fd = bindName(addr);
    name_attach_t *attach = nullptr;
    if (fd >= 0) {
        std::lock_guard<std::mutex> hold(gLock);
        attach = newChannel(fd, addr);
    }
    int err = errno;
    if (fd >= 0 && !attach) {
        close(fd);
        unlink(addr.sun_path);
    }
    close(dirFd); // drops the lock
    errno = err;
    return attach;
}

// Ends a channel: its name (unless another server holds it by now), its
// listening socket and every connection to it, whose senders then fail.
int name_detach(name_attach_t *attach, unsigned flags)
{
    std::lock_guard<std::mutex> hold(gLock);
    Channel *ch = attach ? FindChannel(attach->chid) : nullptr;
    if (!ch || &ch->attach != attach) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (lstat(ch->path, &st) == 0 && st.st_dev == ch->dev && st.st_ino == ch->ino)
        unlink(ch->path);
    for (ServerConn &c : gServerConns) {
        if (c.used && c.chid == attach->chid) {
            close(c.fd);
            c.used = false;
        }
    }
    close(ch->listenFd);
    close(ch->wakeFd);
    ch->used = false;
    return 0;
}

// A socket connected to a registered name, or -1 with errno (ENOENT when
// nobody holds the name, also for a stale socket of a dead server).
static int connectName(const char *name)
{
    sockaddr_un addr;
    std::string dir;
    if (!nameAddress(name, &addr, &dir))
        return -1;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int rc = SizeSocketBuffers(fd);
    while (rc == 0 && (rc = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr)) != 0 &&
           errno == EINTR) {
    }
    if (rc == 0)
        return fd;
    int err = (errno == ECONNREFUSED) ? ENOENT : errno;
    close(fd);
    errno = err;
    return -1;
}

// Connects, then sends the connect message and waits for its answer, as
// the server expects of every new client.
int name_open(const char *name, int flags)
{
    int fd = connectName(name);
    if (fd < 0)
        return -1;
    {
        std::lock_guard<std::mutex> hold(gLock);
        AddClientConn(fd);
    }
    uint8_t connectMsg[16] = {};
    connectMsg[0] = _IO_CONNECT & 0xff;
    connectMsg[1] = _IO_CONNECT >> 8;
    if (MsgSend(fd, connectMsg, sizeof connectMsg, nullptr, 0) < 0) {
        int err = (errno == ESRCH) ? ENOENT : errno;
        ConnectDetach(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int name_close(int coid)
{
    {
        std::lock_guard<std::mutex> hold(gLock);
        if (!FindClientConn(coid)) {
            errno = EBADF;
            return -1;
        }
    }
    return ConnectDetach(coid);
}

// Waits for the reply of message `seq`; a record that is not it (a reply
// left over from an earlier message) is dropped. Returns the reply status,
// or -1 with errno: ESRCH when the server is gone or dropped the connection.
static long awaitReply(int fd, uint32_t seq, void *rmsg, size_t rbytes)
{
    for (;;) {
        MsgWire h;
        ssize_t n = RecvRecord(fd, &h, rmsg, rbytes, 0);
        if (n == 0 || (n < 0 && (errno == ECONNRESET || errno == ENOTCONN))) {
            errno = ESRCH;
            return -1;
        }
        if (n < 0)
            return -1;
        if (size_t(n) < sizeof h || h.seq != seq)
            continue;
        if (h.kind == kWireReply)
            return long(h.status);
        if (h.kind == kWireError) {
            if (h.status == 0)
                return 0;
            errno = int(h.status);
            return -1;
        }
    }
}

long MsgSend(int coid, const void *smsg, size_t sbytes, void *rmsg, size_t rbytes)
{
    ClientConn *conn;
    {
        std::lock_guard<std::mutex> hold(gLock);
        conn = FindClientConn(coid);
    }
    if (!conn) {
        errno = EBADF;
        return -1;
    }
    std::lock_guard<std::mutex> sending(conn->sendLock);
    MsgWire h{};
    h.kind = kWireMessage;
    h.seq = ++conn->seq;
    h.replyBytes = uint32_t(rbytes > 0xffffffffu ? 0xffffffffu : rbytes);
    h.coid = coid;
    if (SendRecord(coid, &h, smsg, sbytes, 0) < 0) {
        if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN || errno == ECONNREFUSED)
            errno = ESRCH;
        return -1;
    }
    return awaitReply(coid, h.seq, rmsg, rbytes);
}

// A connection to a channel of this process: a socket pair whose one end
// joins the channel like an accepted connection.
int ConnectAttach(uint32_t nd, pid_t pid, int chid, unsigned index, int flags)
{
    if (nd != 0 || (pid != 0 && pid != getpid())) {
        errno = ESRCH;
        return -1;
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    if (SizeSocketBuffers(sv[0]) != 0 || SizeSocketBuffers(sv[1]) != 0) {
        close(sv[0]);
        close(sv[1]);
        return -1;
    }
    std::lock_guard<std::mutex> hold(gLock);
    if (FindChannel(chid)) {
        AddClientConn(sv[1]);
        AddServerConn(chid, sv[0], getpid());
        return sv[1];
    }
    close(sv[0]);
    close(sv[1]);
    errno = ESRCH;
    return -1;
}

int ConnectDetach(int coid)
{
    std::lock_guard<std::mutex> hold(gLock);
    if (coid >= kFirstScoid) {
        for (ServerConn &c : gServerConns) {
            if (c.used && c.scoid == coid) {
                close(c.fd);
                c.used = false;
                ResumeAccepting();
                return 0;
            }
        }
    } else if (ClientConn *c = FindClientConn(coid)) {
        c->used = false;
        close(coid);
        ResumeAccepting();
        return 0;
    }
    errno = EINVAL;
    return -1;
}
