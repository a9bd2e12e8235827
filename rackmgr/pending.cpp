// Placeholders for the request handlers and tick steps that are not built
// yet. Each is a weak definition: the module that implements a handler or
// step defines it normally and its definition is the one linked. Until
// then a request is answered E_RACK_UNKNOWN_REQUEST and a step does nothing.
#include "rackmgr/rackmgr.h"

#define PENDING_HANDLER(name)                                                                      \
    __attribute__((weak)) void name(const RackRequest *req, RackReply *rep)                        \
    {                                                                                              \
        pr_unknown(req, rep);                                                                      \
    }

PENDING_HANDLER(pr_rvt_output_cfg)
PENDING_HANDLER(pr_rvt_values)
PENDING_HANDLER(pr_rvt_status)
PENDING_HANDLER(pr_rvt_req18)
PENDING_HANDLER(pr_rvt_req17)
PENDING_HANDLER(pr_rvt_read_cfg)
PENDING_HANDLER(pr_rvt_write_cfg)
PENDING_HANDLER(pr_rvt_alarm_reset)
PENDING_HANDLER(pr_rvt_clr_status_latch)
PENDING_HANDLER(pr_rvt_all_values)
PENDING_HANDLER(pr_rvt_read_debug)
PENDING_HANDLER(pr_rvt_write_debug)
PENDING_HANDLER(pr_new_tacho_params)
PENDING_HANDLER(pr_rvt_tacho_params)
PENDING_HANDLER(pr_rvt_req28)
PENDING_HANDLER(pr_rvt_sensor_bypass)
PENDING_HANDLER(pr_ldk_new_cfg)
PENDING_HANDLER(pr_ldk_output_cfg)
PENDING_HANDLER(pr_ldk_output_value)
PENDING_HANDLER(pr_ldk_rack_output)
PENDING_HANDLER(pr_wekmon)
PENDING_HANDLER(pr_dau_ids)
PENDING_HANDLER(pr_dpram_read)
PENDING_HANDLER(pr_dpram_write)
PENDING_HANDLER(pr_dpram_fill)
PENDING_HANDLER(pr_debug_slot_output)
PENDING_HANDLER(pr_version_info)
PENDING_HANDLER(pr_version_file)
PENDING_HANDLER(pr_dau_rack_output)
PENDING_HANDLER(pr_rack_output)
PENDING_HANDLER(WriteProfibusInputs)
PENDING_HANDLER(ReadProfibusOutputs)
PENDING_HANDLER(ConfigureBoard)
PENDING_HANDLER(PollBoardStart)

__attribute__((weak)) void pr_ldk_gateway(const RackRequest *req, RackReply *rep, int)
{
    pr_unknown(req, rep);
}

__attribute__((weak)) void RefreshDauIds(void)
{
}

__attribute__((weak)) void Supervise_LDK(int, int)
{
}

__attribute__((weak)) void Supervise_RVT(int, int)
{
}

__attribute__((weak)) void RefreshOutputValues(void)
{
}

__attribute__((weak)) void PanelStep(void)
{
}

__attribute__((weak)) int SlotCardType(int)
{
    return 0;
}
