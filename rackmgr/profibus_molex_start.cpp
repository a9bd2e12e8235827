// The Molex start-up: StartingFW (the board reads ready and identifies
// itself), BaudDetect (baud rate, station address, blocks, buffer lengths,
// slave status, start command), StartingComm (the status byte shows the
// board running). Each start poll does the step of the entry's state; a
// failed step keeps the state, so the next poll repeats it. Nothing here
// waits on the board: the gateway's polls are the only waits.
#include "common/trace.h"
#include "rackhw/profibus.h"
#include "rackhw/profibus_molex.h"
#include "rackhw/vme.h"
#include "rackmgr/profibus_start.h"

#include <cstring>

namespace
{

enum StepResult {
    E_STEP_STAY,    // answer 33, state as it is now
    E_STEP_GO_ON,   // the next state's step follows in the same request
    E_STEP_RUNNING, // answer 32
};

typedef StepResult StepFn(unsigned slot, const ProfibusBoard &config);

bool MxRead(unsigned slot, uint32_t address, uint8_t *bytes, int count = 1)
{
    return Read_VME8_MX(slot, address, count, bytes) == 1;
}

bool MxWrite(unsigned slot, uint32_t address, uint8_t value)
{
    return Write_VME8_MX(slot, address, &value) == 1;
}

void SetState(unsigned slot, uint32_t state, const char *name)
{
    ProfibusBoardCache[slot].molex_state = state;
    TraceDebug("Molex board %d state change to %s.\n", (int)slot, name);
}

StepResult StartingFwStep(unsigned slot, const ProfibusBoard &)
{
    uint8_t command;
    if (!MxRead(slot, MOLEX_COMMAND, &command)) {
        TraceError("The Molex board in slot %d failed to read status\n", (int)slot);
        return E_STEP_STAY;
    }
    if (command != MOLEX_CMD_READY) {
        TraceDebug("Board in slot %d not booted yet\n", (int)slot);
        return E_STEP_STAY;
    }
    TraceDebug("Board slot %d: Making identification checks on address %d!\n", (int)slot,
               (int)MOLEX_CARD_ID);
    uint8_t id[4];
    if (!MxRead(slot, MOLEX_CARD_ID, id, 4)) {
        TraceError("Board in slot %d - failed to read short ident register %d\n", (int)slot,
                   (int)MOLEX_CARD_ID);
        return E_STEP_STAY;
    }
    if (memcmp(id, MOLEX_CARD_ID_BYTES, sizeof id) != 0) {
        const uint8_t *e = MOLEX_CARD_ID_BYTES;
        TraceError("Identification failed for board in slot %d. Expected: %d %d %d %d\n", (int)slot,
                   e[0], e[1], e[2], e[3]);
        TraceError("Board in slot %d - Identification received : %d %d %d %d\n", (int)slot, id[0],
                   id[1], id[2], id[3]);
        return E_STEP_STAY;
    }
    TraceDebug("Molex board successfully detected in slot %d\n", (int)slot);
    TraceDebug("IsProfibusBoardOK(%d) returned %d\n", (int)slot, IsProfibusBoardOK(slot) ? 1 : 0);
    SetState(slot, MolexState::BaudDetect, "BaudDetect");
    return E_STEP_GO_ON;
}

// A buffer length (one byte) with its failure and debug lines.
bool WriteLength(unsigned slot, uint32_t address, int length, const char *what, const char *name)
{
    if (!MxWrite(slot, address, (uint8_t)length)) {
        TraceError("ConfigureBoard(slot=%d) failed. Failed to set %s buffer length.\n", (int)slot,
                   what);
        return false;
    }
    TraceDebug("%s = %d.  for slot=%d.\n", name, length, (int)slot);
    return true;
}

bool ReadSlaveStatus(unsigned slot, uint16_t *status)
{
    uint8_t bytes[2];
    if (!MxRead(slot, MOLEX_SLAVE_STATUS, bytes, 2)) {
        TraceError("ConfigureBoard(slot=%d) failed. Failed to read current state of slave.\n",
                   (int)slot);
        return false;
    }
    *status = (uint16_t)(bytes[0] | bytes[1] << 8);
    TraceDebug("Read SlaveStatus=%d for board slot%d\n", *status, (int)slot);
    return true;
}

// Bit 15 of the slave status, set by writing its high byte alone.
bool MarkSlaveStatus(unsigned slot)
{
    uint16_t status;
    if (!ReadSlaveStatus(slot, &status))
        return false;
    status |= MOLEX_SLAVE_STATUS_SET;
    TraceDebug("Setting SlaveStatus=%d for board slot%d\n", status, (int)slot);
    if (!MxWrite(slot, MOLEX_SLAVE_STATUS + 1, (uint8_t)(status >> 8))) {
        TraceError("ConfigureBoard(slot=%d) failed. Failed to write state of slave.\n", (int)slot);
        return false;
    }
    return ReadSlaveStatus(slot, &status);
}

// The request's blocks go into an emptied list at each step, so a step
// repeated after a failure never enters them twice.
bool EnterBlocks(unsigned slot, const ProfibusBoard &config)
{
    ProfibusBoardCache[slot].blockCount = 0;
    for (int i = 0; i < config.blockCount; i++) {
        if (!AddDataBlock(slot, &config.block_ids[i])) {
            TraceError("ConfigureBoard(slot=%d) failed. AddDataBlock %d failed.\n", (int)slot, i);
            return false;
        }
    }
    return true;
}

StepResult BaudDetectStep(unsigned slot, const ProfibusBoard &config)
{
    if (!BlockCountValid("ConfigureBoard", slot, config))
        return E_STEP_STAY;
    if (!SetBaudRate(slot, PB_BAUD_AUTO)) {
        TraceError("BaudRate for slot%d not yet detected. %d.\n", (int)slot, config.StationID);
        return E_STEP_STAY;
    }
    if (!SetStationAddress(slot, config.StationID)) {
        TraceError("ConfigureBoard(slot=%d) failed. Failed to set StationID %d.\n", (int)slot,
                   config.StationID);
        return E_STEP_STAY;
    }
    if (!EnterBlocks(slot, config))
        return E_STEP_STAY;
    ProfibusBoardCache[slot].sema_handshake = 0;
    if (!WriteLength(slot, MOLEX_OUTPUT_LENGTH, GetDataSize(slot, E_PB_DIR_OUTPUT), "output",
                     "SetTransmitLength") ||
        !WriteLength(slot, MOLEX_INPUT_LENGTH, GetDataSize(slot, E_PB_DIR_INPUT), "input",
                     "SetReceiveLength") ||
        !MarkSlaveStatus(slot))
        return E_STEP_STAY;
    if (!MxWrite(slot, MOLEX_COMMAND, MOLEX_CMD_COMM_START)) {
        TraceError("ConfigureBoard(slot=%d) failed. Failed to write start command.\n", (int)slot);
        return E_STEP_STAY;
    }
    SetState(slot, MolexState::StartingComm, "StartingComm");
    return E_STEP_STAY;
}

StepResult StartingCommStep(unsigned slot, const ProfibusBoard &)
{
    if (!IsProfibusBoardOK(slot)) {
        TraceDebug("Board in slot %d not booted yet(value=%d), ok returns %d\n", (int)slot, 0, 0);
        return E_STEP_STAY;
    }
    TraceDebug("Board in slot %d booted and running. State=running.!\n", (int)slot);
    ProfibusBoardCache[slot].molex_state = MolexState::running;
    SetBoardConfigured(slot);
    return E_STEP_RUNNING;
}

// The step of each state; Idle and running have none.
StepFn *const STEPS[] = {nullptr, StartingFwStep, BaudDetectStep, StartingCommStep, nullptr};

} // namespace

bool MolexStartStep(unsigned slot, const ProfibusBoard &config)
{
    for (;;) {
        uint32_t state = ProfibusBoardCache[slot].molex_state;
        StepFn *step = state < sizeof STEPS / sizeof STEPS[0] ? STEPS[state] : nullptr;
        if (!step)
            return false;
        StepResult result = step(slot, config);
        if (result != E_STEP_GO_ON)
            return result == E_STEP_RUNNING;
    }
}
