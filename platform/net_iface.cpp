/*
 * Asks the kernel for a connected socket's own address and formats it as IPv4 text.
 */
#include "platform/net_iface.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

int InterfaceAddressTowardPeer(int connectedSocket, char *text, size_t size)
{
    struct sockaddr_in local = {};
    socklen_t len = sizeof local;
    // An IPv6 socket fails the family check and gives 0.
    if (getsockname(connectedSocket, reinterpret_cast<sockaddr *>(&local), &len) != 0 ||
        local.sin_family != AF_INET)
        return 0;
    // Text needs up to 16 bytes, terminator included; too small a size gives 0.
    return inet_ntop(AF_INET, &local.sin_addr, text, static_cast<socklen_t>(size)) != nullptr;
}
