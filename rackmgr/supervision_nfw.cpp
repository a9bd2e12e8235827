// The NFW supervision: the poll, the configuration state machine and the
// configuration of a card from its slot file.
#include "rackmgr/supervision_nfw.h"

#include "common/trace.h"
#include "rackhw/nfw.h"
#include "rackmgr/nfw_image.h"
#include "rackmgr/rackmgr.h"
#include "rackmgr/slot_config.h"
#include "rackmgr/slot_output.h"

#include <cstdio>
#include <cstring>

namespace
{

// The band values into the card data. The card data change whenever the
// exchange itself succeeded, also when the count disagreed with the masks
// (the values stay as unpacked, bands_ok tells). Returns the read's result.
int ReadBandsInto(int slot, NfwCardData *d, uint32_t *count)
{
    uint8_t masks[NFW_CHANNELS];
    uint32_t values[NFW_BAND_VALUES];
    int ok = ReadBands_NFW(slot, masks, count, values);
    if (*count != (uint32_t)-1) {
        d->status_word = values[0];
        memcpy(d->band_values, values + 1, sizeof d->band_values);
        memcpy(d->band_mask, masks, sizeof d->band_mask);
    }
    return ok;
}

// The slot file's NFW image in ConfigFileBuffer; false when there is none
// of type 530.
bool ReadNfwFile(int slot)
{
    uint32_t type = 0, length = 0;
    return ReadSlotConfigFile(slot, &type, &length, ConfigFileBuffer) && type == E_CARD_TYPE_NFW;
}

// True, after a trace line, when an entry of the image claims more bytes
// than its place holds: such a file configures nothing.
bool ImageDamaged(int slot, const uint8_t *image)
{
    uint8_t command = 0;
    uint32_t offset = 0, length = 0;
    if (!FindDamagedNfwCfgEntry(image, &command, &offset, &length))
        return false;
    TraceError("RACKMGR: slot %d NFW configuration file damaged: entry %.2X at %d holds %d bytes, "
               "more than its place\n",
               slot, command, (int)offset, (int)length);
    return true;
}

// State CHECK: an unconfigured card is configured from its file; a
// configured card is left alone when it runs, else told to drop its
// configuration so that the next CHECK configures it.
int CheckUnconfigured(int slot, NfwCardData *d)
{
    if (!ReadNfwFile(slot) || ImageDamaged(slot, ConfigFileBuffer)) {
        d->cfg_state = E_NFW_CFG_NO_FILE;
        return 0;
    }
    if (ConfigureFromFile_NFW(slot, ConfigFileBuffer) != 1)
        return 0;
    TraceDebug("configuration successfull!\n");
    d->cfg_state = E_NFW_CFG_DONE;
    uint32_t count = 0;
    d->bands_ok = ReadBandsInto(slot, d, &count) ? 1 : 0;
    return (int)d->bands_ok;
}

int CheckState(int slot, NfwCardData *d, uint32_t bandCount)
{
    d->output_cfg_ok = 0;
    uint8_t state = 0;
    if (!ReadCfgState_NFW(slot, &state))
        return 0;
    if (state < NFW_CFG_STATE_CONFIGURED)
        return CheckUnconfigured(slot, d);
    if (d->status_word != 0 && bandCount > 0) {
        puts("found a configured and running board so don't touch it!!");
        d->cfg_state = E_NFW_CFG_DONE;
        return 1;
    }
    puts("found a board that is not currently running so reconfigure it!!");
    NfwRevisionRecord revision;
    GetRevision_NFW(slot, 0, 1, 1, &revision);
    return 0;
}

// Output records, description header and descriptions from the slot file.
void UpdateOutputConfig(int slot, NfwCardData *d)
{
    TraceDebug("NFW output configuration update\n");
    TraceDebug("RACKMGR: get the new output cfg for slot %2d\n", slot);
    if (!ReadNfwFile(slot)) {
        puts("no cfgfile or type mismatch, waiting for a config!!");
        return;
    }
    BuildOutputRecords_NFW(d->output_records, ConfigFileBuffer);
    d->output_cfg_ok = 1;
    DescribeSlotOutputs(slot);
}

} // namespace

void Supervise_NFW(int slot)
{
    NfwCardData *d = &SlotTable[slot].card_data.nfw;
    uint64_t now = GetMonotonicMillis();
    if (now < d->next_poll_ms)
        return;
    d->next_poll_ms = now + NFW_POLL_MS;
    uint32_t count = 0;
    if (!ReadBandsInto(slot, d, &count)) {
        d->bands_ok = 0;
        return;
    }
    d->bands_ok = 1;
    if (!CheckConfig_NFW(slot, d, count))
        return;
    if (!d->output_cfg_ok)
        UpdateOutputConfig(slot, d);
    uint8_t status[NFW_STATUS_BLOCK_SIZE];
    if (ReadStatus_NFW(slot, status)) {
        memcpy(d->status_block, status, sizeof d->status_block);
        d->status_ok = 1;
        d->next_poll_ms = now + NFW_FAST_POLL_MS;
    } else {
        d->status_ok = 0;
    }
}

int CheckConfig_NFW(int slot, NfwCardData *d, uint32_t bandCount)
{
    switch (d->cfg_state) {
    case E_NFW_CFG_WAIT: {
        uint64_t now = GetMonotonicMillis();
        if (d->first_seen_ms == 0)
            d->first_seen_ms = now;
        else if (now - d->first_seen_ms > NFW_CFG_WAIT_MS)
            d->cfg_state = E_NFW_CFG_CHECK;
        return 0;
    }
    case E_NFW_CFG_CHECK:
        return CheckState(slot, d, bandCount);
    case E_NFW_CFG_NO_FILE:
        return 0;
    default: // E_NFW_CFG_DONE
        return 1;
    }
}

int ConfigureFromFile_NFW(int slot, const uint8_t *image)
{
    TraceDebug("configure NFW in slot %d\n", slot);
    if (ImageDamaged(slot, image))
        return 0;
    int sent =
        ForEachNfwCfgEntry(image, [slot](uint8_t command, const uint8_t *payload, uint32_t length) {
            return SendCommand_NFW(slot, command, payload, length) == 1;
        });
    if (!sent)
        return 0;
    time_t t = time(nullptr);
    if (RefTimeOffset == 0)
        SetRefTime(t);
    time_t r = RefTime();
    printf("set ZQR reference time = %s", ctime(&r));
    printf("CPU time               = %s", ctime(&t));
    return BroadcastRefTime_NFW(slot, (uint32_t)r) ? 1 : 0;
}
