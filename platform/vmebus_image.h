// The shared image of the simulated VME bus and front panel.
//
// One file, $KRUV_ROOT/dev/vmebus, mapped shared by every process of a
// system instance: the bridge model of the system's programs (reached only
// through the bridge ports 0x250-0x257 and the panel ports 0x240-0x246),
// the simulated rack (racksim) and the tests, which map it directly.
//
// Bus words are kept as word values, high lane << 8 | low lane, in host
// order: the value a 16-bit bus read of that address returns. In slot space
// the even byte address is the high lane, in MX space the low lane.
//
// Every field shared across processes is read and written with the atomic
// accessors below (16-bit bus words, 32-bit counters, 8-bit flags), so a
// bus cycle is never torn against the simulator's writes. The structures
// are laid out by hand without any padding and every offset is pinned by a
// static_assert; they carry no packed attribute only so that the atomic
// accessors may take the address of their naturally aligned fields.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    VMEBUS_MAGIC = 0x5355424B, // "KBUS": set last, when the image is complete
    VMEBUS_VERSION = 2,
};

enum {
    VMEBUS_SLOTS = 15,           // rack slots 0..14, one A24 window each
    VMEBUS_DPRAM_BYTES = 0x2000, // a card's dual-port RAM, mirrored in its 64 KB window
    VMEBUS_DPRAM_WORDS = VMEBUS_DPRAM_BYTES / 2,
    VMEBUS_MX_WORDS = 0x8000,       // the first 64 KB (page) of a slot's MX window
    VMEBUS_A16_WORDS = 0x8000,      // A16 short space, 64 KB
    VMEBUS_MBX_RING = 16,           // mailbox requests kept per slot
    VMEBUS_REQUEST_OFFSET = 0x1FFE, // byte offset of a card's mailbox request word
    VMEBUS_PANEL_PORTS = 8,         // latches of ports 0x240..0x247
    VMEBUS_LCD_COLUMNS = 80,        // column addresses 0x00..0x4F of one controller
    VMEBUS_LCD_PAGES = 4,
};

// Bridge address modifiers and page bytes the model decodes.
enum : uint8_t {
    VMEBUS_AM_A24 = 0x39,    // standard space, page byte = address bits 23-16
    VMEBUS_AM_A16 = 0x29,    // short space, 16-bit address, no page
    VMEBUS_SLOT_PAGE = 0xF0, // slot s answers on page 0xF0 + s
    VMEBUS_MX_PAGE = 0xE0,   // MX window of slot s: low 8 bits of 0xE0 + 4 x s
};

// First page of a slot's MX window. Pages 0xF0-0xFE belong to slot space:
// there the slot windows answer, so the MX windows of slots 4-7 (pages
// 0xF0, 0xF4, 0xF8, 0xFC) are never reached. Slots 8-14 wrap to 0x00-0x18.
inline uint8_t VmeMxPage(int slot)
{
    return (uint8_t)(VMEBUS_MX_PAGE + 4 * slot);
}

// Start of the image; magic is written last by the creator.
struct VmeBusHeader {
    uint32_t magic;      // VMEBUS_MAGIC
    uint32_t version;    // VMEBUS_VERSION
    uint32_t size;       // sizeof(VmeBusImage)
    uint32_t generation; // bumped by every VmeBusReset
};
static_assert(sizeof(VmeBusHeader) == 16, "bus image header size");

// Free for the simulated rack (its pid, a heartbeat, commands of its own).
struct VmeControl {
    uint32_t simPid;
    uint32_t simHeartbeat;
    uint32_t spare[58];
};
static_assert(sizeof(VmeControl) == 240, "bus image control area size");

