// The address of this computer's network interface as a program names it
// to a peer. The KRUV asks its one Ethernet interface (en0); here the
// address is that of the interface the connection to the peer leaves by,
// which is also the one the peer sees.
#pragma once

#include <cstddef>

// Writes the dotted-decimal IPv4 address of the local end of a connected
// socket into `text`; 1 on success, 0 when it cannot be read.
int InterfaceAddressTowardPeer(int connectedSocket, char *text, size_t size);
