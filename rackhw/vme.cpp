// The bus primitives of the VME bridge: port unit, bridge reset and set-up,
// and the transfers of slot space and MX space.
//
// Every transfer probes its slot first (one read cycle of word 0; skipped
// with the A16 modifier), sets up the address once and then runs one cycle
// per 16-bit word, writing the address of the following word after each
// cycle, so a transfer past offset 0xFFFF wraps inside its window. A cycle
// that never reports done is waited for 102 status reads and then taken as
// it is: faults of that kind are for the card drivers to notice.
#include "rackhw/vme.h"

#include "common/rack_protocol.h"
#include "platform/clock.h"
#include "platform/port_io.h"
#include "platform/vmebus_image.h"
#include "rackhw/dpram_types.h"

// The bus model keeps its own copy of the rack's geometry; it must be the
// rack the system drives.
static_assert((int)VMEBUS_SLOTS == (int)RACK_SLOT_COUNT, "slots of the bus model");
static_assert((int)VMEBUS_DPRAM_BYTES == (int)DPRAM_SIZE, "DPRAM of the bus model");
static_assert((int)VMEBUS_REQUEST_OFFSET == (int)DPRAM_REQUEST,
              "mailbox request word of the bus model");

uintptr_t IoPortHandle = 0;
uint64_t IoPortBase = 0;
uint8_t VmeAddressModifier = VME_AM_A24;

namespace
{

uint8_t In(uint16_t port)
{
    uint8_t value;
    PortRead(port, &value);
    return value;
}

uint8_t SlotPage(unsigned slot)
{
    return (uint8_t)(VME_SLOT_PAGE + slot);
}
uint8_t MxPage(unsigned slot)
{
    return (uint8_t)(VME_MX_PAGE + 4 * slot);
}

// Modifier, page (A24 only), address bits 15-8 then 7-0, status read.
void SetAddress(uint8_t page, uint32_t offset)
{
    PortWrite(VME_PORT_AM, VmeAddressModifier);
    if (VmeAddressModifier == VME_AM_A24)
        PortWrite(VME_PORT_ADDR_PAGE, page);
    PortWrite(VME_PORT_ADDR_HIGH, (uint8_t)(offset >> 8));
    PortWrite(VME_PORT_ADDR_LOW, (uint8_t)offset);
    In(VME_PORT_STATUS);
}

// The address of the next word; modifier and page stay as set.
void NextAddress_VME(uint32_t offset)
{
    PortWrite(VME_PORT_ADDR_HIGH, (uint8_t)(offset >> 8));
    PortWrite(VME_PORT_ADDR_LOW, (uint8_t)offset);
}

// Polls the command port for done, at most VME_WAIT_POLLS reads, no sleep.
void WaitCycle_VME(void)
{
    for (int i = 0; i < VME_WAIT_POLLS; i++)
        if (In(VME_PORT_COMMAND) == VME_STATUS_DONE)
            return;
}

// One read cycle at the address set up: the word, high lane << 8 | low lane.
uint16_t ReadCycle(void)
{
    PortWrite(VME_PORT_COMMAND, VME_CMD_READ);
    WaitCycle_VME();
    uint8_t low = In(VME_PORT_DATA_LOW);
    uint8_t high = In(VME_PORT_DATA_HIGH);
    return (uint16_t)(high << 8 | low);
}

// One write cycle; `lowFirst` gives the order in which the data ports are written.
void WriteCycle(uint8_t high, uint8_t low, bool lowFirst)
{
    if (lowFirst) {
        PortWrite(VME_PORT_DATA_LOW, low);
        PortWrite(VME_PORT_DATA_HIGH, high);
    } else {
        PortWrite(VME_PORT_DATA_HIGH, high);
        PortWrite(VME_PORT_DATA_LOW, low);
    }
    PortWrite(VME_PORT_COMMAND, VME_CMD_WRITE);
    WaitCycle_VME();
}

// Presence probe of a window: word 0 read as 0xFFFF means no card. With the
// A16 modifier there is nothing to probe. A slot number beyond the rack
// (which would wrap the page byte onto another slot's or board's window)
// counts as empty and makes no cycle.
int Probe(unsigned slot, uint8_t page)
{
    if (VmeAddressModifier == VME_AM_A16)
        return 1;
    if (slot >= VME_SLOTS)
        return 0;
    SetAddress(page, 0);
    PortWrite(VME_PORT_COMMAND, VME_CMD_READ);
    WaitCycle_VME();
    uint8_t low = In(VME_PORT_DATA_LOW);
    uint8_t high = In(VME_PORT_DATA_HIGH);
    In(VME_PORT_STATUS);
    return (uint16_t)(high << 8 | low) != VME_EMPTY_WORD;
}

int ProbeSlot_VME(unsigned slot)
{
    return Probe(slot, SlotPage(slot));
}
int ProbeSlot_VME_MX(unsigned slot)
{
    return Probe(slot, MxPage(slot));
}

// Byte read of either space: every word holding one of the bytes is read
// once, in address order; `evenHigh` says which lane carries the even byte.
int ReadBytes(unsigned slot, uint8_t page, uint32_t offset, int count, uint8_t *buffer,
              bool evenHigh)
{
    if (!Probe(slot, page))
        return 0;
    uint32_t word = offset & ~1u;
    SetAddress(page, word);
    uint32_t address = offset;
    for (int n = 0; n < count;) {
        uint16_t w = ReadCycle();
        word += 2;
        NextAddress_VME(word);
        uint8_t even = evenHigh ? (uint8_t)(w >> 8) : (uint8_t)w;
        uint8_t odd = evenHigh ? (uint8_t)w : (uint8_t)(w >> 8);
        if ((address & 1) == 0) {
            buffer[n++] = even;
            address++;
            if (n == count)
                break;
        }
        buffer[n++] = odd;
        address++;
    }
    return 1;
}

} // namespace

