#include "tests/fuzz/rpc_call.h"

#include "common/rack_protocol.h"
#include "rpclink/relay.h"
#include "tests/fbusmgr/fake_rack_server.h"
#include "tests/fuzz/support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace
{
const uint32_t XID = 0x4B525556;
const uint32_t replyLengths[] = {0, 64, RACK_MAX_REQUEST_DATA, RACK_MAX_REPLY_DATA};
std::atomic<uint8_t> rackAnswer{0};
FakeRackServer *rack;
const RelayProgram *serving;
std::vector<uint8_t> call;

size_t answer(const RackRequestHeader &request, const uint8_t *, std::vector<uint8_t> &reply)
{
    uint8_t how = rackAnswer.load();
    RackReplyHeader h = {};
    h.status = (how & 1) ? E_RACK_FAILED : E_RACK_OK;
    h.slot = request.slot;
    // An answer byte of 5 (binary 101) means a failed status with entry 2, RACK_MAX_REQUEST_DATA
    // bytes; a failure carries data too.
    h.length = replyLengths[(how >> 1) & 3];
    reply.assign(sizeof h + h.length, 0x5A);
    memcpy(reply.data(), &h, sizeof h);
    return reply.size();
}

void putWord(std::vector<uint8_t> *v, uint32_t w)
{
    uint32_t n = htonl(w);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&n);
    v->insert(v->end(), b, b + 4);
}

void serve(int fd)
{
    SVCXPRT *transport = svc_fd_create(fd, 0, 0);
    FUZZ_CHECK(transport != nullptr, "a transport on the socket");
    static bool registered = false;
    if (!registered) { // the callout list holds the program for every transport
        registered = true;
        // The null last argument keeps the program out of the machine's RPC binding service.
        FUZZ_CHECK(
            svc_reg(transport, serving->program, serving->version, serving->dispatch, nullptr),
            "the program is registered");
    }
    svc_getreq_common(fd);
    // A transport the library has destroyed has its descriptor closed, so fcntl fails and a second
    // destroy is avoided. Either way the descriptor must end up closed, or FuzzExchange waits for
    // end of file.
    if (fcntl(fd, F_GETFD) != -1) // not ended by the library itself
        svc_destroy(transport);
}
} // namespace

void FuzzRelayStart(const RelayProgram *program)
{
    FuzzRoot();
    Relay = program;
    serving = program;
    rack = new FakeRackServer();
    if (!rack->start(RACKMGR_NAME, answer)) {
        fprintf(stderr, "fuzz: the stand-in for rackmgr does not start\n");
        abort();
    }
}

void FuzzRelayCall(const RelayProgram *program, const uint8_t *data, size_t size)
{
    if (size < 2)
        return;
    rackAnswer = data[1];
    std::vector<uint8_t> body;
    // Ten words, 40 bytes: identifier, CALL, RPC version 2, program, version, procedure, then an
    // empty credential and an empty verifier of two words each.
    for (uint32_t w : {XID, 0u /* CALL */, 2u, uint32_t(program->program),
                       uint32_t(program->version), uint32_t(data[0]), 0u, 0u, 0u, 0u})
        putWord(&body, w);
    body.insert(body.end(), data + 2, data + size);
    call.clear();
    // The top bit marks the last fragment: 4 argument bytes make a body of 44 and a mark of
    // 0x8000002C.
    putWord(&call, 0x80000000u | static_cast<uint32_t>(body.size()));
    call.insert(call.end(), body.begin(), body.end());
    std::vector<uint8_t> reply = FuzzExchange(call.data(), call.size(), serve);
    if (reply.empty())
        return; // a call the library refused to answer (not one of its records)
    // One record: fragments, each after its mark, the last one marked.
    size_t at = 0;
    bool last = false;
    while (!last && reply.size() - at >= 4) {
        uint32_t mark;
        memcpy(&mark, reply.data() + at, 4);
        mark = ntohl(mark);
        last = mark & 0x80000000u;
        // A mark of 0x80000018 moves on by 4 + 24, so that reply must be 28 bytes long.
        at += 4 + (mark & 0x7FFFFFFFu);
    }
    FUZZ_CHECK(last && at == reply.size(), "one whole record");
    uint32_t xid;
    FUZZ_CHECK(reply.size() >= 8, "a reply holds its identifier");
    memcpy(&xid, reply.data() + 4, 4);
    FUZZ_CHECK(ntohl(xid) == XID, "the call's transaction identifier");
}