// One controller of the front panel's LCD (kept by the panel model): the
// registers its commands set and its display memory.
struct VmePanelLcd {
    uint8_t column;      // current column address; VMEBUS_LCD_COLUMNS past the last
    uint8_t page;        // current page 0..3
    uint8_t displayOn;   // 1 after 0xAF, 0 after 0xAE
    uint8_t startLine;   // display start line (0xC0 + line)
    uint8_t reversed;    // 1 after 0xA1 (reversed segment order), 0 after 0xA0
    uint8_t staticDrive; // 1 after 0xA5 (every dot lit), 0 after 0xA4
    uint8_t duty32;      // 1 after 0xA9 (duty 1/32), 0 after 0xA8
    uint8_t spare;
    uint8_t ram[VMEBUS_LCD_PAGES][VMEBUS_LCD_COLUMNS]; // display data, bit n = row n of the page
};
static_assert(sizeof(VmePanelLcd) == 328, "LCD controller size");

// Front panel: the latch of every port, the buttons a tool holds pressed,
// the LEDs and the two LCD controllers (index 0 = controller 1).
struct VmePanel {
    uint8_t latch[VMEBUS_PANEL_PORTS]; // last byte written to 0x240 + i
    uint8_t buttons;                   // read on port 0x244: a set bit means pressed
    uint8_t leds;                      // last byte written to port 0x246
    uint8_t spare0[2];
    uint32_t writes;      // counts every panel port write
    uint32_t buttonReads; // counts every read of the button port
    uint32_t spare1[3];
    VmePanelLcd lcd[2];
    uint8_t reserve[336];
};
static_assert(sizeof(VmePanel) == 1024, "panel area size");
static_assert(offsetof(VmePanel, buttons) == 8 && offsetof(VmePanel, leds) == 9 &&
                  offsetof(VmePanel, writes) == 12 && offsetof(VmePanel, buttonReads) == 16 &&
                  offsetof(VmePanel, lcd) == 32,
              "panel area offsets");

// One rack slot: what the bridge decodes for the slot's windows, the
// faults injected into them, the mailbox request events and the card's
// dual-port RAM (mirrored across the 64 KB window: word (offset & 0x1FFF) / 2).
struct VmeSlot {
    uint8_t present;   // a card answers in the slot window (else 0xFFFF, writes ignored)
    uint8_t mxPresent; // a board answers in the slot's MX window (first page only)
    uint8_t stuck;     // cycles of this slot never report done and move no data
    uint8_t spare0;
    uint16_t stuckBitMask; // data bits held at stuckBitValue in both directions
    uint16_t stuckBitValue;
    uint32_t mbxSeq;                   // counts every write of the request word 0x1FFE
    uint16_t mbxRing[VMEBUS_MBX_RING]; // value of write n in mbxRing[(n - 1) % 16]
    uint16_t stuckAddrMask;            // byte address bits of MASK held at stuckAddrValue
    uint16_t stuckAddrValue;
    uint32_t spare1[4];
    uint16_t dpram[VMEBUS_DPRAM_WORDS];
};
static_assert(offsetof(VmeSlot, stuck) == 2 && offsetof(VmeSlot, stuckBitMask) == 4 &&
                  offsetof(VmeSlot, mbxSeq) == 8 && offsetof(VmeSlot, mbxRing) == 12 &&
                  offsetof(VmeSlot, stuckAddrMask) == 44 && offsetof(VmeSlot, dpram) == 64,
              "slot record offsets");
static_assert(sizeof(VmeSlot) == 64 + VMEBUS_DPRAM_BYTES, "slot record size");

struct VmeBusImage {
    VmeBusHeader header;
    VmeControl control;
    VmePanel panel;
    uint8_t reserve[4096 - 16 - 240 - 1024];
    VmeSlot slot[VMEBUS_SLOTS];
    uint16_t mx[VMEBUS_SLOTS][VMEBUS_MX_WORDS]; // first page of each slot's MX window
    uint16_t a16[VMEBUS_A16_WORDS];             // short space, word (address & 0xFFFE) / 2
};
static_assert(offsetof(VmeBusImage, control) == 16 && offsetof(VmeBusImage, panel) == 256 &&
                  offsetof(VmeBusImage, slot) == 4096 &&
                  offsetof(VmeBusImage, mx) == 4096 + 15 * (64 + 0x2000) &&
                  offsetof(VmeBusImage, a16) == 4096 + 15 * (64 + 0x2000) + 15 * 0x10000,
              "bus image offsets");
