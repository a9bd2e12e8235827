// nfwlink's NFW packets: one packet to one card with its answer packet, or
// one packet to all NFW cards at once. The packets are relayed unchanged
// inside an NfwMessage; refused calls send nothing to rackmgr.
#include "common/rack_protocol.h"
#include "common/trace.h"
#include "rpclink/nfwlink/nfwlink.h"
#include "rpclink/nfwlink/nfwlink_slot.h"
#include "rpclink/relay_rackmgr.h"
#include "rpclink/relay_trace.h"

#include <cstring>

namespace
{

const char *const HexDumpLabel = "NFWLINKSRV: ->RACKMGR";
const int HexDumpBytes = 17;
const uint16_t BroadcastSlot = 255;

uint8_t Message[sizeof(NfwMessageHead) + NFW_PACKET_MAX];

// The client's packet as an NfwMessage; returns the message's length.
uint32_t buildMessage(const NfwPacketData *arg)
{
    static_assert(sizeof(NfwMessageHead) == sizeof(uint32_t), "a u32 length before the packet");
    return RelayLengthMessage(Message, arg->packet.packet_val, arg->packet.packet_len);
}

// The request line and fields of a packet sent to `slot`.
void traceRequest(const char *line, uint32_t code, uint16_t slot, const NfwPacketData *arg)
{
    TraceDebug(line, slot);
    RelayTraceLengthMessage(code, static_cast<short>(slot), arg->packet.packet_val,
                            arg->packet.packet_len);
}

// The answer packet of the reply: its length at 0, cut to the bytes behind it.
void answerPacket(u_int *length, char **packet)
{
    *length = RelayCountAt(0, sizeof(NfwMessageHead));
    *packet = RelayData(sizeof(NfwMessageHead));
}

void traceAnswer(short status, short slot, u_int length, const char *packet)
{
    TraceDebug("NFWLINKSRV: to RPC client ");
    TraceFields({{E_FIELD_MSG, status},
                 {E_FIELD_SLOT, slot},
                 {E_FIELD_LEN, static_cast<int>(length)},
                 {E_FIELD_VAL, RelayFirstByte(packet, length)}});
}

} // namespace

// One packet to the card of one slot, named by its slot or its card address.
NfwPacketData *nfw_request_1_svc(NfwPacketData *arg, struct svc_req *)
{
    static NfwPacketData result;
    memset(&result, 0, sizeof result);
    TraceBeat('~');
    result.slot = arg->slot;
    int slot = nfw_map_slot(arg->slot);
    if (slot < 0) { // not valid, or a negative slot
        TraceDebug("NFWLINKSRV: request to RACKMGR slot %d ", slot);
        TraceDebug(" invalid\n");
        result.status = E_RELAY_BAD_SLOT;
        return &result;
    }
    if (slot == BroadcastSlot) {
        TraceDebug("NFWLINKSRV: request to RACKMGR slot %d ", slot);
        result.status = E_RELAY_BROADCAST_SLOT;
        return &result;
    }
    uint32_t length = buildMessage(arg);
    auto trace = [&] {
        traceRequest("NFWLINKSRV: request to RACKMGR slot %d ", E_RACK_REQ_NFW_REQUEST,
                     static_cast<uint16_t>(slot), arg);
    };
    if (RelayRequest(&result.status, &result.slot, true, E_RACK_REQ_NFW_REQUEST,
                     static_cast<uint16_t>(slot), Message, length, trace)) {
        answerPacket(&result.packet.packet_len, &result.packet.packet_val);
        traceAnswer(result.status, result.slot, result.packet.packet_len, result.packet.packet_val);
    }
    return &result;
}

// One packet to every NFW card: only the broadcast address is taken.
// rackmgr queues the packet for the end of its next tick and answers with
// an empty NfwMessage.
StatusRes *nfw_broadcast_1_svc(NfwPacketData *arg, struct svc_req *)
{
    static StatusRes result;
    memset(&result, 0, sizeof result);
    TraceBeat('~');
    result.slot = arg->slot;
    int mapped = nfw_map_slot(arg->slot);
    if (mapped != BroadcastSlot) {
        bool address = (arg->slot & NFW_ADDRESS_BIT) && (arg->slot & ~NFW_ADDRESS_BIT) <= 254;
        TraceDebug("NFWLINKSRV: broadcast to RACKMGR slot %d ", address ? mapped : arg->slot);
        TraceDebug(" invalid\n");
        result.status = E_RELAY_BAD_SLOT;
        return &result;
    }
    uint32_t message = buildMessage(arg);
    auto trace = [&] {
        traceRequest("NFWLINKSRV: broadcast to RACKMGR slot %d ", E_RACK_REQ_NFW_BROADCAST,
                     BroadcastSlot, arg);
        TraceHexDumpN(HexDumpLabel, static_cast<int>(arg->packet.packet_len),
                      arg->packet.packet_val, HexDumpBytes);
    };
    if (RelayRequest(&result.status, &result.slot, true, E_RACK_REQ_NFW_BROADCAST, BroadcastSlot,
                     Message, message, trace)) {
        u_int length;
        char *packet;
        answerPacket(&length, &packet);
        TraceHexDumpN(HexDumpLabel, static_cast<int>(length), packet, HexDumpBytes);
        traceAnswer(result.status, result.slot, length, packet);
    }
    return &result;
}
