// The racksim-ctl verbs of a simulated RVT card: its values, ring pushes,
// configuration words and injected faults.
#include "sim/rvt_card.h"

#include "common/rvt_records.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace
{

// The record word that `rvt-value` sets: channel 1-4 (output 1 or 2), M1,
// M2 (one output each) or speed S1, S2.
int ValueWord(const char *channel, long output)
{
    long ch;
    // Once the name has matched, its second character is '1' or '2', so M1 gives word 32 and M2
    // word 40. OUT 2 is refused here, since these carry a single output.
    if (!strcasecmp(channel, "m1") || !strcasecmp(channel, "m2"))
        return output == 1 ? 32 + 8 * (channel[1] - '1') : -1;
    // The speeds lie three words apart: S1 is word 48, S2 word 51.
    if (!strcasecmp(channel, "s1") || !strcasecmp(channel, "s2"))
        return output == 1 ? 48 + 3 * (channel[1] - '1') : -1;
    if (!SimParseNumberIn(channel, 1, 4, &ch))
        return -1;
    // Each channel takes eight words with its two outputs first, so channel 3 output 2 is word 8 *
    // 2 + 1 = 17. The caller must have limited output to 1 or 2 already, as it is not checked
    // here.
    return static_cast<int>(8 * (ch - 1) + (output - 1));
}

// rvt-value SLOT CH VALUE [OUT]: VALUE from -16384 to 65535; a negative
// value becomes its 15-bit form, a word above 0x7FFF keeps its ERR bit.
int CmdValue(SimRvtCard &c, int argc, char **argv, std::string *reply)
{
    long value, output = 1;
    // The count is tested first, so argv[3] and argv[4] are read only when they exist. Without OUT
    // the output stays 1.
    if (argc < 4 || argc > 5 || !SimParseNumberIn(argv[3], -16384, 0xFFFF, &value) ||
        (argc == 5 && !SimParseNumberIn(argv[4], 1, 2, &output)))
        return SimUsage(reply, "rvt-value SLOT CH VALUE [OUT]");
    // A negative word means an unknown channel name, or OUT 2 asked of m1, m2, s1 or s2.
    int word = ValueWord(argv[2], output);
    if (word < 0)
        return SimUsage(reply, "rvt-value SLOT CH VALUE [OUT] (CH 1-4, m1, m2, s1, s2)");
    // Masking drops the sign bit of the 16-bit form: -1 is stored as 0x7FFF and -16384 as 0x4000.
    // Values from 0 up are stored as given, 0xFFFF included.
    c.record[word] = static_cast<uint16_t>(value < 0 ? value & 0x7FFF : value);
    return SIM_CMD_OK;
}

// rvt-push SLOT [COUNT]: the live record goes into the ring COUNT times.
int CmdPush(int slot, SimRvtCard &c, int argc, char **argv, std::string *reply)
{
    long count = 1;
    if (argc > 3 || (argc == 3 && !SimParseNumberIn(argv[2], 1, SIM_RVT_RING_PLACES, &count)))
        return SimUsage(reply, "rvt-push SLOT [COUNT]");
    // Records pushed before the ring fills up stay in it. With room for three, a COUNT of 5 leaves
    // three new records and still answers with an error.
    for (long i = 0; i < count; i++) {
        if (!SimRvtPushRecord(slot, c)) {
            *reply = "ring full\n";
            return SIM_CMD_ERROR;
        }
    }
    return SIM_CMD_OK;
}

// rvt-stream SLOT MS: the card pushes its live record every MS ms, as a
// measuring card does; 0 goes back to pushes on command only.
int CmdStream(SimRvtCard &c, int argc, char **argv, std::string *reply)
{
    long ms = 0;
    if (argc != 3 || !SimParseNumberIn(argv[2], 0, 60000, &ms))
        return SimUsage(reply, "rvt-stream SLOT MS");
    c.streamMs = static_cast<uint32_t>(ms);
    // The due time of the former period is dropped along with it, so a changed period does not
    // wait for the old one.
    c.nextPushMs = 0;
    return SIM_CMD_OK;
}

// rvt-set SLOT OFFSET VALUE / rvt-cfgword SLOT WORD VALUE / rvt-outcfg
// SLOT WORD VALUE: one word of the live record (byte offset), of the
// running configuration or of the output configuration.
int CmdWord(uint16_t *words, int count, bool byteOffset, int argc, char **argv, std::string *reply,
            const char *usage)
{
    long at, value;
    // The limit is the offset of the last word: for 10 words that is byte 18, or index 9 when
    // words are counted.
    long limit = byteOffset ? 2 * count - 2 : count - 1;
    // An odd byte offset would straddle two words and is refused. Byte 114, for example, selects
    // word 57.
    if (argc != 4 || !SimParseNumberIn(argv[2], 0, limit, &at) ||
        !SimParseNumberIn(argv[3], 0, 0xFFFF, &value) || (byteOffset && (at & 1)))
        return SimUsage(reply, usage);
    words[byteOffset ? at / 2 : at] = static_cast<uint16_t>(value);
    return SIM_CMD_OK;
}

// rvt-noanswer SLOT [COUNT [CODE]], rvt-busy SLOT MS [COUNT [CODE]],
// rvt-wrong SLOT ANSWER [COUNT [CODE]], rvt-badsum SLOT K [CODE]: COUNT 0
// or absent means until rvt-nofault.
int CmdFault(SimRvtFault &fault, bool withParam, int argc, char **argv, std::string *reply,
             const char *usage)
{
    // Index of the optional COUNT, with CODE right after it: argv[2] for rvt-noanswer, argv[3] for
    // the verbs that take a parameter first.
    int first = withParam ? 3 : 2;
    long param = 0, count = 0, code = 0;
    if (argc < first || argc > first + 2 ||
        (withParam && !SimParseNumberIn(argv[2], 0, 0xFFFF, &param)) ||
        (argc > first && !SimParseNumberIn(argv[first], 0, 1000000, &count)) ||
        (argc > first + 1 && !SimParseNumberIn(argv[first + 1], 1, 0xFFFF, &code)))
        return SimUsage(reply, usage);
    // The fault is written only after every argument has parsed, so a refused command leaves the
    // former fault in force. An accepted one replaces it whole, and parts not given become 0.
    fault.param = static_cast<uint32_t>(param);
    // Zero in remaining means no fault, as rvt-nofault sets it, so a COUNT of 0 has to be turned
    // into -1 for "no limit".
    fault.remaining = count == 0 ? -1 : static_cast<int>(count);
    fault.code = static_cast<uint16_t>(code);
    return SIM_CMD_OK;
}

// Unlike the other faults, K is required and at least 1, so this one has no endless form. A CODE
// of 0 is refused when typed, which keeps 0 free to mean that none was given.
int CmdBadSum(SimRvtFault &fault, int argc, char **argv, std::string *reply)
{
    long k, code = 0;
    if (argc < 3 || argc > 4 || !SimParseNumberIn(argv[2], 1, 1000000, &k) ||
        (argc == 4 && !SimParseNumberIn(argv[3], 1, 0xFFFF, &code)))
        return SimUsage(reply, "rvt-badsum SLOT K [CODE]");
    fault.remaining = static_cast<int>(k);
    fault.code = static_cast<uint16_t>(code);
    return SIM_CMD_OK;
}

// The sum is worked out anew from the image at each call, so it shows an rvt-cfgword change to the
// standard block at once, while the other figures are running counters and the stored bypass
// value.
int CmdInfo(SimRvtCard &c, std::string *reply)
{
    // With every number at its widest the line stays under 150 characters, so it is not cut. Check
    // this again when adding a field.
    char text[200];
    snprintf(text, sizeof text,
             "requests=%u commits=%u alarmresets=%u latchclears=%u bypass=0x%04x pushes=%u "
             "stdsum=%08x\n",
             c.requests, c.commits, c.alarmResets, c.latchClears, c.bypass, c.pushes,
             SimRvtSum(c.image, RVT_STD_CFG_WORDS));
    *reply = text;
    return SIM_CMD_OK;
}

} // namespace

