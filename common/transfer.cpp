// The transfer framing and its server loop (see transfer.h).
#include "common/transfer.h"

#include "platform/clock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// The exchange bound of this thread: its connection (-1: none) and the
// monotonic time by which the exchange is over.
struct ExchangeBound {
    int connection = -1;
    uint64_t deadlineNs = 0;
};
thread_local ExchangeBound bound;

const uint64_t NS_PER_MS = 1000000;

bool pastDeadline()
{
    return ClockTime(CLOCK_MONOTONIC, nullptr, nullptr) >= bound.deadlineNs;
}

// Waits until the bound connection `fd` is ready for `events`: at most the
// I/O time-out, and no later than the deadline. A read past the deadline
// fails (errno ETIMEDOUT), also when bytes have just come; a write (`late`
// given) past it only looks whether the socket takes bytes now and sets
// *late. False when `fd` is not ready in time.
bool waitReady(int fd, short events, bool *late)
{
    for (;;) {
        uint64_t now = ClockTime(CLOCK_MONOTONIC, nullptr, nullptr);
        uint64_t leftMs = 0;
        if (now < bound.deadlineNs)
            leftMs = (bound.deadlineNs - now + NS_PER_MS - 1) / NS_PER_MS;
        else if (late != nullptr)
            *late = true;
        pollfd p = {fd, events, 0};
        int r =
            leftMs > 0 || late != nullptr
                ? poll(&p, 1, static_cast<int>(std::min<uint64_t>(leftMs, TRANSFER_IO_TIMEOUT_MS)))
                : 0;
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0 && (late != nullptr || !pastDeadline()))
            return true;
        if (r >= 0)
            errno = ETIMEDOUT;
        return false;
    }
}

// send() keeps a closed peer from raising SIGPIPE; a descriptor that is not
// a socket (a pipe, a file) is written plainly. The bound connection is
// written without blocking: waitReady does its waiting.
long writeSome(int fd, const uint8_t *bytes, size_t length)
{
    int flags = MSG_NOSIGNAL | (fd == bound.connection ? MSG_DONTWAIT : 0);
    long r = send(fd, bytes, length, flags);
    if (r < 0 && errno == ENOTSOCK)
        r = write(fd, bytes, length);
    return r;
}
} // namespace

TransferExchangeBound::TransferExchangeBound(int connection, uint32_t limitMs)
{
    bound.connection = connection;
    bound.deadlineNs = ClockTime(CLOCK_MONOTONIC, nullptr, nullptr) + limitMs * NS_PER_MS;
}

TransferExchangeBound::~TransferExchangeBound()
{
    bound = ExchangeBound();
}

long writeAll(int fd, const void *buffer, size_t length)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
    bool bounded = fd == bound.connection;
    size_t done = 0;
    while (done < length) {
        bool late = false;
        if (bounded && !waitReady(fd, POLLOUT, &late))
            return -1;
        long r = writeSome(fd, bytes + done, length - done);
        if (r < 0 && (errno == EINTR || (bounded && !late && errno == EAGAIN)))
            continue;
        if (r < 1)
            return -1;
        done += static_cast<size_t>(r);
    }
    return static_cast<long>(length);
}

