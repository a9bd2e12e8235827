// Library kruv_modbus (fbusmgr/CMakeLists.txt).
// The Modbus TCP server: the listener and the connection handlers (see
// modbus_tcp.h).
//
// Every handler is kept in one list with its socket. Stopping sets the stop
// flag, shuts every socket down (which wakes a handler blocked in a read or
// in a write to a client that does not read), wakes the handlers waiting
// for the rack data, and waits until the list is empty. Handlers are never
// cancelled: they leave their loop between two requests, so none ends while
// it holds a lock or evaluates the register map.
#include "fbusmgr/modbus_tcp.h"

#include "common/trace.h"
#include "fbusmgr/fbusmgr.h"
#include "fbusmgr/modbus_decode.h"
#include "fbusmgr/register_engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
enum {
    TCP_INPUT_SIZE = 1024, // room for a few requests sent back to back
    TCP_OUTPUT_SIZE = MBAP_HEADER_SIZE + MODBUS_MAX_RESPONSE,
    TCP_DUMP_BYTES = 15,
    REASON_BAD_HEADER = 511,
};

struct TcpConnection {
    int socket;
    TcpConnection *next;
    TcpConnection *prev;
    uint32_t begin, end; // unread bytes of input
    uint8_t input[TCP_INPUT_SIZE];
    uint8_t output[TCP_OUTPUT_SIZE];
};

pthread_mutex_t tcpMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t tcpConnectionEnded = PTHREAD_COND_INITIALIZER;
TcpConnection *connections; // guarded by tcpMutex
int connectionCount;        // guarded by tcpMutex
int listenSocket = -1;      // guarded by tcpMutex
uint16_t boundPort;         // guarded by tcpMutex
bool listenerRunning;       // set and cleared by start and stop only
pthread_t listenerThread;
std::atomic<bool> stopping{false};
} // namespace

TcpThreadCreator tcpCreateHandlerThread = pthread_create;

// Waits until the rack data are available; false when the server stops.
static bool waitDataAvailable()
{
    pthread_mutex_lock(&dataAvailabilityMutex);
    while (!dataAvailable && !stopping.load()) {
        TraceDebug("++++requestHandlerThread data not available: wait availibility \n");
        pthread_cond_wait(&dataAvailabilityCondition, &dataAvailabilityMutex);
    }
    bool available = dataAvailable != 0;
    pthread_mutex_unlock(&dataAvailabilityMutex);
    return available && !stopping.load();
}

// Writes all of `length` bytes; the result of the last send (< 1 on failure).
static long writeAll(int socket, const uint8_t *bytes, uint32_t length)
{
    long r = 0;
    for (uint32_t done = 0; done < length; done += static_cast<uint32_t>(r)) {
        r = send(socket, bytes + done, length - done, MSG_NOSIGNAL);
        if (r < 1 && !(r < 0 && errno == EINTR))
            return r;
        if (r < 0)
            r = 0;
    }
    return r;
}

// Builds the response frame of one request in c->output; its total length.
// A request while the server is not serving gets the busy exception.
static int answerRequest(TcpConnection *c, const uint8_t *frame, uint32_t length, uint32_t *total)
{
    uint8_t *out = c->output;
    uint32_t responseLength = 0, code = E_MODBUS_SLAVE_DEVICE_BUSY;
    if (isModbusServerState(E_SERVER_STATE_SERVING)) {
        if (!waitDataAvailable())
            return 0;
        pthread_rwlock_rdlock(&dataReadWriteMutex);
        code =
            decodeModbus(frame + MBAP_HEADER_SIZE, length, out + MBAP_HEADER_SIZE, &responseLength);
        pthread_rwlock_unlock(&dataReadWriteMutex);
    } else {
        out[MBAP_HEADER_SIZE] = frame[MBAP_HEADER_SIZE];
        out[MBAP_HEADER_SIZE + 1] = static_cast<uint8_t>((length > 1 ? frame[7] : 0) + 0x80);
        out[MBAP_HEADER_SIZE + 2] = static_cast<uint8_t>(code);
        responseLength = MODBUS_EXCEPTION_LENGTH;
    }
    out[0] = frame[0];
    out[1] = frame[1];
    out[2] = out[3] = out[4] = 0;
    out[5] = static_cast<uint8_t>(responseLength);
    *total = MBAP_HEADER_SIZE + responseLength;
    if (code == E_MODBUS_OK)
        TraceHexDumpAll("FBUSTCPMGR out", static_cast<int>(*total), out);
    return 1;
}

