// Port I/O of the KRUV's processor, carried out on device models.
//
// I/O privilege is always granted and the mapping is the identity: port p
// is reached at handle - io + p = p. in8/out8 use the low 16 bits of the
// port number, as the processor's port instructions do, and send the
// access to the model behind it: the VME bridge (0x250-0x257) or the front
// panel (0x240-0x247). Other ports read 0xFF and drop writes.
#include "platform/port_io.h"

#include "platform/vmebus_image.h"

namespace
{

VmePortTraceFn *Trace = nullptr;

bool IsBridgePort(uint16_t port)
{
    return port >= 0x250 && port <= 0x257;
}
bool IsPanelPort(uint16_t port)
{
    return port >= 0x240 && port <= 0x247;
}

} // namespace

int ThreadCtl(int cmd, void *data)
{
    return cmd == _NTO_TCTL_IO ? 0 : -1;
}

uintptr_t mmap_device_io(size_t len, uint64_t io)
{
    return (uintptr_t)io;
}

uint8_t in8(uintptr_t port)
{
    uint16_t p = (uint16_t)port;
    uint8_t value = 0xFF;
    if (IsBridgePort(p))
        value = VmeBridgeIn(p);
    else if (IsPanelPort(p))
        value = VmePanelIn(p);
    if (Trace)
        Trace(p, value, false);
    return value;
}

void out8(uintptr_t port, uint8_t value)
{
    uint16_t p = (uint16_t)port;
    if (Trace)
        Trace(p, value, true);
    if (IsBridgePort(p))
        VmeBridgeOut(p, value);
    else if (IsPanelPort(p))
        VmePanelOut(p, value);
}

void VmePortTrace(VmePortTraceFn *fn)
{
    Trace = fn;
}
