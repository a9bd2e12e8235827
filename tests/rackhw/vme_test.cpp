// The bus primitives against the bridge model on a bus image of a private
// root: lanes, odd offsets, wrap, modifiers, empty and stuck slots, a
// missing image, mailbox request events, and the exact port order.
#include "platform/clock.h"
#include "platform/port_io.h"
#include "platform/vmebus_image.h"
#include "rackhw/vme.h"
#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

// One port access as the trace callback reports it: port, byte and direction. The port-order tests
// compare whole lists of these, so an extra poll, a swapped pair or a different byte makes them
// fail.
struct PortAccess {
    uint16_t port;
    uint8_t value;
    bool write;
    // Needed by EXPECT_EQ on vectors of accesses; all three fields count, so a read of 0xFF from
    // the command port differs from a write of 0xFF to it.
    bool operator==(const PortAccess &o) const
    {
        return port == o.port && value == o.value && write == o.write;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PortAccess. A failed comparison then lists entries such as "out 254 39" instead of raw bytes.
void PrintTo(const PortAccess &a, std::ostream *os)
{
    char text[32];
    snprintf(text, sizeof text, "%s %03X %02X", a.write ? "out" : "in", a.port, a.value);
    *os << text;
}

// The trace callback carries no user pointer, so the accesses gather in this one list. It grows
// until somebody clears it: a test that counts or compares has to clear it after its own
// preparatory transfers.
std::vector<PortAccess> Trace;

void Record(uint16_t port, uint8_t value, bool write)
{
    Trace.push_back({port, value, write});
}

// Counts the accesses to one port in one direction. A negative `value` matches any byte, which
// cannot clash with a real one because the recorded bytes are 0 to 255.
int Count(uint16_t port, bool write, int value = -1)
{
    int n = 0;
    for (const PortAccess &a : Trace)
        if (a.port == port && a.write == write && (value < 0 || a.value == value))
            n++;
    return n;
}

// Read cycles started (probes included) and write cycles started.
int ReadCycles()
{
    return Count(VME_PORT_COMMAND, true, VME_CMD_READ);
}
// Writes that end at the probe do not show up here, since the probe issues a read command; zero
// therefore means that no data was sent towards a card.
int WriteCycles()
{
    return Count(VME_PORT_COMMAND, true, VME_CMD_WRITE);
}

// Puts a card in a slot with word 0 set to a card-type code.
void Card(VmeBusImage *img, int slot, uint16_t id = 510)
{
    // Written straight into the image, so plugging a card leaves no entry in Trace. The default
    // 510 is 0x01FE; what matters to the driver's probe is that word 0 does not read 0xFFFF, the
    // value of an empty slot.
    img->slot[slot].present = 1;
    *VmeDpramWord(img, slot, 0) = id;
}

// Puts a board in a slot's MX window with a non-empty word 0.
void Board(VmeBusImage *img, int slot)
{
    // A slot's MX window has its own presence flag and its own memory, so a slot can hold a card,
    // a board or both, as slot 9 does in the byte lane case.
    img->slot[slot].mxPresent = 1;
    *VmeMxWord(img, slot, 0) = 0x00D0;
}

// Gives each test a fresh root with its own bus image, the A24 modifier and an empty trace. Tests
// change `img` directly to play the hardware and call the driver to play the program; Trace shows
// what passed between them.
class VmeBus : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The root has to be set before the image is mapped, because the image lives at
        // /dev/vmebus below it. The trace is installed last, so the mapping and the first probe
        // leave nothing in it.
        setenv("KRUV_ROOT", root.path().c_str(), 1);
        img = VmeBusMap(true);
        ASSERT_NE(img, nullptr);
        Map_VME();
        SetAddrModifier_VME(VME_AM_A24);
        uint16_t w;
        Read_VME16(0, 0, 1, &w); // the probe makes the bridge follow this root's image
        Trace.clear();
        VmePortTrace(Record);
    }
    void TearDown() override
    {
        // The callback goes first, so the clean-up is not recorded. The modifier is process-wide
        // state that a test may have left at A16, hence it is put back for the next one.
        VmePortTrace(nullptr);
        SetAddrModifier_VME(VME_AM_A24);
        VmeBusUnmap(img);
        unsetenv("KRUV_ROOT");
    }
    // Declared before `img` and so destroyed after it; TearDown has already unmapped the image by
    // the time the directory object goes.
    TempRoot root;
    VmeBusImage *img = nullptr;
};

// `run` is a plain function pointer, so the lambdas in the table cannot capture anything: all they
// get is the image, and everything else they use is file-level.
struct BusCase {
    const char *name;
    void (*run)(VmeBusImage *img);
};

