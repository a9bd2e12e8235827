// The loopback ceiling of the Modbus benchmark: the least a server with a
// thread per connection can do for a read of 125 registers. Each 12-byte
// request (MBAP header, unit, function 3, start, quantity) is answered with
// a fixed 259-byte response carrying the request's transaction identifier;
// nothing is looked up or checked.
//   mbceiling PORT
#include "thread_per_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
enum { REQUEST_SIZE = 12, RESPONSE_SIZE = 259, REGISTERS = 125 };

// Moves all of `length` bytes with `io` (a receive or a send of up to n
// bytes at p); false at the end of the connection or on an error.
template <typename Io> bool moveAll(Io io, size_t length)
{
    for (size_t done = 0; done < length;) {
        ssize_t r = io(done, length - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 1)
            return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

bool readAll(int socket, uint8_t *at, size_t length)
{
    return moveAll([&](size_t done, size_t n) { return recv(socket, at + done, n, 0); }, length);
}

bool writeAll(int socket, const uint8_t *at, size_t length)
{
    return moveAll([&](size_t done, size_t n) { return send(socket, at + done, n, MSG_NOSIGNAL); },
                   length);
}

void *serveConnection(void *arg)
{
    int socket = socketOf(arg);
    uint8_t request[REQUEST_SIZE];
    uint8_t response[RESPONSE_SIZE] = {0, 0, 0, 0, 0, RESPONSE_SIZE - 6, 1, 3, REGISTERS * 2};
    for (int i = 9; i < RESPONSE_SIZE; i++)
        response[i] = static_cast<uint8_t>(i);
    while (readAll(socket, request, sizeof request)) {
        response[0] = request[0];
        response[1] = request[1];
        response[6] = request[6];
        if (!writeAll(socket, response, sizeof response))
            break;
    }
    close(socket);
    return nullptr;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: mbceiling PORT\n");
        return 2;
    }
    int server = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(atoi(argv[1])));
    if (bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(server, 128) != 0) {
        perror("mbceiling: listen");
        return 1;
    }
    printf("mbceiling: ready\n");
    fflush(stdout);
    acceptThreadPerConnection(server, serveConnection);
}