static_assert(sizeof(VmeBusImage) == 4096 + 15 * (64 + 0x2000) + 15 * 0x10000 + 0x10000,
              "bus image size");

// Atomic access to shared fields of the image.
inline uint16_t VmeLoad16(const uint16_t *p)
{
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
inline void VmeStore16(uint16_t *p, uint16_t v)
{
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}
inline uint32_t VmeLoad32(const uint32_t *p)
{
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
inline void VmeStore32(uint32_t *p, uint32_t v)
{
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}
inline uint8_t VmeLoad8(const uint8_t *p)
{
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
inline void VmeStore8(uint8_t *p, uint8_t v)
{
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

// The DPRAM word that a slot-space byte offset reaches (mirror and bit 0 applied).
inline uint16_t *VmeDpramWord(VmeBusImage *img, int slot, uint32_t offset)
{
    return &img->slot[slot].dpram[(offset & (VMEBUS_DPRAM_BYTES - 1)) >> 1];
}

// The word of a slot's MX window that a byte offset reaches (bit 0 ignored).
inline uint16_t *VmeMxWord(VmeBusImage *img, int slot, uint32_t offset)
{
    return &img->mx[slot][(offset & 0xFFFF) >> 1];
}

// Maps the image of this system instance (KruvPath("/dev/vmebus")).
// Without `create`: null when there is no complete image. With `create`:
// an existing complete image is mapped as it is; otherwise a new empty rack
// (no card, no board, zeroed memories, short space reading 0xFFFF) is built
// under a temporary name and renamed into place, so that a reader never sees
// it half made. Returns null when the file cannot be made or mapped.
VmeBusImage *VmeBusMap(bool create);
void VmeBusUnmap(VmeBusImage *img);

// Empties the rack of a mapped image in place: every card and board
// removed, faults and mailbox events cleared, memories zeroed, short space
// 0xFFFF, panel cleared; the control area is kept.
void VmeBusReset(VmeBusImage *img);

// Mailbox requests written to a slot since `*seen` (a count of writes, 0 at
// first): copies up to VMEBUS_MBX_RING of the newest ones into `values`
// (oldest first), sets *seen to the current count and returns how many
// were copied. Requests older than the ring are lost and *lost (when not
// null) counts them. A count below *seen (the rack was reset) restarts at 0.
int VmeMbxTake(const VmeBusImage *img, int slot, uint32_t *seen, uint16_t *values, uint32_t *lost);

// The bridge and panel models behind in8/out8 (ports 0x240..0x257).
uint8_t VmeBridgeIn(uint16_t port);
void VmeBridgeOut(uint16_t port, uint8_t value);
uint8_t VmePanelIn(uint16_t port);
void VmePanelOut(uint16_t port, uint8_t value);

// The LCD as it shows: 122 panel columns of 32 dot rows. Panel columns
// 0..60 are controller 1 (lcd[0]) at column addresses 19..79, columns
// 61..121 controller 2 at 19..79; dot row r is bit r % 8 of page r / 8,
// counted from the controller's display start line. A controller whose
// display is off shows nothing, one in static drive every dot.
enum {
    VMEBUS_PANEL_WIDTH = 122,
    VMEBUS_PANEL_ROWS = 32,
};
// 1 when the dot at panel column x (0..121) and row (0..31) is lit.
int VmePanelDot(const VmePanel *panel, int x, int row);

// This process's mapping of the image as the bridge model sees it (null:
// no image, an empty rack). Looks for an image that has appeared since.
VmeBusImage *VmeBusCurrent(void);
// As VmeBusCurrent, after looking whether the image file was replaced or
// removed since (a stat of the file): the bridge does so at every presence
// probe, the panel model at every button read and controller reset.
VmeBusImage *VmeBusFollow(void);

// Test seam: every port access that in8/out8 carry out is reported here,
// in order (write = true for out8). Null switches the trace off.
typedef void VmePortTraceFn(uint16_t port, uint8_t value, bool write);
void VmePortTrace(VmePortTraceFn *fn);