// The cases are independent of each other: EdgeCases resets the image, the modifier and the trace
// before each one. That is why slot numbers can be reused and why a case need not unplug its
// cards.
const BusCase Cases[] = {
    {"slot space: the even byte is on the high lane",
     [](VmeBusImage *img) {
         Card(img, 3);
         *VmeDpramWord(img, 3, 0x10) = 0x1234;
         uint8_t b[2] = {};
         uint16_t w = 0;
         EXPECT_EQ(Read_VME8(3, 0x10, 2, b), 1);
         EXPECT_EQ(b[0], 0x12);
         EXPECT_EQ(b[1], 0x34);
         EXPECT_EQ(Read_VME16(3, 0x10, 1, &w), 1);
         EXPECT_EQ(w, 0x1234);
     }},
    {"MX space: the even byte is on the low lane",
     [](VmeBusImage *img) {
         // The same word gives its bytes in the opposite order from slot space: offset 0x8002
         // yields the low byte 0xD0 and offset 0x8003 the high byte 0xAA.
         Board(img, 1);
         *VmeMxWord(img, 1, 0x8002) = 0xAAD0;
         uint8_t b[2] = {};
         EXPECT_EQ(Read_VME8_MX(1, 0x8002, 2, b), 1);
         EXPECT_EQ(b[0], 0xD0);
         EXPECT_EQ(b[1], 0xAA);
     }},
    {"Write_VME of 0x1234 puts 0x12 on the high lane",
     [](VmeBusImage *img) {
         Card(img, 2);
         uint16_t v = 0x1234;
         uint8_t b[2] = {};
         EXPECT_EQ(Write_VME(2, 0, 1, &v), 1);
         EXPECT_EQ(*VmeDpramWord(img, 2, 0), 0x1234);
         EXPECT_EQ(Read_VME8(2, 0, 2, b), 1);
         EXPECT_EQ(b[0], 0x12);
         EXPECT_EQ(b[1], 0x34);
     }},
    {"Write_VME_MX puts buffer byte 0 on the high lane",
     [](VmeBusImage *img) {
         // Writing and reading back bytes through the MX calls swaps each pair: 0x11, 0x22 is
         // stored as 0x1122, and the byte read takes the low lane first, giving 0x22, 0x11.
         Board(img, 0);
         const uint8_t bytes[2] = {0x11, 0x22};
         uint8_t b[2] = {};
         EXPECT_EQ(Write_VME_MX(0, 0x8300, 1, bytes), 1);
         EXPECT_EQ(*VmeMxWord(img, 0, 0x8300), 0x1122);
         EXPECT_EQ(Read_VME8_MX(0, 0x8300, 2, b), 1);
         EXPECT_EQ(b[0], 0x22);
         EXPECT_EQ(b[1], 0x11);
     }},
    {"odd offset, count 3: two words, the odd byte of the first",
     [](VmeBusImage *img) {
         Card(img, 4);
         *VmeDpramWord(img, 4, 0x20) = 0xA1A2;
         *VmeDpramWord(img, 4, 0x22) = 0xB1B2;
         // The fourth byte is a guard. Offset 0x21 with count 3 covers words 0x20 and 0x22, four
         // bytes on the bus, of which the leading 0xA1 is dropped and nothing is stored behind
         // b[2].
         uint8_t b[4] = {0, 0, 0, 0x5A};
         EXPECT_EQ(Read_VME8(4, 0x21, 3, b), 1);
         EXPECT_EQ(b[0], 0xA2);
         EXPECT_EQ(b[1], 0xB1);
         EXPECT_EQ(b[2], 0xB2);
         EXPECT_EQ(b[3], 0x5A);
         // One probe plus two data words; the sums in the other cases are split in the same way.
         EXPECT_EQ(ReadCycles(), 1 + 2);
     }},
    {"even offset, even count reads count / 2 words; odd count one more",
     [](VmeBusImage *img) {
         Card(img, 4);
         uint8_t b[8];
         EXPECT_EQ(Read_VME8(4, 0x40, 6, b), 1);
         EXPECT_EQ(ReadCycles(), 1 + 3);
         Trace.clear();
         EXPECT_EQ(Read_VME8_MX(0, 0x40, 5, b), 0); // no board: the probe alone
         Board(img, 0);
         Trace.clear();
         EXPECT_EQ(Read_VME8_MX(0, 0x40, 5, b), 1);
         EXPECT_EQ(ReadCycles(), 1 + 3);
     }},
    {"count 0 or below: probe and set-up, no data, result 1",
     [](VmeBusImage *img) {
         Card(img, 5);
         uint16_t w = 0x5A5A;
         uint32_t l = 0x5A5A5A5A;
         // The offset 0x123 is chosen so that its two address bytes, 0x01 and 0x23, differ from
         // the zeros the probe puts out. Four of each then means one set-up per call; a next
         // address of 0x124 or 0x125 would raise the count for the high byte.
         EXPECT_EQ(Read_VME16(5, 0x123, 0, &w), 1);
         EXPECT_EQ(Read_VME32(5, 0x123, -1, &l), 1);
         EXPECT_EQ(Write_VME(5, 0x123, 0, &w), 1);
         EXPECT_EQ(Write_VME32(5, 0x123, -3, &l), 1);
         EXPECT_EQ(w, 0x5A5A);
         EXPECT_EQ(l, 0x5A5A5A5Au);
         EXPECT_EQ(ReadCycles(), 4); // the four probes
         EXPECT_EQ(WriteCycles(), 0);
         EXPECT_EQ(Count(VME_PORT_ADDR_LOW, true, 0x23), 4); // the set-ups, no next address
         EXPECT_EQ(Count(VME_PORT_ADDR_HIGH, true, 0x01), 4);
     }},
    {"A16: no probe, no page, the slot argument is ignored",
     [](VmeBusImage *img) {
         // The A16 area is an array of words, hence the halved offset. Slots 77 and 200 would be
         // refused in A24 space; here they succeed, which shows that the argument is not looked
         // at.
         img->a16[0x0204 / 2] = 0x4142;
         SetAddrModifier_VME(VME_AM_A16);
         uint16_t w = 0;
         uint8_t b[1] = {};
         uint8_t v = 0xC0;
         EXPECT_EQ(Read_VME16(77, 0x0204, 1, &w), 1);
         EXPECT_EQ(w, 0x4142);
         EXPECT_EQ(Read_VME8(3, 0x0205, 1, b), 1);
         EXPECT_EQ(b[0], 0x42);
         EXPECT_EQ(Write_VME8(200, 0x0201, &v), 1);
         // The byte write reads the word, replaces the low lane at the odd offset and writes both
         // lanes back, so the high byte 0xFF is what the word held before.
         EXPECT_EQ(img->a16[0x0200 / 2], 0xFFC0);
         EXPECT_EQ(Count(VME_PORT_ADDR_PAGE, true), 0);
         EXPECT_EQ(Count(VME_PORT_AM, true, VME_AM_A16), Count(VME_PORT_AM, true));
         EXPECT_EQ(ReadCycles(), 3); // one data word each; the byte write reads its word once
     }},
    {"a transfer past 0xFFFF wraps to the start of its window",
     [](VmeBusImage *img) {
         // Word 0 is both the card type the probe reads and the place where the wrapped transfer
         // continues, so the type code 0x0102 doubles as the expected second word.
         Card(img, 6, 0x0102);
         *VmeDpramWord(img, 6, 0xFFFE) = 0xEEEE;
         uint16_t w[2] = {};
         EXPECT_EQ(Read_VME16(6, 0xFFFE, 2, w), 1);
         EXPECT_EQ(w[0], 0xEEEE);
         EXPECT_EQ(w[1], 0x0102);
         Board(img, 2);
         const uint8_t bytes[4] = {0x01, 0x02, 0x03, 0x04};
         EXPECT_EQ(Write_VME_MX(2, 0xFFFE, 2, bytes), 1);
         EXPECT_EQ(*VmeMxWord(img, 2, 0xFFFE), 0x0102);
         EXPECT_EQ(*VmeMxWord(img, 2, 0), 0x0304);
         EXPECT_EQ(img->mx[3][0], 0); // the next slot's window is not reached
     }},
    {"the DPRAM is mirrored across the window and bit 0 is ignored",
     [](VmeBusImage *img) {
         // The DPRAM repeats every 0x2000 bytes: 0x2124 - 0x2000 is 0x0124, and 0xE125 - 0xE000 is
         // 0x0125, which addresses the same word once bit 0 is dropped.
         Card(img, 7);
         *VmeDpramWord(img, 7, 0x0124) = 0x7788;
         uint16_t w[2] = {};
         EXPECT_EQ(Read_VME16(7, 0x2124, 1, &w[0]), 1);
         EXPECT_EQ(Read_VME16(7, 0xE125, 1, &w[1]), 1);
         EXPECT_EQ(w[0], 0x7788);
         EXPECT_EQ(w[1], 0x7788);
     }},
    {"long values: the high half at the lower offset",
     [](VmeBusImage *img) {
         // Each long takes four bytes of offset, so the second value occupies 0x1004 and 0x1006,
         // and its low half 0x7788 is found at the latter.
         Card(img, 8);
         const uint32_t out[2] = {0x11223344, 0x55667788};
         uint32_t in[2] = {};
         EXPECT_EQ(Write_VME32(8, 0x1000, 2, out), 1);
         EXPECT_EQ(*VmeDpramWord(img, 8, 0x1000), 0x1122);
         EXPECT_EQ(*VmeDpramWord(img, 8, 0x1002), 0x3344);
         EXPECT_EQ(*VmeDpramWord(img, 8, 0x1006), 0x7788);
         EXPECT_EQ(Read_VME32(8, 0x1000, 2, in), 1);
         EXPECT_EQ(in[0], 0x11223344u);
         EXPECT_EQ(in[1], 0x55667788u);
     }},
    {"byte writes change only their own lane",
     [](VmeBusImage *img) {
         // Slot space and MX space put the even byte on opposite lanes. The same even offset 0x30
         // therefore changes 0x1234 to 0xAB34 in the one and to 0x12CD in the other.
         Card(img, 9);
         Board(img, 9);
         *VmeDpramWord(img, 9, 0x30) = 0x1234;
         *VmeMxWord(img, 9, 0x30) = 0x1234;
         uint8_t v = 0xAB;
         EXPECT_EQ(Write_VME8(9, 0x30, &v), 1);
         EXPECT_EQ(*VmeDpramWord(img, 9, 0x30), 0xAB34);
         EXPECT_EQ(Write_VME8(9, 0x31, &v), 1);
         EXPECT_EQ(*VmeDpramWord(img, 9, 0x30), 0xABAB);
         v = 0xCD;
         EXPECT_EQ(Write_VME8_MX(9, 0x30, &v), 1);
         EXPECT_EQ(*VmeMxWord(img, 9, 0x30), 0x12CD);
         EXPECT_EQ(Write_VME8_MX(9, 0x31, &v), 1);
         EXPECT_EQ(*VmeMxWord(img, 9, 0x30), 0xCDCD);
     }},
    {"SetAddrModifier_VME keeps 0x29 and 0x39 and takes 0x39 for any other",
     [](VmeBusImage *img) {
         // The variable is checked and not the bus, because each transfer sends its value to the
         // modifier port during set-up; a value kept here would reach the next cycle.
         const uint8_t given[] = {0x29, 0x39, 0x3D, 0x2D, 0x00, 0xFF};
         const uint8_t kept[] = {0x29, 0x39, 0x39, 0x39, 0x39, 0x39};
         for (int i = 0; i < 6; i++) {
             SetAddrModifier_VME(given[i]);
             EXPECT_EQ(VmeAddressModifier, kept[i]) << (int)given[i];
         }
     }},
    {"the bridge answers no other modifier: 0xFFFF, writes dropped",
     [](VmeBusImage *img) {
         Card(img, 1, 0x4455);
         uint8_t high, low;
         // Raw port writes are needed, as SetAddrModifier_VME would turn 0x3D into 0x39. Page 0xF1
         // is slot 1. The data ports are loaded with 0 first, so the 0xFF bytes read afterwards
         // must come from the read cycle and are not left over.
         PortWrite(VME_PORT_AM, 0x3D);
         PortWrite(VME_PORT_ADDR_PAGE, 0xF1);
         PortWrite(VME_PORT_ADDR_HIGH, 0);
         PortWrite(VME_PORT_ADDR_LOW, 0);
         PortWrite(VME_PORT_DATA_LOW, 0);
         PortWrite(VME_PORT_DATA_HIGH, 0);
         PortWrite(VME_PORT_COMMAND, VME_CMD_WRITE);
         PortWrite(VME_PORT_COMMAND, VME_CMD_READ);
         PortRead(VME_PORT_DATA_HIGH, &high);
         PortRead(VME_PORT_DATA_LOW, &low);
         EXPECT_EQ(high, 0xFF);
         EXPECT_EQ(low, 0xFF);
         EXPECT_EQ(*VmeDpramWord(img, 1, 0), 0x4455);
     }},
    {"a stuck slot: each wait ends after exactly 102 polls, data as it was",
     [](VmeBusImage *img) {
         Card(img, 10);
         Card(img, 11);
         *VmeDpramWord(img, 10, 0x50) = 0x2468;
         *VmeDpramWord(img, 11, 0x50) = 0x1357;
         uint16_t w = 0;
         // This read also decides the next one. The probe of the stuck slot times out and sees
         // these old data bytes; since they are not 0xFFFF, the slot passes for occupied and the
         // transfer goes on.
         EXPECT_EQ(Read_VME16(10, 0x50, 1, &w), 1); // leaves 0x2468 in the data ports
         img->slot[11].stuck = 1;
         Trace.clear();
         // Result 1 does not prove that the cycle finished: the time-out is not reported, and `w`
         // receives the 0x2468 of slot 10 instead of the 0x1357 stored in slot 11.
         EXPECT_EQ(Read_VME16(11, 0x50, 1, &w), 1);
         EXPECT_EQ(w, 0x2468);
         // Two waits run to their limit, one for the probe and one for the data word. The write
         // below has the same two.
         EXPECT_EQ(Count(VME_PORT_COMMAND, false), 2 * VME_WAIT_POLLS);
         const uint16_t v = 0x1111;
         Trace.clear();
         EXPECT_EQ(Write_VME(11, 0x50, 1, &v), 1);
         EXPECT_EQ(Count(VME_PORT_COMMAND, false), 2 * VME_WAIT_POLLS);
         EXPECT_EQ(*VmeDpramWord(img, 11, 0x50), 0x1357);
     }},
    {"a healthy cycle is done at the first poll",
     [](VmeBusImage *img) {
         Card(img, 12);
         uint16_t w[3];
         EXPECT_EQ(Read_VME16(12, 0, 3, w), 1);
         // One poll for the probe and one for each of the three words.
         EXPECT_EQ(Count(VME_PORT_COMMAND, false), 4);
     }},
    {"a stuck data bit holds its level in both directions",
     [](VmeBusImage *img) {
         Card(img, 13);
         // Bit 8 is held at 0. Reading 0x0301 gives 0x0201, and writing 0xFFFF stores 0xFEFF. The
         // probe still passes, because 0x01FE then reads as 0x00FE and not as 0xFFFF.
         img->slot[13].stuckBitMask = 0x0100;
         img->slot[13].stuckBitValue = 0x0000;
         *VmeDpramWord(img, 13, 0x60) = 0x0301;
         uint16_t w = 0;
         EXPECT_EQ(Read_VME16(13, 0x60, 1, &w), 1);
         EXPECT_EQ(w, 0x0201);
         const uint16_t v = 0xFFFF;
         EXPECT_EQ(Write_VME(13, 0x62, 1, &v), 1);
         EXPECT_EQ(*VmeDpramWord(img, 13, 0x62), 0xFEFF);
     }},
    {"an empty slot reads 0xFFFF: every transfer 0, buffers and card untouched",
     [](VmeBusImage *img) {
         *VmeDpramWord(img, 14, 0) = 510; // memory of a card that is not plugged in
         *VmeDpramWord(img, 14, 0x10) = 0x5555;
         uint16_t w = 0xA5A5;
         uint32_t l = 0xA5A5A5A5;
         uint8_t b = 0xA5;
         EXPECT_EQ(Read_VME16(14, 0x10, 1, &w), 0);
         EXPECT_EQ(Read_VME32(14, 0x10, 1, &l), 0);
         EXPECT_EQ(Read_VME8(14, 0x10, 1, &b), 0);
         EXPECT_EQ(w, 0xA5A5);
         EXPECT_EQ(l, 0xA5A5A5A5u);
         EXPECT_EQ(b, 0xA5);
         EXPECT_EQ(Write_VME(14, 0x10, 1, &w), 0);
         EXPECT_EQ(Write_VME32(14, 0x10, 1, &l), 0);
         EXPECT_EQ(Write_VME8(14, 0x10, &b), 0);
         EXPECT_EQ(Write_VME8_MX(14, 0x10, &b), 0);
         EXPECT_EQ(Write_VME_MX(14, 0x10, 1, &w), 0);
         EXPECT_EQ(WriteCycles(), 0);
         // Cycles that bypass the probe reach nothing either.
         PortWrite(VME_PORT_AM, VME_AM_A24);
         // Page 0xFE selects slot 14. The zero data would show in the final check if the bridge
         // ignored the presence flag.
         PortWrite(VME_PORT_ADDR_PAGE, 0xFE);
         PortWrite(VME_PORT_ADDR_HIGH, 0);
         PortWrite(VME_PORT_ADDR_LOW, 0x10);
         PortWrite(VME_PORT_DATA_LOW, 0);
         PortWrite(VME_PORT_DATA_HIGH, 0);
         PortWrite(VME_PORT_COMMAND, VME_CMD_WRITE);
         EXPECT_EQ(*VmeDpramWord(img, 14, 0x10), 0x5555);
     }},
    {"a card whose word 0 is 0xFFFF cannot be reached",
     [](VmeBusImage *img) {
         // The card is plugged in, but the probe knows only the content of word 0 and takes 0xFFFF
         // for an empty slot.
         Card(img, 3, 0xFFFF);
         uint16_t w = 0;
         EXPECT_EQ(Read_VME16(3, 2, 1, &w), 0);
     }},
    {"a slot beyond the rack is empty and makes no cycle",
     [](VmeBusImage *img) {
         // Slot 16 would put page 0x00 (slot 8's MX page) on the bus, slot 240
         // page 0xE0 (slot 0's MX page).
         Board(img, 8);
         Board(img, 0);
         uint16_t w = 0xA5A5;
         const uint16_t v = 0x0002;
         EXPECT_EQ(Read_VME16(16, 0, 1, &w), 0);
         EXPECT_EQ(Write_VME(240, 0x8000, 1, &v), 0);
         // Slot 15 is already refused here. The empty trace at the end shows that the range check
         // comes before the probe, unlike for an empty slot inside the rack.
         EXPECT_EQ(Write_VME_MX(15, 0x8000, 1, &v), 0);
         EXPECT_EQ(*VmeMxWord(img, 0, 0x8000), 0);
         EXPECT_EQ(w, 0xA5A5);
         EXPECT_TRUE(Trace.empty());
     }},
    {"request word writes are events, also when overwritten at once",
     [](VmeBusImage *img) {
         Card(img, 5);
         // The reader's own position in the slot's event count, passed to each VmeMbxTake so that
         // the next call returns only newer events. `lost` starts at 99 to show that the call sets
         // it even when nothing was lost.
         uint32_t seen = 0;
         uint16_t got[VMEBUS_MBX_RING];
         uint32_t lost = 99;
         const uint16_t a = 3, b = 7;
         uint8_t c = 0x09;
         EXPECT_EQ(Write_VME(5, 0x1FFE, 1, &a), 1);
         EXPECT_EQ(Write_VME(5, 0x3FFE, 1, &b), 1); // mirror of the request word
         // A byte write to the low lane counts as an event too, and the event carries the whole
         // word: the high byte 0 left by the 7 together with the new 0x09 gives 9.
         EXPECT_EQ(Write_VME8(5, 0x1FFF, &c), 1);
         EXPECT_EQ(Write_VME(5, 0x1FFC, 1, &a), 1); // the answer word is no request
         EXPECT_EQ(VmeMbxTake(img, 5, &seen, got, &lost), 3);
         EXPECT_EQ(got[0], 3);
         EXPECT_EQ(got[1], 7);
         EXPECT_EQ(got[2], 9);
         EXPECT_EQ(lost, 0u);
         EXPECT_EQ(*VmeDpramWord(img, 5, 0x1FFE), 9);
         // The ring holds 16 events. Of the 20 written, values 1 to 4 are overwritten and counted
         // as lost, and the rest come out oldest first, 5 to 20.
         for (uint16_t i = 1; i <= 20; i++)
             Write_VME(5, 0x1FFE, 1, &i);
         EXPECT_EQ(VmeMbxTake(img, 5, &seen, got, &lost), VMEBUS_MBX_RING);
         EXPECT_EQ(lost, 4u);
         EXPECT_EQ(got[0], 5);
         EXPECT_EQ(got[VMEBUS_MBX_RING - 1], 20);
         EXPECT_EQ(VmeMbxTake(img, 5, &seen, got, &lost), 0);
         EXPECT_EQ(img->slot[4].mbxSeq, 0u);
         // `seen` is deliberately kept across the reset. It is now ahead of the restarted count,
         // and the take must still deliver the one new event without reporting a loss. The card is
         // plugged in again because the reset empties the slots.
         VmeBusReset(img); // counting starts again
         Card(img, 5);
         EXPECT_EQ(Write_VME(5, 0x1FFE, 1, &b), 1);
         EXPECT_EQ(VmeMbxTake(img, 5, &seen, got, &lost), 1);
         EXPECT_EQ(got[0], 7);
         EXPECT_EQ(lost, 0u);
     }},
};

