// Serving calls: the library's transports, and in front of the library the
// TCP connections (those the daemon accepts, and the one inetd hands over).
//
// The library reads and writes a stream connection blocking, from the one
// thread that serves every client: a client that sends half a call record
// and then a byte now and then, or pipelines calls and never reads the
// replies, would hold up every other client for as long as it goes on. (Its
// non-blocking mode takes a record of several fragments for its first
// fragment alone, and so breaks clients that send calls in fragments.)
//
// So the relay accepts the TCP connections itself and reads them without
// blocking. A call record reaches the library only once it is whole: it is
// written, marks and all, into one end of a socket pair whose other end is
// the library's transport for that client, and the library reads, decodes,
// dispatches and answers it from there as from the connection. The reply
// bytes the library wrote are sent on to the client as they stand, without
// blocking; while some of them still wait, no further call of that client
// is passed on, and its calls wait in its own connection. A record above the
// largest call of the three programs ends its connection before it is read.
#include "rpclink/relay.h"
#include "rpclink/relay_record.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{

// The buffer sizes the library gives the connections of its own TCP
// transport; the transports built for them here get the same, so that the
// replies are cut into the same fragments. The connection inetd hands over
// keeps the library's default for a descriptor (0) as before.
constexpr u_int LibraryTcpBuffer = 64 * 1024;

// The socket buffer of each socket pair: room for a whole call record with
// its marks and for the largest reply (a result from the whole reply
// buffer of 89,412 bytes), so that neither side ever waits on the pair.
constexpr int PairBuffer = 512 * 1024;

constexpr uint32_t LastFragment = 0x80000000u;

struct Connection {
    int client = -1;          // the TCP connection
    int relay = -1;           // our end of the pair
    int library = -1;         // the library's end, its transport's descriptor
    std::vector<uint8_t> in;  // bytes of the client not yet passed on
    std::vector<uint8_t> out; // reply bytes not yet sent
    size_t outAt = 0;
    bool inputEnded = false;  // the client sent its end of stream
    bool libraryGone = false; // the library ended its transport
};

// What the bytes of a connection hold at their start.
enum class Record { Partial, Whole, TooLarge };

// A record's fragments from the start of `in`: whole (`size` the bytes with
// their marks), partial, or above the largest call. A mark of 0 (an empty
// fragment that is not the last) is passed on as it stands: the library
// refuses it as it always did.
Record firstRecord(const std::vector<uint8_t> &in, size_t *size)
{
    size_t at = 0, body = 0;
    for (;;) {
        if (in.size() < at + 4)
            return Record::Partial;
        uint32_t mark = uint32_t(in[at]) << 24 | uint32_t(in[at + 1]) << 16 |
                        uint32_t(in[at + 2]) << 8 | in[at + 3];
        size_t length = mark & ~LastFragment;
        body += length;
        if (body > RELAY_MAX_CALL_RECORD)
            return Record::TooLarge;
        if (mark == 0) {
            *size = at + 4;
            return Record::Whole;
        }
        if (in.size() < at + 4 + length)
            return Record::Partial;
        at += 4 + length;
        if (mark & LastFragment) {
            *size = at;
            return Record::Whole;
        }
    }
}

bool hasWholeRecord(const Connection &c)
{
    size_t size;
    return firstRecord(c.in, &size) == Record::Whole;
}

