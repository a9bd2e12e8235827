// The racksim-ctl verbs of a simulated NFW card: its band values, output
// statuses and status word, its configuration and restart, and the faults
// of its answers.
#include "sim/nfw_card.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace simnfw
{

namespace
{

// Channel 1..16 and band 1..10 as the configuration language names them.
bool Output(char **argv, int *ch, int *band)
{
    // CH and BAND count from 1 on the command line but from 0 in the card's arrays, so "3 10"
    // becomes channel 2, band 9. Both words must parse before either result is written. It reads
    // argv[3], so callers test argc first.
    long c, b;
    if (!SimParseNumberIn(argv[2], 1, NFW_CHANNELS, &c) ||
        !SimParseNumberIn(argv[3], 1, NFW_BANDS, &b))
        return false;
    *ch = (int)c - 1;
    *band = (int)b - 1;
    return true;
}

// A band value: a float, or 0x and up to 8 hex digits for the raw word (a
// raw 16-bit value in its low half).
bool BandWord(const char *text, uint32_t *word)
{
    char *end = nullptr;
    // The strto functions report overflow through errno and leave it alone on success, so a stale
    // error would refuse a good value.
    errno = 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // A bare "0x" is refused: strtoul takes the 0 and stops at the x, so *end is not the
        // terminator. The upper limit matters where unsigned long has 64 bits.
        unsigned long v = strtoul(text, &end, 16);
        if (errno || *end || v > 0xFFFFFFFFul)
            return false;
        *word = (uint32_t)v;
        return true;
    }
    // end == text catches a word with no number at its start, the empty word included; *end
    // catches trailing characters, as in "1.5V".
    float f = strtof(text, &end);
    if (errno || end == text || *end)
        return false;
    // Copies the bit pattern. A cast would convert the number instead: 1.5 must become 0x3FC00000,
    // not 1.
    memcpy(word, &f, sizeof f);
    return true;
}

int CmdBand(NfwCard &c, int argc, char **argv, std::string *reply)
{
    int ch, band;
    uint32_t word;
    // The argc test stands first because the parsers read argv[2] to argv[4]. The card changes
    // only once all three words are valid.
    if (argc != 5 || !Output(argv, &ch, &band) || !BandWord(argv[4], &word))
        return SimUsage(reply,
                        "nfw-band SLOT CH BAND VALUE (CH 1-16, BAND 1-10, VALUE float or 0xRAW)");
    c.values[ch][band] = word;
    return SIM_CMD_OK;
}

int CmdStatus(NfwCard &c, int argc, char **argv, std::string *reply)
{
    int ch, band;
    long code;
    if (argc != 5 || !Output(argv, &ch, &band) || !SimParseNumberIn(argv[4], 0, 255, &code))
        return SimUsage(reply, "nfw-status SLOT CH BAND CODE (CODE 0-255)");
    // The outputs lie channel by channel: with 10 bands, channel 3 band 2 is 2 * 10 + 1 = 21
    // places after the first output.
    c.status[NFW_STATUS_FIRST_OUTPUT + ch * NFW_BANDS + band] = (uint8_t)code;
    return SIM_CMD_OK;
}

// A verb of one optional COUNT (default 1) that arms a one-shot fault.
bool Count(int argc, char **argv, int at, long *count)
{
    *count = 1;
    // `at` is the index where COUNT may stand. A shorter command keeps the 1 set above; any word
    // after COUNT makes the command fail. A COUNT of 0 is accepted and stored as it is.
    return argc <= at || (argc == at + 1 && SimParseNumberIn(argv[at], 0, 100000, count));
}

int CmdInfo(const NfwCard &c, std::string *reply)
{
    char text[400];
    // lastcmd is the newest entry of the ring log, at (logCount - 1) % LOG_SIZE. With an empty log
    // there is no such entry, and 0 is shown.
    snprintf(text, sizeof text,
             "cfgstate=%u cfgpackets=%u cfgsum=%u reftime=%u reftimes=%u broadcasts=%u handed=%u "
             "seen=%u requests=%u badpackets=%u clears=%u typecleared=%u lastcmd=0x%02x "
             "booting=%d\n",
             c.cfgState, c.cfgPackets, c.cfgSum, c.refTime, c.refTimes, c.broadcasts, c.handed,
             c.seen, c.requests, c.badPackets, c.clears, c.typeCleared,
             c.logCount ? c.log[(c.logCount - 1) % LOG_SIZE] : 0, c.booting ? 1 : 0);
    *reply = text;
    return SIM_CMD_OK;
}

// The fault verbs: each arms one field of the card's faults.
int CmdFault(int slot, NfwCard &c, const char *verb, int argc, char **argv, std::string *reply)
{
    // A reference into the card, so the assignments below take effect on the card at once.
    Faults &f = c.fault;
    long count = 1, value = 0;
    if (!strcmp(verb, "nfw-badcheck") || !strcmp(verb, "nfw-badaddr") ||
        !strcmp(verb, "nfw-flag")) {
        if (!Count(argc, argv, 2, &count))
            return SimUsage(reply, (std::string(verb) + " SLOT [COUNT]").c_str());
        // The conditional yields a reference to the chosen field, not a copy of it, so one
        // assignment serves all three verbs.
        int &field = !strcmp(verb, "nfw-badcheck")  ? f.badCheck
                     : !strcmp(verb, "nfw-badaddr") ? f.badAddress
                                                    : f.flagCount;
        field = (int)count;
        return SIM_CMD_OK;
    }
    // Here the value is required and COUNT moves to argv[3]: "nfw-short 3 4 2" sets shortBytes to
    // 4 and shortCount to 2, "nfw-short 3 4" sets shortCount to 1.
    if (!strcmp(verb, "nfw-short") || !strcmp(verb, "nfw-busy")) {
        if (argc < 3 || !SimParseNumberIn(argv[2], 0, 100000, &value) ||
            !Count(argc, argv, 3, &count))
            return SimUsage(reply, !strcmp(verb, "nfw-short") ? "nfw-short SLOT BYTES [COUNT]"
                                                              : "nfw-busy SLOT MS [COUNT]");
        if (!strcmp(verb, "nfw-short")) {
            f.shortBytes = (uint32_t)value;
            f.shortCount = (int)count;
        } else {
            f.busyMs = (uint32_t)value;
            f.busyCount = (int)count;
        }
        return SIM_CMD_OK;
    }
    if (!strcmp(verb, "nfw-count") || !strcmp(verb, "nfw-length")) {
        bool isCount = !strcmp(verb, "nfw-count");
        // The limit follows the width of the target field, uint8_t or uint16_t, so the casts below
        // cut nothing off.
        if (argc < 3 || !SimParseNumberIn(argv[2], 0, isCount ? 255 : 0xFFFF, &value) ||
            !Count(argc, argv, 3, &count))
            return SimUsage(reply,
                            isCount ? "nfw-count SLOT N [COUNT]" : "nfw-length SLOT N [COUNT]");
        if (isCount) {
            f.countValue = (uint8_t)value;
            f.countCount = (int)count;
        } else {
            f.lengthValue = (uint16_t)value;
            f.lengthCount = (int)count;
        }
        return SIM_CMD_OK;
    }
    if (!strcmp(verb, "nfw-retry")) {
        // COUNT has no default for this verb, so it is parsed directly and not through Count().
        if (argc != 3 || !SimParseNumberIn(argv[2], 0, 100000, &count))
            return SimUsage(reply, "nfw-retry SLOT COUNT");
        f.retryCount = (int)count;
        return SIM_CMD_OK;
    }
    if (!strcmp(verb, "nfw-noanswer")) {
        // A switch rather than a counter: it stays set until cleared, for which nfw-nofault is the
        // verb.
        f.silent = true;
        return SIM_CMD_OK;
    }
    if (!strcmp(verb, "nfw-nofault")) {
        // A request still held by the busy fault is closed with E_MBX_ANS_NONE before the fault
        // fields are erased.
        if (c.busyPending)
            Answer(slot, E_MBX_ANS_NONE);
        memset(&f, 0, sizeof f);
        // busyPending belongs to the card and not to Faults, so the memset does not reach it.
        c.busyPending = false;
        return SIM_CMD_OK;
    }
    // Tells the caller that the verb is not one of this card's, which leaves the error text to it.
    return SIM_CMD_UNKNOWN;
}

} // namespace

