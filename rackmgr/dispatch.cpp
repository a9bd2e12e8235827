// Dispatch of one rack request to its handler by code.
#include "common/trace.h"
#include "rackmgr/rackmgr.h"

#include <cstddef>

namespace
{

struct DispatchEntry {
    uint32_t code;
    RackHandler *handler;
};

// The LDK gateway handler, for the gateway request and for every LDK
// request in gateway-only mode.
void (*const LdkGateway)(const RackRequest *req, RackReply *rep, int gateway) = pr_ldk_gateway;

void pr_ldk_gateway_checked(const RackRequest *req, RackReply *rep)
{
    LdkGateway(req, rep, 0);
}

// Every request code the rack manager knows, with its handler (declared in
// rackmgr.h). A code missing here is answered through pr_unknown
// (E_RACK_UNKNOWN_REQUEST).
const DispatchEntry DispatchTable[] = {
    {E_RACK_REQ_RVT_OUTPUT_CFG, pr_rvt_output_cfg},
    {E_RACK_REQ_RVT_VALUES, pr_rvt_values},
    {E_RACK_REQ_RVT_STATUS, pr_rvt_status},
    {E_RACK_REQ_RVT_REQ18, pr_rvt_req18},
    {E_RACK_REQ_RVT_REQ17, pr_rvt_req17},
    {E_RACK_REQ_RVT_READ_CFG, pr_rvt_read_cfg},
    {E_RACK_REQ_RVT_WRITE_CFG, pr_rvt_write_cfg},
    {E_RACK_REQ_RVT_ALARM_RESET, pr_rvt_alarm_reset},
    {E_RACK_REQ_RVT_CLR_STATUS_LATCH, pr_rvt_clr_status_latch},
    {E_RACK_REQ_RVT_ALL_VALUES, pr_rvt_all_values},
    {E_RACK_REQ_RVT_READ_DEBUG, pr_rvt_read_debug},
    {E_RACK_REQ_RVT_WRITE_DEBUG, pr_rvt_write_debug},
    {E_RACK_REQ_NEW_TACHO_PARAMS, pr_new_tacho_params},
    {E_RACK_REQ_RVT_TACHO_PARAMS, pr_rvt_tacho_params},
    {E_RACK_REQ_RVT_REQ28, pr_rvt_req28},
    {E_RACK_REQ_RVT_SENSOR_BYPASS, pr_rvt_sensor_bypass},
    {E_RACK_REQ_NFW_BROADCAST, pr_nfw_broadcast},
    {E_RACK_REQ_NFW_REQUEST, pr_nfw_request},
    {E_RACK_REQ_LDK_GATEWAY, pr_ldk_gateway_checked},
    {E_RACK_REQ_LDK_NEW_CFG, pr_ldk_new_cfg},
    {E_RACK_REQ_LDK_OUTPUT_CFG, pr_ldk_output_cfg},
    {E_RACK_REQ_LDK_OUTPUT_VALUE, pr_ldk_output_value},
    {E_RACK_REQ_LDK_RACK_OUTPUT, pr_ldk_rack_output},
    {E_RACK_REQ_WEKMON, pr_wekmon},
    {E_RACK_REQ_DAU_IDS, pr_dau_ids},
    {E_RACK_REQ_DPRAM_READ, pr_dpram_read},
    {E_RACK_REQ_DPRAM_WRITE, pr_dpram_write},
    {E_RACK_REQ_DPRAM_FILL, pr_dpram_fill},
    {E_RACK_REQ_DEBUG_SLOT_OUTPUT, pr_debug_slot_output},
    {E_RACK_REQ_VERSION_INFO, pr_version_info},
    {E_RACK_REQ_VERSION_FILE, pr_version_file},
    {E_RACK_REQ_DAU_RACK_OUTPUT, pr_dau_rack_output},
    {E_RACK_REQ_RACK_OUTPUT, pr_rack_output},
    {E_RACK_REQ_PROFIBUS_INPUTS, WriteProfibusInputs},
    {E_RACK_REQ_PROFIBUS_OUTPUTS, ReadProfibusOutputs},
    {E_RACK_REQ_PROFIBUS_CONFIGURE, ConfigureBoard},
    {E_RACK_REQ_PROFIBUS_START_POLL, PollBoardStart},
};

} // namespace

void SetReply(const RackRequest *req, RackReply *rep, int32_t status, uint32_t length)
{
    rep->h.status = status;
    rep->h.slot = req->h.slot;
    rep->h.reserved = 0;
    rep->h.length = length;
}

void pr_unknown(const RackRequest *req, RackReply *rep)
{
    SetReply(req, rep, E_RACK_UNKNOWN_REQUEST, 0);
}

// In gateway-only mode the LDK requests 0x301-0x304 all go to the card
// without the card-type check; everything else is looked up by code.
void DispatchRequest(const RackRequest *req, RackReply *rep)
{
    uint32_t code = req->h.code;
    if (GatewayOnly && code >= E_RACK_REQ_LDK_GATEWAY && code <= E_RACK_REQ_LDK_OUTPUT_VALUE) {
        TraceDebug("VMEDRV: gateway-only for req %d\n", (int)code);
        LdkGateway(req, rep, 1);
        return;
    }
    for (const DispatchEntry &e : DispatchTable) {
        if (e.code == code) {
            e.handler(req, rep);
            return;
        }
    }
    pr_unknown(req, rep);
}
