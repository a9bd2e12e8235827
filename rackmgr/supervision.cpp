// The supervision algorithm shared by the RVT and LDK cards and the
// configuration check with its reconfiguration policy.
#include "rackmgr/supervision.h"

#include "common/trace.h"
#include "rackmgr/rackmgr.h"
#include "rackmgr/slot_config.h"
#include "rackmgr/slot_output.h"

#include <cstring>

namespace
{

// The slot file goes to the card when it is there and of the card's type.
bool WriteFileToCard(const SupervisedFamily &f, int slot)
{
    uint32_t type = 0, length = 0;
    if (!ReadSlotConfigFile(slot, &type, &length, ConfigFileBuffer) || type != f.cardType)
        return false;
    f.writeConfig(slot, ConfigFileBuffer, length);
    f.set(slot, FIELD_CHANGED_BY_SELF, 1);
    f.set(slot, FIELD_LAST_CHECK, CHECK_DONE);
    return true;
}

// A stopped card: after more than 30 s the file's configuration goes to it.
// Returns true when the stop time is to be reset.
bool SuperviseStopped(const SupervisedFamily &f, int slot, uint64_t now)
{
    uint64_t since = f.get(slot, FIELD_STOPPED_SINCE);
    if (since == 0) {
        f.set(slot, FIELD_STOPPED_SINCE, now);
        return false;
    }
    if (now - since <= STOPPED_TOO_LONG_MS)
        return false;
    TraceDebug("RACKMGR: The board is stopped for too long time: try to reconfigure!\n");
    return WriteFileToCard(f, slot);
}

// A card waiting for a configuration gets the file once per card.
void SuperviseWaiting(const SupervisedFamily &f, int slot)
{
    if (f.get(slot, FIELD_LAST_CHECK) == CHECK_DONE)
        return;
    WriteFileToCard(f, slot);
}

// A running card: a change that rackmgr did not cause itself is checked.
void SuperviseRunning(const SupervisedFamily &f, int slot, int reconfigAllowed)
{
    if (!f.configChanged(slot))
        return;
    if (f.get(slot, FIELD_CHANGED_BY_SELF))
        f.set(slot, FIELD_CHANGED_BY_SELF, 0);
    else
        f.set(slot, FIELD_LAST_CHECK,
              (uint64_t)CheckRunningConfig(f, slot, reconfigAllowed, f.allowsReconfig(slot)));
    f.set(slot, FIELD_OUTPUT_CFG_OK, 0);
}

// The output configuration, once per configuration: read, turned into the
// slot's output descriptions, and printed.
void ReadOutputCfg(const SupervisedFamily &f, int slot)
{
    TraceDebug("RACKMGR: get the new output cfg for slot %2d\n", slot);
    f.readOutputCfg(slot);
    PrintOutputDescr(slot);
}

void SaveRunning(const SupervisedFamily &f, int slot, uint32_t length)
{
    WriteSlotConfigFile(slot, f.cardType, length, RunningConfigBuffer);
}

} // namespace

void SuperviseCard(const SupervisedFamily &f, int slot, int reconfigAllowed)
{
    f.poll(slot);
    if (!f.statusOk(slot))
        return;
    uint64_t now = GetMonotonicMillis();
    bool resetStop = true;
    switch (f.condition(slot)) {
    case CARD_STOPPED:
        resetStop = SuperviseStopped(f, slot, now);
        break;
    case CARD_WAITING:
        SuperviseWaiting(f, slot);
        break;
    case CARD_RUNNING:
        SuperviseRunning(f, slot, reconfigAllowed);
        break;
    case CARD_NEITHER:
        break;
    }
    if (resetStop)
        f.set(slot, FIELD_STOPPED_SINCE, 0);
    if (!f.get(slot, FIELD_OUTPUT_CFG_OK) && f.outputCfgReadable(slot))
        ReadOutputCfg(f, slot);
}

// Compares the card's running configuration with the slot file and acts by
// the policy: a missing file, a file of another type or (without -r, or
// when the card does not allow it) a different configuration is replaced
// by the running one; with -r and the card's consent the file goes to the
// card, and the change that the card reports then is not compared again. A
// configuration that could not be read back never replaces the
// file: nothing is known about what the card runs.
int CheckRunningConfig(const SupervisedFamily &f, int slot, int reconfigAllowed, int cardAllows)
{
    uint32_t runLength = 0;
    if (!f.readRunning(slot, &runLength)) {
        TraceDebug("RACKMGR: slot %2d cannot read the config running in the %s: config file "
                   "left as it is\n",
                   slot, f.name);
        return CHECK_DONE;
    }
    uint32_t type = 0, length = 0;
    if (!ReadSlotConfigFile(slot, &type, &length, ConfigFileBuffer)) {
        TraceDebug("RACKMGR: slot %2d create a new config file with the config actually running "
                   "in the %s\n",
                   slot, f.name);
        SaveRunning(f, slot, runLength);
    } else if (type != f.cardType) {
        TraceDebug("RACKMGR: slot %2d overwrite the config file with the config actually running "
                   "in the %s\n",
                   slot, f.name);
        SaveRunning(f, slot, runLength);
    } else if (length == runLength && memcmp(ConfigFileBuffer, RunningConfigBuffer, length) == 0) {
        TraceDebug("RACKMGR: slot %2d no cfg change: config file = actual card config\n", slot);
    } else if (reconfigAllowed && cardAllows) {
        TraceDebug("RACKMGR: slot %2d reconfigured the %s with the previous config file\n", slot,
                   f.name);
        f.writeConfig(slot, ConfigFileBuffer, length);
        f.set(slot, FIELD_CHANGED_BY_SELF, 1); // the change the card reports next is ours
    } else {
        TraceDebug("RACKMGR: slot %2d config mismatch: keep the running one\n", slot);
        SaveRunning(f, slot, runLength);
    }
    return CHECK_DONE;
}

int CheckRunningConfig_RVT(int slot, int reconfigAllowed, int cardAllows)
{
    return CheckRunningConfig(RvtSupervision, slot, reconfigAllowed, cardAllows);
}

int CheckRunningConfig_LDK(int slot, int reconfigAllowed, int cardAllows)
{
    return CheckRunningConfig(LdkSupervision, slot, reconfigAllowed, cardAllows);
}

void Supervise_RVT(int slot, int reconfigAllowed)
{
    SuperviseCard(RvtSupervision, slot, reconfigAllowed);
}

void Supervise_LDK(int slot, int reconfigAllowed)
{
    SuperviseCard(LdkSupervision, slot, reconfigAllowed);
}
