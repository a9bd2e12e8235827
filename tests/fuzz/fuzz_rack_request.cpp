// rackmgr's request dispatch: any bytes as one message received on the
// name, made safe and dispatched as the receive loop does, against a
// simulated rack in the process (a Molex Profibus board in slot 1, an RVT
// card in slot 3, an LDK card in 4, a WEK card in 5, an NFW card in 6, a
// Kandrel Profibus board in 7, the other slots empty) on a fake clock, so the cards answer their
// mailboxes at once. Each message is dispatched as rackmgr runs without
// and with -g, and a tick follows, so the slot table moves with the rack.
// A reply never claims more than the reply buffer carries.
#include "common/card_types.h"
#include "common/rack_protocol.h"
#include "common/trace.h"
#include "platform/clock.h"
#include "platform/msg.h"
#include "rackhw/vme.h"
#include "rackmgr/rackmgr.h"
#include "sim/firmware_profibus.h"
#include "sim/rack.h"
#include "tests/fuzz/sim_rack.h"
#include "tests/fuzz/support.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
const uint64_t TICK_NS = 100ull * 1000000ull;

std::unique_ptr<RackRequest> request(new RackRequest());
std::unique_ptr<RackReply> reply(new RackReply());

// Every port read of a driver lets the rack run one round.
void runCard(uint16_t, uint8_t, bool write)
{
    if (!write)
        SimRound(GetMonotonicMillis());
}

void tick()
{
    RunTick();
    FakeClockAdvance(TICK_NS);
    SimRound(GetMonotonicMillis());
}

// One message as the receive loop handles it; I/O messages never reach
// the dispatch.
void receive(const uint8_t *data, size_t size, uint8_t gatewayOnly)
{
    size_t n = size < sizeof *request ? size : sizeof *request;
    memcpy(request.get(), data, n);
    bool whole = SanitizeRequest(request.get(), n, size);
    uint16_t type;
    memcpy(&type, request->h.hdr, sizeof type);
    if (type >= _IO_BASE && type <= _IO_MAX)
        return;
    GatewayOnly = gatewayOnly;
    memset(&reply->h, 0xA5, sizeof reply->h);
    if (whole) {
        DispatchRequest(request.get(), reply.get());
    } else {
        RefuseCutRequest(request.get(), reply.get(), size);
        FUZZ_CHECK(reply->h.status == E_RACK_UNKNOWN_REQUEST && reply->h.length == 0,
                   "a cut request is refused");
    }
    GatewayOnly = 0;
    FUZZ_CHECK(reply->h.length <= RACK_MAX_REPLY_DATA, "a reply fits the reply buffer");
    FUZZ_CHECK(reply->h.slot == request->h.slot, "the slot is echoed");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzOpenRack();
    VmePortTrace(&runCard);
    SimInsert(3, E_CARD_TYPE_RVT);
    SimInsert(4, E_CARD_TYPE_LDK);
    SimInsert(5, E_CARD_TYPE_WEK);
    SimInsert(6, E_CARD_TYPE_NFW);
    SimInsert(7, SIM_TYPE_KANDREL);
    SimInsert(1, SIM_TYPE_MOLEX);
    for (int i = 0; i < 50; i++) // the cards are followed and configured
        tick();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    receive(data, size, 0);
    receive(data, size, 1);
    DebugMode = 0; // later inputs meet a supervised rack again, not a frozen one
    tick();
    return 0;
}