// One read, waiting in the kernel. A handler does not spin on reads that do
// not wait: between two requests of a master polling back to back the
// spinning costs more processor time than the sleep and wake-up it saves,
// and with many connections it takes the processors from the handlers
// that have work.
static long receive(int socket, uint8_t *at, size_t room)
{
    return recv(socket, at, room, 0);
}

// Reads until a whole frame is buffered. 1 with the frame at
// c->input + c->begin; 0 at end of file or on a read error (*last: the
// read's result); REASON_BAD_HEADER for a header that is not Modbus.
static int nextFrame(TcpConnection *c, uint32_t *frameLength, long *last)
{
    for (;;) {
        uint32_t have = c->end - c->begin;
        const uint8_t *h = c->input + c->begin;
        if (have >= MBAP_HEADER_SIZE) {
            if (h[2] != 0 || h[3] != 0 || h[4] != 0)
                return REASON_BAD_HEADER;
            if (h[5] == 0)
                return 0; // nothing follows the header: as an end of file
            if (have >= MBAP_HEADER_SIZE + uint32_t(h[5])) {
                *frameLength = h[5];
                return 1;
            }
        }
        if (c->begin > 0 && c->end + MBAP_HEADER_SIZE + MODBUS_MAX_REQUEST > TCP_INPUT_SIZE) {
            memmove(c->input, c->input + c->begin, have);
            c->begin = 0;
            c->end = have;
        }
        long r = receive(c->socket, c->input + c->end, TCP_INPUT_SIZE - c->end);
        *last = r;
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 1) {
            if (have > 0) // the connection ended inside a frame
                TraceDebug("OUT requestHandlerThread %d %d\n", 0, static_cast<int>(r));
            return 0;
        }
        c->end += static_cast<uint32_t>(r);
    }
}

// The request loop of one connection, until end of file, an error, a bad
// header or the stop of the server.
static void serveConnection(TcpConnection *c)
{
    long last = 0;
    while (!stopping.load()) {
        uint32_t length = 0;
        int got = nextFrame(c, &length, &last);
        if (got == REASON_BAD_HEADER)
            TraceDebug("OUT requestHandlerThread %d %d\n", REASON_BAD_HEADER,
                       static_cast<int>(last));
        if (got != 1)
            return;
        const uint8_t *frame = c->input + c->begin;
        TraceBeat('B');
        uint32_t dump = MBAP_HEADER_SIZE + length, limit = TCP_DUMP_BYTES;
        TraceHexDumpAll("FBUSTCPMGR in", static_cast<int>(dump < limit ? dump : limit), frame);
        uint32_t total = 0;
        if (!answerRequest(c, frame, length, &total))
            return;
        c->begin += MBAP_HEADER_SIZE + length;
        if (c->begin == c->end)
            c->begin = c->end = 0;
        last = writeAll(c->socket, c->output, total);
        if (last < 1) {
            TraceDebug("OUT requestHandlerThread %d %d\n", static_cast<int>(last),
                       static_cast<int>(last));
            return;
        }
    }
}

// Takes the connection out of the list, closes its socket and frees it.
static void tcpRequestHandlerCleanup(TcpConnection *c)
{
    pthread_mutex_lock(&tcpMutex);
    if (c->prev)
        c->prev->next = c->next;
    else
        connections = c->next;
    if (c->next)
        c->next->prev = c->prev;
    TraceDebug("tcpThread tcpRequestHandler portDesciptor=%d cleanup!!!\n", c->socket);
    close(c->socket);
    connectionCount--;
    pthread_cond_broadcast(&tcpConnectionEnded);
    pthread_mutex_unlock(&tcpMutex);
    free(c);
}

static void *requestHandlerThread(void *arg)
{
    TcpConnection *c = static_cast<TcpConnection *>(arg);
    TraceDebug("In requestHandlerThread portDesciptor=%d \n", c->socket);
    serveConnection(c);
    tcpRequestHandlerCleanup(c);
    return nullptr;
}

// Enters a new connection in the list; nullptr, with the socket closed,
// when there is no memory for it or the server stops.
static TcpConnection *enterConnection(int socket)
{
    TcpConnection *c = static_cast<TcpConnection *>(calloc(1, sizeof(TcpConnection)));
    if (!c) {
        close(socket);
        return nullptr;
    }
    c->socket = socket;
    pthread_mutex_lock(&tcpMutex);
    if (stopping.load()) {
        pthread_mutex_unlock(&tcpMutex);
        close(socket);
        free(c);
        return nullptr;
    }
    c->next = connections;
    if (connections)
        connections->prev = c;
    connections = c;
    connectionCount++;
    pthread_mutex_unlock(&tcpMutex);
    return c;
}

