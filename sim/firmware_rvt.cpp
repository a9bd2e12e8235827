// The firmware of a simulated RVT card: a ring of data records at 0x100
// that a test fills on command, and the card side of every mailbox request
// the KRUV's RVT driver makes (status, output configuration, the opaque
// blocks, the six configuration blocks with their sums and the commit,
// debug memory, alarm reset, latch clear, sensor bypass). Faults can be
// injected per slot: no answer, busy for a while, a wrong answer and
// corrupted block sums.
#include "rackhw/dpram_types.h"
#include "rackhw/rvt.h"
#include "sim/firmware.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

enum {
    RING_PLACES = 16,
    RECORD_WORDS = 88,
    STATUS_WORD = 57,       // record word of the status block (byte 114)
    STATUS_WORDS = 22,
    RUN_STATE_WORD = STATUS_WORD + 5,
    CFG_STARTED_WORD = STATUS_WORD + 6,
    RUNNING_WORD = STATUS_WORD + 12,
    LATCHED_WORD = 79,      // byte 158 to the end of the record
    COMMON_HIGH_WORD = 56,  // bits 16-31 of the common status (u32 at byte 110)
    OUTPUT_CFG_WORDS = 142,
    DEBUG_MEMORY = 0x10000, // bytes of debug memory, addresses wrap
    DEBUG_AREA_MAX = DPRAM_ANSWER - DPRAM_RVT_DEBUG_DATA, // data bytes behind the head
    ANS_SUM_ERROR = 2,      // this firmware's answer to a block whose sum is wrong
    ALL_BLOCKS = 0x3F,
};

// Where each of the six blocks lies in the image and where its sum goes.
struct Block {
    int wordOffset;
    int words;
    uint16_t sumOffset;
};
const Block BLOCKS[6] = {
    {RVT_STD_CFG_OFFSET, RVT_STD_CFG_WORDS, DPRAM_RVT_STD_CFG_SUM},
    {RVT_FILTER_OFFSET, RVT_FILTER_WORDS, DPRAM_RVT_FILTER_SUM},
    {RVT_FILTER_OFFSET + RVT_FILTER_WORDS, RVT_FILTER_WORDS, DPRAM_RVT_FILTER_SUM},
    {RVT_FILTER_OFFSET + 2 * RVT_FILTER_WORDS, RVT_FILTER_WORDS, DPRAM_RVT_FILTER_SUM},
    {RVT_FILTER_OFFSET + 3 * RVT_FILTER_WORDS, RVT_FILTER_WORDS, DPRAM_RVT_FILTER_SUM},
    {RVT_HEADER_OFFSET, RVT_HEADER_WORDS, DPRAM_RVT_HEADER_SUM},
};

// An injected fault: applies to requests with `code` (0: every request),
// `remaining` more times (-1: until cleared).
struct Fault {
    int remaining;
    uint16_t code;
    uint32_t param; // busy: milliseconds; wrong: the answer given
};

struct RvtCard {
    uint16_t image[RVT_CFG_WORDS];   // the configuration the card runs
    uint16_t pending[RVT_CFG_WORDS]; // blocks taken by a download not yet ended
    uint8_t received;                // bit b: block b taken since the last commit
    uint16_t record[RECORD_WORDS];   // the live record: ring pushes and status answers
    uint16_t outputCfg[OUTPUT_CFG_WORDS];
    uint16_t req17[9], req18[15], req28[1];
    uint8_t debug[DEBUG_MEMORY];
    uint16_t bypass;
    uint32_t commits, alarmResets, latchClears, pushes, requests;
    uint64_t startMs; // first step seen; the running duration counts from it
    bool busyPending;
    uint16_t busyCode;
    uint64_t busyUntil;
    Fault noAnswer, busy, wrong, badSum;
};

RvtCard Cards[SIM_SLOTS];

uint32_t Sum(const uint16_t *words, int count)
{
    uint32_t sum = 0;
    for (int i = 0; i < count; i++)
        sum += words[i];
    return sum;
}