TEST_F(VmeBus, EdgeCases)
{
    // SCOPED_TRACE adds the case's name to a failure. The cases use EXPECT checks alone, so a
    // failing one does not keep the later ones from running.
    for (const BusCase &c : Cases) {
        SCOPED_TRACE(c.name);
        VmeBusReset(img);
        SetAddrModifier_VME(VME_AM_A24);
        Trace.clear();
        c.run(img);
    }
}

// No image is an empty rack; an image made later (a simulator started after
// the program) is found, and a replaced one is followed.
TEST_F(VmeBus, MissingImageIsAnEmptyRackUntilOneAppears)
{
    Card(img, 2, 0x0530);
    VmeBusUnmap(img);
    // Cleared at once, so that TearDown does not unmap the same mapping again if the next
    // assertion leaves the test early.
    img = nullptr;
    ASSERT_EQ(unlink(root.file("/dev/vmebus").c_str()), 0);

    uint16_t w = 0xA5A5;
    const uint16_t v = 0x1234;
    EXPECT_EQ(Read_VME16(2, 0, 1, &w), 0);
    EXPECT_EQ(Write_VME(2, 0x10, 1, &v), 0);
    uint8_t high, low;
    // The modifier A16 has no probe in front of it, so this shows that the bridge itself answers
    // 0xFFFF without an image, not only that the driver gives up on the slot.
    PortWrite(VME_PORT_AM, VME_AM_A16);
    PortWrite(VME_PORT_COMMAND, VME_CMD_READ);
    PortRead(VME_PORT_DATA_HIGH, &high);
    PortRead(VME_PORT_DATA_LOW, &low);
    EXPECT_EQ(high << 8 | low, 0xFFFF);
    EXPECT_EQ(w, 0xA5A5);
    // With false, mapping does not create the image; had it done so, the rack would appear merely
    // because somebody looked.
    EXPECT_EQ(VmeBusMap(false), nullptr);

    img = VmeBusMap(true);
    ASSERT_NE(img, nullptr);
    // A type code other than the 0x0530 of the removed image: reading 0x0550 below proves that the
    // bridge follows the new file and not a mapping of the old one.
    Card(img, 2, 0x0550);
    EXPECT_EQ(Read_VME16(2, 0, 1, &w), 1);
    EXPECT_EQ(w, 0x0550);
    EXPECT_EQ(Write_VME(2, 0x10, 1, &v), 1);
    EXPECT_EQ(*VmeDpramWord(img, 2, 0x10), 0x1234);

    // A second mapping sees the same rack.
    VmeBusImage *other = VmeBusMap(false);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(*VmeDpramWord(other, 2, 0x10), 0x1234);
    VmeBusUnmap(other);
}

