// rvtlink: the ONC RPC server of the RVT cards (program RPCCOM_PROG,
// version RPCCOM_VERS, on UDP and TCP).
#include "common/rack_protocol.h"
#include "rpclink/relay.h"
#include "rpclink/relay_record.h"
#include "rpclink/rvtlink/rvtlink.h"

#include <iterator>

namespace
{

constexpr RelayProcedure Procedures[] = {
    RELAY_PROCEDURE(RVT_GET_OUTPUT_CFG, SlotArg, RvtOutputConfigRes, rvt_get_output_cfg_2_svc),
    RELAY_PROCEDURE(RVT_GET_VALUES, SlotArg, RvtDataRecordRes, rvt_get_values_2_svc),
    RELAY_PROCEDURE(RVT_GET_STATUS, SlotArg, RvtStatusBlockRes, rvt_get_status_2_svc),
    RELAY_PROCEDURE(RVT_GET_REQ18, SlotArg, RvtReq18Res, rvt_get_req18_2_svc),
    RELAY_PROCEDURE(RVT_GET_REQ17, SlotArg, RvtReq17Res, rvt_get_req17_2_svc),
    RELAY_PROCEDURE(RVT_READ_CFG, SlotArg, RvtConfigRes, rvt_read_cfg_2_svc),
    RELAY_PROCEDURE(RVT_WRITE_CFG, RvtConfigArg, StatusRes, rvt_write_cfg_2_svc),
    RELAY_PROCEDURE(RVT_ALARM_RESET, SlotArg, StatusRes, rvt_alarm_reset_2_svc),
    RELAY_PROCEDURE(RVT_CLEAR_STATUS_LATCH, SlotArg, StatusRes, rvt_clear_status_latch_2_svc),
    RELAY_PROCEDURE(RVT_GET_ALL_VALUES, SlotArg, RvtAllDataRecordsRes, rvt_get_all_values_2_svc),
    RELAY_PROCEDURE(RVT_READ_DEBUG, RvtDebugData, RvtDebugData, rvt_read_debug_2_svc),
    RELAY_PROCEDURE(RVT_WRITE_DEBUG, RvtDebugData, RvtDebugData, rvt_write_debug_2_svc),
    RELAY_PROCEDURE(RVT_GET_REQ28, SlotArg, RvtValueRes, rvt_get_req28_2_svc),
    RELAY_PROCEDURE(RVT_SET_SENSOR_BYPASS, RvtValueArg, StatusRes, rvt_set_sensor_bypass_2_svc),
};
static_assert(std::size(Procedures) == 14 && RelayTableSorted(Procedures), "procedures 1 to 14");
static_assert(XdrUnits(2) + XdrOpaque(RVT_DEBUG_DATA_MAX) <= RELAY_MAX_ARGUMENT,
              "RvtDebugData fits the largest call record");
static_assert(XdrUnits(3) <= RELAY_MAX_ARGUMENT, "RvtValueArg");

} // namespace

void rpccom_prog_2(struct svc_req *request, SVCXPRT *transport)
{
    // A union is as large as its largest member, so one buffer fits the argument of whichever
    // procedure is called: ten take a SlotArg, the other four have a member of their own.
    union {
        SlotArg rvt_get_output_cfg_2_arg; // and every other procedure on one slot
        RvtConfigArg rvt_write_cfg_2_arg;
        RvtDebugData rvt_read_debug_2_arg;
        RvtDebugData rvt_write_debug_2_arg;
        RvtValueArg rvt_set_sensor_bypass_2_arg;
    } argument;
    RelayDispatch(request, transport, Procedures, std::size(Procedures), &argument,
                  sizeof argument);
}

// Named, not file-local: a program built of the same sources (a fuzz
// harness) serves this program too.
extern const RelayProgram Rvtlink = {
    "rvtlink",     "RPCCOM_PROG, RPCCOM_VERS", "RVTLINKSRV", RPCCOM_PROG, RPCCOM_VERS,
    rpccom_prog_2, E_RACK_RVT_REFUSED,         false,
};

// There is no return statement: should RelayMain return, main ends with status 0 by the rules of
// the language.
int main(int argc, char **argv)
{
    RelayMain(&Rvtlink, argc, argv);
}
