// Card connection utilities and the configuration log (see card_link.h).
#include "zqrmgr/card_link.h"

#include "common/trace.h"
#include "platform/kruv_root.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

void ClearConfigLog()
{
    // When the log cannot be opened nothing is reported: logging never decides the result of a
    // configuration step.
    FILE *f = fopen(KruvPath(ZQR_CONFIG_LOG_PATH).c_str(), "w");
    if (f)
        fclose(f);
}

void ConfigLog(const char *format, ...)
{
    va_list args, copy;
    va_start(args, format);
    // TraceDebugV uses up the first argument list, so the file write needs a copy taken before
    // that call. Each list has its own va_end.
    va_copy(copy, args);
    TraceDebugV(format, args);
    FILE *f = fopen(KruvPath(ZQR_CONFIG_LOG_PATH).c_str(), "a");
    if (f) {
        vfprintf(f, format, copy);
        fclose(f);
    }
    va_end(copy);
    va_end(args);
}

int SetSocketTimeouts(int socket, int seconds)
{
    // The microseconds stay 0. On Linux a value of 0 seconds means no time-out at all, not an
    // immediate one.
    struct timeval tv = {seconds, 0};
    if (setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        printf("configurationThread ERROR set send timeout to socket error%d - %s\n", errno,
               strerror(errno));
        return 0;
    }
    // If this second call fails, the send time-out set above stays in force on the socket.
    if (setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        printf("configurationThread ERROR set read timeout to socket error%d - %s\n", errno,
               strerror(errno));
        return 0;
    }
    return 1;
}

static int setFlag(int socket, bool nonBlocking)
{
    ConfigLog(nonBlocking ? "set socket[%d] to non blocking mode\n"
                          : "set socket[%d] to blocking mode\n",
              socket);
    // F_SETFL replaces all the status flags, so the current ones are read first and only
    // O_NONBLOCK is changed.
    int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0) {
        printf("configurationThread ERROR get server socket flags");
        return 0;
    }
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(socket, F_SETFL, flags) < 0) {
        printf("configurationThread ERROR set server socket flags");
        return 0;
    }
    return 1;
}

int SetNonBlocking(int socket)
{
    return setFlag(socket, true);
}

int SetBlocking(int socket)
{
    return setFlag(socket, false);
}

// The wait for a connection in progress; poll, not select, so that a
// descriptor above 1,023 is waited on as well as any other.
static int waitConnected(int socket)
{
    struct pollfd p = {socket, POLLOUT, 0};
    int r = poll(&p, 1, ZQR_CONNECT_TIMEOUT_MS);
    if (r < 0 && errno != EINTR) {
        printf("configurationThread ERROR configuration socket connecting %d - %s\n", errno,
               strerror(errno));
        return 0;
    }
    if (r <= 0) {
        printf("configurationThread ERROR configuration socket timeout in select() - "
               "Cancelling\n");
        return 0;
    }
    // A refused connection also wakes the poll, so waking up does not prove success. SO_ERROR
    // gives the real outcome, and the error is in pending, not in errno.
    int pending = 0;
    socklen_t len = sizeof pending;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
        printf("configurationThread ERROR configuration socket in getsockopt() %d - %s\n", errno,
               strerror(errno));
        return 0;
    }
    if (pending != 0) {
        printf("configurationThread ERROR configuration socket in delayed connection() %d - %s\n",
               pending, strerror(pending));
        return 0;
    }
    return 1;
}

int ConnectWithTimeout(int socket, const struct sockaddr_in *address)
{
    // On a blocking socket connect would wait as long as the kernel likes. Non-blocking, it
    // returns at once with EINPROGRESS and waitConnected sets the limit.
    if (!SetNonBlocking(socket))
        return 0;
    if (connect(socket, reinterpret_cast<const sockaddr *>(address), sizeof *address) != 0) {
        if (errno != EINPROGRESS) {
            printf("configurationThread ERROR connecting configuration socket%d - %s\n", errno,
                   strerror(errno));
            return 0;
        }
        if (!waitConnected(socket))
            return 0;
    }
    ConfigLog("configurationThread configuration socket connected on Zqr16 card\n");
    // The exact sends and receives treat EAGAIN as a failure, so the socket must block again
    // before it is used. The failure returns above leave it non-blocking.
    return SetBlocking(socket);
}

