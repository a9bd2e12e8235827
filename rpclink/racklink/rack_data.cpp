// racklink's data blocks: the debug output of a slot, the version file,
// WEKMON messages and the rack's output data in two forms. The opaque
// results point into the reply, so the data are encoded without a copy.
#include "common/rack_protocol.h"
#include "common/trace.h"
#include "rpclink/racklink/racklink.h"
#include "rpclink/relay_rackmgr.h"
#include "rpclink/relay_trace.h"

#include <cstdio>
#include <cstring>

namespace
{

// The answer fields of the procedures that return an opaque.
template <typename Result> void traceAnswer(const char *line, const Result &result)
{
    TraceDebug("%s", line);
    TraceFields({{E_FIELD_MSG, result.status},
                 {E_FIELD_SLOT, result.slot},
                 {E_FIELD_LEN, static_cast<int>(result.data.data_len)},
                 {E_FIELD_VAL, RelayFirstByte(result.data.data_val, result.data.data_len)}});
}

// A rack output request without data; with a reply the result carries the
// bytes from `offset` on, as many as the reply carries or, with a count
// field at 0, as many as it says.
RackData *rackOutput(RackData &result, uint32_t code, const char *requestLine, bool counted)
{
    memset(&result, 0, sizeof result);
    TraceBeat('~');
    auto trace = [&] { TraceDebug("%s", requestLine); };
    if (RelayRequest(&result.status, &result.slot, true, code, 0, nullptr, 0, trace)) {
        uint32_t offset = counted ? sizeof(uint32_t) : 0;
        result.data.data_len = counted ? RelayCountAt(0, offset) : RelayCarried(0);
        result.data.data_val = RelayData(offset);
        traceAnswer("RACKLINKSRV: DAU to RPC client ", result);
    }
    return &result;
}

} // namespace

// The client's DebugSlotOutput goes to rackmgr as it came, with the data
// length its own size field gives. A block shorter than its head, longer
// than a request holds, or shorter than its size field says is refused
// without a request.
StatusRes *rack_set_debug_output_1_svc(RackData *arg, struct svc_req *)
{
    static StatusRes result;
    memset(&result, 0, sizeof result);
    TraceBeat('~');
    u_int length = arg->data.data_len;
    DebugSlotOutput head = {};
    if (length >= sizeof head)
        memcpy(&head, arg->data.data_val, sizeof head);
    if (length < sizeof head || length > RACK_MAX_REQUEST_DATA ||
        head.size > length - sizeof head) {
        TraceError("RACKLINKSRV: debug set slot output data of %u bytes refused\n", length);
        result.status = E_RELAY_BAD_LENGTH;
        result.slot = arg->slot;
        return &result;
    }
    auto trace = [&] {
        TraceDebug("RACKLINKSRV: DEBUG set slot output data to RACKMGR for slot %d ", arg->slot);
        TraceFields({{E_FIELD_DEBUG_MSG, E_RACK_REQ_DEBUG_SLOT_OUTPUT},
                     {E_FIELD_DEBUG_SLOT, arg->slot},
                     {E_FIELD_BOARD_ID, static_cast<int>(head.board_id)},
                     {E_FIELD_DEBUG_SIZE, static_cast<int>(head.size)}});
    };
    if (RelayRequest(&result.status, &result.slot, true, E_RACK_REQ_DEBUG_SLOT_OUTPUT, arg->slot,
                     arg->data.data_val, sizeof head + head.size, trace)) {
        TraceDebug("RACKLINKSRV: rackmgr to RPC client ");
        TraceFields({{E_FIELD_DEBUG_MSG, result.status}, {E_FIELD_DEBUG_SLOT, result.slot}});
    }
    return &result;
}

// The text of the version file with its NUL.
RackData *rack_get_version_file_1_svc(void *, struct svc_req *)
{
    static RackData result;
    memset(&result, 0, sizeof result);
    if (RelayRequest(&result.status, &result.slot, false, E_RACK_REQ_VERSION_FILE, 0, nullptr, 0)) {
        printf("file data_size %d\n", static_cast<int>(RelayReply.h.length));
        fflush(stdout);
        result.data.data_len = RelayCarried(0);
        result.data.data_val = RelayData(0);
    }
    return &result;
}

// The client's data go to the WEK card as a WekmonMessage; the answer
// message's bytes come back.
WekmonData *rack_wekmon_request_1_svc(WekmonData *arg, struct svc_req *)
{
    static WekmonData result;
    static uint8_t data[sizeof(uint32_t) + WEKMON_DATA_MAX];
    memset(&result, 0, sizeof result);
    TraceBeat('~');
    uint32_t length = RelayLengthMessage(data, arg->data.data_val, arg->data.data_len);
    auto trace = [&] {
        TraceDebug("RACKLINKSRV: WEKMON request to RACKMGR slot %d ", arg->slot);
        RelayTraceLengthMessage(E_RACK_REQ_WEKMON, arg->slot, arg->data.data_val,
                                arg->data.data_len);
    };
    if (RelayRequest(&result.status, &result.slot, true, E_RACK_REQ_WEKMON, arg->slot, data, length,
                     trace)) {
        result.data.data_len = RelayCountAt(0, sizeof(uint32_t));
        result.data.data_val = RelayData(sizeof(uint32_t));
        traceAnswer("RACKLINKSRV: WEKMON to RPC client ", result);
    }
    return &result;
}

// The largest WEKMON data that a request takes; rackmgr is not asked.
WekmonSizeRes *rack_wekmon_max_size_1_svc(SlotArg *arg, struct svc_req *)
{
    static WekmonSizeRes result;
    result.status = arg->reserved;
    result.slot = arg->slot;
    result.maxSize = WEKMON_DATA_MAX;
    return &result;
}

// The DauOutputRecords of the ready RVT and LDK slots, behind their total.
RackData *rack_get_dau_rack_output_1_svc(void *, struct svc_req *)
{
    static RackData result;
    return rackOutput(result, E_RACK_REQ_DAU_RACK_OUTPUT,
                      "RACKLINKSRV: DAU rack output values request to RACKMGR\n", true);
}

// The 15 RackOutputRecords as rackmgr sends them.
RackData *rack_get_rack_output_1_svc(void *, struct svc_req *)
{
    static RackData result;
    return rackOutput(result, E_RACK_REQ_RACK_OUTPUT,
                      "RACKLINKSRV: rack output values request to RACKMGR\n", false);
}
