// The Molex half of the Profibus board operations: detection through the
// short-space registers (A16), the registers and data areas of the board's
// standard-space window (MX space), and the baud-rate step.
//
// The address modifier is process-wide: a short-space access switches it
// to A16 only for the accesses of one operation, and every path out of the
// operation switches it back to A24, so the slot-space accesses of the
// rest of rackmgr are never disturbed.
#include "rackhw/profibus_molex.h"
#include "common/trace.h"
#include "rackhw/profibus_internal.h"
#include "rackhw/vme.h"

namespace
{

// A16 for the life of the object, A24 again afterwards.
struct ShortSpace {
    // The modifier in force before is not remembered. Objects must not be nested, because the end
    // of the inner one would put the outer one's remaining accesses in A24.
    ShortSpace()
    {
        SetAddrModifier_VME(VME_AM_A16);
    }
    // Runs on early returns too, which is why Detect can leave its block with a plain return.
    ~ShortSpace()
    {
        SetAddrModifier_VME(VME_AM_A24);
    }
    // A copy would bring a second destructor, and the first of the two to run would end A16 while
    // the other object is still in use.
    ShortSpace(const ShortSpace &) = delete;
    ShortSpace &operator=(const ShortSpace &) = delete;
};

// Short-space bytes; under A16 the slot argument plays no part.
bool ShortRead(unsigned slot, uint32_t address, uint8_t *value)
{
    // Needs a live ShortSpace in the caller: under A24 the same address would reach the slot's
    // standard window.
    return Read_VME8(slot, address, 1, value) == 1;
}
bool ShortWrite(unsigned slot, uint32_t address, uint8_t value)
{
    return Write_VME8(slot, address, &value) == 1;
}

// The result is compared with 1 whatever the count; the callers here all leave the count at 1.
bool MxRead(unsigned slot, uint32_t address, uint8_t *value, int count = 1)
{
    return Read_VME8_MX(slot, address, count, value) == 1;
}
// Reaches the board through the window that MapAndStart programs, so it has to wait until the
// detection is through.
bool MxWrite(unsigned slot, uint32_t address, uint8_t value)
{
    return Write_VME8_MX(slot, address, &value) == 1;
}

// One read-back of detection step 9, logged under the register's name.
bool ReadBack(unsigned slot, uint32_t address, const char *name, uint8_t *value)
{
    // The value is not compared with what was written before; that the register can be read is
    // enough to go on.
    if (!ShortRead(slot, address, value)) {
        TraceError("Failed to read the %s value (address %02x) for board in slot %d\n", name,
                   (int)address, (int)slot);
        return false;
    }
    TraceDebug("Read the %s register(%02x) from board slot %d. Value=%02x\n", name, (int)address,
               (int)slot, *value);
    return true;
}

// A failed read is logged and not reported to the caller, which goes on with what `value` holds.
void ReadCtrl(unsigned slot, uint32_t ctrl, uint8_t *value)
{
    if (ShortRead(slot, ctrl, value))
        TraceDebug("Read the ctrl register(%02x) from board slot %d. Value=%02x\n", (int)ctrl,
                   (int)slot, *value);
    else
        TraceError("Failed to read the ctrl register value (address %02x) for board in slot %d\n",
                   (int)ctrl, (int)slot);
}

// Steps 4 to 6: the board stopped, its window size and bank set; failures
// are logged and the detection goes on.
void StopAndPrepare(unsigned slot, uint32_t base, uint8_t *last)
{
    uint32_t ctrl = base + MOLEX_SHORT_CTRL;
    // The value read here serves the trace; MapAndStart reads the register again before it builds
    // the start value.
    ReadCtrl(slot, ctrl, last);
    // Clears the whole control register, so the start bit stays off while the window is set up.
    // MapAndStart sets it again as its last write.
    if (ShortWrite(slot, ctrl, 0))
        TraceDebug("Wrote the ctrl reg (address %02x) value %02x for board nr %d\n", (int)ctrl, 0,
                   (int)slot);
    else
        TraceError("Failed to write to ctrl reg (address %02x) value %02x for board nr %d\n",
                   (int)ctrl, 0, (int)slot);
    TraceDebug("Molex board nr %d shall be stopped now\n", (int)slot);
    uint32_t win = base + MOLEX_SHORT_WIN_SIZE, bank = base + MOLEX_SHORT_BANK_ADDRESS;
    // A failed write is tolerated at this point, but MapAndStart reads the window size and bank
    // registers back and gives up when one cannot be read.
    if (ShortWrite(slot, win, MOLEX_WIN_SIZE))
        TraceDebug("Wrote the winsize(%02x) to short address(%02x) for board number %d\n",
                   MOLEX_WIN_SIZE, (int)win, (int)slot);
    else
        TraceError("Failed to write the winsize(%02x) to short address(%02x) for board number %d\n",
                   MOLEX_WIN_SIZE, (int)win, (int)slot);
    if (ShortWrite(slot, bank, 0))
        TraceDebug("Wrote the bankAddress(%02x) to short address(%02x) for board number %d\n", 0,
                   (int)bank, (int)slot);
    else
        TraceError("Failed to write the bankAddress(%02x) to short address(%02x) for board number "
                   "%d\n",
                   0, (int)bank, (int)slot);
}

// Step 7: slots 0 to 2 only (one board), and never more than the cache allows.
bool SlotAllowed(unsigned slot)
{
    // The board being probed is not yet in the cache and so is not in this count.
    int boards = MolexBoardCount();
    // This branch differs from the next one only in its message: slot 5 ends here and slot 3
    // below, and both are refused.
    if (boards > 4 || slot > 4) {
        TraceError("Error: more then 2 boards are not supported!");
        return false;
    }
    if (boards > 2 || slot > 2) {
        TraceError("Error: more then 1 board is not supported!");
        return false;
    }
    return true;
}

// Steps 8 to 10: the window base programmed and read back, the board started.
bool MapAndStart(unsigned slot, uint32_t base, uint8_t *last)
{
    uint32_t match = base + MOLEX_SHORT_ADDR_MATCH;
    // Neighbouring slots lie four steps of the match register apart, so slot 2 gets the base value
    // plus 8 and the windows of two boards get different bases.
    uint8_t std = (uint8_t)(MOLEX_ADDR_MATCH_BASE + 4 * slot);
    // Unlike the writes in StopAndPrepare, a failure here ends the detection, because the MX
    // accesses depend on this window base.
    if (!ShortWrite(slot, match, std)) {
        TraceError("Failed to write the std base(%02x) to short address(%02x) for board number "
                   "%d\n",
                   std, (int)match, (int)slot);
        return false;
    }
    TraceDebug("Wrote the std base address(%02x) to short address(%02x) for board number %d\n", std,
               (int)match, (int)slot);
    // All three reads share `last`, whose content matters only to the trace. The first one that
    // fails skips the others.
    if (!ReadBack(slot, match, "AddrMatch", last) ||
        !ReadBack(slot, base + MOLEX_SHORT_BANK_ADDRESS, "BankAddress", last) ||
        !ReadBack(slot, base + MOLEX_SHORT_WIN_SIZE, "WinSize", last))
        return false;
    TraceDebug("Starting Molex board in slot %d\n", (int)slot);
    uint32_t ctrl = base + MOLEX_SHORT_CTRL;
    // Read afresh so that the start bit is added to the register's present content and its other
    // bits are written back unchanged.
    ReadCtrl(slot, ctrl, last);
    uint8_t value = (uint8_t)(*last | MOLEX_CTRL_START);
    if (ShortWrite(slot, ctrl, value))
        TraceDebug("Wrote the ctrl reg (address %02x) value %02x for board in slot %d\n", (int)ctrl,
                   value, (int)slot);
    else
        TraceError("Failed to write to ctrl reg (address %02x) value %02x for board in slot %d\n",
                   (int)ctrl, value, (int)slot);
    return true;
}

// Detection of an empty entry (steps 2 to 11).
bool Detect(unsigned slot)
{
    // Signed, because -1 stands for no address. IsMolexBoard lets through slots 0 to 14, whose
    // even slots all lie in the rack, so the test below is a second guard.
    int base = GetShortAddress(slot);
    if (base < 0)
        return false;
    uint32_t identAddress = (uint32_t)base + MOLEX_SHORT_IDENT;
    uint8_t ident;
    bool read;
    {
        // A block of its own for a single read: A24 is back before the result is judged and before
        // any return.
        ShortSpace a16;
        read = ShortRead(slot, identAddress, &ident);
    }
    if (!read) {
        TraceError("Board in slot %d - failed to read short ident register %d\n", (int)slot,
                   (int)identAddress);
        return false;
    }
    // This read-only test comes before StopAndPrepare, so a board with another ident is not
    // written to.
    if (ident != MOLEX_IDENT_CHAR) {
        TraceError("Board in slot %d - Short Identification failed. Expected %d and got %d\n",
                   (int)slot, MOLEX_IDENT_CHAR, ident);
        return false;
    }
    TraceDebug("Successfully identified Molex board in slot %d\n", (int)slot);
    {
        ShortSpace a16;
        // Starts at 0 so that the value is defined even when the first control read fails.
        uint8_t last = 0;
        StopAndPrepare(slot, (uint32_t)base, &last);
        // SlotAllowed is asked after StopAndPrepare, so a board refused for its slot has already
        // had its control register cleared. The return leaves A16 through the destructor of a16.
        if (!SlotAllowed(slot) || !MapAndStart(slot, (uint32_t)base, &last))
            return false;
    }
    // Comes last, so an entry of this type means that the window base was written and read back.
    // From then on IsMolexBoard answers from the cache.
    CreateBoard(slot, E_PB_BOARD_MOLEX);
    TraceDebug("Molex board successfully detected in slot %d\n", (int)slot);
    return true;
}

// The sense is the reverse of the Kandrel error register: 0 means a restart is needed, any other
// value is in order. A failed read leaves the entry in place.
bool IsBoardOK(unsigned slot)
{
    uint8_t status;
    if (!MxRead(slot, MOLEX_STATUS, &status)) {
        TraceError("Failed to read the Status value (address %02x) for board in slot %d\n",
                   (int)MOLEX_STATUS, (int)slot);
        return false;
    }
    if (status != 0)
        return true;
    TraceDebug("Error: Status register(%02x) from board slot %d returned value=%02x. Board restart "
               "required.\n",
               (int)MOLEX_STATUS, (int)slot, 0);
    return false;
}

// Nothing is written, yet the answer is TRUE, so a caller that clears every board it finds can
// treat both types alike.
bool ClearStatusM(unsigned slot)
{
    TraceDebug("ClearStatus(Slot=%d) not implemented for Molex board!\n", (int)slot);
    return true;
}

// Leaves the value untouched and the entry in the cache, since nothing failed on the bus.
// SetBlockData gives up on this FALSE, so input blocks reach a Molex board only while the entry's
// sema_handshake is 0.
bool GetInputSemaM(unsigned slot, uint8_t *)
{
    TraceError("GetInputSema(Slot=%d) failed - no sema in Molex board!\n", (int)slot);
    TraceError("GetInputSema(Slot=%d) failed. Returning 0\n", (int)slot);
    return false;
}

// For output blocks the same holds: with sema_handshake set, GetOutputBlockData ends at its first
// poll and reads nothing.
bool GetOutputSemaM(unsigned slot, uint8_t *)
{
    TraceError("GetOutputSema(Slot=%d) failed - not supported by Molex board!\n", (int)slot);
    TraceError("GetOutputSema(Slot=%d) failed. Returning 0\n", (int)slot);
    return false;
}

bool SetInputSemaM(unsigned slot, int8_t value)
{
    TraceError("SetInputSema(Slot=%d, sema= %d) failed - not supported by Molex board!\n",
               (int)slot, value);
    TraceError("SetInputSema(Slot=%d, sema= %d) failed\n", (int)slot, value);
    return false;
}

bool SetOutputSemaM(unsigned, int8_t)
{
    return false;
}

// The answer is FALSE on every call and the entry is kept, so here FALSE does not mean that the
// board was lost.
bool FinalizeConfigM(unsigned slot)
{
    TraceError("FinalizeConfig(Slot=%d) failed - not implemented for Molex board!\n", (int)slot);
    TraceError("FinalizeConfig(Slot=%d) failed\n", (int)slot);
    return false;
}

// The value read back is logged, not compared.
bool SetStationAddressM(unsigned slot, uint16_t address)
{
    if (address > PB_MAX_STATION_ADDRESS) {
        TraceError("SetStationAddress(Slot %d) failed - address out of valid range: %d\n",
                   (int)slot, address);
        return false;
    }
    // Set before the write, as on the Kandrel board; a failed write empties the entry and this
    // value with it.
    ProfibusBoardCache[slot].StationID = (uint8_t)address;
    if (!MxWrite(slot, MOLEX_STATION, (uint8_t)address)) {
        RemoveBoard(slot);
        TraceError("SetStationAddress(Slot=%d, ID=%d) failed\n", (int)slot, address);
        return false;
    }
    TraceDebug("SetStationAddress(Slot=%d, ID=%d) succeeded\n", (int)slot, address);
    uint8_t readBack;
    // FALSE here does not undo anything: the address has been written, and the entry stays with
    // its new StationID.
    if (!MxRead(slot, MOLEX_STATION, &readBack))
        return false;
    TraceDebug("GetStationAddress(Slot=%d, ID=%d) succeeded\n", (int)slot, readBack);
    return true;
}

// Whether the board has finished its detection; the detected code is logged.
bool BaudDetected(unsigned slot)
{
    uint8_t command, code;
    // A failed read and a detection still running give the same answer, and neither removes the
    // board, so the caller can ask again. The command byte is compared only after a good read.
    if (!MxRead(slot, MOLEX_COMMAND, &command) || command != MOLEX_CMD_READY) {
        TraceError("The Molex board in slot %d not yet finished to auto-detect the baudrate. "
                   "Returning FALSE.\n",
                   (int)slot);
        return false;
    }
    if (!MxRead(slot, MOLEX_BAUD, &code)) {
        TraceDebug("Failed to detect the baudrate for Molex in slot %d\n", (int)slot);
        return false;
    }
    // The code goes to the trace alone. The entry's baud stays at 255, so a later call with 255
    // still matches it and does not start another detection.
    TraceDebug("Successfully auto-detected the baudrate ! Setting it to %d for Molex in slot %d\n",
               code, (int)slot);
    return true;
}

// The first call with 255 starts the detection (it usually answers FALSE);
// later calls only look whether the board has finished.
bool SetBaudRateM(unsigned slot, uint32_t baud)
{
    ProfibusBoard &b = ProfibusBoardCache[slot];
    // Keeps repeated calls from restarting the detection. From a reset entry (254), the first call
    // with 255 writes the command and stores 255; the next one matches and only looks at the
    // result.
    if (b.baud == baud)
        return BaudDetected(slot);
    if (baud == PB_BAUD_AUTO) {
        TraceDebug("Trying to set baud rate (Slot=%d, baud=%d). Detecting the speed...\n",
                   (int)slot, (int)PB_BAUD_AUTO);
        // When the command cannot be written, the stored rate stays as it was, so the next call
        // tries the start again.
        if (!MxWrite(slot, MOLEX_COMMAND, MOLEX_CMD_BAUD_DETECT)) {
            TraceDebug("Failed to start the baudrate detection for Molex in slot %d\n", (int)slot);
            return false;
        }
        b.baud = PB_BAUD_AUTO;
        return BaudDetected(slot);
    }
    TraceDebug("Manually setting the baudrate for Molex in slot %d\n", (int)slot);
    // A fixed rate goes out as one byte and is not stored in the entry, so calling again with the
    // same rate normally writes it again.
    if (MxWrite(slot, MOLEX_BAUD, (uint8_t)baud))
        return true;
    return BaudDetected(slot);
}

bool AcceptBlockM(unsigned slot, uint8_t identifier)
{
    int direction = PbDirectionOf(identifier);
    // With special and input-output blocks refused, a block counts towards one side only.
    if (direction == E_PB_DIR_SPECIAL || direction == E_PB_DIR_INOUT) {
        TraceError("AddDataBlock(Slot=%d) failed - special data format & i-o blocks are not "
                   "supported by Molex board.\n",
                   (int)slot);
        return false;
    }
    int input, output;
    NewDataSizes(slot, identifier, &input, &output);
    // With 240 input bytes listed, a 4-byte input block just fits at 244 and an 8-byte one is
    // refused at 248. There is no limit on the total, so both sides may be full together at 488
    // bytes, where a Kandrel board stops at 400.
    if (input > PB_MAX_IO_SIZE || output > PB_MAX_IO_SIZE) {
        TraceError("AddDataBlock(Slot=%d) failed - check the total size!\n", (int)slot);
        return false;
    }
    return true;
}

// The stop command. The entry is removed in any case; a write that failed
// is a failed stop.
bool StopBoardM(unsigned slot)
{
    // Sent through the window, so it must come before the entry is dropped. An operation that
    // probes the emptied slot afterwards runs the whole detection and starts the board again.
    bool written = MxWrite(slot, MOLEX_COMMAND, MOLEX_CMD_STOP);
    if (written)
        TraceDebug("StopBoard(slot %d) succeeded.\n", (int)slot);
    RemoveBoard(slot);
    return written;
}

} // namespace

