// racklink's raw access to a slot's dual-port RAM: read, write and fill a
// number of 16-bit words at a byte offset. rackmgr passes the slot to the
// driver unchecked.
#include "common/rack_protocol.h"
#include "common/trace.h"
#include "rpclink/racklink/racklink.h"
#include "rpclink/relay_rackmgr.h"
#include "rpclink/relay_trace.h"

#include <cstddef>
#include <cstring>

namespace
{

// The request line and fields that every DPRAM request starts with.
void traceRequest(uint32_t code, short slot, short addr, short size)
{
    TraceDebug("RACKLINKSRV: DPRAM request to RACKMGR slot %d ", slot);
    TraceFields({{E_FIELD_MSG, static_cast<int>(code)},
                 {E_FIELD_SLOT, slot},
                 {E_FIELD_ADDR, addr},
                 {E_FIELD_SIZE, size}});
}

// addr and size as rackmgr echoes them at the start of its reply.
template <typename Result> void echoed(Result &result)
{
    DpramRequest head;
    RelayCopy(&head, sizeof head, 0);
    result.addr = static_cast<short>(head.addr);
    result.size = static_cast<short>(head.count);
}

// Sends a write or fill request, traced once rackmgr is found; the result
// is the reply's status and slot with the echoed addr and size.
DpramHeader *exchangeHeader(DpramHeader &result, uint32_t code, short slot, const void *data,
                            uint32_t length, const char *answerLine, const RelayRequestTrace &trace)
{
    if (RelayRequest(&result.status, &result.slot, true, code, slot, data, length, trace)) {
        echoed(result);
        TraceDebug("%s", answerLine);
        TraceFields({{E_FIELD_MSG, result.status},
                     {E_FIELD_SLOT, result.slot},
                     {E_FIELD_ADDR, result.addr},
                     {E_FIELD_SIZE, result.size}});
    }
    return &result;
}

} // namespace

// The words read come back as an opaque; a read of more words than the
// result holds is answered with SYSTEM_ERR without asking rackmgr, as its
// answer could not be encoded.
DpramData *rack_read_dpram_1_svc(DpramHeader *arg, struct svc_req *request)
{
    static DpramData result;
    memset(&result, 0, sizeof result);
    TraceBeat('~');
    DpramRequest read = {static_cast<uint16_t>(arg->addr), static_cast<uint16_t>(arg->size), 0};
    if (2u * read.count > DPRAM_DATA_MAX) {
        TraceError("RACKLINKSRV: DPRAM read of %d words refused\n", read.count);
        svcerr_systemerr(request->rq_xprt);
        return nullptr;
    }
    auto trace = [&] { traceRequest(E_RACK_REQ_DPRAM_READ, arg->slot, arg->addr, arg->size); };
    if (RelayRequest(&result.status, &result.slot, true, E_RACK_REQ_DPRAM_READ, arg->slot, &read,
                     sizeof read, trace)) {
        echoed(result);
        result.data.data_len =
            RelayCountAt(offsetof(DpramRequest, byteCount), sizeof(DpramRequest));
        result.data.data_val = RelayData(sizeof(DpramRequest));
        TraceDebug("RACKLINKSRV: WEKMON to RPC client ");
        TraceFields({{E_FIELD_MSG, result.status},
                     {E_FIELD_SLOT, result.slot},
                     {E_FIELD_ADDR, result.addr},
                     {E_FIELD_SIZE, result.size},
                     {E_FIELD_LEN, static_cast<int>(result.data.data_len)},
                     {E_FIELD_VAL, RelayFirstByte(result.data.data_val, result.data.data_len)}});
    }
    return &result;
}

// The client's bytes go behind addr, size and their byte count. A size of
// more words than the bytes given is refused: rackmgr would write words
// that the call never carried.
DpramHeader *rack_write_dpram_1_svc(DpramData *arg, struct svc_req *)
{
    static DpramHeader result;
    static uint8_t data[sizeof(DpramRequest) + DPRAM_DATA_MAX];
    memset(&result, 0, sizeof result);
    TraceBeat('~');
    u_int length = arg->data.data_len;
    DpramRequest head = {static_cast<uint16_t>(arg->addr), static_cast<uint16_t>(arg->size),
                         length};
    if (2u * head.count > length) {
        TraceError("RACKLINKSRV: DPRAM write of %d words with %u bytes refused\n", head.count,
                   length);
        result.status = E_RELAY_BAD_LENGTH;
        result.slot = arg->slot;
        return &result;
    }
    memcpy(data, &head, sizeof head);
    if (length)
        memcpy(data + sizeof head, arg->data.data_val, length);
    auto trace = [&] {
        traceRequest(E_RACK_REQ_DPRAM_WRITE, arg->slot, arg->addr, arg->size);
        TraceFields({{E_FIELD_LEN, static_cast<int>(length)},
                     {E_FIELD_VAL, RelayFirstByte(arg->data.data_val, length)}});
    };
    return exchangeHeader(result, E_RACK_REQ_DPRAM_WRITE, arg->slot, data, sizeof head + length,
                          "RACKLINKSRV: WEKMON to RPC client ", trace);
}

DpramHeader *rack_fill_dpram_1_svc(DpramFillArg *arg, struct svc_req *)
{
    static DpramHeader result;
    memset(&result, 0, sizeof result);
    TraceBeat('~');
    DpramFillRequest fill = {static_cast<uint16_t>(arg->addr), static_cast<uint16_t>(arg->size),
                             arg->value};
    auto trace = [&] {
        traceRequest(E_RACK_REQ_DPRAM_FILL, arg->slot, arg->addr, arg->size);
        TraceFields({{E_FIELD_FILL, arg->value}});
    };
    return exchangeHeader(result, E_RACK_REQ_DPRAM_FILL, arg->slot, &fill, sizeof fill,
                          "RACKLINKSRV: rackmgr to RPC client ", trace);
}
