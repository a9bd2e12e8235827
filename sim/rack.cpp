// The simulated rack: cards in the bus image, their firmware rounds, and
// the commands of racksim-ctl and the rack file.
#include "sim/rack.h"

#include "sim/firmware.h"
#include "sim/firmware_profibus.h"
#include "sim/panel_ctl.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <vector>

namespace
{

// Keeps the simulated cards in one mapped bus image and turns command lines into changes of it.
// SimRackOpen has to run first: until it maps the image, inserting, removing and rounds do
// nothing, and of the commands only help answers. A command line is split into words, then offered
// to help, the panel, the rack's own verbs and last the firmware of the card in the named slot.
// Separately, each round passes new mailbox codes to the firmware and then steps it. Both paths
// find the firmware through InsertedType, which changes only when a card goes in or out or the
// rack opens.
VmeBusImage *Image = nullptr;
uint32_t MbxSeen[SIM_SLOTS];      // mailbox writes already handed to the firmware
uint16_t InsertedType[SIM_SLOTS]; // the card put in, whatever the CPU writes to word 0

// Null both for an empty slot and for a card whose type has no family, so callers test the result
// before using a hook.
const SimFirmware *FirmwareOf(int slot)
{
    uint16_t type = InsertedType[slot];
    return type ? SimFindFirmware(type) : nullptr;
}

struct NamedType {
    const char *name;
    uint16_t type;
};
// Read twice: ParseType accepts these names, and SimHelpText prints the families' help in this
// order.
const NamedType TYPE_NAMES[] = {{"WEK", 505},
                                {"RVT", 510},
                                {"NFW", 530},
                                {"LDK", 550},
                                {"KANDREL", SIM_TYPE_KANDREL},
                                {"MOLEX", SIM_TYPE_MOLEX}};

// Names are tried first, in any letter case, then a number. A number of no family is accepted too,
// so "insert 3 1234" is valid whether or not a firmware exists for it.
bool ParseType(const char *text, uint16_t *type)
{
    for (const NamedType &n : TYPE_NAMES) {
        if (strcasecmp(text, n.name) == 0) {
            *type = n.type;
            return true;
        }
    }
    long value;
    // 0 and 0xFFFF read as "no card" on the bus: remove is the verb for that.
    if (!SimParseNumber(text, &value) || value <= 0 || value >= 0xFFFF)
        return false;
    *type = (uint16_t)value;
    return true;
}

// A byte offset and a word count that stay inside the DPRAM.
bool ParseRange(const char *offsetText, long count, uint32_t *offset)
{
    long value;
    if (!SimParseNumber(offsetText, &value) || value < 0 || value >= VMEBUS_DPRAM_BYTES)
        return false;
    // An odd offset counts from the word it falls in: 8191 with one word gives 8190 + 2 = 8192 and
    // fits, with two words it gives 8194 and is refused.
    if (count < 0 || (value & ~1L) + 2 * count > VMEBUS_DPRAM_BYTES)
        return false;
    *offset = (uint32_t)value;
    return true;
}

int Fail(std::string *reply, const char *text)
{
    *reply = text;
    *reply += "\n";
    return SIM_CMD_ERROR;
}

int CmdInsert(int argc, char **argv, int slot, std::string *reply)
{
    uint16_t type;
    if (argc != 3 || !ParseType(argv[2], &type))
        return Fail(reply, "usage: insert SLOT TYPE");
    SimInsert(slot, type);
    return SIM_CMD_OK;
}

// poke SLOT OFFSET HEXWORD...: words written one by one from OFFSET on.
int CmdPoke(int argc, char **argv, int slot, std::string *reply)
{
    uint32_t offset;
    if (argc < 4 || !ParseRange(argv[2], argc - 3, &offset))
        return Fail(reply, "usage: poke SLOT OFFSET HEXWORD... (inside the 8 KB DPRAM)");
    // All words are parsed before the first is written, so a bad one leaves the DPRAM as it was.
    std::vector<uint16_t> words(argc - 3);
    for (int i = 3; i < argc; i++) {
        if (!SimParseHexWord(argv[i], &words[i - 3]))
            return Fail(reply, "poke: words are hex numbers up to ffff");
    }
    SimPokeWords(slot, offset, words.data(), (int)words.size());
    return SIM_CMD_OK;
}

// peek SLOT OFFSET COUNT: COUNT words in hex, eight a line.
int CmdPeek(int argc, char **argv, int slot, std::string *reply)
{
    long count;
    uint32_t offset;
    // The count is parsed first because ParseRange needs it. A count of 0 passes and gives an
    // empty reply.
    if (argc != 4 || !SimParseNumber(argv[3], &count) || !ParseRange(argv[2], count, &offset))
        return Fail(reply, "usage: peek SLOT OFFSET COUNT (inside the 8 KB DPRAM)");
    char text[8];
    // The line breaks after every eighth word and after the last: with a count of 10, after i = 7
    // and i = 9.
    for (long i = 0; i < count; i++) {
        snprintf(text, sizeof text, "%04x", SimPeek(slot, offset + 2 * i));
        *reply += text;
        *reply += (i % 8 == 7 || i == count - 1) ? "\n" : " ";
    }
    return SIM_CMD_OK;
}

// stuck SLOT [on|off]: the bridge never reports a finished cycle for the slot.
int CmdStuck(int argc, char **argv, int slot, std::string *reply)
{
    if (argc > 3 || (argc == 3 && strcmp(argv[2], "on") && strcmp(argv[2], "off")))
        return Fail(reply, "usage: stuck SLOT [on|off]");
    // Without a third argument the slot becomes stuck; only "off" frees it. SimInsert and
    // SimRemove do not write this flag themselves.
    VmeStore8(&Image->slot[slot].stuck, argc == 3 && !strcmp(argv[2], "off") ? 0 : 1);
    return SIM_CMD_OK;
}

// stuckbits SLOT MASK VALUE: the data bits of MASK read and write as VALUE.
int CmdStuckBits(int argc, char **argv, int slot, std::string *reply)
{
    uint16_t mask, value;
    if (argc != 4 || !SimParseHexWord(argv[2], &mask) || !SimParseHexWord(argv[3], &value))
        return Fail(reply, "usage: stuckbits SLOT HEXMASK HEXVALUE");
    // The value goes in ahead of the mask, so bits newly named by the mask are not held at the
    // previous value in between.
    VmeStore16(&Image->slot[slot].stuckBitValue, value);
    VmeStore16(&Image->slot[slot].stuckBitMask, mask);
    return SIM_CMD_OK;
}

// stuckaddr SLOT MASK VALUE: the DPRAM address bits of MASK decode as VALUE.
int CmdStuckAddr(int argc, char **argv, int slot, std::string *reply)
{
    uint16_t mask, value;
    if (argc != 4 || !SimParseHexWord(argv[2], &mask) || !SimParseHexWord(argv[3], &value))
        return Fail(reply, "usage: stuckaddr SLOT HEXMASK HEXVALUE");
    VmeStore16(&Image->slot[slot].stuckAddrValue, value);
    VmeStore16(&Image->slot[slot].stuckAddrMask, mask);
    return SIM_CMD_OK;
}

const char *const RACK_HELP =
    "insert SLOT TYPE           put a card (510, RVT, ..., KANDREL, MOLEX) into SLOT;\n"
    "                           a type of no family is plain DPRAM\n"
    "remove SLOT                pull the card\n"
    "poke SLOT OFFSET HEXWORD.. write DPRAM words from byte OFFSET on\n"
    "peek SLOT OFFSET COUNT     read COUNT DPRAM words (hex)\n"
    "stuck SLOT [on|off]        bridge cycles of SLOT never finish\n"
    "stuckbits SLOT MASK VALUE  data bits of MASK held at VALUE\n"
    "stuckaddr SLOT MASK VALUE  DPRAM byte address bits of MASK held at VALUE\n";

// A verb that is not the rack's goes to the firmware of the card in SLOT.
int CmdFamily(int argc, char **argv, int slot, std::string *reply)
{
    const SimFirmware *fw = FirmwareOf(slot);
    int result = SIM_CMD_UNKNOWN;
    if (fw && fw->onCommand)
        result = fw->onCommand(slot, argc, argv, reply);
    // Reached for an empty slot, a card without firmware or onCommand, and a verb the firmware
    // does not know. argv[1] exists here because SimCommand has checked argc.
    if (result == SIM_CMD_UNKNOWN) {
        *reply = std::string("unknown command ") + argv[0] + " for slot " + argv[1] + "\n";
        return SIM_CMD_ERROR;
    }
    return result;
}

} // namespace