void Answer(int slot, uint16_t value)
{
    SimPoke(slot, DPRAM_ANSWER, value);
}

// True when the fault applies to this request; uses up one of its times.
bool Applies(Fault &fault, uint16_t code)
{
    if (fault.remaining == 0 || (fault.code != 0 && fault.code != code))
        return false;
    if (fault.remaining > 0)
        fault.remaining--;
    return true;
}

void SetDuration(uint16_t *words, uint64_t seconds)
{
    words[0] = static_cast<uint16_t>(seconds / 86400);
    words[1] = static_cast<uint16_t>(seconds / 3600 % 24);
    words[2] = static_cast<uint16_t>(seconds / 60 % 60);
    words[3] = static_cast<uint16_t>(seconds % 60);
}

// A plausible card: a configuration with non-trivial sums, every output
// used, ready status, running, configured one second after its start.
void Defaults(RvtCard &c)
{
    memset(&c, 0, sizeof c);
    for (int i = 0; i < RVT_CFG_WORDS; i++)
        c.image[i] = static_cast<uint16_t>(i * 31 + 7);
    for (int i = 0; i < RVT_TACHO_PARAM_COUNT; i++)
        c.image[RvtTachoWords[i]] = static_cast<uint16_t>(100 + i);
    c.record[STATUS_WORD] = 0x0007;
    c.record[RUN_STATE_WORD] = 1;
    SetDuration(&c.record[CFG_STARTED_WORD], 1);
    for (int k = 0; k < 10; k++) {
        uint16_t *b = &c.outputCfg[12 * k];
        b[0] = 1;
        b[1] = 1000;
        b[2] = 1;
        b[4] = 800;
        b[5] = 1;
        b[8] = 900;
        b[9] = 1;
    }
    for (int s = 0; s < 2; s++) {
        uint16_t *b = &c.outputCfg[120 + 5 * s];
        b[0] = 1;
        b[1] = 0xC000;
        b[2] = 1;
    }
    for (int i = 0; i < 9; i++)
        c.req17[i] = static_cast<uint16_t>(0x1700 + i);
    for (int i = 0; i < 15; i++)
        c.req18[i] = static_cast<uint16_t>(0x1800 + i);
    c.req28[0] = 0x2800;
    c.noAnswer.remaining = c.busy.remaining = c.wrong.remaining = c.badSum.remaining = 0;
}

// A download block: taken when the sum behind it agrees (answer 1).
void TakeBlock(int slot, RvtCard &c, int b)
{
    const Block &blk = BLOCKS[b];
    uint16_t *dest = c.pending + blk.wordOffset;
    SimPeekWords(slot, DPRAM_RVT_DATA, dest, blk.words);
    if (Sum(dest, blk.words) != SimPeek32(slot, blk.sumOffset)) {
        Answer(slot, ANS_SUM_ERROR);
        return;
    }
    c.received |= static_cast<uint8_t>(1 << b);
    Answer(slot, E_RVT_ANS_ACK);
}

// An upload block with its sum (corrupted while a sum fault lasts).
void GiveBlock(int slot, RvtCard &c, int b, uint16_t code)
{
    const Block &blk = BLOCKS[b];
    const uint16_t *src = c.image + blk.wordOffset;
    SimPokeWords(slot, DPRAM_RVT_DATA, src, blk.words);
    uint32_t sum = Sum(src, blk.words);
    if (Applies(c.badSum, code))
        sum ^= 0x00010001;
    SimPoke32(slot, blk.sumOffset, sum);
    Answer(slot, E_RVT_ANS_DATA);
}

// The end of a download: a complete set of blocks becomes the running
// configuration, with a new configuration start time.
void Commit(RvtCard &c)
{
    if (c.received == ALL_BLOCKS) {
        memcpy(c.image, c.pending, sizeof c.image);
        c.commits++;
        uint16_t *running = &c.record[RUNNING_WORD];
        uint64_t seconds = running[0] * 86400ull + running[1] * 3600ull + running[2] * 60ull +
                           running[3] + 1 + c.commits;
        SetDuration(&c.record[CFG_STARTED_WORD], seconds);
    }
    c.received = 0;
}

