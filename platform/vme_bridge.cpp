// The VME bridge model and the mapping of the shared bus image.
//
// The bridge latches modifier, page, address and data bytes as the system
// writes them to ports 0x250-0x257 and carries out one 16-bit cycle on the
// bus image for every read or write command. A cycle finishes at once
// (status 0xFF) unless the addressed slot is marked stuck; faults of a slot
// can also hold data bits or DPRAM address lines at a level. Without an image
// the rack is empty: every cycle reads 0xFFFF and writes go nowhere.
#include "platform/vmebus_image.h"

#include "platform/kruv_root.h"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

enum : uint16_t {
    PORT_STATUS = 0x250,
    PORT_ADDR_LOW = 0x251,
    PORT_ADDR_HIGH = 0x252,
    PORT_ADDR_PAGE = 0x253,
    PORT_AM = 0x254,
    PORT_DATA_HIGH = 0x255,
    PORT_DATA_LOW = 0x256,
    PORT_COMMAND = 0x257,
};

enum : uint8_t {
    CMD_WRITE = 0xF0,
    CMD_READ = 0xF2,
    CMD_RESET = 0x7F,
    CMD_IDLE = 0xFF,
    STATUS_DONE = 0xFF,
    STATUS_BUSY = 0x00,
};

// The bridge's registers, one set per process like the hardware's.
struct BridgeLatches {
    uint8_t am = VMEBUS_AM_A24;
    uint8_t page = 0;
    uint8_t addrHigh = 0;
    uint8_t addrLow = 0;
    uint8_t dataHigh = 0xFF;
    uint8_t dataLow = 0xFF;
    uint8_t status = STATUS_DONE;
};

BridgeLatches Bridge;

// This process's mapping of the image and the file it came from.
VmeBusImage *Mapped = nullptr;
dev_t MappedDev = 0;
ino_t MappedIno = 0;

std::string ImagePath()
{
    return KruvPath("/dev/vmebus");
}

