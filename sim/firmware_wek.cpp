// The firmware of a simulated WEK card: a monitor that answers every
// WEKMON message the KRUV puts into its message area (length word at 0x20,
// bytes from 0x22, byte 2i in the low half of word i) with a message in the
// same area and answer 2. By default the answer echoes the request with
// bit 7 of its command byte set; a test can have it answer with a message
// of any length, stay busy for a while, ask for the message again or not
// answer at all.
#include "rackhw/dpram_types.h"
#include "rackhw/wek.h"
#include "sim/firmware.h"

#include <cstdio>
#include <cstring>

namespace
{

enum : int {
    AREA_WORDS = WEK_MESSAGE_MAX / 2,
    ECHO = -1,    // answer mode: the request, command byte | 0x80
    FOREVER = -1, // a fault count that lasts until wek-nofault
};

struct WekCard {
    uint8_t request[WEK_MESSAGE_MAX];
    uint16_t requestLength;
    long answerLength; // ECHO, or the length word of a patterned answer
    uint32_t busyFor;  // a busy spell asked for, started at the next round
    uint64_t busyUntil;
    bool busy, pending; // busy spell running; a request waits for its end
    int retries;        // next requests answered "send again"
    int silent;         // next requests left unanswered (FOREVER: all)
    uint32_t requests, answered, retried, ignored;
    uint32_t lastSum; // sum of the last request's bytes
};

WekCard Cards[SIM_SLOTS];

void Answer(int slot, uint16_t value)
{
    SimPoke(slot, DPRAM_ANSWER, value);
}

void ReadRequest(int slot, WekCard &c)
{
    uint16_t length = SimPeek(slot, DPRAM_MSG_LENGTH);
    c.requestLength = length > WEK_MESSAGE_MAX ? static_cast<uint16_t>(WEK_MESSAGE_MAX) : length;
    c.lastSum = 0;
    for (int i = 0; i < c.requestLength; i++) {
        uint16_t w = SimPeek(slot, DPRAM_MSG_DATA + (i & ~1));
        c.request[i] = static_cast<uint8_t>((i & 1) ? w >> 8 : w);
        c.lastSum += c.request[i];
    }
}

// Puts the answer into the message area; only what fits the area is
// written, whatever length word the answer carries.
void WriteAnswer(int slot, WekCard &c)
{
    static uint8_t bytes[WEK_MESSAGE_MAX + 1];
    long length = c.answerLength;
    if (length == ECHO) {
        length = c.requestLength;
        memcpy(bytes, c.request, c.requestLength);
        if (length > WEK_COMMAND_BYTE)
            bytes[WEK_COMMAND_BYTE] |= 0x80;
    } else {
        for (long i = 0; i < length && i < WEK_MESSAGE_MAX; i++)
            bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    SimPoke(slot, DPRAM_MSG_LENGTH, static_cast<uint16_t>(length));
    long fit = length < WEK_MESSAGE_MAX ? length : static_cast<long>(WEK_MESSAGE_MAX);
    for (long i = 0; i < fit; i += 2) {
        uint16_t hi = i + 1 < fit ? bytes[i + 1] : 0;
        SimPoke(slot, DPRAM_MSG_DATA + i, static_cast<uint16_t>(bytes[i] | hi << 8));
    }
    c.answered++;
    Answer(slot, E_WEK_ANS_READY);
}

bool UseUp(int &count)
{
    if (count == 0)
        return false;
    if (count > 0)
        count--;
    return true;
}

void OnInsert(int slot)
{
    memset(&Cards[slot], 0, sizeof Cards[slot]);
    Cards[slot].answerLength = ECHO;
}

void OnRemove(int slot)
{
    Cards[slot].busy = Cards[slot].pending = false;
}

void OnRequest(int slot, uint16_t code, uint64_t)
{
    WekCard &c = Cards[slot];
    if (code != E_WEK_REQ_REQUEST)
        return; // not a request of this card: no answer
    c.requests++;
    ReadRequest(slot, c);
    if (UseUp(c.silent)) {
        c.ignored++;
        return;
    }
    if (UseUp(c.retries)) {
        c.retried++;
        return Answer(slot, E_WEK_ANS_RETRY);
    }
    if (c.busy || c.busyFor) {
        c.pending = true;
        return Answer(slot, E_WEK_ANS_BUSY);
    }
    WriteAnswer(slot, c);
}

// A busy spell shows busy in the answer word for its whole length (also
// over a 0 the KRUV writes), then serves the request that waited, if any.
void OnStep(int slot, uint64_t nowMs)
{
    WekCard &c = Cards[slot];
    if (c.busyFor) {
        c.busyUntil = nowMs + c.busyFor;
        c.busyFor = 0;
        c.busy = true;
    }
    if (!c.busy)
        return;
    if (nowMs < c.busyUntil) {
        if (SimPeek(slot, DPRAM_ANSWER) != E_WEK_ANS_BUSY)
            Answer(slot, E_WEK_ANS_BUSY);
        return;
    }
    c.busy = false;
    if (c.pending) {
        c.pending = false;
        WriteAnswer(slot, c);
    } else {
        Answer(slot, 0);
    }
}

// A fault count: COUNT requests, or FOREVER when none is given.
int CmdCount(int &count, int argc, char **argv, std::string *reply, const char *usage)
{
    long n = FOREVER;
    if (argc > 3 || (argc == 3 && !SimParseNumberIn(argv[2], 0, 1000000, &n)))
        return SimUsage(reply, usage);
    count = static_cast<int>(n);
    return SIM_CMD_OK;
}

// The answer word shows busy as soon as the verb returns; the spell is
// timed from the next round.
int CmdBusy(int slot, WekCard &c, int argc, char **argv, std::string *reply)
{
    long ms;
    if (argc != 3 || !SimParseNumberIn(argv[2], 1, 3600000, &ms))
        return SimUsage(reply, "wek-busy SLOT MS");
    c.busyFor = static_cast<uint32_t>(ms);
    Answer(slot, E_WEK_ANS_BUSY);
    return SIM_CMD_OK;
}

// Faults end at once: a busy spell ends as if its time was up.
void ClearFaults(int slot, WekCard &c)
{
    c.retries = c.silent = 0;
    bool spell = c.busy || c.busyFor;
    c.busy = false;
    c.busyFor = 0;
    if (spell && c.pending)
        WriteAnswer(slot, c);
    else if (spell)
        Answer(slot, 0);
    c.pending = false;
}

int CmdAnswer(WekCard &c, int argc, char **argv, std::string *reply)
{
    long length = ECHO;
    if (argc != 3 || (strcmp(argv[2], "echo") && !SimParseNumberIn(argv[2], 0, 0xFFFF, &length)))
        return SimUsage(reply, "wek-answer SLOT echo|LENGTH");
    c.answerLength = length;
    return SIM_CMD_OK;
}

int CmdInfo(const WekCard &c, std::string *reply)
{
    char text[160];
    snprintf(text, sizeof text,
             "requests=%u answered=%u retried=%u ignored=%u lastlength=%u lastcmd=0x%02x "
             "lastsum=%u\n",
             c.requests, c.answered, c.retried, c.ignored, c.requestLength,
             c.requestLength > WEK_COMMAND_BYTE ? c.request[WEK_COMMAND_BYTE] : 0, c.lastSum);
    *reply = text;
    return SIM_CMD_OK;
}

int Command(int slot, int argc, char **argv, std::string *reply)
{
    WekCard &c = Cards[slot];
    const char *verb = argv[0];
    if (!strcmp(verb, "wek-busy"))
        return CmdBusy(slot, c, argc, argv, reply);
    if (!strcmp(verb, "wek-retry"))
        return CmdCount(c.retries, argc, argv, reply, "wek-retry SLOT [COUNT]");
    if (!strcmp(verb, "wek-silent"))
        return CmdCount(c.silent, argc, argv, reply, "wek-silent SLOT [COUNT]");
    if (!strcmp(verb, "wek-answer"))
        return CmdAnswer(c, argc, argv, reply);
    if (!strcmp(verb, "wek-nofault")) {
        ClearFaults(slot, c);
        return SIM_CMD_OK;
    }
    if (!strcmp(verb, "wek-info"))
        return CmdInfo(c, reply);
    return SIM_CMD_UNKNOWN;
}

const char *const HELP =
    "wek-busy SLOT MS               the monitor is busy for MS ms (answer word 1)\n"
    "wek-retry SLOT [COUNT]         ask for the next COUNT messages again (all: no COUNT)\n"
    "wek-silent SLOT [COUNT]        leave the next COUNT messages unanswered (all: no COUNT)\n"
    "wek-answer SLOT echo|LENGTH    answer with the request (command | 0x80) or LENGTH bytes\n"
    "wek-nofault SLOT               clear busy, retry and silent\n"
    "wek-info SLOT                  counters and the last message's length, command, sum\n";

} // namespace

const SimFirmware WEK_FIRMWARE = {
    /* cardType */ E_CARD_TYPE_WEK,
    /* name */ "WEK",
    /* onInsert */ OnInsert,
    /* onRemove */ OnRemove,
    /* onRequest */ OnRequest,
    /* onStep */ OnStep,
    /* onCommand */ Command,
    /* help */ HELP,
};