// Waits until the socket can be read or the deadline passes.
static bool readableBefore(int socket, uint64_t deadlineMs)
{
    for (;;) {
        // The time left is worked out afresh in each round, so interruptions do not extend the
        // wait. With a deadline of 5000 and a clock at 4200 it polls for 800 ms; interrupted at
        // 4500, it polls again for 500.
        uint64_t now = GetMonotonicMillis();
        if (now >= deadlineMs)
            return false;
        struct pollfd p = {socket, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(deadlineMs - now));
        // A closed connection or a socket error also counts as readable; the recv that follows
        // tells them apart.
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

int ConnectToCard(const char *address, uint32_t port)
{
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    if (port == 0 || port > 0xFFFF || inet_pton(AF_INET, address, &a.sin_addr) != 1)
        return ZQR_CONNECT_FAILED;
    a.sin_port = htons(static_cast<uint16_t>(port));
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return ZQR_SOCKET_NOT_CREATED;
    if (!ConnectWithTimeout(s, &a)) {
        close(s);
        return ZQR_CONNECT_FAILED;
    }
    return s;
}

int ReadOnSocketUntil(int socket, size_t n, void *buffer, uint64_t deadlineMs)
{
    uint8_t *at = static_cast<uint8_t *>(buffer);
    size_t got = 0;
    while (got < n) {
        // The socket's own receive time-out starts again with every recv, so the overall limit has
        // to be checked before each one.
        if (deadlineMs != 0 && !readableBefore(socket, deadlineMs)) {
            ConfigLog("configurationThread error on ReadOnSocket, errno=%s\n", strerror(ETIMEDOUT));
            return 0;
        }
        ssize_t r = recv(socket, at + got, n - got, 0);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r == 0) {
            ConfigLog("ReadOnSocket returned 0 bytes...\n");
            return 0;
        } else if (errno == EINTR) {
            ConfigLog("recovered error on ReadOnSocket, errno=%s\n", strerror(EINTR));
        } else {
            // A receive time-out arrives here as EAGAIN. The bytes already taken from the stream
            // are not reported, so the caller cannot resume the message.
            ConfigLog("configurationThread error on ReadOnSocket, errno=%s\n", strerror(errno));
            return 0;
        }
    }
    return 1;
}

int ReadOnSocket(int socket, int n, void *buffer)
{
    // The test comes before the cast, since a negative n would become a huge size_t.
    return n < 1 ? 1 : ReadOnSocketUntil(socket, static_cast<size_t>(n), buffer, 0);
}

int SendOnSocket(int socket, const void *buffer, int n)
{
    const uint8_t *at = static_cast<const uint8_t *>(buffer);
    int sent = 0;
    while (sent < n) {
        // With MSG_NOSIGNAL a connection closed by the peer gives EPIPE here instead of a SIGPIPE,
        // which by default ends the process.
        ssize_t r = send(socket, at + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
        if (r >= 0) {
            sent += static_cast<int>(r);
        } else if (errno == EINTR) {
            ConfigLog("recovered error on SendOnSocket, errno=%s\n", strerror(EINTR));
        } else {
            ConfigLog("configurationThread error on SendOnSocket, errno=%s\n", strerror(errno));
            return 0;
        }
    }
    return 1;
}

// Drops the pieces written whole and moves into the first one not.
static int advancePieces(struct iovec *&pieces, int count, size_t written)
{
    // With pieces of 4, 10 and 6 bytes and 9 written, the first is dropped, the second moves on by
    // 5 and keeps 5, and the result is 2. The caller's pointer moves too, as it is passed by
    // reference.
    while (count > 0 && written >= pieces->iov_len) {
        written -= pieces->iov_len;
        pieces++;
        count--;
    }
    if (count > 0) {
        pieces->iov_base = static_cast<uint8_t *>(pieces->iov_base) + written;
        pieces->iov_len -= written;
    }
    return count;
}

int SendVOnSocket(int socket, struct iovec *pieces, int count)
{
    // The total is taken before sending because advancePieces shortens the lengths.
    uint64_t total = 0, sent = 0;
    for (int i = 0; i < count; i++)
        total += pieces[i].iov_len;
    while (sent < total) {
        struct msghdr msg = {};
        msg.msg_iov = pieces;
        msg.msg_iovlen = static_cast<size_t>(count);
        ssize_t r = sendmsg(socket, &msg, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) {
            ConfigLog("SendVOnSocket: recovered error, errno=%s\n", strerror(EINTR));
            continue;
        }
        if (r < 0) {
            ConfigLog("SendVOnSocket: error, errno=%s\n", strerror(errno));
            return 0;
        }
        sent += static_cast<uint64_t>(r);
        if (sent == total)
            break;
        ConfigLog("SendVOnSocket: try to recover partial send\n");
        // Only the bytes of this call are passed, not the running sum, because the pieces already
        // reflect the earlier writes.
        count = advancePieces(pieces, count, static_cast<size_t>(r));
    }
    return 1;
}

int readFromFile(const char *path, char **buffer, size_t *size)
{
    *buffer = nullptr;
    *size = 0;
    FILE *f = fopen(KruvPath(path).c_str(), "rb");
    struct stat st;
    // The open file is examined, not the path, so size and type belong to what is read.
    // Directories and devices are refused.
    if (!f || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (f)
            fclose(f);
        TraceDebug("Error on readFromFile, cannot open file: %s\n", path);
        return 0;
    }
    size_t length = static_cast<size_t>(st.st_size);
    char *text = static_cast<char *>(calloc(length + 1, 1));
    if (!text) {
        fclose(f);
        TraceDebug("Error on readFromFile: %s\n", path);
        return 0;
    }
    size_t got = fread(text, 1, length, f);
    fclose(f);
    *buffer = text;
    *size = length + 1;
    // After a short read the buffer has already been handed over, so the caller must free it
    // despite the result 0. An empty file succeeds with size 1, the NUL alone.
    if (got != length) {
        TraceDebug("Error on readFromFile: %s\n", path);
        return 0;
    }
    return 1;
}

int saveToFile(const char *path, const void *buffer, size_t length)
{
    FILE *f = fopen(KruvPath(path).c_str(), "wb");
    if (!f)
        return 0;
    size_t written = fwrite(buffer, 1, length, f);
    // Buffered bytes may reach the file only on closing, so a full disk can show up first here. A
    // failed save leaves the truncated or partial file in place.
    int closed = fclose(f);
    if (written != length || closed != 0) {
        TraceDebug("Error on saveToFile: %s\n", path);
        return 0;
    }
    return 1;
}
