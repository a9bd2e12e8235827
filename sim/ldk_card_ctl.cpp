// The racksim-ctl verbs of a simulated LDK card: its ring pushes and record
// words, its run state and configuration, its frame size and the faults it
// shows to the driver.
#include "sim/ldk_card.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace simldk
{

namespace
{

// ldk-push SLOT [COUNT]: the live record, with the status of now, into the ring.
int CmdPush(int slot, LdkCard &c, int argc, char **argv, std::string *reply)
{
    // Arguments start at argv[2], after the verb and the slot, so argc is 2 when COUNT is left out
    // and the default of one record stands.
    long count = 1;
    if (argc > 3 || (argc == 3 && !SimParseNumberIn(argv[2], 1, RING_PLACES, &count)))
        return SimUsage(reply, "ldk-push SLOT [COUNT]");
    // The status is taken once before the loop, at the time of the last round seen, so all records
    // of one push carry the same status.
    SystemStatus(c, c.nowMs, c.record + STATUS_AT);
    for (long n = 0; n < count; n++) {
        uint32_t at;
        // A full ring ends the push part way: with COUNT 5 and room for 3, three records stay in
        // the ring and are counted in pushes, and the verb still returns an error.
        if (!SimRingNextRecord(slot, RING, LDK_RECORD_SIZE, &at)) {
            *reply = "ring full\n";
            return SIM_CMD_ERROR;
        }
        for (int i = 0; i < LDK_RECORD_LONGS; i++) {
            uint32_t v;
            // The record is a byte array, so each long is copied out with memcpy rather than read
            // through a cast pointer.
            memcpy(&v, c.record + 4 * i, 4);
            SimPoke32(slot, at + 4 * i, v);
        }
        // The commit follows the last long, so a record is complete before the ring moves on; the
        // next pass then asks for a new place.
        SimRingCommit(slot, RING);
        c.pushes++;
    }
    return SIM_CMD_OK;
}

// ldk-set SLOT OFFSET VALUE: a u32 of the live record (values 0-47, status 48-95, ...).
int CmdSet(LdkCard &c, int argc, char **argv, std::string *reply)
{
    long at, value;
    // The alignment test relies on the parse before it having set the offset. 104 is the last one
    // taken: its four bytes end at 107, just below the status at 108, which every push rewrites.
    // 106 fails the alignment test and 108 the range.
    if (argc != 4 || !SimParseNumberIn(argv[2], 0, STATUS_AT - 4, &at) || (at & 3) ||
        !SimParseNumberIn(argv[3], 0, 0xFFFFFFFFL, &value))
        return SimUsage(reply, "ldk-set SLOT OFFSET VALUE (OFFSET 0..104, a multiple of 4)");
    uint32_t v = (uint32_t)value;
    // Only the live record changes here; the ring sees the value with the next ldk-push.
    memcpy(c.record + at, &v, 4);
    return SIM_CMD_OK;
}

struct StateName {
    const char *name;
    uint32_t state;
};
const StateName STATES[] = {
    {"running", STATE_RUNNING}, {"stopped", STATE_STOPPED}, {"waiting", STATE_WAITING}};

// ldk-state SLOT running|stopped|waiting|N
int CmdState(LdkCard &c, int argc, char **argv, std::string *reply)
{
    // -1 means that no valid state was found. It can't clash with a real one, since states are
    // unsigned and 0 is "stopped".
    long value = -1;
    if (argc == 3) {
        for (const StateName &s : STATES)
            if (!strcasecmp(argv[2], s.name))
                value = s.state;
        // A number is tried only when no name matched, so "waiting" and "4" both give 4. A failed
        // parse puts -1 back, and the one check below then catches bad words and a wrong argument
        // count alike.
        if (value < 0 && !SimParseNumberIn(argv[2], 0, 0xFFFFFFFFL, &value))
            value = -1;
    }
    if (value < 0)
        return SimUsage(reply, "ldk-state SLOT running|stopped|waiting|N");
    c.state = (uint32_t)value;
    return SIM_CMD_OK;
}

// ldk-newcfg SLOT [SEED [BYTES]]: the card runs another configuration now.
int CmdNewConfig(LdkCard &c, int argc, char **argv, std::string *reply)
{
    // Both defaults hold unless overwritten; BYTES can be given only together with SEED, because
    // the position decides which is which.
    long seed = 0x42, bytes = DEFAULT_CONFIG;
    if (argc > 4 || (argc >= 3 && !SimParseNumberIn(argv[2], 0, 255, &seed)) ||
        (argc == 4 && !SimParseNumberIn(argv[3], 0, LDK_PAYLOAD_MAX, &bytes)))
        return SimUsage(reply, "ldk-newcfg SLOT [SEED [BYTES]]");
    MakeConfig(c, (uint8_t)seed, (uint32_t)bytes);
    // Counted as a write although no write-config message arrived, so the writes shown by ldk-info
    // include these.
    c.writes++;
    ConfigStarted(c, c.nowMs);
    return SIM_CMD_OK;
}

// Parses the one number of a verb that takes exactly one. Callers use the value only after
// SIM_CMD_OK; on any other result the usage text is already in the reply.
int CmdNumber(int argc, char **argv, long low, long high, long *value, std::string *reply,
              const char *usage)
{
    if (argc != 3 || !SimParseNumberIn(argv[2], low, high, value))
        return SimUsage(reply, usage);
    return SIM_CMD_OK;
}

int CmdInfo(const LdkCard &c, std::string *reply)
{
    char text[240];
    // The start time is printed as plain seconds: 1 day and 5 seconds give 86405. The longest
    // possible line is 212 characters, so the buffer has room; check this when adding a counter.
    snprintf(text, sizeof text,
             "messages=%u writes=%u alarmresets=%u frames=%u pushes=%u bypass=%u state=%u "
             "cfgbytes=%u cfgcrc=0x%04x cfgstarted=%u maxframe=%u\n",
             c.messages, c.writes, c.alarmResets, c.frames, c.pushes, c.bypass, c.state,
             c.configBytes, ConfigCrc(c), c.cfgDays * 86400 + c.cfgSeconds, c.maxFrame);
    *reply = text;
    return SIM_CMD_OK;
}

// The fault verbs: each sets one field of the card's faults.
int CmdFault(LdkCard &c, const char *verb, int argc, char **argv, std::string *reply)
{
    long v = 0, ms = 0;
    Faults &f = c.fault;
    // Handled apart from the other faults because it takes two numbers. Without COUNT one request
    // is affected.
    if (!strcmp(verb, "ldk-busy")) {
        if (argc < 3 || argc > 4 || !SimParseNumberIn(argv[2], 0, 100000, &ms) ||
            (argc == 4 && !SimParseNumberIn(argv[3], 1, 100000, &v)))
            return SimUsage(reply, "ldk-busy SLOT MS [COUNT]");
        f.busyMs = (uint32_t)ms;
        f.busyCount = argc == 4 ? (int)v : 1;
        return SIM_CMD_OK;
    }
    // Stays unknown when no verb below matches, which is how Command reports a verb that no branch
    // knows.
    int result = SIM_CMD_UNKNOWN;
    if (!strcmp(verb, "ldk-retry"))
        result = CmdNumber(argc, argv, 0, 100000, &v, reply, "ldk-retry SLOT COUNT");
    else if (!strcmp(verb, "ldk-badframe"))
        result = CmdNumber(argc, argv, 1, 3, &v, reply, "ldk-badframe SLOT 1|2|3");
    else if (!strcmp(verb, "ldk-oversize"))
        result = CmdNumber(argc, argv, 1, LDK_FRAME_AREA_SIZE, &v, reply, "ldk-oversize SLOT SIZE");
    else if (!strcmp(verb, "ldk-empty"))
        result = CmdNumber(argc, argv, 0, 100000, &v, reply, "ldk-empty SLOT COUNT");
    else if (!strcmp(verb, "ldk-failread"))
        result = CmdNumber(argc, argv, 0, 100000, &v, reply, "ldk-failread SLOT COUNT");
    if (result != SIM_CMD_OK)
        return result;
    // Reached only with a known verb and a number in range, so the last else can only be
    // ldk-failread. A new fault verb needs a branch in both chains, or its number lands in
    // failConfigRead.
    if (!strcmp(verb, "ldk-retry"))
        f.retryCount = (int)v;
    else if (!strcmp(verb, "ldk-badframe"))
        f.badFrame = (int)v;
    else if (!strcmp(verb, "ldk-oversize"))
        f.oversize = (uint32_t)v;
    else if (!strcmp(verb, "ldk-empty"))
        f.emptyCount = (int)v;
    else
        f.failConfigRead = (int)v;
    return SIM_CMD_OK;
}
} // namespace

// Verbs with their own handling are matched first; whatever is left goes to CmdFault, which must
// stay last because it also gives the answer for unknown verbs.
int Command(int slot, int argc, char **argv, std::string *reply)
{
    LdkCard &c = Cards[slot];
    const char *verb = argv[0];
    long v;
    if (!strcmp(verb, "ldk-push"))
        return CmdPush(slot, c, argc, argv, reply);
    if (!strcmp(verb, "ldk-set"))
        return CmdSet(c, argc, argv, reply);
    if (!strcmp(verb, "ldk-state"))
        return CmdState(c, argc, argv, reply);
    if (!strcmp(verb, "ldk-newcfg"))
        return CmdNewConfig(c, argc, argv, reply);
    if (!strcmp(verb, "ldk-lose")) {
        // A size of 0 is what marks the configuration as lost; the bytes themselves are not wiped
        // here.
        c.configBytes = 0;
        c.state = STATE_WAITING;
        return SIM_CMD_OK;
    }
    if (!strcmp(verb, "ldk-restart")) {
        // Running time counts from startMs, so this sets it back to 0. The configuration and its
        // recorded start time are left as they are.
        c.startMs = c.nowMs;
        c.state = STATE_RUNNING;
        return SIM_CMD_OK;
    }
    if (!strcmp(verb, "ldk-allow")) {
        int r = CmdNumber(argc, argv, 0, 0xFFFFFFFFL, &v, reply, "ldk-allow SLOT VALUE");
        if (r == SIM_CMD_OK)
            c.allow = (uint32_t)v;
        return r;
    }
    if (!strcmp(verb, "ldk-maxframe")) {
        int r = CmdNumber(argc, argv, 0, 0xFFFF, &v, reply, "ldk-maxframe SLOT N");
        if (r == SIM_CMD_OK)
            c.maxFrame = (uint32_t)v;
        return r;
    }
    if (!strcmp(verb, "ldk-blocked")) {
        if (argc > 3 || (argc == 3 && strcmp(argv[2], "on") && strcmp(argv[2], "off")))
            return SimUsage(reply, "ldk-blocked SLOT [on|off]");
        // Only an explicit "off" unblocks; no argument means on. The answer word is changed at
        // once, without waiting for a request.
        c.fault.blocked = !(argc == 3 && !strcmp(argv[2], "off"));
        Answer(slot, c.fault.blocked ? (uint16_t)E_LDK_ANS_BUSY : (uint16_t)E_MBX_ANS_NONE);
        return SIM_CMD_OK;
    }
    if (!strcmp(verb, "ldk-badack")) {
        c.fault.badAck = true;
        return SIM_CMD_OK;
    }
    if (!strcmp(verb, "ldk-nofault")) {
        // Has to be tested before the flags are cleared below, or busy would be left standing in
        // the answer word. With neither fault active the word is not touched, so an answer already
        // there survives.
        if (c.fault.blocked || c.busyPending)
            Answer(slot, E_MBX_ANS_NONE);
        // Zero means "no fault" in every field, counts and flags alike, so a new field should keep
        // to that.
        memset(&c.fault, 0, sizeof c.fault);
        c.busyPending = false;
        return SIM_CMD_OK;
    }
    if (!strcmp(verb, "ldk-info"))
        return CmdInfo(c, reply);
    return CmdFault(c, verb, argc, argv, reply);
}
// The extern declaration in the header gives this constant external linkage; without it a const at
// namespace scope would be local to this source file.
const char *const HELP =
    "ldk-push SLOT [COUNT]          push the live record into the ring at 0x1000\n"
    "ldk-set SLOT OFFSET VALUE      u32 at byte OFFSET (0..104) of the live record\n"
    "ldk-state SLOT STATE           running, stopped, waiting or a card state number\n"
    "ldk-newcfg SLOT [SEED [BYTES]] run another configuration from now on\n"
    "ldk-lose SLOT                  lose the configuration and wait for one\n"
    "ldk-restart SLOT               restart: the running time starts again from 0\n"
    "ldk-allow SLOT VALUE           the reconfiguration word of the status (1 allows)\n"
    "ldk-maxframe SLOT N            the largest frame the card reports (0..65535)\n"
    "ldk-busy SLOT MS [COUNT]       answer the next frames busy for MS ms first\n"
    "ldk-blocked SLOT [on|off]      the answer word reads busy before every request\n"
    "ldk-retry SLOT COUNT           ask for the next COUNT request frames again\n"
    "ldk-badframe SLOT 1|2|3        next answer's second frame: wrong index, count, both\n"
    "ldk-oversize SLOT SIZE         next answer in frames of SIZE bytes\n"
    "ldk-empty SLOT COUNT           the next COUNT answers have no frame at all\n"
    "ldk-failread SLOT COUNT        the next COUNT read-config answers an error code\n"
    "ldk-badack SLOT                the next middle request frame gets a descriptor back\n"
    "ldk-nofault SLOT               clear every fault\n"
    "ldk-info SLOT                  counters, state and configuration size and sum\n";

} // namespace simldk
