// The Kandrel branch of the configure request: the station address and
// the blocks checked, the firmware restarted and awaited, the station
// address and the blocks entered, the configuration bytes written, the
// configuration completed. Every failure ends the request with 33; the
// entry keeps what was entered up to there.
#include "common/trace.h"
#include "platform/clock.h"
#include "rackhw/profibus.h"
#include "rackhw/profibus_kandrel.h"
#include "rackhw/vme.h"
#include "rackmgr/profibus_start.h"

namespace
{

bool WriteByte(unsigned slot, uint32_t address, uint8_t value)
{
    return Write_VME8(slot, address, &value) == 1;
}

// Firmware off, the error register set to see the start, firmware on.
bool RestartFirmware(unsigned slot)
{
    TraceDebug("Disabling FW for board in slot %d\n", (int)slot);
    if (!WriteByte(slot, KANDREL_FW_CONTROL, KANDREL_FW_OFF)) {
        TraceError("Write_VME8(slot=%d,addr=%d,value=%d) failed.\n", (int)slot,
                   (int)KANDREL_FW_CONTROL, KANDREL_FW_OFF);
        return false;
    }
    TraceDebug("Setting error register to see FW startup\n");
    if (!WriteByte(slot, KANDREL_ERROR, KANDREL_ERROR_STARTING)) {
        TraceError("Write_VME8(slot=%d,addr=%d,value=%d) failed.\n", (int)slot, (int)KANDREL_ERROR,
                   KANDREL_ERROR_STARTING);
        return false;
    }
    TraceDebug("Enabling FW for board in slot %d\n", (int)slot);
    if (!WriteByte(slot, KANDREL_FW_CONTROL, KANDREL_FW_ON)) {
        TraceError("Write_VME8(slot=%d,addr=%d,size=%d) failed.\n", (int)slot,
                   (int)KANDREL_FW_CONTROL, KANDREL_FW_ON);
        return false;
    }
    return true;
}

// The firmware has started once the error register no longer reads 1.
// Each read is followed by a second's sleep, during which all of rackmgr
// waits; a firmware that has not started after KANDREL_FW_START_READS
// reads fails the request, so the gateway retries after its pause.
bool WaitFirmwareStart(unsigned slot)
{
    TraceDebug("Waiting for FW to start...");
    for (int reads = 0; reads < KANDREL_FW_START_READS; reads++) {
        uint8_t value;
        if (Read_VME8(slot, KANDREL_ERROR, 1, &value) != 1) {
            TraceError("Read_VME8(slot=%d,addr=%d,size=%d) failed.\n", (int)slot,
                       (int)KANDREL_ERROR, 1);
            return false;
        }
        TraceDebug("Expecting 0x00, read value 0x%02x\n", value);
        delay(1000);
        if (value != KANDREL_ERROR_STARTING)
            return true;
    }
    TraceError("ConfigureBoard(slot=%d) failed. The firmware did not start within %d s\n",
               (int)slot, (int)KANDREL_FW_START_READS);
    return false;
}

// What needs no board is checked before the firmware restart: a station
// address or a block list that the board would refuse fails the request
// at once, with the lines its entering would log, and not after the
// restart's wait of a second or more, during which all of rackmgr waits.
bool ConfigurationFits(unsigned slot, const ProfibusBoard &config)
{
    if (!KandrelStationValid(slot, config.StationID)) {
        TraceError("ConfigureBoard(slot=%d) failed. Failed to set StationID %d.\n", (int)slot,
                   config.StationID);
        return false;
    }
    int refused = KandrelBlocksRefused(slot, config.block_ids, config.blockCount);
    if (refused >= 0) {
        TraceError("ConfigureBoard(slot=%d) failed. AddDataBlock %d failed.\n", (int)slot, refused);
        return false;
    }
    return true;
}

// Station address and blocks into the cache entry.
bool EnterConfiguration(unsigned slot, const ProfibusBoard &config)
{
    if (!SetStationAddress(slot, config.StationID)) {
        TraceError("ConfigureBoard(slot=%d) failed. Failed to set StationID %d.\n", (int)slot,
                   config.StationID);
        return false;
    }
    for (int i = 0; i < config.blockCount; i++) {
        if (!AddDataBlock(slot, &config.block_ids[i])) {
            TraceError("ConfigureBoard(slot=%d) failed. AddDataBlock %d failed.\n", (int)slot, i);
            return false;
        }
    }
    const ProfibusBoard &entry = ProfibusBoardCache[slot];
    if (entry.blockCount != config.blockCount) {
        TraceError("ConfigureBoard(slot=%d) failed. configLength(%d)!=blockCount(%d)\n", (int)slot,
                   config.blockCount, entry.blockCount);
        return false;
    }
    return true;
}

// The entry's blocks to the board: userLength, configLength, one byte each.
bool WriteConfiguration(unsigned slot)
{
    const ProfibusBoard &entry = ProfibusBoardCache[slot];
    if (!WriteByte(slot, KANDREL_USER_LENGTH, 0)) {
        TraceError("ConfigureBoard(slot=%d) failed. failed to write userLength!\n", (int)slot);
        return false;
    }
    if (!WriteByte(slot, KANDREL_CONFIG_LENGTH, entry.blockCount)) {
        TraceError("ConfigureBoard(slot=%d) failed. failed to write configLength!\n", (int)slot);
        return false;
    }
    for (int i = 0; i < entry.blockCount; i++) {
        uint32_t address = KANDREL_CONFIG_BYTES + i;
        if (!WriteByte(slot, address, entry.block_ids[i])) {
            TraceError("Write_VME8(slot=%d,addr=%d,size=%d) failed. Config block=%d\n", (int)slot,
                       (int)address, 1, i);
            return false;
        }
    }
    return true;
}

} // namespace

// A configuration whose completion could not be written, or whose board
// was removed from the cache on the way, is a failed configuration.
bool ConfigureKandrel(unsigned slot, const ProfibusBoard &config)
{
    if (!ConfigurationFits(slot, config) || !RestartFirmware(slot) || !WaitFirmwareStart(slot))
        return false;
    TraceDebug("Firmware started. Starting board configuration");
    ClearStatus(slot);
    if (!EnterConfiguration(slot, config) || !WriteConfiguration(slot))
        return false;
    if (!FinalizeConfig(slot) || ProfibusBoardCache[slot].board_type != E_PB_BOARD_KANDREL)
        return false;
    TraceDebug("The Kandrel Profibus board in slot %d configured successfully!\n", (int)slot);
    SetBoardConfigured(slot);
    return true;
}