// Copies the FSD of each configured output into the live record, leaving the record's other words
// as they were. It must run after a change to outputCfg, or the two disagree.
void SimRvtMatchFsd(SimRvtCard &c)
{
    // The memcpy calls below take their length from the typed structures, so a size that differed
    // from the word arrays would overrun one side or leave words out.
    static_assert(sizeof c.record == sizeof(RvtDataRecord) &&
                      sizeof c.outputCfg == sizeof(RvtOutputConfig),
                  "RVT record and output configuration words");
    RvtDataRecord record;
    RvtOutputConfig config;
    memcpy(&record, c.record, sizeof record);
    memcpy(&config, c.outputCfg, sizeof config);
    // Output k: channel k / 2 + 1, output k % 2 + 1; k 8 and 9 are M1 and M2.
    for (int k = 0; k < 10; k++) {
        // For example k = 5 goes to channel[2].fsd[1], which is channel 3 output 2, and k = 9 goes
        // to multi[1]. Of the multi entries only fsd[0] is written.
        if (k < 8)
            record.channel[k / 2].fsd[k % 2] = config.output[k].fsd;
        else
            record.multi[k - 8].fsd[0] = config.output[k].fsd;
    }
    memcpy(c.record, &record, sizeof record);
}

// Puts a copy of the live record into the card's ring. When the ring has no place it returns false
// before writing or counting anything, so pushes counts committed records only.
bool SimRvtPushRecord(int slot, SimRvtCard &c)
{
    uint32_t at;
    if (!SimRingNextRecord(slot, SIM_RVT_RING, RVT_RECORD_SIZE, &at))
        return false;
    // The words go in before the commit, so the commit never covers a record that is still to be
    // written.
    SimPokeWords(slot, at, c.record, SIM_RVT_RECORD_WORDS);
    SimRingCommit(slot, SIM_RVT_RING);
    c.pushes++;
    return true;
}

