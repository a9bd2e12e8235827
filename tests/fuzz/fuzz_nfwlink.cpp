// nfwlink's argument decoding: any bytes as the argument of any procedure
// of the program, decoded and served by its own dispatch routine and
// handlers against a stand-in for rackmgr (see rpc_call.h).
#include "rpclink/nfwlink/nfwlink.h"
#include "rpclink/relay.h"
#include "tests/fuzz/rpc_call.h"

#include <cstddef>
#include <cstdint>

void nfwlink_prog_1(struct svc_req *request, SVCXPRT *transport);

namespace
{
const RelayProgram Program = {
    "nfwlink",      "NFWLINK_PROG, NFWLINK_VERS", "NFWLINKSRV", NFWLINK_PROG, NFWLINK_VERS,
    nfwlink_prog_1, E_RELAY_NO_RACKMGR,           true,
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzRelayStart(&Program);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzRelayCall(&Program, data, size);
    return 0;
}
