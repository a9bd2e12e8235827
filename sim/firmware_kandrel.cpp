// The firmware of a simulated Kandrel Profibus board. Its registers and
// data areas are the words of its slot window, which peek and poke reach
// as well; the firmware writes them only when something happens (a
// start, a change of the master's output data, a fault), so poked values
// stay. What it does:
// - ident bytes 'D', 'M', 'S' and 13 at 1, 3, 5, 7, version 2.1 at 9;
// - a firmware start (firmware control 8 with the error register at 1)
//   drops the configuration and, after BOOT_MS, clears the error register
//   and the status register, unless it never starts: a status of 1 left
//   from the last configuration is not taken for a new one;
// - the configuration (station address, identifier bytes) is read as it
//   stands when the status register becomes 1 (configuration complete)
//   after the start, and dropped when it goes back to 0 or the firmware is
//   switched off;
// - only while configured does the board exchange data with the master:
//   the master's output data (the last it sent) go into the output area,
//   with the output semaphore odd during the change and even after it,
//   and the master sees the input area; otherwise it sees no input data.
#include "rackhw/profibus_kandrel.h"
#include "sim/firmware_profibus.h"
#include "sim/rack.h"

#include <cstdio>
#include <cstring>

namespace
{

struct KandrelBoard {
    bool starting;
    uint64_t readyAt;
    bool configured;
    uint8_t station;
    uint8_t configLength;
    uint8_t config[32];
    uint8_t masterOut[simpb::AREA_SIZE]; // the master's last output data
    int masterOutCount;
    simpb::Faults fault;
};

KandrelBoard Boards[SIM_SLOTS];

uint8_t Byte(int slot, uint32_t offset)
{
    uint8_t b;
    SimPeekBytes(slot, offset, &b, 1);
    return b;
}

void SetByte(int slot, uint32_t offset, uint8_t value)
{
    SimPokeBytes(slot, offset, &value, 1);
}

void OnInsert(int slot)
{
    Boards[slot] = KandrelBoard();
    const uint8_t ident[10] = {0, 'D', 0, 'M', 0, 'S', 0, KANDREL_BOARD_IDENT, 0, 0x21};
    SimPokeBytes(slot, KANDREL_IDENT, ident, sizeof ident);
    SetByte(slot, KANDREL_FW_CONTROL, KANDREL_FW_ON);
}

void OnRemove(int slot)
{
    Boards[slot] = KandrelBoard();
}

// The master's output data into the output area, the semaphore odd
// during the change and (unless the fault keeps it taken) even after it.
void PlaceOutputs(int slot, const KandrelBoard &b)
{
    uint8_t sema = Byte(slot, KANDREL_OUTPUT_SEMA);
    if (sema % 2 == 0)
        sema++;
    SetByte(slot, KANDREL_OUTPUT_SEMA, sema);
    SimPokeBytes(slot, KANDREL_OUTPUT_AREA, b.masterOut, b.masterOutCount);
    if (!b.fault.semaTaken)
        SetByte(slot, KANDREL_OUTPUT_SEMA, (uint8_t)(sema + 1));
}

// The configuration as the board reads it once it is complete; the
// master's data exchange starts with it.
void TakeConfiguration(int slot, KandrelBoard &b)
{
    b.configured = true;
    b.station = Byte(slot, KANDREL_STATION);
    b.configLength = Byte(slot, KANDREL_CONFIG_LENGTH);
    if (b.configLength > sizeof b.config)
        b.configLength = sizeof b.config;
    SimPeekBytes(slot, KANDREL_CONFIG_BYTES, b.config, b.configLength);
    if (b.masterOutCount)
        PlaceOutputs(slot, b);
}

void OnStep(int slot, uint64_t nowMs)
{
    KandrelBoard &b = Boards[slot];
    if (Byte(slot, KANDREL_FW_CONTROL) != KANDREL_FW_ON) {
        b.starting = false;
        b.configured = false;
        return;
    }
    if (!b.starting && Byte(slot, KANDREL_ERROR) == KANDREL_ERROR_STARTING) {
        b.starting = true;
        b.configured = false;
        b.readyAt = nowMs + simpb::BOOT_MS;
    }
    if (b.starting) {
        if (nowMs < b.readyAt || b.fault.noStart)
            return;
        b.starting = false;
        SetByte(slot, KANDREL_STATUS, 0);
        SetByte(slot, KANDREL_ERROR, 0);
    }
    uint8_t status = Byte(slot, KANDREL_STATUS);
    if (!b.configured && status == KANDREL_CONFIG_COMPLETE)
        TakeConfiguration(slot, b);
    else if (b.configured && status == 0)
        b.configured = false;
    uint8_t sema = Byte(slot, KANDREL_OUTPUT_SEMA);
    if (b.fault.semaTaken && sema % 2 == 0)
        SetByte(slot, KANDREL_OUTPUT_SEMA, (uint8_t)(sema + 1));
    if (b.fault.pull && Byte(slot, KANDREL_INPUT_SEMA) % 2 == 1)
        SimRemove(slot);
}

// The master sends its output data again and again; they reach the
// output area only while the board is configured.
void WriteOutputs(int slot, const uint8_t *bytes, int count)
{
    KandrelBoard &b = Boards[slot];
    memcpy(b.masterOut, bytes, count);
    b.masterOutCount = count;
    if (b.configured)
        PlaceOutputs(slot, b);
}

void ReadInputs(int slot, uint8_t *bytes, int count)
{
    memset(bytes, 0, count);
    if (Boards[slot].configured)
        SimPeekBytes(slot, KANDREL_INPUT_AREA, bytes, count);
}

std::string Info(int slot)
{
    const KandrelBoard &b = Boards[slot];
    char text[96];
    snprintf(text, sizeof text, "fw=%s started=%d configured=%d station=%d blocks=%d config=",
             Byte(slot, KANDREL_FW_CONTROL) == KANDREL_FW_ON ? "on" : "off",
             Byte(slot, KANDREL_ERROR) == 0 ? 1 : 0, b.configured ? 1 : 0, b.station,
             b.configLength);
    return text + simpb::HexBytes(b.config, b.configLength);
}

simpb::Faults *FaultsOf(int slot)
{
    return &Boards[slot].fault;
}

const simpb::BoardVerbs VERBS = {"Kandrel", WriteOutputs, ReadInputs, Info, FaultsOf};

int OnCommand(int slot, int argc, char **argv, std::string *reply)
{
    return simpb::Command(VERBS, slot, argc, argv, reply);
}

} // namespace

// The shared verbs' help is shown with this board only, once for both.
const SimFirmware KANDREL_FIRMWARE = {
    /* cardType */ SIM_TYPE_KANDREL,
    /* name */ "Kandrel",
    /* onInsert */ OnInsert,
    /* onRemove */ OnRemove,
    /* onRequest */ nullptr,
    /* onStep */ OnStep,
    /* onCommand */ OnCommand,
    /* help */ simpb::HELP,
    /* noSlotWindow */ false,
};