// The simulator writes the image while the bridge runs its cycles: a
// cycle never returns half of an old and half of a new word.
TEST_F(VmeBus, CyclesAreNotTornByAnotherProcess)
{
    // Without this, 20,000 reads would each add their port accesses to Trace.
    VmePortTrace(nullptr);
    Card(img, 1);
    uint16_t *word = VmeDpramWord(img, 1, 0x10);
    // The two values have no byte in common, so any mixture of an old and a new half, 0x0000 or
    // 0xFFFF, is recognisable.
    VmeStore16(word, 0x00FF);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child writes to the shared image until it is killed and must not leave this loop, or
        // it would go on running the test a second time. SIGKILL also ends it without running the
        // fixture's clean-up.
        for (uint32_t i = 0;; i++)
            VmeStore16(word, (i & 1) ? 0xFF00 : 0x00FF);
    }
    int torn = 0, changes = 0;
    uint16_t last = 0x00FF;
    for (int i = 0; i < 20000; i++) {
        // Set to 0 before each read, so that a failed transfer, which leaves the buffer alone, is
        // counted as torn as well.
        uint16_t w = 0;
        Read_VME16(1, 0x10, 1, &w);
        torn += w != 0x00FF && w != 0xFF00;
        changes += w != last;
        last = w;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(torn, 0);
    // Guards against an empty success: if the child had not written during the reads, no tearing
    // could have been observed.
    EXPECT_GT(changes, 0);
}

