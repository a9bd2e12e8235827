// racklink: the ONC RPC server of the rack-level operations (program
// RACKLINK_PROG, version RACKLINK_VERS, on UDP and TCP).
#include "common/rack_protocol.h"
#include "rpclink/racklink/racklink.h"
#include "rpclink/relay.h"
#include "rpclink/relay_record.h"

#include <iterator>

namespace
{

// Each entry ties a number to its filters and handler, and the dispatch decodes, calls and encodes
// by that entry alone. Numbers must keep rising from entry to entry.
constexpr RelayProcedure Procedures[] = {
    RELAY_PROCEDURE_VOID(RACK_GET_VERSION_INFO, VersionRecordRes, rack_get_version_info_1_svc),
    RELAY_PROCEDURE_VOID(RACK_GET_DAU_IDS, DauIdsRes, rack_get_dau_ids_1_svc),
    RELAY_PROCEDURE(RACK_READ_DPRAM, DpramHeader, DpramData, rack_read_dpram_1_svc),
    RELAY_PROCEDURE(RACK_WRITE_DPRAM, DpramData, DpramHeader, rack_write_dpram_1_svc),
    RELAY_PROCEDURE(RACK_FILL_DPRAM, DpramFillArg, DpramHeader, rack_fill_dpram_1_svc),
    RELAY_PROCEDURE(RACK_SET_DEBUG_OUTPUT, RackData, StatusRes, rack_set_debug_output_1_svc),
    RELAY_PROCEDURE_VOID(RACK_GET_VERSION_FILE, RackData, rack_get_version_file_1_svc),
    RELAY_PROCEDURE(RACK_WEKMON_REQUEST, WekmonData, WekmonData, rack_wekmon_request_1_svc),
    RELAY_PROCEDURE(RACK_WEKMON_MAX_SIZE, SlotArg, WekmonSizeRes, rack_wekmon_max_size_1_svc),
    RELAY_PROCEDURE_VOID(RACK_GET_DAU_RACK_OUTPUT, RackData, rack_get_dau_rack_output_1_svc),
    RELAY_PROCEDURE_VOID(RACK_GET_RACK_OUTPUT, RackData, rack_get_rack_output_1_svc),
};
// Checks the count and the order, not the numbers themselves; a call whose number has no entry is
// answered with svcerr_noproc.
static_assert(std::size(Procedures) == 11 && RelayTableSorted(Procedures),
              "procedures 1 to 7, 11, 12, 21 and 31");

// Every argument fits the largest call record: a DPRAM write, a WEKMON
// message, and a debug block as large as a request holds (larger ones are
// refused by the handler).
static_assert(XdrUnits(4) + XdrOpaque(DPRAM_DATA_MAX) <= RELAY_MAX_ARGUMENT, "DpramData");
static_assert(XdrUnits(5) <= RELAY_MAX_ARGUMENT, "DpramFillArg");
static_assert(XdrUnits(2) + XdrOpaque(WEKMON_DATA_MAX) <= RELAY_MAX_ARGUMENT, "WekmonData");
static_assert(XdrUnits(2) + XdrOpaque(RACK_MAX_REQUEST_DATA) <= RELAY_MAX_ARGUMENT, "RackData");

} // namespace

// Runs once per call on either transport: rpc_server_main registers it through the pointer in
// Racklink.
void racklink_prog_1(struct svc_req *request, SVCXPRT *transport)
{
    // Needs a member for every argument type in the table: decoding writes the record here, so a
    // larger type left out would overrun the union. Zeroing it first leaves the opaque pointers
    // null, which makes XDR allocate their bytes.
    union {
        DpramHeader rack_read_dpram_1_arg;
        DpramData rack_write_dpram_1_arg;
        DpramFillArg rack_fill_dpram_1_arg;
        RackData rack_set_debug_output_1_arg;
        WekmonData rack_wekmon_request_1_arg;
        SlotArg rack_wekmon_max_size_1_arg;
    } argument;
    RelayDispatch(request, transport, Procedures, std::size(Procedures), &argument,
                  sizeof argument);
}

// Named, not file-local: a program built of the same sources (a fuzz
// harness) serves this program too.
extern const RelayProgram Racklink = {
    "racklink",         "RACKLINK_PROG, RACKLINK_VERS",
    "RACKLINKSRV",      RACKLINK_PROG,
    RACKLINK_VERS,      racklink_prog_1,
    E_RELAY_NO_RACKMGR, true,
};

int main(int argc, char **argv)
{
    // No return value is needed, as RelayMain never returns.
    RelayMain(&Racklink, argc, argv);
}
