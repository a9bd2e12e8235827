// rvtlink's argument decoding: any bytes as the argument of any procedure
// of the program, decoded and served by its own dispatch routine and
// handlers against a stand-in for rackmgr (see rpc_call.h).
#include "common/rack_protocol.h"
#include "rpclink/relay.h"
#include "rpclink/rvtlink/rvtlink.h"
#include "tests/fuzz/rpc_call.h"

#include <cstddef>
#include <cstdint>

void rpccom_prog_2(struct svc_req *request, SVCXPRT *transport);

namespace
{
const RelayProgram Program = {
    "rvtlink",     "RPCCOM_PROG, RPCCOM_VERS", "RVTLINKSRV", RPCCOM_PROG, RPCCOM_VERS,
    rpccom_prog_2, E_RACK_RVT_REFUSED,         false,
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