void tcpServeSocket(int socket)
{
    if (TcpConnection *c = enterConnection(socket)) {
        serveConnection(c);
        tcpRequestHandlerCleanup(c);
    }
}

// Enters a new connection in the list and starts its handler; a connection
// arriving while the server stops, or whose handler cannot be created, is
// closed at once.
static void startHandler(int socket)
{
    int one = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    TcpConnection *c = enterConnection(socket);
    if (!c)
        return;
    TraceDebug("----tcpThread create requestHandler Thread.\n");
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int r = tcpCreateHandlerThread(&thread, &attr, requestHandlerThread, c);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        // Only this connection is lost: the others and the listener go on.
        TraceError("FBUSMGR: tcpThread cannot be created: %s\n", strerror(r));
        tcpRequestHandlerCleanup(c);
    }
}

// Creates, binds and opens the listening socket; false when the socket
// cannot be created, the bind (or the listen) failed or the server stops
// meanwhile. Each failure ends only the listener: the service is off and
// the program goes on.
static bool openListener(uint16_t port)
{
    TraceDebug("----tcpThread create socket.\n");
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        perror("FBUSTCPMGR: cannot create socket ");
        return false;
    }
    pthread_mutex_lock(&tcpMutex);
    listenSocket = s;
    pthread_mutex_unlock(&tcpMutex);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        perror("FBUSTCPMGR: cannot bind the socket ");
        return false;
    }
    TraceDebug("----tcpThread bind socket.\n");
    if (listen(s, TCP_LISTEN_BACKLOG) != 0)
        return false;
    TraceDebug("----tcpThread listen on socket.\n");
    socklen_t size = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr *>(&address), &size);
    pthread_mutex_lock(&tcpMutex);
    boundPort = ntohs(address.sin_port);
    bool go = !stopping.load(); // a stop before the listen could not wake accept
    pthread_mutex_unlock(&tcpMutex);
    return go;
}

static void acceptConnections(int s)
{
    while (!stopping.load()) {
        sockaddr_in peer = {};
        socklen_t size = sizeof peer;
        int connection = accept4(s, reinterpret_cast<sockaddr *>(&peer), &size, SOCK_CLOEXEC);
        if (connection < 0) {
            if (stopping.load())
                return;
            perror("FBUSTCPMGR: cannot accept the client connection");
            continue;
        }
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        TraceDebug("Accepted a Modbus connection from %s\n", text);
        startHandler(connection);
    }
}

static void *tcpThread(void *arg)
{
    TraceDebug("----tcpThread Start.\n");
    uint16_t port = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(arg));
    if (openListener(port))
        acceptConnections(listenSocket);
    return nullptr;
}

int startTcpThread(uint16_t port)
{
    if (listenerRunning)
        stopTcpThread();
    stopping.store(false);
    boundPort = 0;
    int r = pthread_create(&listenerThread, nullptr, tcpThread,
                           reinterpret_cast<void *>(static_cast<uintptr_t>(port)));
    listenerRunning = r == 0;
    if (r == 0)
        TraceDebug("Thread tcpThread was created.\n");
    return r;
}

// The listener first, so no new handler appears; then every handler.
void stopTcpThread()
{
    if (!listenerRunning)
        return;
    pthread_mutex_lock(&tcpMutex);
    stopping.store(true);
    if (listenSocket >= 0)
        shutdown(listenSocket, SHUT_RDWR);
    pthread_mutex_unlock(&tcpMutex);
    pthread_join(listenerThread, nullptr);
    listenerRunning = false;
    pthread_mutex_lock(&dataAvailabilityMutex);
    pthread_cond_broadcast(&dataAvailabilityCondition);
    pthread_mutex_unlock(&dataAvailabilityMutex);
    pthread_mutex_lock(&tcpMutex);
    for (TcpConnection *c = connections; c; c = c->next)
        shutdown(c->socket, SHUT_RDWR);
    while (connectionCount > 0)
        pthread_cond_wait(&tcpConnectionEnded, &tcpMutex);
    if (listenSocket >= 0) {
        close(listenSocket);
        TraceDebug("tcpThread portDesciptor=%d cleanup!!!\n", listenSocket);
    }
    listenSocket = -1;
    boundPort = 0;
    pthread_mutex_unlock(&tcpMutex);
}

uint16_t tcpListeningPort()
{
    pthread_mutex_lock(&tcpMutex);
    uint16_t port = boundPort;
    pthread_mutex_unlock(&tcpMutex);
    return port;
}

int tcpConnectionCount()
{
    pthread_mutex_lock(&tcpMutex);
    int n = connectionCount;
    pthread_mutex_unlock(&tcpMutex);
    return n;
}
