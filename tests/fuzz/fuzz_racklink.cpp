// racklink's argument decoding: any bytes as the argument of any procedure
// of the program, decoded and served by its own dispatch routine and
// handlers against a stand-in for rackmgr (see rpc_call.h).
#include "rpclink/racklink/racklink.h"
#include "rpclink/relay.h"
#include "tests/fuzz/rpc_call.h"

#include <cstddef>
#include <cstdint>

// The program record of the relay's own main.cpp.
extern const RelayProgram Racklink;

FUZZ_RELAY_HARNESS(Racklink)
