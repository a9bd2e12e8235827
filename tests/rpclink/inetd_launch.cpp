// inetd_launch tcp|udp|unix|raw PROGRAM [ARGS...]
//
// Starts a program as inetd would: tcp listens on a free loopback port,
// prints "port N", accepts one connection and hands it over; udp binds a
// free loopback port, prints "port N" and hands the socket over; unix
// hands over one end of an AF_UNIX socket pair, raw an AF_INET raw socket
// (root only). The socket becomes descriptors 0, 1 and 2, then PROGRAM
// replaces this process.
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

static int boundSocket(int type)
{
    int s = socket(AF_INET, type, 0);
    sockaddr_in a = LoopbackAddress();
    socklen_t n = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &n) != 0) {
        perror("inetd_launch: socket");
        exit(1);
    }
    if (type == SOCK_STREAM && listen(s, 1) != 0) {
        perror("inetd_launch: listen");
        exit(1);
    }
    printf("port %u\n", ntohs(a.sin_port));
    fflush(stdout);
    return s;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: inetd_launch tcp|udp|unix|raw PROGRAM [ARGS...]\n");
        return 1;
    }
    int sock;
    if (strcmp(argv[1], "tcp") == 0) {
        int listener = boundSocket(SOCK_STREAM);
        sock = accept(listener, nullptr, nullptr);
        close(listener);
    } else if (strcmp(argv[1], "udp") == 0) {
        sock = boundSocket(SOCK_DGRAM);
    } else if (strcmp(argv[1], "raw") == 0) {
        sock = socket(AF_INET, SOCK_RAW, IPPROTO_UDP);
    } else {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
            return 1;
        sock = pair[0];
    }
    if (sock < 0) {
        perror("inetd_launch: accept");
        return 1;
    }
    for (int fd = 0; fd <= 2; fd++)
        dup2(sock, fd);
    if (sock > 2)
        close(sock);
    execv(argv[2], argv + 2);
    return 127;
}