bool writeAll(int fd, const uint8_t *data, size_t size)
{
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

class StreamFront
{
  public:
    explicit StreamFront(int listener) : listener_(listener) {}
    bool adopt(int fd, u_int bufferSize);
    [[noreturn]] void run();

  private:
    void accept();
    void readClient(Connection &c);
    void passOn(Connection &c);
    void flush(Connection &c);
    bool finished(const Connection &c) const;
    void close(Connection &c);
    bool ours(int fd) const;

    int listener_;
    std::list<Connection> connections_;
};

// Out of descriptors, the waiting client stays in the backlog and the
// listener stays readable: a pause of 50 ms keeps the loop from spinning
// until a connection ends.
void StreamFront::accept()
{
    int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
        adopt(fd, LibraryTcpBuffer);
    } else if (errno == EMFILE || errno == ENFILE) {
        struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// A client's connection (without blocking), and a library transport on a
// socket pair for its calls, registered for the program (with no
// portmapper entry). False when there is none: the connection is closed.
bool StreamFront::adopt(int fd, u_int bufferSize)
{
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        ::close(fd);
        return false;
    }
    for (int end : pair) {
        int size = PairBuffer;
        setsockopt(end, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(end, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    SVCXPRT *transport = svcfd_create(pair[1], bufferSize, bufferSize);
    if (!transport) {
        ::close(fd);
        ::close(pair[0]);
        ::close(pair[1]);
        return false;
    }
    if (!svc_register(transport, Relay->program, Relay->version, Relay->dispatch, 0)) {
        svc_destroy(transport);
        ::close(fd);
        ::close(pair[0]);
        return false;
    }
    Connection c;
    c.client = fd;
    c.relay = pair[0];
    c.library = pair[1];
    connections_.push_back(std::move(c));
    return true;
}

// What has come of the client, up to one whole record beyond what waits.
void StreamFront::readClient(Connection &c)
{
    uint8_t buf[64 * 1024];
    ssize_t n = recv(c.client, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0)
        c.in.insert(c.in.end(), buf, buf + n);
    else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        c.inputEnded = true;
}

// One whole record to the library, which serves it; its reply bytes are
// taken from the pair at once.
void StreamFront::passOn(Connection &c)
{
    size_t size = 0;
    firstRecord(c.in, &size);
    if (!writeAll(c.relay, c.in.data(), size)) {
        c.libraryGone = true;
        return;
    }
    c.in.erase(c.in.begin(), c.in.begin() + size);
    svc_getreq_common(c.library);
    uint8_t buf[64 * 1024];
    for (;;) {
        ssize_t n = recv(c.relay, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            c.out.insert(c.out.end(), buf, buf + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // End of stream: the library has ended the transport (a record
        // it could not take).
        if (n == 0)
            c.libraryGone = true;
        break;
    }
}

// Sends what the client's socket takes now.
void StreamFront::flush(Connection &c)
{
    while (c.outAt < c.out.size()) {
        ssize_t n = send(c.client, c.out.data() + c.outAt, c.out.size() - c.outAt,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.outAt += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        c.out.clear(); // the client is gone
        c.outAt = 0;
        c.inputEnded = true;
        c.in.clear();
        return;
    }
    c.out.clear();
    c.outAt = 0;
}

// A connection ends when the library ended its transport, or the client
// has sent its end and has nothing left to be answered, once every reply
// byte has gone; and at once for a record above the largest call.
bool StreamFront::finished(const Connection &c) const
{
    size_t size;
    if (firstRecord(c.in, &size) == Record::TooLarge)
        return true;
    if (!c.out.empty())
        return false;
    return c.libraryGone || (c.inputEnded && !hasWholeRecord(c));
}

void StreamFront::close(Connection &c)
{
    ::close(c.client);
    ::close(c.relay);
    // The library sees the end of its stream and ends the transport.
    if (!c.libraryGone)
        svc_getreq_common(c.library);
}

bool StreamFront::ours(int fd) const
{
    if (fd == listener_)
        return true;
    for (const Connection &c : connections_)
        if (fd == c.library)
            return true;
    return false;
}

void StreamFront::run()
{
    std::vector<struct pollfd> fds;
    std::vector<Connection *> polled;
    for (;;) {
        fds.clear();
        polled.clear();
        // The library's own transports (the UDP socket).
        for (int i = 0; i < svc_max_pollfd; i++)
            if (svc_pollfd[i].fd >= 0 && !ours(svc_pollfd[i].fd))
                fds.push_back({svc_pollfd[i].fd, svc_pollfd[i].events, 0});
        size_t library = fds.size();
        if (listener_ >= 0)
            fds.push_back({listener_, POLLIN, 0});
        bool ready = false;
        for (Connection &c : connections_) {
            bool whole = hasWholeRecord(c);
            short events = 0;
            if (!c.inputEnded && !whole)
                events |= POLLIN;
            if (!c.out.empty())
                events |= POLLOUT;
            if (whole && c.out.empty())
                ready = true;
            fds.push_back({c.client, events, 0});
            polled.push_back(&c);
        }
        int n = poll(fds.data(), fds.size(), ready ? 0 : -1);
        if (n < 0 && errno != EINTR) {
            syslog(LOG_ERR, "%s", "svc_run returned");
            exit(1);
        }
        for (size_t i = 0; i < library && n > 0; i++)
            if (fds[i].revents)
                svc_getreq_common(fds[i].fd);
        size_t first = library;
        if (listener_ >= 0 && fds[first++].revents)
            accept();
        for (size_t i = 0; i < polled.size(); i++) {
            Connection &c = *polled[i];
            short revents = n > 0 ? fds[first + i].revents : 0;
            if (revents & (POLLIN | POLLHUP | POLLERR))
                readClient(c);
            if (revents & POLLOUT)
                flush(c);
            // One call of each connection per round, and only once the
            // replies of the last one have gone.
            if (c.out.empty() && !c.libraryGone && hasWholeRecord(c)) {
                passOn(c);
                flush(c);
            }
        }
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (finished(*it)) {
                close(*it);
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

} // namespace

void RelayServe(int listener, int connection)
{
    StreamFront front(listener);
    if (connection >= 0) {
        fcntl(connection, F_SETFL, fcntl(connection, F_GETFL) | O_NONBLOCK);
        if (!front.adopt(connection, 0)) {
            syslog(LOG_ERR, "%s", "cannot create tcp service.");
            exit(1);
        }
    }
    front.run();
}
