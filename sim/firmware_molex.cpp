// The firmware of a simulated Molex SST-PB3-VME Profibus board. It has no
// slot window: its short-space registers lie at the short address of its
// slot (ident 'A' at +15), and its standard-space window answers once the
// board is started (ctrl bits 6 and 7) where AddrMatch, BankAddress and
// WinSize place it. The bus image holds one MX page per slot, at the
// slot's own page: the window answers there while AddrMatch names that
// page, BankAddress is 0 (the bank that holds the registers and areas)
// and WinSize is 15 (the whole 64 KB page); set anyhow else, it answers
// nowhere the bus reaches. What it does:
// - BOOT_MS after a start the command register reads ready (0xE0), the
//   CardID/ModuleID bytes are there and the slave status reads 0, unless
//   the board never starts;
// - commands written to the command register are carried out after
//   COMMAND_MS and answered with ready: 7 detects the baud rate (the code
//   goes into the baud register), 1 starts communication with the lengths
//   and station address written (the status byte becomes 1) when bit 15
//   of the slave status was set before, 2 stops it;
// - only while communicating does the board exchange data with the
//   master, each way within its buffer length: the master's output data
//   (the last it sent) go into the output area, the master sees the input
//   area; there are no semaphores.
#include "rackhw/profibus_molex.h"
#include "sim/firmware_profibus.h"
#include "sim/rack.h"

#include <cstdio>
#include <cstring>