// Picks the handler by argv[0]; argv[1] is the slot in text form, already parsed into slot, so the
// handlers' own arguments begin at argv[2]. The slot indexes the card table directly and must be a
// valid one.
int SimRvtCommand(int slot, int argc, char **argv, std::string *reply)
{
    SimRvtCard &c = SimRvtCards[slot];
    const char *verb = argv[0];
    if (!strcmp(verb, "rvt-value"))
        return CmdValue(c, argc, argv, reply);
    if (!strcmp(verb, "rvt-push"))
        return CmdPush(slot, c, argc, argv, reply);
    if (!strcmp(verb, "rvt-stream"))
        return CmdStream(c, argc, argv, reply);
    if (!strcmp(verb, "rvt-set"))
        return CmdWord(c.record, SIM_RVT_RECORD_WORDS, true, argc, argv, reply,
                       "rvt-set SLOT OFFSET VALUE");
    if (!strcmp(verb, "rvt-cfgword"))
        return CmdWord(c.image, RVT_CFG_WORDS, false, argc, argv, reply,
                       "rvt-cfgword SLOT WORD VALUE");
    if (!strcmp(verb, "rvt-outcfg")) {
        int r = CmdWord(c.outputCfg, SIM_RVT_OUTPUT_CFG_WORDS, false, argc, argv, reply,
                        "rvt-outcfg SLOT WORD VALUE");
        // This runs after a refused command too, when the configuration is unchanged. Either way
        // it overwrites FSD words that rvt-set had put into the record, so such a change lasts
        // only until the next rvt-outcfg.
        SimRvtMatchFsd(c);
        return r;
    }
    if (!strcmp(verb, "rvt-noanswer"))
        return CmdFault(c.noAnswer, false, argc, argv, reply, "rvt-noanswer SLOT [COUNT [CODE]]");
    if (!strcmp(verb, "rvt-busy"))
        return CmdFault(c.busy, true, argc, argv, reply, "rvt-busy SLOT MS [COUNT [CODE]]");
    if (!strcmp(verb, "rvt-wrong"))
        return CmdFault(c.wrong, true, argc, argv, reply, "rvt-wrong SLOT ANSWER [COUNT [CODE]]");
    if (!strcmp(verb, "rvt-badsum"))
        return CmdBadSum(c.badSum, argc, argv, reply);
    if (!strcmp(verb, "rvt-nofault")) {
        // A remaining count of 0 is enough to switch a fault off; its param and code stay behind
        // until the next fault command replaces them. A busy answer still pending is dropped as
        // well.
        c.noAnswer.remaining = c.busy.remaining = c.wrong.remaining = c.badSum.remaining = 0;
        c.busyPending = false;
        return SIM_CMD_OK;
    }
    if (!strcmp(verb, "rvt-info"))
        return CmdInfo(c, reply);
    // The run-state verbs are handled there, and a verb that neither function knows comes back as
    // SIM_CMD_UNKNOWN.
    return SimRvtRunCommand(slot, argc, argv, reply);
}

// Covers the verbs of SimRvtRunCommand as well, so a verb added to either function needs its line
// here.
const char *const SIM_RVT_HELP =
    "rvt-value SLOT CH VALUE [OUT]  output value word of channel 1-4 (OUT 1|2), m1, m2, s1, s2\n"
    "rvt-set SLOT OFFSET VALUE      word at byte OFFSET of the live record (status at 114)\n"
    "rvt-push SLOT [COUNT]          push the live record into the ring at 0x100\n"
    "rvt-stream SLOT MS             push the live record every MS ms (0: on command only)\n"
    "rvt-cfgword SLOT WORD VALUE    word of the running configuration image\n"
    "rvt-outcfg SLOT WORD VALUE     word of the output configuration (the record's FSDs follow)\n"
    "rvt-noanswer SLOT [COUNT [CODE]]      leave requests unanswered\n"
    "rvt-busy SLOT MS [COUNT [CODE]]       answer busy for MS ms first\n"
    "rvt-wrong SLOT ANSWER [COUNT [CODE]]  answer ANSWER instead\n"
    "rvt-badsum SLOT K [CODE]       corrupt the sum of the next K uploaded blocks\n"
    "rvt-nofault SLOT               clear every injected fault\n"
    "rvt-state SLOT running|stopped|waiting  the run state of the status block\n"
    "rvt-newcfg SLOT [SEED]         run another configuration from now on\n"
    "rvt-lose SLOT                  lose the configuration and wait for one\n"
    "rvt-restart SLOT               restart: the running time starts again from 0\n"
    "rvt-allow SLOT 0|1             the card's consent to being reconfigured\n"
    "rvt-info SLOT                  counters, bypass value and standard block sum\n";
