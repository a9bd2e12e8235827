// Library kruv_modbus (fbusmgr/CMakeLists.txt).
// The Modbus TCP server: a listener thread (tcpThread) on the configured
// port and one request handler thread per connection, framing requests with
// the Modbus application header (MBAP) and answering them through
// decodeModbus.
//
// For configModbus: startTcpThread(tcpOptions.port) where the [TCP] section
// enables it (a non-zero result is the pthread_create error: perror
// "FBUSMGR: tcpThread cannot be created"), and stopTcpThread() first of all
// the servers it stops. stopTcpThread returns only when the listener and
// every connection handler have ended, so the register map can be freed
// right after it; it is harmless when no server runs.
#pragma once

#include <pthread.h>

#include <cstdint>

enum {
    MBAP_HEADER_SIZE = 6, // up to the length; the unit identifier follows
    // Connections not yet accepted. A queue of 5 drops the connection
    // attempts of a burst of masters (a site's SCADA reconnecting all of its
    // masters at once) until their connect times out.
    TCP_LISTEN_BACKLOG = 128,
};

// Starts tcpThread on `port`; 0, or the thread creation's error number.
int startTcpThread(uint16_t port);

// Stops the listener and every connection handler and waits for all of
// them; the connections are closed.
void stopTcpThread();

// The port the running listener is bound to (the configured one, or the
// port chosen by the system for port 0); 0 when it is not listening.
uint16_t tcpListeningPort();

// Number of connection handlers running now.
int tcpConnectionCount();

// Serves one connected socket in the calling thread as a connection's
// handler does, until the connection ends, and closes it: the framing and
// the answers without a listener (for the tests that feed a connection
// themselves). Harmless while a server runs; nothing when it stops.
void tcpServeSocket(int socket);

// Creates each connection handler's thread: pthread_create, unless a test
// puts in another to see a creation fail. Changed only while no server runs.
typedef int (*TcpThreadCreator)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
extern TcpThreadCreator tcpCreateHandlerThread;