void GiveWords(int slot, const uint16_t *words, int count)
{
    SimPokeWords(slot, DPRAM_RVT_DATA, words, count);
    Answer(slot, E_RVT_ANS_DATA);
}

// Debug read: the head comes back with the length the area can carry and
// the memory bytes behind it, two a word, the first in the low byte.
void DebugRead(int slot, RvtCard &c)
{
    uint16_t head[3];
    SimPeekWords(slot, DPRAM_RVT_DATA, head, 3);
    uint32_t address = static_cast<uint32_t>(head[0]) << 16 | head[1];
    uint16_t len = head[2] > DEBUG_AREA_MAX ? static_cast<uint16_t>(DEBUG_AREA_MAX) : head[2];
    head[2] = len;
    SimPokeWords(slot, DPRAM_RVT_DATA, head, 3);
    for (int i = 0; i < (len + 1) / 2; i++) {
        uint8_t lo = c.debug[(address + 2 * i) % DEBUG_MEMORY];
        uint8_t hi = c.debug[(address + 2 * i + 1) % DEBUG_MEMORY];
        SimPoke(slot, DPRAM_RVT_DEBUG_DATA + 2 * i, static_cast<uint16_t>(lo | hi << 8));
    }
    Answer(slot, E_RVT_ANS_DATA);
}

void DebugWrite(int slot, RvtCard &c)
{
    uint16_t head[3];
    SimPeekWords(slot, DPRAM_RVT_DATA, head, 3);
    uint32_t address = static_cast<uint32_t>(head[0]) << 16 | head[1];
    int len = head[2] > DEBUG_AREA_MAX ? static_cast<int>(DEBUG_AREA_MAX) : head[2];
    for (int i = 0; i < len; i++) {
        uint16_t w = SimPeek(slot, DPRAM_RVT_DEBUG_DATA + (i & ~1));
        c.debug[(address + i) % DEBUG_MEMORY] = static_cast<uint8_t>((i & 1) ? w >> 8 : w);
    }
    Answer(slot, E_RVT_ANS_ACK);
}

// The card's side of one request, without faults.
void Serve(int slot, RvtCard &c, uint16_t code)
{
    if (code >= E_RVT_REQ_WRITE_STD_CFG && code <= E_RVT_REQ_WRITE_HEADER)
        return TakeBlock(slot, c, code - E_RVT_REQ_WRITE_STD_CFG);
    if (code >= E_RVT_REQ_READ_STD_CFG && code <= E_RVT_REQ_READ_HEADER)
        return GiveBlock(slot, c, code - E_RVT_REQ_READ_STD_CFG, code);
    switch (code) {
    case E_RVT_REQ_DOWNLOAD_END:
        return Commit(c);
    case E_RVT_REQ_17:
        return GiveWords(slot, c.req17, RVT_REQ17_WORDS);
    case E_RVT_REQ_18:
        return GiveWords(slot, c.req18, RVT_REQ18_WORDS);
    case E_RVT_REQ_READ_STATUS:
        return GiveWords(slot, &c.record[STATUS_WORD], STATUS_WORDS);
    case E_RVT_REQ_DEBUG_READ:
        return DebugRead(slot, c);
    case E_RVT_REQ_DEBUG_WRITE:
        return DebugWrite(slot, c);
    case E_RVT_REQ_READ_OUTPUT_CFG:
        return GiveWords(slot, c.outputCfg, OUTPUT_CFG_WORDS);
    case E_RVT_REQ_CLR_STATUS_LATCH:
        c.latchClears++;
        memset(&c.record[LATCHED_WORD], 0, (RECORD_WORDS - LATCHED_WORD) * 2);
        return Answer(slot, E_RVT_ANS_LATCH_CLEARED);
    case E_RVT_REQ_ALARM_RESET:
        c.alarmResets++;
        c.record[COMMON_HIGH_WORD] &= 0x7FFF; // AR, bit 31 of the common status
        return Answer(slot, E_RVT_ANS_ALARM_RESET_DONE);
    case E_RVT_REQ_28:
        return GiveWords(slot, c.req28, RVT_REQ28_WORDS);
    case E_RVT_REQ_SENSOR_BYPASS:
        c.bypass = SimPeek(slot, DPRAM_RVT_DATA);
        return Answer(slot, E_RVT_ANS_BYPASS_DONE);
    default:
        return; // not a request of this card: no answer
    }
}

