// Reference Modbus TCP server for the benchmark: libmodbus's modbus_reply
// over a flat register table, every connection served from one select loop
// (the way libmodbus serves several masters), with TCP_NODELAY on every
// connection like fbusmgr.
//   mbrefserver PORT
#include <modbus.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: mbrefserver PORT\n");
        return 2;
    }
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", atoi(argv[1]));
    modbus_mapping_t *map = modbus_mapping_new(0, 0, 65536, 0);
    if (!ctx || !map)
        return 1;
    for (int i = 0; i < 65536; i++)
        map->tab_registers[i] = static_cast<uint16_t>(1000 + i);
    int server = modbus_tcp_listen(ctx, 128);
    if (server < 0) {
        perror("mbrefserver: listen");
        return 1;
    }
    printf("mbrefserver: ready\n");
    fflush(stdout);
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
                    int one = 1; // as fbusmgr does: no delay for small answers
                    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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
                modbus_reply(ctx, query, n, map);
            } else if (n == -1) {
                close(fd);
                FD_CLR(fd, &all);
            }
        }
    }
}
