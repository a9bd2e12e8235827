// The accept loop of the benchmark's threaded servers: every connection,
// with TCP_NODELAY, gets a detached thread of its own running `serve` on
// the socket, which the thread closes; a thread that cannot be created
// closes its connection.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

inline int socketOf(void *arg)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(arg));
}

[[noreturn]] inline void acceptThreadPerConnection(int server, void *(*serve)(void *))
{
    for (;;) {
        int c = accept(server, nullptr, nullptr);
        if (c < 0)
            continue;
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        pthread_t thread;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        if (pthread_create(&thread, &attr, serve,
                           reinterpret_cast<void *>(static_cast<intptr_t>(c))) != 0)
            close(c);
        pthread_attr_destroy(&attr);
    }
}
