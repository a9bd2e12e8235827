// rvtlink's debug access to an RVT card's memory. The client's data are an
// RvtDebugBlock (address high and low word, length, then bytes) in the
// rack's byte order. A block whose head is incomplete, or whose length asks
// for more than the call can carry, is refused with status 8 without a
// request.
#include "common/rack_protocol.h"
#include "common/trace.h"
#include "rpclink/relay_rackmgr.h"
#include "rpclink/rvtlink/rvtlink.h"

#include <cstring>

namespace
{

const uint32_t MaxDebugBytes = RVT_DEBUG_DATA_MAX - sizeof(RvtDebugHead);

// The head of the client's block; false when the block holds none.
bool debugHead(const RvtDebugData *arg, RvtDebugHead *head)
{
    if (arg->data.data_len < sizeof *head)
        return false;
    memcpy(head, arg->data.data_val, sizeof *head);
    return true;
}

RvtDebugData *refuse(RvtDebugData &result, const RvtDebugData *arg, const char *what)
{
    TraceError("RVTLINKSRV debug %s: block of %u bytes refused\n", what, arg->data.data_len);
    result.status = E_RACK_RVT_REFUSED;
    result.slot = arg->slot;
    return &result;
}

// Sends the request, its line traced once rackmgr is found; the result's
// opaque is the whole reply data.
RvtDebugData *exchange(RvtDebugData &result, const RvtDebugData *arg, uint32_t code,
                       const void *data, uint32_t length, const char *line,
                       const RvtDebugHead &head)
{
    result.slot = arg->slot;
    auto trace = [&] { TraceDebug(line, head.addressMsb, head.addressLsb, head.len); };
    if (RelayRequest(&result.status, &result.slot, true, code, arg->slot, data, length, trace)) {
        result.data.data_len = RelayCarried(0);
        result.data.data_val = RelayData(0);
    }
    return &result;
}

} // namespace

// Only the 6-byte head goes to rackmgr; the answer is the head with the
// bytes read, so one call reads at most 4,000 bytes.
RvtDebugData *rvt_read_debug_2_svc(RvtDebugData *arg, struct svc_req *)
{
    static RvtDebugData result;
    memset(&result, 0, sizeof result);
    RvtDebugHead head;
    if (!debugHead(arg, &head) || head.len > MaxDebugBytes)
        return refuse(result, arg, "read");
    return exchange(result, arg, E_RACK_REQ_RVT_READ_DEBUG, &head, sizeof head,
                    "RVTLINKSRV debug read: addr=0x%.4X%.4X, length=%d\n", head);
}

// The whole block goes to rackmgr; it echoes the head.
RvtDebugData *rvt_write_debug_2_svc(RvtDebugData *arg, struct svc_req *)
{
    static RvtDebugData result;
    memset(&result, 0, sizeof result);
    RvtDebugHead head;
    if (!debugHead(arg, &head) || sizeof head + head.len > arg->data.data_len)
        return refuse(result, arg, "write");
    return exchange(result, arg, E_RACK_REQ_RVT_WRITE_DEBUG, arg->data.data_val, arg->data.data_len,
                    "RVTLINKSRV debug write: addr=0x%.4X%.4X, length=%d\n", head);
}
