// Reference Modbus TCP servers for the benchmark: libmodbus's modbus_reply
// over a flat table of 65,536 holding registers, TCP_NODELAY on every
// connection like fbusmgr, in one of two shapes:
//   threads  one thread per connection, each with its own libmodbus context
//            calling modbus_receive and modbus_reply (the strong reference)
//   select   every connection served from one select loop (the way
//            libmodbus's own examples serve several masters)
//   mbrefserver PORT [threads|select]      (default threads)
#include "thread_per_connection.h"

#include <modbus.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
modbus_mapping_t *table;
int serverPort;

void noDelay(int socket)
{
    int one = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// One connection until the master closes it. libmodbus contexts are not
// shared between threads: each connection has its own.
void *serveConnection(void *arg)
{
    int socket = socketOf(arg);
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", serverPort);
    if (ctx) {
        modbus_set_socket(ctx, socket);
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        for (;;) {
            int n = modbus_receive(ctx, query);
            if (n > 0)
                modbus_reply(ctx, query, n, table);
            else if (n == -1)
                break;
        }
        modbus_free(ctx);
    }
    close(socket);
    return nullptr;
}

int serveSelect(modbus_t *ctx, int server)
{
    fd_set all;
    FD_ZERO(&all);
    FD_SET(server, &all);
    int top = server;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        fd_set ready = all;
        if (select(top + 1, &ready, nullptr, nullptr, nullptr) < 0)
            return 1;
        for (int fd = 0; fd <= top; fd++) {
            if (!FD_ISSET(fd, &ready))
                continue;
            if (fd == server) {
                int c = accept(server, nullptr, nullptr);
                if (c >= 0 && c < FD_SETSIZE) {
                    noDelay(c);
                    FD_SET(c, &all);
                    top = c > top ? c : top;
                } else if (c >= 0) {
                    close(c);
                }
                continue;
            }
            modbus_set_socket(ctx, fd);
            int n = modbus_receive(ctx, query);
            if (n > 0) {
                modbus_reply(ctx, query, n, table);
            } else if (n == -1) {
                close(fd);
                FD_CLR(fd, &all);
            }
        }
    }
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || (argc > 2 && strcmp(argv[2], "threads") && strcmp(argv[2], "select"))) {
        fprintf(stderr, "usage: mbrefserver PORT [threads|select]\n");
        return 2;
    }
    serverPort = atoi(argv[1]);
    bool threads = argc < 3 || !strcmp(argv[2], "threads");
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", serverPort);
    table = modbus_mapping_new(0, 0, 65536, 0);
    if (!ctx || !table)
        return 1;
    for (int i = 0; i < 65536; i++)
        table->tab_registers[i] = static_cast<uint16_t>(1000 + i);
    int server = modbus_tcp_listen(ctx, 128);
    if (server < 0) {
        perror("mbrefserver: listen");
        return 1;
    }
    printf("mbrefserver: ready\n");
    fflush(stdout);
    if (threads)
        acceptThreadPerConnection(server, serveConnection);
    return serveSelect(ctx, server);
}
