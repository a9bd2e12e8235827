// The racksim-ctl verbs that change how a simulated RVT card runs: its run
// state, a lost or a new configuration, a restart and its consent to being
// reconfigured by the KRUV.
#include "sim/rvt_card.h"

#include <cstring>
#include <strings.h>

namespace
{

enum : uint16_t {
    RUN_STOPPED = 0x0,
    RUN_RUNNING = 0x1,
    RUN_WAITING = 0x3,  // running bit with a waiting bit: no configuration
    GST_ALLOW = 0x4000, // bits 6-7 of the status word's high byte equal 1
    GST_CONDITION = 0xC000,
};

uint16_t &RunState(SimRvtCard &c)
{
    return c.record[SIM_RVT_RUN_STATE_WORD];
}

// Configurations started on command, per slot.
uint32_t NewConfigs[SIM_SLOTS];

// A new configuration starts a few seconds on from the running time, so
// that two within a second still differ.
void NewStart(int slot, SimRvtCard &c)
{
    NewConfigs[slot]++;
    const uint16_t *running = &c.record[SIM_RVT_RUNNING_WORD];
    uint64_t s = running[0] * 86400ull + running[1] * 3600ull + running[2] * 60ull + running[3] +
                 1 + c.commits + NewConfigs[slot];
    uint16_t *started = &c.record[SIM_RVT_CFG_STARTED_WORD];
    started[0] = static_cast<uint16_t>(s / 86400);
    started[1] = static_cast<uint16_t>(s / 3600 % 24);
    started[2] = static_cast<uint16_t>(s / 60 % 60);
    started[3] = static_cast<uint16_t>(s % 60);
}

int CmdState(SimRvtCard &c, int argc, char **argv, std::string *reply)
{
    const char *usage = "rvt-state SLOT running|stopped|waiting";
    if (argc != 3)
        return SimUsage(reply, usage);
    if (!strcasecmp(argv[2], "running"))
        RunState(c) = RUN_RUNNING;
    else if (!strcasecmp(argv[2], "stopped"))
        RunState(c) = RUN_STOPPED;
    else if (!strcasecmp(argv[2], "waiting"))
        RunState(c) = RUN_WAITING;
    else
        return SimUsage(reply, usage);
    return SIM_CMD_OK;
}

// rvt-newcfg SLOT [SEED]: every word of the image from a new pattern.
int CmdNewConfig(int slot, SimRvtCard &c, int argc, char **argv, std::string *reply)
{
    long seed = 0x55;
    if (argc > 3 || (argc == 3 && (!SimParseNumber(argv[2], &seed) || seed < 0 || seed > 0xFFFF)))
        return SimUsage(reply, "rvt-newcfg SLOT [SEED]");
    for (int i = 0; i < RVT_CFG_WORDS; i++)
        c.image[i] = static_cast<uint16_t>(seed + i * 13);
    NewStart(slot, c);
    return SIM_CMD_OK;
}

int CmdAllow(SimRvtCard &c, int argc, char **argv, std::string *reply)
{
    if (argc != 3 || (strcmp(argv[2], "0") && strcmp(argv[2], "1")))
        return SimUsage(reply, "rvt-allow SLOT 0|1");
    uint16_t &gst = c.record[SIM_RVT_STATUS_WORD];
    gst = static_cast<uint16_t>((gst & ~GST_CONDITION) | (argv[2][0] == '1' ? GST_ALLOW : 0));
    return SIM_CMD_OK;
}

} // namespace

int SimRvtRunCommand(int slot, int argc, char **argv, std::string *reply)
{
    SimRvtCard &c = SimRvtCards[slot];
    const char *verb = argv[0];
    if (!strcmp(verb, "rvt-state"))
        return CmdState(c, argc, argv, reply);
    if (!strcmp(verb, "rvt-newcfg"))
        return CmdNewConfig(slot, c, argc, argv, reply);
    if (!strcmp(verb, "rvt-allow"))
        return CmdAllow(c, argc, argv, reply);
    if (!strcmp(verb, "rvt-lose")) {
        memset(c.image, 0, sizeof c.image);
        RunState(c) = RUN_WAITING;
        return SIM_CMD_OK;
    }
    if (!strcmp(verb, "rvt-restart")) {
        c.startMs = 0; // the running time starts again at the next round
        RunState(c) = RUN_RUNNING;
        return SIM_CMD_OK;
    }
    return SIM_CMD_UNKNOWN;
}

void SimRvtConfigTaken(SimRvtCard &c)
{
    RunState(c) = RUN_RUNNING;
}