void OnInsert(int slot)
{
    Defaults(Cards[slot]);
    SimPoke(slot, DPRAM_RVT_RING_LENGTH, RING_PLACES);
    SimPoke(slot, DPRAM_RVT_RECORD_SIZE, RVT_RECORD_SIZE);
    SimPoke(slot, DPRAM_RVT_READ_INDEX, 0);
    SimPoke(slot, DPRAM_RVT_WRITE_INDEX, 0);
}

void OnRemove(int slot)
{
    Cards[slot].busyPending = false;
}

// Faults first: no answer leaves the word alone, busy answers 4 and serves
// the request once its time is up, a wrong answer replaces the service.
void OnRequest(int slot, uint16_t code, uint64_t nowMs)
{
    RvtCard &c = Cards[slot];
    c.requests++;
    c.busyPending = false;
    if (Applies(c.noAnswer, code))
        return;
    if (Applies(c.busy, code)) {
        Answer(slot, E_RVT_ANS_BUSY);
        c.busyPending = true;
        c.busyCode = code;
        c.busyUntil = nowMs + c.busy.param;
        return;
    }
    if (Applies(c.wrong, code))
        return Answer(slot, static_cast<uint16_t>(c.wrong.param));
    Serve(slot, c, code);
}

void OnStep(int slot, uint64_t nowMs)
{
    RvtCard &c = Cards[slot];
    if (c.startMs == 0)
        c.startMs = nowMs;
    SetDuration(&c.record[RUNNING_WORD], (nowMs - c.startMs) / 1000);
    if (c.busyPending && nowMs >= c.busyUntil) {
        c.busyPending = false;
        Serve(slot, c, c.busyCode);
    }
}

// ---- racksim-ctl verbs ---------------------------------------------------

int Usage(std::string *reply, const char *text)
{
    *reply = std::string("usage: ") + text + "\n";
    return SIM_CMD_ERROR;
}

bool Number(const char *text, long low, long high, long *value)
{
    return SimParseNumber(text, value) && *value >= low && *value <= high;
}

// The record word that `rvt-value` sets: channel 1-4 (output 1 or 2), M1,
// M2 (one output each) or speed S1, S2.
int ValueWord(const char *channel, long output)
{
    long ch;
    if (!strcasecmp(channel, "m1") || !strcasecmp(channel, "m2"))
        return output == 1 ? 32 + 8 * (channel[1] - '1') : -1;
    if (!strcasecmp(channel, "s1") || !strcasecmp(channel, "s2"))
        return output == 1 ? 48 + 3 * (channel[1] - '1') : -1;
    if (!Number(channel, 1, 4, &ch))
        return -1;
    return static_cast<int>(8 * (ch - 1) + (output - 1));
}

// rvt-value SLOT CH VALUE [OUT]: VALUE from -16384 to 65535; a negative
// value becomes its 15-bit form, a word above 0x7FFF keeps its ERR bit.
int CmdValue(RvtCard &c, int argc, char **argv, std::string *reply)
{
    long value, output = 1;
    if (argc < 4 || argc > 5 || !Number(argv[3], -16384, 0xFFFF, &value) ||
        (argc == 5 && !Number(argv[4], 1, 2, &output)))
        return Usage(reply, "rvt-value SLOT CH VALUE [OUT]");
    int word = ValueWord(argv[2], output);
    if (word < 0)
        return Usage(reply, "rvt-value SLOT CH VALUE [OUT] (CH 1-4, m1, m2, s1, s2)");
    c.record[word] = static_cast<uint16_t>(value < 0 ? value & 0x7FFF : value);
    return SIM_CMD_OK;
}

