// The guard between a received message and the request handlers.
#include "rackmgr/rackmgr.h"

#include <cstring>

void SanitizeRequest(RackRequest *req, size_t received)
{
    if (received > sizeof *req)
        received = sizeof *req;
    memset(reinterpret_cast<uint8_t *>(req) + received, 0, sizeof *req - received);
    uint32_t carried =
        received > RACK_REQUEST_HEADER_SIZE ? (uint32_t)(received - RACK_REQUEST_HEADER_SIZE) : 0;
    if (req->h.length > carried)
        req->h.length = carried;
}