// The exact port sequence of a word read: probe, set-up, cycle, next address.
TEST_F(VmeBus, WordReadPortOrder)
{
    Card(img, 2);
    uint16_t w;
    ASSERT_EQ(Read_VME16(2, 0x1234, 1, &w), 1);
    const uint8_t A = VME_AM_A24;
    // Ports and commands are literal numbers here, so a changed constant in the headers fails the
    // test instead of shifting both sides together. The data bytes are 0 because nothing was
    // stored at 0x1234 of the fresh image.
    const std::vector<PortAccess> expected = {
        {0x254, A, true},     {0x253, 0xF2, true},  {0x252, 0x00, true},  {0x251, 0x00, true},
        {0x250, 0xFF, false}, {0x257, 0xF2, true},  {0x257, 0xFF, false}, {0x256, 0xFE, false},
        {0x255, 0x01, false}, {0x250, 0xFF, false}, // probe: word 0 = 510
        {0x254, A, true},     {0x253, 0xF2, true},  {0x252, 0x12, true},  {0x251, 0x34, true},
        {0x250, 0xFF, false}, // set-up
        {0x257, 0xF2, true},  {0x257, 0xFF, false}, {0x256, 0x00, false}, {0x255, 0x00, false},
        {0x252, 0x12, true},  {0x251, 0x36, true}, // cycle and next address
    };
    EXPECT_EQ(Trace, expected);
}