// rvt-push SLOT [COUNT]: the live record goes into the ring COUNT times.
int CmdPush(int slot, RvtCard &c, int argc, char **argv, std::string *reply)
{
    long count = 1;
    if (argc > 3 || (argc == 3 && !Number(argv[2], 1, RING_PLACES, &count)))
        return Usage(reply, "rvt-push SLOT [COUNT]");
    for (long i = 0; i < count; i++) {
        uint16_t length = SimPeek(slot, DPRAM_RVT_RING_LENGTH);
        uint16_t w = SimPeek(slot, DPRAM_RVT_WRITE_INDEX);
        uint16_t next = static_cast<uint16_t>(length ? (w + 1) % length : 0);
        if (length == 0 || w >= length || next == SimPeek(slot, DPRAM_RVT_READ_INDEX)) {
            *reply = "ring full\n";
            return SIM_CMD_ERROR;
        }
        SimPokeWords(slot, DPRAM_RVT_RECORDS + w * RVT_RECORD_SIZE, c.record, RECORD_WORDS);
        SimPoke(slot, DPRAM_RVT_WRITE_INDEX, next);
        c.pushes++;
    }
    return SIM_CMD_OK;
}

// rvt-set SLOT OFFSET VALUE / rvt-cfgword SLOT WORD VALUE / rvt-outcfg
// SLOT WORD VALUE: one word of the live record (byte offset), of the
// running configuration or of the output configuration.
int CmdWord(uint16_t *words, int count, bool byteOffset, int argc, char **argv,
            std::string *reply, const char *usage)
{
    long at, value;
    long limit = byteOffset ? 2 * count - 2 : count - 1;
    if (argc != 4 || !Number(argv[2], 0, limit, &at) || !Number(argv[3], 0, 0xFFFF, &value) ||
        (byteOffset && (at & 1)))
        return Usage(reply, usage);
    words[byteOffset ? at / 2 : at] = static_cast<uint16_t>(value);
    return SIM_CMD_OK;
}

// rvt-noanswer SLOT [COUNT [CODE]], rvt-busy SLOT MS [COUNT [CODE]],
// rvt-wrong SLOT ANSWER [COUNT [CODE]], rvt-badsum SLOT K [CODE]: COUNT 0
// or absent means until rvt-nofault.
int CmdFault(Fault &fault, bool withParam, int argc, char **argv, std::string *reply,
             const char *usage)
{
    int first = withParam ? 3 : 2;
    long param = 0, count = 0, code = 0;
    if (argc < first || argc > first + 2 || (withParam && !Number(argv[2], 0, 0xFFFF, &param)) ||
        (argc > first && !Number(argv[first], 0, 1000000, &count)) ||
        (argc > first + 1 && !Number(argv[first + 1], 1, 0xFFFF, &code)))
        return Usage(reply, usage);
    fault.param = static_cast<uint32_t>(param);
    fault.remaining = count == 0 ? -1 : static_cast<int>(count);
    fault.code = static_cast<uint16_t>(code);
    return SIM_CMD_OK;
}

int CmdBadSum(Fault &fault, int argc, char **argv, std::string *reply)
{
    long k, code = 0;
    if (argc < 3 || argc > 4 || !Number(argv[2], 1, 1000000, &k) ||
        (argc == 4 && !Number(argv[3], 1, 0xFFFF, &code)))
        return Usage(reply, "rvt-badsum SLOT K [CODE]");
    fault.remaining = static_cast<int>(k);
    fault.code = static_cast<uint16_t>(code);
    return SIM_CMD_OK;
}

