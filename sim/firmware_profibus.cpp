// The racksim-ctl verbs that both simulated Profibus boards share, and the
// simulator's access to MX space and short space.
#include "sim/firmware_profibus.h"

#include "sim/rack.h"

#include <cstdio>
#include <cstring>

// Gives the simulator byte access to the rack's MX space and short space and carries out the pb-
// verbs on top of a board's BoardVerbs callbacks. Both spaces are stored as 16-bit words in the
// image from SimImage, with opposite byte order: an even MX offset is the low byte of its word, an
// even short address the high byte. Without an image, MX reads give 0, short reads give 0xFF and
// writes are dropped. Command picks the verb, and its handler checks the arguments before it calls
// the board.
void SimPeekMxBytes(int slot, uint32_t offset, uint8_t *bytes, int count)
{
    VmeBusImage *img = SimImage();
    for (int i = 0; i < count; i++) {
        uint32_t at = offset + i;
        uint16_t w = img ? VmeLoad16(VmeMxWord(img, slot, at)) : 0;
        bytes[i] = (at & 1) ? (uint8_t)(w >> 8) : (uint8_t)w;
    }
}

void SimPokeMxBytes(int slot, uint32_t offset, const uint8_t *bytes, int count)
{
    VmeBusImage *img = SimImage();
    if (!img)
        return;
    for (int i = 0; i < count; i++) {
        uint32_t at = offset + i;
        uint16_t *word = VmeMxWord(img, slot, at);
        uint16_t w = VmeLoad16(word);
        // Only the addressed half changes, so the neighbouring byte survives: 0xAB at an odd
        // offset turns 0x1234 into 0xAB34, at an even one into 0x12AB.
        w = (at & 1) ? (uint16_t)((w & 0x00FF) | bytes[i] << 8)
                     : (uint16_t)((w & 0xFF00) | bytes[i]);
        VmeStore16(word, w);
    }
}

void SimSetMxPresent(int slot, bool present)
{
    VmeBusImage *img = SimImage();
    // A slot outside the rack is ignored, which keeps the index inside the slot array.
    if (img && slot >= 0 && slot < SIM_SLOTS)
        VmeStore8(&img->slot[slot].mxPresent, present ? 1 : 0);
}

uint8_t SimPeekShort(uint32_t address)
{
    VmeBusImage *img = SimImage();
    if (!img)
        return 0xFF;
    // Addresses wrap at 64 KiB and are halved into a word index: 0x12345 becomes 0x2345, the low
    // byte of word 0x11A2.
    uint16_t w = VmeLoad16(&img->a16[(address & 0xFFFF) >> 1]);
    return (address & 1) ? (uint8_t)w : (uint8_t)(w >> 8);
}

void SimPokeShort(uint32_t address, uint8_t value)
{
    VmeBusImage *img = SimImage();
    if (!img)
        return;
    uint16_t *word = &img->a16[(address & 0xFFFF) >> 1];
    uint16_t w = VmeLoad16(word);
    w = (address & 1) ? (uint16_t)((w & 0xFF00) | value) : (uint16_t)((w & 0x00FF) | value << 8);
    VmeStore16(word, w);
}

namespace simpb
{

const char *const HELP =
    "pb-out SLOT HEXBYTE...     the Profibus master's output data into the board's output area\n"
    "pb-in SLOT COUNT           the first COUNT bytes of the board's input area (hex)\n"
    "pb-fault SLOT FAULT on|off nostart: firmware never starts; sema: output semaphore stays\n"
    "                           taken; pull: board pulled at the CPU's next input write\n"
    "pb-info SLOT               what the board was given (firmware, station, blocks, lengths)\n";

// The separator goes before every byte but the first, so 0x51 0x06 gives "51 06" and a count of 0
// an empty string.
std::string HexBytes(const uint8_t *bytes, int count)
{
    std::string text;
    char hex[4];
    for (int i = 0; i < count; i++) {
        snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += (i ? " " : "") + std::string(hex);
    }
    return text;
}

namespace
{

int Usage(std::string *reply, const char *text)
{
    *reply = std::string("usage: ") + text + "\n";
    return SIM_CMD_ERROR;
}

bool HexByte(const char *text, uint8_t *value)
{
    uint16_t word;
    // The parser yields a 16-bit word, so values such as 100 hex must be refused here before the
    // cast drops their high byte.
    if (!SimParseHexWord(text, &word) || word > 0xFF)
        return false;
    *value = (uint8_t)word;
    return true;
}

int Out(const BoardVerbs &board, int slot, int argc, char **argv, std::string *reply)
{
    // The verb and the slot take argv[0] and argv[1]; the data bytes start at argv[2].
    int count = argc - 2;
    if (count < 1 || count > AREA_SIZE)
        return Usage(reply, "pb-out SLOT HEXBYTE... (1 to 244 bytes)");
    uint8_t bytes[AREA_SIZE];
    // All bytes are parsed before the board is called, so one bad argument leaves the output area
    // unchanged.
    for (int i = 0; i < count; i++) {
        if (!HexByte(argv[2 + i], &bytes[i]))
            return Usage(reply, "pb-out SLOT HEXBYTE... (bytes are hex 00 to ff)");
    }
    board.writeOutputs(slot, bytes, count);
    return SIM_CMD_OK;
}

int In(const BoardVerbs &board, int slot, int argc, char **argv, std::string *reply)
{
    long count;
    // The order matters: count has a value only once the parse has succeeded.
    if (argc != 3 || !SimParseNumber(argv[2], &count) || count < 1 || count > AREA_SIZE)
        return Usage(reply, "pb-in SLOT COUNT (1 to 244)");
    uint8_t bytes[AREA_SIZE];
    board.readInputs(slot, bytes, (int)count);
    *reply = HexBytes(bytes, (int)count) + "\n";
    return SIM_CMD_OK;
}

int Fault(const BoardVerbs &board, int slot, int argc, char **argv, std::string *reply)
{
    // strcmp gives 0 on a match, so this refuses a word that is neither "on" nor "off".
    if (argc != 4 || (strcmp(argv[3], "on") && strcmp(argv[3], "off")))
        return Usage(reply, "pb-fault SLOT nostart|sema|pull on|off");
    bool on = !strcmp(argv[3], "on");
    // The flags are changed in place through the board's pointer; the other faults keep their
    // state.
    Faults *f = board.faults(slot);
    if (!strcmp(argv[2], "nostart"))
        f->noStart = on;
    else if (!strcmp(argv[2], "sema"))
        f->semaTaken = on;
    else if (!strcmp(argv[2], "pull"))
        f->pull = on;
    else
        return Usage(reply, "pb-fault SLOT nostart|sema|pull on|off");
    return SIM_CMD_OK;
}

} // namespace

int Command(const BoardVerbs &board, int slot, int argc, char **argv, std::string *reply)
{
    if (!strcmp(argv[0], "pb-out"))
        return Out(board, slot, argc, argv, reply);
    if (!strcmp(argv[0], "pb-in"))
        return In(board, slot, argc, argv, reply);
    if (!strcmp(argv[0], "pb-fault"))
        return Fault(board, slot, argc, argv, reply);
    if (!strcmp(argv[0], "pb-info")) {
        *reply = std::string("board=") + board.name + " " + board.info(slot) + "\n";
        return SIM_CMD_OK;
    }
    return SIM_CMD_UNKNOWN;
}

} // namespace simpb