// Data port order of the writes: low then high in slot space (words, longs
// and the byte write), high then low for MX words; then the next address.
TEST_F(VmeBus, WritePortOrder)
{
    Card(img, 1);
    Board(img, 1);
    struct Seq {
        const char *name;
        int (*write)();
        std::vector<PortAccess> tail; // from the first data port write on
    };
    // The order of the entries matters: the byte write comes after Write_VME at the same word and
    // expects to find its 0xA1 on the high lane.
    const Seq seqs[] = {
        {"Write_VME",
         [] {
             const uint16_t v = 0xA1B2;
             return Write_VME(1, 0x40, 1, &v);
         },
         {{0x256, 0xB2, true},
          {0x255, 0xA1, true},
          {0x257, 0xF0, true},
          {0x257, 0xFF, false},
          {0x252, 0x00, true},
          {0x251, 0x42, true}}},
        {"Write_VME_MX",
         [] {
             const uint8_t b[2] = {0xA1, 0xB2};
             return Write_VME_MX(1, 0x40, 1, b);
         },
         {{0x255, 0xA1, true},
          {0x256, 0xB2, true},
          {0x257, 0xF0, true},
          {0x257, 0xFF, false},
          {0x252, 0x00, true},
          {0x251, 0x42, true}}},
        {"Write_VME8 at an odd offset",
         [] {
             const uint8_t v = 0x77;
             return Write_VME8(1, 0x41, &v);
         },
         // The high lane keeps 0xA1 written by the first sequence.
         {{0x256, 0x77, true},
          {0x255, 0xA1, true},
          {0x257, 0xF0, true},
          {0x257, 0xFF, false},
          {0x252, 0x00, true},
          {0x251, 0x42, true}}},
    };
    for (const Seq &s : seqs) {
        SCOPED_TRACE(s.name);
        Trace.clear();
        ASSERT_EQ(s.write(), 1);
        size_t first = 0;
        // Skips the probe and the set-up. The direction has to be tested as well, since the probe
        // reads the same two data ports.
        while (first < Trace.size() &&
               !(Trace[first].write && (Trace[first].port == 0x255 || Trace[first].port == 0x256)))
            first++;
        std::vector<PortAccess> tail(Trace.begin() + first, Trace.end());
        EXPECT_EQ(tail, s.tail);
    }
    // The byte write reads its word with the offset as given, bit 0 included.
    EXPECT_EQ(Count(VME_PORT_ADDR_LOW, true, 0x41), 1);
}

