// The small services that the controller and the card protocols share:
// the configuration log, TCP connection to a card with a bounded wait,
// socket time-outs, exact sends and receives on a blocking socket, and
// whole-file reading and writing. Plain functions without state of their
// own; they return 1 for success and 0 for failure.
#pragma once

#include <cstddef>
#include <cstdint>

struct iovec;
struct sockaddr_in;

#define ZQR_CONFIG_LOG_PATH "/tmp/zqrmgr_configErrorsFile.txt"

enum {
    ZQR_CONNECT_TIMEOUT_MS = 15000, // the wait for a card to accept a connection
};

// The failures of ConnectToCard.
enum {
    ZQR_CONNECT_FAILED = -1,     // no such address or port, or no connection
    ZQR_SOCKET_NOT_CREATED = -2, // the socket itself could not be created
};

// Empties the configuration log (creating it when missing).
void ClearConfigLog();
// One configuration-log line: traced with TraceDebugV and appended to the
// log file (opened and closed for each line; only traced when it cannot be
// opened).
void ConfigLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Send, then receive time-out of the socket, in whole seconds.
int SetSocketTimeouts(int socket, int seconds);
int SetNonBlocking(int socket);
int SetBlocking(int socket);

// Connects within ZQR_CONNECT_TIMEOUT_MS; 1 when connected and back in
// blocking mode. The caller closes the socket on failure.
int ConnectWithTimeout(int socket, const struct sockaddr_in *address);

// A TCP socket connected (ConnectWithTimeout) to port `port` of the card at
// the dotted-decimal `address`; ZQR_SOCKET_NOT_CREATED when the socket
// cannot be created, ZQR_CONNECT_FAILED when the address or port is not
// one or the connection fails (the socket is then closed).
int ConnectToCard(const char *address, uint32_t port);

// Receives exactly n bytes (n below 1: nothing, result 1). A peer that
// closes, or any error other than an interrupted call (a receive time-out
// included), fails.
int ReadOnSocket(int socket, int n, void *buffer);
// The same with a limit on the whole receive: it also fails once the
// monotonic millisecond count reaches `deadlineMs` (0: no limit), so that
// a peer that trickles bytes cannot hold the caller for ever.
int ReadOnSocketUntil(int socket, size_t n, void *buffer, uint64_t deadlineMs);
// Sends exactly n bytes (n below 1: nothing, result 1).
int SendOnSocket(int socket, const void *buffer, int n);
// Sends every piece in order in gathered writes, finishing partial writes.
// The pieces are consumed (bases and lengths move on as bytes are sent).
int SendVOnSocket(int socket, struct iovec *pieces, int count);

// Reads the whole file at the logical path (under the system root) into a
// new zeroed buffer of file size + 1 bytes, so that it ends with a NUL.
// The caller owns *buffer (free()). A file that cannot be opened gives a
// null buffer and size 0.
int readFromFile(const char *path, char **buffer, size_t *size);
// Creates or truncates the file at the logical path and writes the bytes.
int saveToFile(const char *path, const void *buffer, size_t length);