namespace
{

enum : uint8_t {
    DETECTED_BAUD = 0x06, // the code the board reports after a detection
    STATUS_RUNNING = 1,
};

struct MolexBoard {
    bool started;
    bool ready;
    uint64_t readyAt;
    uint8_t pendingCommand; // 0: none
    uint64_t commandAt;
    bool communicating;
    bool windowOn; // the MX window answers on the bus
    uint8_t station, inputLength, outputLength;
    uint8_t masterOut[simpb::AREA_SIZE]; // the master's last output data
    int masterOutCount;
    uint8_t lastInput[simpb::AREA_SIZE]; // to see the CPU's input writes
    simpb::Faults fault;
};

MolexBoard Boards[SIM_SLOTS];

uint32_t ShortBase(int slot)
{
    return MolexShortAddress((unsigned)slot);
}

uint8_t Mx(int slot, uint32_t offset)
{
    uint8_t b;
    SimPeekMxBytes(slot, offset, &b, 1);
    return b;
}

void SetMx(int slot, uint32_t offset, uint8_t value)
{
    SimPokeMxBytes(slot, offset, &value, 1);
}

void ClearWindow(int slot)
{
    VmeBusImage *img = SimImage();
    if (img)
        memset(img->mx[slot], 0, sizeof img->mx[slot]);
}

// The 16 short-space bytes of the board: its registers, or nobody (0xFF).
void SetShortRegisters(int slot, bool present)
{
    uint32_t base = ShortBase(slot);
    for (uint32_t i = 0; i < 16; i++)
        SimPokeShort(base + i, present ? 0 : 0xFF);
    if (present)
        SimPokeShort(base + MOLEX_SHORT_IDENT, MOLEX_IDENT_CHAR);
}

void OnInsert(int slot)
{
    Boards[slot] = MolexBoard();
    ClearWindow(slot);
    SetShortRegisters(slot, true);
}

void OnRemove(int slot)
{
    Boards[slot] = MolexBoard();
    SimSetMxPresent(slot, false);
    ClearWindow(slot);
    SetShortRegisters(slot, false);
}

// The window answers while the board runs and its registers put the
// window on the slot's MX page.
void PlaceWindow(int slot, MolexBoard &b)
{
    uint32_t base = ShortBase(slot);
    bool placed = b.started && SimPeekShort(base + MOLEX_SHORT_ADDR_MATCH) == VmeMxPage(slot) &&
                  SimPeekShort(base + MOLEX_SHORT_BANK_ADDRESS) == 0 &&
                  SimPeekShort(base + MOLEX_SHORT_WIN_SIZE) == MOLEX_WIN_SIZE;
    if (placed != b.windowOn) {
        b.windowOn = placed;
        SimSetMxPresent(slot, placed);
    }
}

void Stop(int slot, MolexBoard &b)
{
    b.started = b.ready = b.communicating = false;
    b.pendingCommand = 0;
    PlaceWindow(slot, b);
}

void Start(int slot, MolexBoard &b, uint64_t nowMs)
{
    b.started = true;
    b.ready = false;
    b.readyAt = nowMs + simpb::BOOT_MS;
    SetMx(slot, MOLEX_COMMAND, 0);
    SetMx(slot, MOLEX_STATUS, 0);
}

// The master's output data into the output area, as far as the output
// buffer length reaches.
void PlaceOutputs(int slot, const MolexBoard &b)
{
    int count = b.masterOutCount < b.outputLength ? b.masterOutCount : b.outputLength;
    SimPokeMxBytes(slot, MOLEX_OUTPUT_AREA, b.masterOut, count);
}

void Carry(int slot, MolexBoard &b, uint8_t command)
{
    switch (command) {
    case MOLEX_CMD_BAUD_DETECT:
        SetMx(slot, MOLEX_BAUD, DETECTED_BAUD);
        break;
    case MOLEX_CMD_COMM_START:
        if (!((Mx(slot, MOLEX_SLAVE_STATUS + 1) << 8) & MOLEX_SLAVE_STATUS_SET))
            break; // the slave status does not allow the start
        b.station = Mx(slot, MOLEX_STATION);
        b.outputLength = Mx(slot, MOLEX_OUTPUT_LENGTH);
        b.inputLength = Mx(slot, MOLEX_INPUT_LENGTH);
        b.communicating = true;
        SimPeekMxBytes(slot, MOLEX_INPUT_AREA, b.lastInput, simpb::AREA_SIZE);
        SetMx(slot, MOLEX_STATUS, STATUS_RUNNING);
        if (b.masterOutCount)
            PlaceOutputs(slot, b);
        break;
    case MOLEX_CMD_STOP:
        b.communicating = false;
        SetMx(slot, MOLEX_STATUS, 0);
        break;
    default:
        break;
    }
    SetMx(slot, MOLEX_COMMAND, MOLEX_CMD_READY);
}

// A command is one that differs from ready: taken at once, carried out later.
void Commands(int slot, MolexBoard &b, uint64_t nowMs)
{
    uint8_t command = Mx(slot, MOLEX_COMMAND);
    if (!b.pendingCommand && command != MOLEX_CMD_READY && command != 0) {
        b.pendingCommand = command;
        b.commandAt = nowMs + simpb::COMMAND_MS;
    }
    if (b.pendingCommand && nowMs >= b.commandAt) {
        uint8_t pending = b.pendingCommand;
        b.pendingCommand = 0;
        Carry(slot, b, pending);
    }
}

void PullOnInputWrite(int slot, MolexBoard &b)
{
    uint8_t input[simpb::AREA_SIZE];
    SimPeekMxBytes(slot, MOLEX_INPUT_AREA, input, simpb::AREA_SIZE);
    if (memcmp(input, b.lastInput, sizeof input) != 0)
        SimRemove(slot);
}

void OnStep(int slot, uint64_t nowMs)
{
    MolexBoard &b = Boards[slot];
    uint8_t ctrl = SimPeekShort(ShortBase(slot) + MOLEX_SHORT_CTRL);
    bool on = (ctrl & MOLEX_CTRL_START) == MOLEX_CTRL_START;
    if (!on) {
        if (b.started)
            Stop(slot, b);
        return;
    }
    if (!b.started)
        Start(slot, b, nowMs);
    PlaceWindow(slot, b);
    if (!b.ready) {
        if (nowMs < b.readyAt || b.fault.noStart)
            return;
        b.ready = true;
        SimPokeMxBytes(slot, MOLEX_CARD_ID, MOLEX_CARD_ID_BYTES, 4);
        SetMx(slot, MOLEX_SLAVE_STATUS, 0);
        SetMx(slot, MOLEX_SLAVE_STATUS + 1, 0);
        SetMx(slot, MOLEX_COMMAND, MOLEX_CMD_READY);
    }
    Commands(slot, b, nowMs);
    if (b.fault.pull && b.communicating)
        PullOnInputWrite(slot, b);
}

// The master sends its output data again and again; they reach the
// output area only while the board communicates.
void WriteOutputs(int slot, const uint8_t *bytes, int count)
{
    MolexBoard &b = Boards[slot];
    memcpy(b.masterOut, bytes, count);
    b.masterOutCount = count;
    if (b.communicating)
        PlaceOutputs(slot, b);
}

// The master's view: the input area as far as the input buffer length
// reaches, while the board communicates; nothing otherwise.
void ReadInputs(int slot, uint8_t *bytes, int count)
{
    const MolexBoard &b = Boards[slot];
    memset(bytes, 0, count);
    if (b.communicating)
        SimPeekMxBytes(slot, MOLEX_INPUT_AREA, bytes,
                       count < b.inputLength ? count : b.inputLength);
}

std::string Info(int slot)
{
    const MolexBoard &b = Boards[slot];
    char text[128];
    snprintf(text, sizeof text,
             "started=%d ready=%d communicating=%d station=%d inlen=%d outlen=%d baud=%d "
             "slavestatus=%04x",
             b.started ? 1 : 0, b.ready ? 1 : 0, b.communicating ? 1 : 0, b.station, b.inputLength,
             b.outputLength, Mx(slot, MOLEX_BAUD),
             Mx(slot, MOLEX_SLAVE_STATUS) | Mx(slot, MOLEX_SLAVE_STATUS + 1) << 8);
    return text;
}

simpb::Faults *FaultsOf(int slot)
{
    return &Boards[slot].fault;
}

const simpb::BoardVerbs VERBS = {"Molex", WriteOutputs, ReadInputs, Info, FaultsOf};

int OnCommand(int slot, int argc, char **argv, std::string *reply)
{
    return simpb::Command(VERBS, slot, argc, argv, reply);
}

} // namespace

const SimFirmware MOLEX_FIRMWARE = {
    /* cardType */ SIM_TYPE_MOLEX,
    /* name */ "Molex",
    /* onInsert */ OnInsert,
    /* onRemove */ OnRemove,
    /* onRequest */ nullptr,
    /* onStep */ OnStep,
    /* onCommand */ OnCommand,
    /* help */ nullptr,
    /* noSlotWindow */ true,
};