// Set-up and reset of the bridge: Init_VME's ports and status, Reset_VME's
// two edges 250 ms apart on the clock seam, the port mapping.
TEST_F(VmeBus, MapResetInit)
{
    EXPECT_EQ(Map_VME(), (uintptr_t)0x250);
    EXPECT_EQ(IoPortBase, 0x250u);
    // The clock counts nanoseconds. With the fake one installed, the pause in Reset_VME moves the
    // clock instead of holding up the test, so the elapsed time can be compared exactly.
    FakeClockInstall(1000000000ull);
    Trace.clear();
    Reset_VME();
    uint64_t elapsed = ClockTime(CLOCK_MONOTONIC, nullptr, nullptr) - 1000000000ull;
    // Removed before the first check, so the real clock is back whatever the checks find.
    FakeClockRemove();
    EXPECT_EQ(elapsed, 250000000ull);
    const std::vector<PortAccess> reset = {{0x257, 0x7F, true}, {0x257, 0xFF, true}};
    EXPECT_EQ(Trace, reset);

    Trace.clear();
    EXPECT_EQ(Init_VME(), VME_STATUS_DONE);
    const std::vector<PortAccess> init = {{0x254, 0x39, true}, {0x253, 0xF0, true},
                                          {0x252, 0x00, true}, {0x251, 0x00, true},
                                          {0x257, 0xF2, true}, {0x250, 0xFF, false}};
    EXPECT_EQ(Trace, init);
    SetAddrModifier_VME(VME_AM_A16);
    Trace.clear();
    Init_VME();
    // As in the transfers, the page port is left alone under A16.
    EXPECT_EQ(Count(VME_PORT_ADDR_PAGE, true), 0);
}

// The panel ports are latches in the image (buttons as a tool holds them),
// or in the process while there is no image.
TEST_F(VmeBus, PanelPortsAreLatches)
{
    EXPECT_EQ(PortWrite(0x246, 0x11), 1);
    // The latch index is the port minus 0x240: port 0x246 lands in latch[6] and also drives the
    // LEDs, port 0x241 lands in latch[1].
    PortWrite(0x241, 0x5A);
    uint8_t v = 0xEE;
    PortRead(0x244, &v);
    EXPECT_EQ(v, 0x00);
    img->panel.buttons = 0x04;
    PortRead(0x244, &v);
    EXPECT_EQ(v, 0x04);
    PortRead(0x241, &v);
    EXPECT_EQ(v, 0x5A);
    EXPECT_EQ(img->panel.leds, 0x11);
    EXPECT_EQ(img->panel.latch[6], 0x11);
    EXPECT_EQ(img->panel.latch[1], 0x5A);
    // Only the two port writes are counted; the three reads and the direct change of `buttons` are
    // not.
    EXPECT_EQ(img->panel.writes, 2u);
}

} // namespace
