// The four Profibus requests of fbusmgr's gateway: configure a slot's
// board, poll its start, write the input image into it and read its output
// image back. Every reply echoes the slot; only 0xF42 carries data.
//
// A board is exchanged with only once it was configured since it was
// found: one that was pulled, or removed from the cache after a failed
// transfer, and found again is answered 33 until the gateway configures it
// again, so a board that lost its configuration is never taken for one in
// data exchange.
#include "common/trace.h"
#include "rackhw/profibus.h"
#include "rackmgr/profibus_start.h"
#include "rackmgr/rackmgr.h"

#include <cstring>

namespace
{

// Status 33 without data; false for a slot outside the rack, whose entry
// is not touched.
bool Begin(const RackRequest *req, RackReply *rep)
{
    SetReply(req, rep, E_RACK_PROFIBUS_FAILED, 0);
    return req->h.slot < PB_SLOTS;
}

// The board record that follows the header (only blockCount, block_ids
// and StationID carry information).
ProfibusBoard RequestBoard(const RackRequest *req)
{
    ProfibusBoard config;
    memcpy(&config, req->data, sizeof config);
    return config;
}

// Found, configured and in order; a board that is not in order is removed.
bool ReadyForExchange(const char *request, unsigned slot)
{
    if (!FindProfibusBoard(slot)) {
        TraceError("%s(Slot=%d) failed - no Profibus board!\n", request, (int)slot);
        return false;
    }
    if (!IsBoardConfigured(slot)) {
        TraceError("%s(Slot=%d) failed - the board is not configured!\n", request, (int)slot);
        return false;
    }
    if (!IsProfibusBoardOK(slot)) {
        RemoveBoard(slot);
        return false;
    }
    return true;
}

} // namespace

bool BlockCountValid(const char *request, unsigned slot, const ProfibusBoard &config)
{
    if (config.blockCount <= PB_MAX_BLOCK_IDS)
        return true;
    TraceError("%s(slot=%d) failed. blockCount(%d) above %d\n", request, (int)slot,
               config.blockCount, (int)PB_MAX_BLOCK_IDS);
    return false;
}

// The board is stopped (its entry emptied) and found again; a Kandrel
// board is configured at once, a Molex board starts its start-up.
void ConfigureBoard(const RackRequest *req, RackReply *rep)
{
    if (!Begin(req, rep))
        return;
    unsigned slot = req->h.slot;
    ProfibusBoard config = RequestBoard(req);
    if (!BlockCountValid("ConfigureBoard", slot, config))
        return;
    StopBoard(slot);
    if (!FindProfibusBoard(slot)) {
        TraceError("The Profibus board in slot %d was not found!\n", (int)slot);
        return;
    }
    TraceDebug("Starting the board in slot %d\n", (int)slot);
    if (IsKandrelBoard(slot)) {
        if (ConfigureKandrel(slot, config))
            rep->h.status = E_RACK_PROFIBUS_OK;
        return;
    }
    TraceDebug("Firmware started. Starting board configuration\n\n\n");
    ClearStatus(slot);
    TraceDebug("Molex board %d state change to StartingFW.\n", (int)slot);
    ProfibusBoardCache[slot].molex_state = MolexState::StartingFW;
    rep->h.status = E_RACK_PROFIBUS_OK;
}

void PollBoardStart(const RackRequest *req, RackReply *rep)
{
    if (!Begin(req, rep))
        return;
    unsigned slot = req->h.slot;
    if (IsKandrelBoard(slot) || MolexStartStep(slot, RequestBoard(req)))
        rep->h.status = E_RACK_PROFIBUS_OK;
}

// Blocks of direction 2 have no place in the input image.
void WriteProfibusInputs(const RackRequest *req, RackReply *rep)
{
    if (!Begin(req, rep))
        return;
    unsigned slot = req->h.slot;
    if (!ReadyForExchange("WriteProfibusInputs", slot))
        return;
    ProfibusImage image;
    memcpy(image.bytes, req->data, sizeof image.bytes);
    const ProfibusBoard &b = ProfibusBoardCache[slot];
    int offset = 0;
    for (int i = 0; i < b.blockCount; i++) {
        uint8_t id = b.block_ids[i];
        if (PbDirectionOf(id) == E_PB_DIR_OUTPUT)
            continue;
        if (!SetBlockData(slot, i, image.bytes, offset)) {
            TraceError("WriteProfibusInputs() SetBlockData(%d,%d ) failed\n", (int)slot, i);
            return;
        }
        offset += PbBlockSize(id);
    }
    rep->h.status = E_RACK_PROFIBUS_OK;
}

// Blocks of direction 1 have no place in the output image.
void ReadProfibusOutputs(const RackRequest *req, RackReply *rep)
{
    if (!Begin(req, rep))
        return;
    unsigned slot = req->h.slot;
    if (!ReadyForExchange("ReadProfibusOutputs", slot))
        return;
    const ProfibusBoard &b = ProfibusBoardCache[slot];
    int offset = 0;
    for (int i = 0; i < b.blockCount; i++) {
        uint8_t id = b.block_ids[i];
        if (PbDirectionOf(id) == E_PB_DIR_INPUT)
            continue;
        if (!GetOutputBlockData(slot, i, rep->data, offset)) {
            TraceError("ReadProfibusOutputs(Slot=%d) failed - GetOutputBlockData returned FALSE!\n",
                       (int)slot);
            return;
        }
        offset += PbBlockSize(id);
    }
    SetReply(req, rep, E_RACK_PROFIBUS_OUTPUTS, (uint32_t)offset);
}