int PortWrite(uint16_t port, uint8_t value)
{
    out8((uint16_t)(IoPortHandle - IoPortBase + port), value);
    return 1;
}

void PortRead(uint16_t port, uint8_t *value)
{
    *value = in8((uint16_t)(IoPortHandle - IoPortBase + port));
}

uintptr_t Map_VME(void)
{
    ThreadCtl(_NTO_TCTL_IO, nullptr);
    IoPortHandle = mmap_device_io(8, VME_PORT_STATUS);
    IoPortBase = VME_PORT_STATUS;
    return IoPortHandle;
}

void Reset_VME(void)
{
    PortWrite(VME_PORT_COMMAND, VME_CMD_RESET);
    delay(250);
    PortWrite(VME_PORT_COMMAND, VME_CMD_IDLE);
}

uint8_t Init_VME(void)
{
    PortWrite(VME_PORT_AM, VmeAddressModifier);
    if (VmeAddressModifier == VME_AM_A24)
        PortWrite(VME_PORT_ADDR_PAGE, VME_SLOT_PAGE);
    PortWrite(VME_PORT_ADDR_HIGH, 0);
    PortWrite(VME_PORT_ADDR_LOW, 0);
    PortWrite(VME_PORT_COMMAND, VME_CMD_READ);
    return In(VME_PORT_STATUS);
}

void SetAddrModifier_VME(uint8_t modifier)
{
    VmeAddressModifier = modifier == VME_AM_A16 ? VME_AM_A16 : VME_AM_A24;
}

int Read_VME8(unsigned slot, uint32_t offset, int count, uint8_t *buffer)
{
    return ReadBytes(slot, SlotPage(slot), offset, count, buffer, true);
}

int Read_VME8_MX(unsigned slot, uint32_t offset, int count, uint8_t *buffer)
{
    return ReadBytes(slot, MxPage(slot), offset, count, buffer, false);
}

int Read_VME16(unsigned slot, uint32_t offset, int count, uint16_t *buffer)
{
    if (!ProbeSlot_VME(slot))
        return 0;
    SetAddress(SlotPage(slot), offset);
    for (int i = 0; i < count; i++) {
        buffer[i] = ReadCycle();
        NextAddress_VME(offset + 2 * i + 2);
    }
    return 1;
}

int Read_VME32(unsigned slot, uint32_t offset, int count, uint32_t *buffer)
{
    if (!ProbeSlot_VME(slot))
        return 0;
    SetAddress(SlotPage(slot), offset);
    for (int i = 0; i < count; i++) {
        uint32_t high = ReadCycle();
        NextAddress_VME(offset + 4 * i + 2);
        uint32_t low = ReadCycle();
        NextAddress_VME(offset + 4 * i + 4);
        buffer[i] = high << 16 | low;
    }
    return 1;
}

int Write_VME(unsigned slot, uint32_t offset, int count, const void *buffer)
{
    if (!ProbeSlot_VME(slot))
        return 0;
    const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
    SetAddress(SlotPage(slot), offset);
    for (int i = 0; i < count; i++) {
        WriteCycle(bytes[2 * i + 1], bytes[2 * i], true);
        NextAddress_VME(offset + 2 * i + 2);
    }
    return 1;
}

int Write_VME_MX(unsigned slot, uint32_t offset, int count, const void *buffer)
{
    if (!ProbeSlot_VME_MX(slot))
        return 0;
    const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
    SetAddress(MxPage(slot), offset);
    for (int i = 0; i < count; i++) {
        WriteCycle(bytes[2 * i], bytes[2 * i + 1], false);
        NextAddress_VME(offset + 2 * i + 2);
    }
    return 1;
}

int Write_VME32(unsigned slot, uint32_t offset, int count, const uint32_t *buffer)
{
    if (!ProbeSlot_VME(slot))
        return 0;
    SetAddress(SlotPage(slot), offset);
    for (int i = 0; i < count; i++) {
        uint16_t high = (uint16_t)(buffer[i] >> 16);
        uint16_t low = (uint16_t)buffer[i];
        WriteCycle((uint8_t)(high >> 8), (uint8_t)high, true);
        NextAddress_VME(offset + 4 * i + 2);
        WriteCycle((uint8_t)(low >> 8), (uint8_t)low, true);
        NextAddress_VME(offset + 4 * i + 4);
    }
    return 1;
}

int Write_VME8(unsigned slot, uint32_t offset, const uint8_t *value)
{
    if (!ProbeSlot_VME(slot))
        return 0;
    uint16_t word;
    if (!Read_VME16(slot, offset, 1, &word))
        return 0;
    if (offset & 1)
        word = (uint16_t)((word & 0xFF00) | *value);
    else
        word = (uint16_t)((word & 0x00FF) | *value << 8);
    uint32_t even = offset & ~1u;
    SetAddress(SlotPage(slot), even);
    WriteCycle((uint8_t)(word >> 8), (uint8_t)word, true);
    NextAddress_VME(even + 2);
    return 1;
}

int Write_VME8_MX(unsigned slot, uint32_t offset, const uint8_t *value)
{
    if (!ProbeSlot_VME_MX(slot))
        return 0;
    uint32_t even = offset & ~1u;
    uint8_t bytes[2]; // bytes[0] the even byte (low lane), bytes[1] the odd one
    if (!Read_VME8_MX(slot, even, 2, bytes))
        return 0;
    bytes[offset & 1] = *value;
    SetAddress(MxPage(slot), even);
    WriteCycle(bytes[1], bytes[0], true);
    NextAddress_VME(even + 2);
    return 1;
}