VmeBusImage *SimImage(void)
{
    return Image;
}

int SimRackOpen(void)
{
    Image = VmeBusMap(true);
    if (!Image)
        return -1;
    VmeBusReset(Image);
    memset(MbxSeen, 0, sizeof MbxSeen);
    memset(InsertedType, 0, sizeof InsertedType);
    return 0;
}

void SimRackClose(void)
{
    if (!Image)
        return;
    // The cards go while the image is still mapped, since SimRemove and the onRemove hooks need
    // it.
    for (int slot = 0; slot < SIM_SLOTS; slot++) {
        if (InsertedType[slot])
            SimRemove(slot);
    }
    VmeBusUnmap(Image);
    Image = nullptr;
}

int SimInsert(int slot, uint16_t type)
{
    if (!Image || slot < 0 || slot >= SIM_SLOTS)
        return -1;
    if (InsertedType[slot])
        SimRemove(slot);
    VmeSlot &s = Image->slot[slot];
    for (int i = 0; i < VMEBUS_DPRAM_WORDS; i++)
        VmeStore16(&s.dpram[i], 0);
    // The type word follows the zeroing, which would wipe it, and precedes onInsert, so the hook
    // finds it in place and may overwrite it.
    VmeStore16(&s.dpram[0], type);
    MbxSeen[slot] = VmeLoad32(&s.mbxSeq); // requests before the card are not its own
    InsertedType[slot] = type;
    const SimFirmware *fw = SimFindFirmware(type);
    if (fw && fw->onInsert)
        fw->onInsert(slot);
    // Present is set last, so the card does not show on the bus before onInsert has laid out its
    // DPRAM. A family with noSlotWindow stays absent here, yet its firmware still runs, as
    // FirmwareOf goes by InsertedType.
    VmeStore8(&s.present, fw && fw->noSlotWindow ? 0 : 1);
    return 0;
}