// Maps an existing file when it holds a complete image of this layout.
VmeBusImage *MapFile(int fd, struct stat *st)
{
    if (fstat(fd, st) != 0 || st->st_size < (off_t)sizeof(VmeBusImage))
        return nullptr;
    void *p = mmap(nullptr, sizeof(VmeBusImage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return nullptr;
    VmeBusImage *img = static_cast<VmeBusImage *>(p);
    if (VmeLoad32(&img->header.magic) != VMEBUS_MAGIC || img->header.version != VMEBUS_VERSION ||
        img->header.size != sizeof(VmeBusImage)) {
        munmap(p, sizeof(VmeBusImage));
        return nullptr;
    }
    return img;
}

// Maps the image at `path` if it is there and complete.
VmeBusImage *MapExisting(const std::string &path, struct stat *st)
{
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    VmeBusImage *img = MapFile(fd, st);
    close(fd);
    return img;
}

// Builds an empty rack under a temporary name and renames it into place,
// so that no reader ever maps a half-made image.
VmeBusImage *CreateImage(const std::string &path)
{
    std::string tmp = path + ".new." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    VmeBusImage *img = nullptr;
    if (ftruncate(fd, sizeof(VmeBusImage)) == 0) {
        void *p = mmap(nullptr, sizeof(VmeBusImage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED)
            img = static_cast<VmeBusImage *>(p);
    }
    close(fd);
    if (img) {
        img->header.version = VMEBUS_VERSION;
        img->header.size = sizeof(VmeBusImage);
        VmeBusReset(img);
        VmeStore32(&img->header.magic, VMEBUS_MAGIC);
        if (rename(tmp.c_str(), path.c_str()) == 0)
            return img;
        munmap(img, sizeof(VmeBusImage));
    }
    unlink(tmp.c_str());
    return nullptr;
}

void DropMapping()
{
    if (Mapped)
        munmap(Mapped, sizeof(VmeBusImage));
    Mapped = nullptr;
}

// Makes the bridge's mapping follow the file at the image path: maps an
// image that has appeared, drops one that was removed and remaps one that
// was replaced (a restarted simulator, or a new root).
void RecheckImage()
{
    struct stat st;
    std::string path = ImagePath();
    if (Mapped) {
        if (stat(path.c_str(), &st) == 0 && st.st_dev == MappedDev && st.st_ino == MappedIno)
            return;
        DropMapping();
    }
    Mapped = MapExisting(path, &st);
    if (Mapped) {
        MappedDev = st.st_dev;
        MappedIno = st.st_ino;
    }
}

} // namespace

VmeBusImage *VmeBusMap(bool create)
{
    struct stat st;
    std::string path = ImagePath();
    VmeBusImage *img = MapExisting(path, &st);
    if (!img && create)
        img = CreateImage(path);
    return img;
}

void VmeBusUnmap(VmeBusImage *img)
{
    if (img)
        munmap(img, sizeof(VmeBusImage));
}

void VmeBusReset(VmeBusImage *img)
{
    std::memset(&img->panel, 0, sizeof(img->panel));
    std::memset(img->slot, 0, sizeof(img->slot));
    std::memset(img->mx, 0, sizeof(img->mx));
    std::memset(img->a16, 0xFF, sizeof(img->a16));
    VmeStore32(&img->header.generation, VmeLoad32(&img->header.generation) + 1);
}

int VmeMbxTake(const VmeBusImage *img, int slot, uint32_t *seen, uint16_t *values, uint32_t *lost)
{
    const VmeSlot &s = img->slot[slot];
    uint32_t seq = VmeLoad32(&s.mbxSeq);
    if (seq < *seen)
        *seen = 0; // the rack was reset: counting starts again
    uint32_t pending = seq - *seen;
    uint32_t skipped = 0;
    if (pending > VMEBUS_MBX_RING) {
        skipped = pending - VMEBUS_MBX_RING;
        pending = VMEBUS_MBX_RING;
    }
    uint32_t first = seq - pending; // writes first+1 .. seq are copied
    for (uint32_t i = 0; i < pending; i++)
        values[i] = VmeLoad16(&s.mbxRing[(first + i) % VMEBUS_MBX_RING]);
    // Entries overwritten by writes made while copying are not trusted.
    uint32_t now = VmeLoad32(&s.mbxSeq);
    uint32_t overwritten = now - seq;
    if (overwritten > pending)
        overwritten = pending;
    if (overwritten) {
        std::memmove(values, values + overwritten, (pending - overwritten) * sizeof(uint16_t));
        pending -= overwritten;
        skipped += overwritten;
    }
    *seen = seq;
    if (lost)
        *lost = skipped;
    return (int)pending;
}

VmeBusImage *VmeBusCurrent(void)
{
    if (!Mapped)
        RecheckImage();
    return Mapped;
}

VmeBusImage *VmeBusFollow(void)
{
    RecheckImage();
    return Mapped;
}

namespace
{

// What a cycle reaches: one bus word, the slot it belongs to (-1 for short
// space) and whether it is the mailbox request word of a card.
struct CycleTarget {
    uint16_t *word = nullptr; // null: nobody answers
    int slot = -1;
    bool request = false;
};

// An address line of a card's DPRAM that a fault holds at a fixed level.
uint32_t ApplyStuckAddress(const VmeSlot &s, uint32_t offset)
{
    uint16_t mask = VmeLoad16(&s.stuckAddrMask);
    return (offset & ~(uint32_t)mask) | (VmeLoad16(&s.stuckAddrValue) & mask);
}

// Decodes the latched modifier, page and address on the image.
CycleTarget Decode(VmeBusImage *img)
{
    CycleTarget t;
    uint32_t offset = (uint32_t)Bridge.addrHigh << 8 | Bridge.addrLow;
    if (Bridge.am == VMEBUS_AM_A16) {
        t.word = &img->a16[offset >> 1];
        return t;
    }
    if (Bridge.am != VMEBUS_AM_A24)
        return t;
    if (Bridge.page >= VMEBUS_SLOT_PAGE && Bridge.page < VMEBUS_SLOT_PAGE + VMEBUS_SLOTS) {
        t.slot = Bridge.page - VMEBUS_SLOT_PAGE;
        const VmeSlot &s = img->slot[t.slot];
        if (VmeLoad8(&s.present)) {
            offset = ApplyStuckAddress(s, offset);
            t.word = VmeDpramWord(img, t.slot, offset);
            t.request = (offset & (VMEBUS_DPRAM_BYTES - 2)) == VMEBUS_REQUEST_OFFSET;
        }
        return t;
    }
    for (int s = 0; s < VMEBUS_SLOTS; s++) {
        if (Bridge.page == VmeMxPage(s)) {
            t.slot = s;
            if (VmeLoad8(&img->slot[s].mxPresent))
                t.word = VmeMxWord(img, s, offset);
            return t;
        }
    }
    return t;
}

// A data line that a fault holds at a fixed level, in both directions.
uint16_t ApplyStuckBits(const VmeSlot &s, uint16_t w)
{
    uint16_t mask = VmeLoad16(&s.stuckBitMask);
    return (uint16_t)((w & ~mask) | (VmeLoad16(&s.stuckBitValue) & mask));
}

// Records a write of a card's mailbox request word for its firmware.
void RecordRequest(VmeSlot &s, uint16_t value)
{
    uint32_t seq = VmeLoad32(&s.mbxSeq);
    VmeStore16(&s.mbxRing[seq % VMEBUS_MBX_RING], value);
    VmeStore32(&s.mbxSeq, seq + 1);
}

// Carries out one read or write cycle as latched.
void RunCycle(bool write)
{
    bool probe = !write && Bridge.addrHigh == 0 && (Bridge.addrLow & 0xFE) == 0;
    if (!Mapped || probe)
        RecheckImage();
    CycleTarget t;
    if (Mapped)
        t = Decode(Mapped);
    if (t.slot >= 0 && VmeLoad8(&Mapped->slot[t.slot].stuck)) {
        Bridge.status = STATUS_BUSY;
        return;
    }
    Bridge.status = STATUS_DONE;
    if (!t.word) {
        if (!write)
            Bridge.dataHigh = Bridge.dataLow = 0xFF;
        return;
    }
    if (write) {
        uint16_t w = (uint16_t)(Bridge.dataHigh << 8 | Bridge.dataLow);
        if (t.slot >= 0)
            w = ApplyStuckBits(Mapped->slot[t.slot], w);
        VmeStore16(t.word, w);
        if (t.request)
            RecordRequest(Mapped->slot[t.slot], w);
    } else {
        uint16_t w = VmeLoad16(t.word);
        if (t.slot >= 0)
            w = ApplyStuckBits(Mapped->slot[t.slot], w);
        Bridge.dataHigh = (uint8_t)(w >> 8);
        Bridge.dataLow = (uint8_t)w;
    }
}

void Command(uint8_t cmd)
{
    switch (cmd) {
    case CMD_WRITE:
        RunCycle(true);
        break;
    case CMD_READ:
        RunCycle(false);
        break;
    case CMD_RESET:
        Bridge = BridgeLatches();
        Bridge.status = STATUS_BUSY;
        break;
    case CMD_IDLE:
        Bridge.status = STATUS_DONE;
        break;
    default:
        break; // no cycle
    }
}

} // namespace

uint8_t VmeBridgeIn(uint16_t port)
{
    switch (port) {
    case PORT_STATUS:
    case PORT_COMMAND:
        return Bridge.status;
    case PORT_ADDR_LOW:
        return Bridge.addrLow;
    case PORT_ADDR_HIGH:
        return Bridge.addrHigh;
    case PORT_ADDR_PAGE:
        return Bridge.page;
    case PORT_AM:
        return Bridge.am;
    case PORT_DATA_HIGH:
        return Bridge.dataHigh;
    case PORT_DATA_LOW:
        return Bridge.dataLow;
    default:
        return 0xFF;
    }
}

void VmeBridgeOut(uint16_t port, uint8_t value)
{
    switch (port) {
    case PORT_ADDR_LOW:
        Bridge.addrLow = value;
        break;
    case PORT_ADDR_HIGH:
        Bridge.addrHigh = value;
        break;
    case PORT_ADDR_PAGE:
        Bridge.page = value;
        break;
    case PORT_AM:
        Bridge.am = value;
        break;
    case PORT_DATA_HIGH:
        Bridge.dataHigh = value;
        break;
    case PORT_DATA_LOW:
        Bridge.dataLow = value;
        break;
    case PORT_COMMAND:
        Command(value);
        break;
    default:
        break; // the status port takes no writes
    }
}