int CmdInfo(RvtCard &c, std::string *reply)
{
    char text[200];
    snprintf(text, sizeof text,
             "requests=%u commits=%u alarmresets=%u latchclears=%u bypass=0x%04x pushes=%u "
             "stdsum=%08x\n",
             c.requests, c.commits, c.alarmResets, c.latchClears, c.bypass, c.pushes,
             Sum(c.image, RVT_STD_CFG_WORDS));
    *reply = text;
    return SIM_CMD_OK;
}

int OnCommand(int slot, int argc, char **argv, std::string *reply)
{
    RvtCard &c = Cards[slot];
    const char *verb = argv[0];
    if (!strcmp(verb, "rvt-value"))
        return CmdValue(c, argc, argv, reply);
    if (!strcmp(verb, "rvt-push"))
        return CmdPush(slot, c, argc, argv, reply);
    if (!strcmp(verb, "rvt-set"))
        return CmdWord(c.record, RECORD_WORDS, true, argc, argv, reply,
                       "rvt-set SLOT OFFSET VALUE");
    if (!strcmp(verb, "rvt-cfgword"))
        return CmdWord(c.image, RVT_CFG_WORDS, false, argc, argv, reply,
                       "rvt-cfgword SLOT WORD VALUE");
    if (!strcmp(verb, "rvt-outcfg"))
        return CmdWord(c.outputCfg, OUTPUT_CFG_WORDS, false, argc, argv, reply,
                       "rvt-outcfg SLOT WORD VALUE");
    if (!strcmp(verb, "rvt-noanswer"))
        return CmdFault(c.noAnswer, false, argc, argv, reply, "rvt-noanswer SLOT [COUNT [CODE]]");
    if (!strcmp(verb, "rvt-busy"))
        return CmdFault(c.busy, true, argc, argv, reply, "rvt-busy SLOT MS [COUNT [CODE]]");
    if (!strcmp(verb, "rvt-wrong"))
        return CmdFault(c.wrong, true, argc, argv, reply, "rvt-wrong SLOT ANSWER [COUNT [CODE]]");
    if (!strcmp(verb, "rvt-badsum"))
        return CmdBadSum(c.badSum, argc, argv, reply);
    if (!strcmp(verb, "rvt-nofault")) {
        c.noAnswer.remaining = c.busy.remaining = c.wrong.remaining = c.badSum.remaining = 0;
        c.busyPending = false;
        return SIM_CMD_OK;
    }
    if (!strcmp(verb, "rvt-info"))
        return CmdInfo(c, reply);
    return SIM_CMD_UNKNOWN;
}

const char *const RVT_HELP =
    "rvt-value SLOT CH VALUE [OUT]  output value word of channel 1-4 (OUT 1|2), m1, m2, s1, s2\n"
    "rvt-set SLOT OFFSET VALUE      word at byte OFFSET of the live record (status at 114)\n"
    "rvt-push SLOT [COUNT]          push the live record into the ring at 0x100\n"
    "rvt-cfgword SLOT WORD VALUE    word of the running configuration image\n"
    "rvt-outcfg SLOT WORD VALUE     word of the output configuration\n"
    "rvt-noanswer SLOT [COUNT [CODE]]      leave requests unanswered\n"
    "rvt-busy SLOT MS [COUNT [CODE]]       answer busy for MS ms first\n"
    "rvt-wrong SLOT ANSWER [COUNT [CODE]]  answer ANSWER instead\n"
    "rvt-badsum SLOT K [CODE]       corrupt the sum of the next K uploaded blocks\n"
    "rvt-nofault SLOT               clear every injected fault\n"
    "rvt-info SLOT                  counters, bypass value and standard block sum\n";

const SimFirmware RVT_FIRMWARE = {
    E_CARD_TYPE_RVT, "RVT", OnInsert, OnRemove, OnRequest, OnStep, OnCommand, RVT_HELP,
};

} // namespace

SIM_REGISTER_FIRMWARE(RVT_FIRMWARE);
