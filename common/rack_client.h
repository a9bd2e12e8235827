// The client side of the rack request protocol, shared by every program
// that sends requests to rackmgr or zqrmgr: open the registered name, send
// one request, wait for the reply, close the name.
#pragma once

#include "common/rack_protocol.h"

#include <cstddef>
#include <cstdint>

enum {
    RACK_CLIENT_NO_SERVER = -1,   // the name is not registered
    RACK_CLIENT_SEND_FAILED = -2, // the send failed (errno tells why)
};

// Sends request `code` for `slot` with `length` data bytes to the server
// registered as `name` and waits for the reply. The reply (header and data)
// is placed in `reply`, which holds `replySize` bytes (RACK_MAX_REPLY for
// any request). Returns 0 when a reply came, else RACK_CLIENT_*; the
// outcome of the request is reply->h.status.
int RackTransact(const char *name, uint32_t code, uint16_t slot, const void *data, uint32_t length,
                 RackReply *reply, size_t replySize);

// The same in two steps, for a client that acts between finding the
// server and sending: RackOpen gives the connection to `name`, or -1 when
// the name is not registered; RackSend sends the request on it, waits for
// the reply and closes the connection, with RackTransact's results.
int RackOpen(const char *name);
int RackSend(int connection, uint32_t code, uint16_t slot, const void *data, uint32_t length,
             RackReply *reply, size_t replySize);