int SimRemove(int slot)
{
    if (!Image || slot < 0 || slot >= SIM_SLOTS)
        return -1;
    // The hook runs before InsertedType is cleared, because FirmwareOf would find nothing
    // afterwards, and while the DPRAM still holds the card's data.
    const SimFirmware *fw = FirmwareOf(slot);
    if (fw && fw->onRemove)
        fw->onRemove(slot);
    InsertedType[slot] = 0;
    VmeSlot &s = Image->slot[slot];
    VmeStore8(&s.present, 0);
    for (int i = 0; i < VMEBUS_DPRAM_WORDS; i++)
        VmeStore16(&s.dpram[i], 0);
    return 0;
}

void SimRound(uint64_t nowMs)
{
    if (!Image)
        return;
    for (int slot = 0; slot < SIM_SLOTS; slot++) {
        const SimFirmware *fw = FirmwareOf(slot);
        uint16_t codes[VMEBUS_MBX_RING];
        // Codes are taken even when the slot has no firmware; they are then dropped, not kept for
        // later.
        int n = VmeMbxTake(Image, slot, &MbxSeen[slot], codes, nullptr);
        if (!fw)
            continue;
        for (int i = 0; i < n && fw->onRequest; i++)
            fw->onRequest(slot, codes[i], nowMs);
        // The step comes after the requests, so it can act on them in the same round, with the
        // same time.
        if (fw->onStep)
            fw->onStep(slot, nowMs);
    }
}

std::string SimHelpText()
{
    std::string text = RACK_HELP;
    text += SIM_PANEL_HELP;
    // Goes by the table, not by the cards inserted, so a family's verbs are listed even with an
    // empty rack.
    for (const NamedType &n : TYPE_NAMES) {
        const SimFirmware *fw = SimFindFirmware(n.type);
        if (fw && fw->help)
            text += fw->help;
    }
    return text;
}

int SimCommand(int argc, char **argv, std::string *reply)
{
    // Needed because some verbs append to the reply instead of setting it.
    reply->clear();
    if (argc >= 1 && !strcmp(argv[0], "help")) {
        *reply = SimHelpText();
        return SIM_CMD_OK;
    }
    if (!Image)
        return Fail(reply, "no bus image");
    // Asked before the slot is parsed, because "lcd" or "leds" has no second word.
    int panel = SimPanelCommand(argc, argv, reply);
    if (panel != SIM_CMD_UNKNOWN)
        return panel;
    if (argc < 2)
        return Fail(reply, "usage: VERB SLOT [ARGS...] (help lists the verbs)");
    int slot = SimParseSlot(argv[1]);
    if (slot < 0)
        return Fail(reply, "slot must be 0..14");
    const char *verb = argv[0];
    if (!strcmp(verb, "insert"))
        return CmdInsert(argc, argv, slot, reply);
    if (!strcmp(verb, "remove")) {
        SimRemove(slot);
        return SIM_CMD_OK;
    }
    if (!strcmp(verb, "poke"))
        return CmdPoke(argc, argv, slot, reply);
    if (!strcmp(verb, "peek"))
        return CmdPeek(argc, argv, slot, reply);
    if (!strcmp(verb, "stuck"))
        return CmdStuck(argc, argv, slot, reply);
    if (!strcmp(verb, "stuckbits"))
        return CmdStuckBits(argc, argv, slot, reply);
    if (!strcmp(verb, "stuckaddr"))
        return CmdStuckAddr(argc, argv, slot, reply);
    // Comes last, so a family verb named like one of the rack's would not be reached.
    return CmdFamily(argc, argv, slot, reply);
}

int SimCommandLine(const std::string &line, std::string *reply)
{
    // A '#' ends the line even inside a word: "poke 3 0x100 0010#x" writes 0010. Without one, find
    // gives npos and substr keeps the whole line.
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    reply->clear();
    if (words.empty())
        return SIM_CMD_OK;
    // The pointers lead into the strings of words, which must not change or go away before
    // SimCommand returns.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    // The closing null follows the argv convention and is not counted in argc.
    argv.push_back(nullptr);
    return SimCommand((int)words.size(), argv.data(), reply);
}

int SimLoadRackFile(const char *path, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        *error = std::string("cannot read rack file ") + path + "\n";
        return SIM_CMD_ERROR;
    }
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Blank and comment lines count too, so the number in the error matches the file. Lines
        // run before the failing one stay in effect, and replies of successful lines are dropped.
        number++;
        std::string reply;
        if (SimCommandLine(line, &reply) != SIM_CMD_OK) {
            *error = std::string(path) + ":" + std::to_string(number) + ": " + reply;
            return SIM_CMD_ERROR;
        }
    }
    return SIM_CMD_OK;
}