long readAll(int fd, void *buffer, size_t length)
{
    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    bool bounded = fd == bound.connection;
    size_t done = 0;
    while (done < length) {
        if (bounded && !waitReady(fd, POLLIN, nullptr))
            return -1;
        long r = read(fd, bytes + done, length - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        done += static_cast<size_t>(r);
    }
    return static_cast<long>(done);
}

int transferSendWord(int fd, uint32_t word)
{
    uint32_t wire = htonl(word);
    return writeAll(fd, &wire, sizeof wire) == sizeof wire ? 0 : -1;
}

int transferReadWord(int fd, uint32_t *word)
{
    uint32_t wire = 0;
    if (readAll(fd, &wire, sizeof wire) != sizeof wire)
        return -1;
    *word = ntohl(wire);
    return 0;
}

uint32_t transferReadCommand(int fd, char *command, uint32_t capacity, uint32_t *length)
{
    uint32_t n = 0;
    *length = 0;
    command[0] = '\0';
    if (transferReadWord(fd, &n) != 0)
        return E_TRANSFER_SHORT_READ;
    if (n > capacity)
        return E_TRANSFER_COMMAND_TOO_LONG;
    if (readAll(fd, command, n) != static_cast<long>(n))
        return E_TRANSFER_SHORT_READ;
    command[n] = '\0';
    *length = static_cast<uint32_t>(strnlen(command, n));
    return E_TRANSFER_OK;
}

bool transferCommandIs(const char *command, uint32_t length, const char *name)
{
    return strlen(name) == length && memcmp(command, name, length) == 0;
}

uint32_t transferReadArgument(int fd)
{
    uint32_t argument = 1;
    if (transferReadWord(fd, &argument) != 0 || argument != 0)
        return E_TRANSFER_BAD_ARGUMENT;
    return E_TRANSFER_OK;
}

// The whole file behind the descriptor, or false when it cannot be read or
// is larger than a transfer may carry.
static bool readWholeFile(int fd, std::vector<uint8_t> *content)
{
    uint8_t piece[TRANSFER_PIECE_SIZE];
    for (;;) {
        long r = readAll(fd, piece, sizeof piece);
        if (r < 0 || content->size() + static_cast<size_t>(r) > TRANSFER_MAX_FILE_SIZE)
            return false;
        content->insert(content->end(), piece, piece + r);
        if (r < static_cast<long>(sizeof piece))
            return true;
    }
}

uint32_t sendTransferDescriptor(int fd, int file)
{
    std::vector<uint8_t> content;
    if (file < 0 || !readWholeFile(file, &content)) {
        transferSendWord(fd, 0);
        return E_TRANSFER_NO_FILE;
    }
    if (transferSendWord(fd, static_cast<uint32_t>(content.size())) != 0)
        return E_TRANSFER_OK;
    for (size_t at = 0; at < content.size(); at += TRANSFER_PIECE_SIZE) {
        size_t piece = std::min<size_t>(content.size() - at, TRANSFER_PIECE_SIZE);
        if (writeAll(fd, content.data() + at, piece) != static_cast<long>(piece))
            break;
    }
    return E_TRANSFER_OK;
}

uint32_t sendTransferFile(int fd, const char *path)
{
    int file = open(path, O_RDONLY | O_CLOEXEC);
    uint32_t result = sendTransferDescriptor(fd, file);
    if (file >= 0)
        close(file);
    return result;
}

// Reads `remaining` content bytes in pieces and writes them to `target`
// (-1: dropped). False when the content came short; *writeFailed when a
// piece could not be written (the rest is still read).
static bool receiveContent(int fd, int target, uint32_t remaining, bool *writeFailed)
{
    uint8_t piece[TRANSFER_PIECE_SIZE];
    while (remaining > 0) {
        size_t want = remaining < sizeof piece ? remaining : sizeof piece;
        long got = readAll(fd, piece, want);
        if (got <= 0)
            return false;
        if (target >= 0 && !*writeFailed && write(target, piece, static_cast<size_t>(got)) != got)
            *writeFailed = true;
        remaining -= static_cast<uint32_t>(got);
        if (static_cast<size_t>(got) < want)
            return false;
    }
    return true;
}

uint32_t transferReadFileSize(int fd, uint32_t *size)
{
    *size = 0;
    if (transferReadWord(fd, size) != 0)
        return E_TRANSFER_SHORT_READ;
    return *size > TRANSFER_MAX_FILE_SIZE ? E_TRANSFER_BAD_ARGUMENT : E_TRANSFER_OK;
}

uint32_t receiveTransferContent(int fd, int target, uint32_t size)
{
    bool writeFailed = target < 0;
    if (!receiveContent(fd, target, size, &writeFailed))
        return E_TRANSFER_SHORT_READ;
    return writeFailed ? E_TRANSFER_NO_FILE : E_TRANSFER_OK;
}

uint32_t receiveTransferFile(int fd, const char *path)
{
    uint32_t size;
    uint32_t result = transferReadFileSize(fd, &size);
    if (result != E_TRANSFER_OK)
        return result;
    int target = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    result = receiveTransferContent(fd, target, size);
    if (target >= 0 && close(target) != 0 && result == E_TRANSFER_OK)
        result = E_TRANSFER_NO_FILE;
    return result;
}

// Reads and writes of a connection wait at most the transfer time-out.
static void boundConnection(int connection)
{
    timeval limit = {TRANSFER_IO_TIMEOUT_MS / 1000, (TRANSFER_IO_TIMEOUT_MS % 1000) * 1000};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// The listening socket, or -1 when the bind failed.
static int openTransferListener(uint16_t port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        perror("FBUSTCPMGR: cannot create socket ");
        exit(1);
    }
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(s, TRANSFER_LISTEN_BACKLOG) != 0) {
        perror("FBUSTCPMGR: cannot bind the socket ");
        close(s);
        return -1;
    }
    return s;
}

void transferServeConnection(int connection, TransferHandler handler)
{
    boundConnection(connection);
    {
        TransferExchangeBound exchange(connection, TRANSFER_EXCHANGE_TIMEOUT_MS);
        if (transferSendWord(connection, TRANSFER_GREETING) == 0)
            transferSendWord(connection, handler(connection));
    }
    close(connection);
}

void transferServe(uint16_t port, TransferHandler handler)
{
    int s = openTransferListener(port);
    if (s < 0)
        return;
    for (;;) {
        int connection = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno != EINTR) {
                perror("FBUSTCPMGR: cannot accept the client connection");
                delay(100); // a lack of descriptors must not spin the thread
            }
            continue;
        }
        transferServeConnection(connection, handler);
    }
}