int Command(int slot, int argc, char **argv, std::string *reply)
{
    // The slot is used as an index without a test, so the caller must have checked its range.
    NfwCard &c = Cards[slot];
    const char *verb = argv[0];
    long value;
    if (!strcmp(verb, "nfw-band"))
        return CmdBand(c, argc, argv, reply);
    if (!strcmp(verb, "nfw-status"))
        return CmdStatus(c, argc, argv, reply);
    if (!strcmp(verb, "nfw-word")) {
        // The whole 32-bit range is allowed, as the status word is stored without interpretation.
        if (argc != 3 || !SimParseNumberIn(argv[2], 0, 0xFFFFFFFFL, &value))
            return SimUsage(reply, "nfw-word SLOT VALUE");
        c.runWord = (uint32_t)value;
        return SIM_CMD_OK;
    }
    if (!strcmp(verb, "nfw-lose")) {
        LoseConfig(c);
        return SIM_CMD_OK;
    }
    if (!strcmp(verb, "nfw-restart")) {
        // The default stands unless a third word replaces it; 0 ms is also accepted.
        value = DEFAULT_BOOT_MS;
        if (argc > 3 || (argc == 3 && !SimParseNumberIn(argv[2], 0, 100000, &value)))
            return SimUsage(reply, "nfw-restart SLOT [MS]");
        Restart(slot, c, (uint32_t)value);
        return SIM_CMD_OK;
    }
    if (!strcmp(verb, "nfw-info"))
        return CmdInfo(c, reply);
    // CmdFault comes last because it also decides what happens to verbs that nothing above
    // matched.
    return CmdFault(slot, c, verb, argc, argv, reply);
}

