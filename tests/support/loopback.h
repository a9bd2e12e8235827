// The IPv4 loopback address with a port (0: any), the address every test
// and harness connects to or listens on.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>

inline sockaddr_in LoopbackAddress(uint16_t port = 0)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}