const ProfibusBoardOps MolexBoardOps = {
    /* type */ E_PB_BOARD_MOLEX,
    /* IsBoardOK */ IsBoardOK,
    /* ClearStatus */ ClearStatusM,
    /* GetInputSema */ GetInputSemaM,
    /* GetOutputSema */ GetOutputSemaM,
    /* SetInputSema */ SetInputSemaM,
    /* SetOutputSema */ SetOutputSemaM,
    /* FinalizeConfig */ FinalizeConfigM,
    /* SetStationAddress */ SetStationAddressM,
    /* SetBaudRate */ SetBaudRateM,
    /* AcceptBlock */ AcceptBlockM,
    /* StopBoard */ StopBoardM,
    /* inputArea */ MOLEX_INPUT_AREA,
    /* outputArea */ MOLEX_OUTPUT_AREA,
    /* WriteWords */ Write_VME_MX,
    /* WriteByte */ Write_VME8_MX,
    /* ReadBytes */ Read_VME8_MX,
    /* readName */ "Read_VME8_MX",
};

int GetShortAddress(unsigned slot)
{
    // Clears the lowest bit, so slots 4 and 5 both give 4. Slot 15 gives 14 and passes the check
    // below, while slot 16 is refused.
    unsigned even = slot & ~1u;
    if (even >= PB_SLOTS) {
        TraceError("Failed to get short address due to wrong slot(%d)\n", (int)even);
        return -1;
    }
    uint32_t address = MolexShortAddress(slot);
    // The second test is needed for slot 15, which passed the check on its even slot but has no
    // cache entry.
    if ((slot & 1) && slot < PB_SLOTS)
        ProfibusBoardCache[slot].odd_channel = 1;
    TraceDebug("Returning short address for slot %d channel %d: %04x\n", (int)even, (int)(slot & 1),
               (int)address);
    return (int)address;
}

// More than a question on an empty entry: a Molex board found there is stopped, mapped and started
// again. DetectedBoard asks for a Kandrel board first, so slots holding one do not get this far.
bool IsMolexBoard(unsigned slot)
{
    if (slot >= PB_SLOTS)
        return false;
    uint32_t type = ProfibusBoardCache[slot].board_type;
    if (type != E_PB_BOARD_NONE)
        return type == E_PB_BOARD_MOLEX;
    return Detect(slot);
}