const char *const HELP =
    "nfw-band SLOT CH BAND VALUE    value of band BAND (1-10) of channel CH (1-16): float or "
    "0xRAW\n"
    "nfw-status SLOT CH BAND CODE   status byte of the output (alarm levels 1-4, 5 and 6 faults)\n"
    "nfw-word SLOT VALUE            status word of the band answer when configured (0: stopped)\n"
    "nfw-lose SLOT                  lose the configuration\n"
    "nfw-restart SLOT [MS]          restart: no type word for MS ms (300), then unconfigured\n"
    "nfw-badcheck SLOT [COUNT]      the next answers carry a wrong check byte\n"
    "nfw-badaddr SLOT [COUNT]       the next answers carry another card's address\n"
    "nfw-short SLOT BYTES [COUNT]   the next answers' payload is cut to BYTES\n"
    "nfw-busy SLOT MS [COUNT]       answer the next requests busy for MS ms first\n"
    "nfw-retry SLOT COUNT           ask for the next COUNT packets again\n"
    "nfw-count SLOT N [COUNT]       the next band answers give N as their value count\n"
    "nfw-length SLOT N [COUNT]      the next answers give N as their length\n"
    "nfw-flag SLOT [COUNT]          the next answers are broadcasts, for every card\n"
    "nfw-noanswer SLOT              leave requests unanswered\n"
    "nfw-nofault SLOT               clear every fault and answer again\n"
    "nfw-info SLOT                  configuration state, packet counters, reference time\n";

} // namespace simnfw
