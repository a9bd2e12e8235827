// State and request handlers of the rack manager.
//
// rackmgr is single-threaded: the receive loop answers requests one at a
// time and runs the 100 ms tick between them, so no table here is locked.
#pragma once

#include "common/rack_protocol.h"

#include <cstddef>
#include <cstdint>

extern uint8_t ReconfigAllowed;   // -r: the KRUV's configuration wins conflicts
extern uint8_t GatewayOnly;       // -g: LDK gateway requests only
extern uint8_t DebugMode;         // set by the debug slot-output request
extern uint32_t BroadcastPending; // an NFW broadcast waits to be sent

// The beat character (-b) of each handled LDK gateway, WEKMON and NFW request.
const char RACKMGR_BEAT_CHAR = 'C';

// Every handler reads one request (its data cut to what was received, the
// rest of the receive buffer zeroed) and fills status, slot echo, length and
// data of the reply.
typedef void RackHandler(const RackRequest *req, RackReply *rep);

// Fills a reply header; `length` data bytes are expected in rep->data.
void SetReply(const RackRequest *req, RackReply *rep, int32_t status, uint32_t length);

// Answers E_RACK_UNKNOWN_REQUEST with no data: the answer to a code the
// dispatch table does not hold.
RackHandler pr_unknown;

// Request handlers by the code they serve, declared here. Each has its line
// in the dispatch table (rackmgr/dispatch.cpp).
RackHandler pr_rvt_output_cfg, pr_rvt_values, pr_rvt_status, pr_rvt_req18, pr_rvt_req17,
    pr_rvt_read_cfg, pr_rvt_write_cfg, pr_rvt_alarm_reset, pr_rvt_clr_status_latch,
    pr_rvt_all_values, pr_rvt_read_debug, pr_rvt_write_debug, pr_new_tacho_params,
    pr_rvt_tacho_params, pr_rvt_req28, pr_rvt_sensor_bypass, pr_nfw_broadcast, pr_nfw_request,
    pr_ldk_new_cfg, pr_ldk_output_cfg, pr_ldk_output_value, pr_ldk_rack_output, pr_wekmon,
    pr_dau_ids, pr_dpram_read, pr_dpram_write, pr_dpram_fill, pr_debug_slot_output, pr_version_info,
    pr_version_file, pr_dau_rack_output, pr_rack_output, WriteProfibusInputs, ReadProfibusOutputs,
    ConfigureBoard, PollBoardStart;

// The LDK gateway request; with `gateway` set the card-type check is skipped
// (its line in the dispatch table is pr_ldk_gateway_checked, which leaves
// the check on).
void pr_ldk_gateway(const RackRequest *req, RackReply *rep, int gateway);

// Makes a received request of `received` bytes safe to hand to a handler:
// the buffer past the received bytes is zeroed and `length` never claims
// more than was received. Returns false when the client sent more than
// that (`sent` bytes, more than the receive buffer holds): the message was
// cut, and such a request must be refused with RefuseCutRequest, never
// dispatched, so no handler acts on part of what the client meant.
bool SanitizeRequest(RackRequest *req, size_t received, size_t sent);

// The answer to a request cut by the receive buffer: E_RACK_UNKNOWN_REQUEST,
// no data, the slot echoed; nothing is done.
void RefuseCutRequest(const RackRequest *req, RackReply *rep, size_t sent);

// Dispatches one request to its handler by code (the gateway-only rule
// included).
void DispatchRequest(const RackRequest *req, RackReply *rep);

// Steps of the 100 ms tick, in the order the tick runs them, each named in
// the tick's step table (rackmgr/tick.cpp).
void RefreshDauIds(void);
void Supervise_NFW(int slot);
void Supervise_LDK(int slot, int reconfigAllowed);
void Supervise_RVT(int slot, int reconfigAllowed);
void SendPendingBroadcast(void);
void RefreshOutputValues(void);
void PanelStep(void); // one step of the front-panel slot browser

// Card-type code of a slot as the slot table knows it (0 when none).
int SlotCardType(int slot);

// Runs one tick.
void RunTick(void);
