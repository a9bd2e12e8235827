// The guard between a received message and the request handlers.
#include "common/trace.h"
#include "rackmgr/rackmgr.h"

#include <cstring>

bool SanitizeRequest(RackRequest *req, size_t received, size_t sent)
{
    if (received > sizeof *req)
        received = sizeof *req;
    memset(reinterpret_cast<uint8_t *>(req) + received, 0, sizeof *req - received);
    uint32_t carried =
        received > RACK_REQUEST_HEADER_SIZE ? (uint32_t)(received - RACK_REQUEST_HEADER_SIZE) : 0;
    if (req->h.length > carried)
        req->h.length = carried;
    return sent <= received;
}

void RefuseCutRequest(const RackRequest *req, RackReply *rep, size_t sent)
{
    TraceError("RACKMGR: request %#x of %zu bytes refused, at most %d taken\n",
               (unsigned)req->h.code, sent, (int)sizeof *req);
    SetReply(req, rep, E_RACK_UNKNOWN_REQUEST, 0);
}
