// DEBUG set slot output data: a client puts card data of its own into a
// slot, and rackmgr stops following the rack until the client ends the
// debug mode again. While DebugMode is set the tick neither refreshes the
// card-type codes nor supervises a card; the output tables and the panel
// go on with whatever the slot table holds.
#include "common/trace.h"
#include "rackmgr/rackmgr.h"
#include "rackmgr/slot_output.h"
#include "rackmgr/slot_table.h"

#include <cstring>

namespace
{

// Every slot is forgotten, so that the next tick's card-type refresh sees
// every card in the rack as new and starts its supervision afresh.
void ExitDebugMode(void)
{
    TraceDebug("RACKMGR: Exit debug mode\n");
    DebugMode = 0;
    for (int slot = 0; slot < RACK_SLOT_COUNT; slot++) {
        ClearSlotOutputHeaders(slot);
        SlotTable[slot].dau_id = 0;
        PanelForgetSlot(static_cast<uint32_t>(slot));
    }
}

// The injected bytes replace the leading part of the card data, flags
// included; only bytes the request carries are copied, at most what a rack
// output record can show.
void EnterDebugMode(int slot, const RackRequest *req)
{
    TraceDebug("RACKMGR: Enter debug mode\n");
    DebugSlotOutput head;
    memcpy(&head, req->data, sizeof head);
    SlotRecord &rec = SlotTable[slot];
    rec.dau_id = head.board_id;
    uint32_t carried = req->h.length - sizeof head;
    if (head.size <= NFW_RACK_OUTPUT_SIZE && head.size <= carried)
        memcpy(rec.card_data.bytes, req->data + sizeof head, head.size);
    else
        TraceError("RACKMGR: slot %d debug data of %u bytes not taken (%u carried)\n", slot,
                   head.size, carried);
    DebugMode = 1;
    if (DescribeSlotOutputs(slot))
        PrintOutputDescr(slot);
    PanelForgetSlot(static_cast<uint32_t>(slot));
}

} // namespace

// A request of 8 bytes or less ends the debug mode; a slot above 14 cannot
// enter it (-2) and touches no table.
void pr_debug_slot_output(const RackRequest *req, RackReply *rep)
{
    if (req->h.length <= sizeof(DebugSlotOutput)) {
        ExitDebugMode();
    } else if (req->h.slot >= RACK_SLOT_COUNT) {
        TraceError("RACKMGR: debug slot output for slot %d refused\n", req->h.slot);
        return SetReply(req, rep, E_RACK_BAD_SLOT, 0);
    } else {
        EnterDebugMode(req->h.slot, req);
    }
    SetReply(req, rep, E_RACK_OK, 0);
}
