// The front panel's ports 0x240-0x247 as plain latches in the bus image.
//
// Each port keeps the last byte written to it; a read returns that byte,
// except the button port 0x244, which reads the buttons a tool holds
// pressed in the image (none: 0). Port 0x246 also sets the LED byte.
// Without a bus image the latches are kept in this process only.
#include "platform/vmebus_image.h"

namespace
{

enum : uint16_t {
    PORT_FIRST = 0x240,
    PORT_BUTTONS = 0x244,
    PORT_LEDS = 0x246,
};

VmePanel LocalPanel;

VmePanel *Panel()
{
    VmeBusImage *img = VmeBusCurrent();
    return img ? &img->panel : &LocalPanel;
}

} // namespace

uint8_t VmePanelIn(uint16_t port)
{
    VmePanel *panel = Panel();
    if (port == PORT_BUTTONS)
        return VmeLoad8(&panel->buttons);
    return VmeLoad8(&panel->latch[(port - PORT_FIRST) & (VMEBUS_PANEL_PORTS - 1)]);
}

void VmePanelOut(uint16_t port, uint8_t value)
{
    VmePanel *panel = Panel();
    VmeStore8(&panel->latch[(port - PORT_FIRST) & (VMEBUS_PANEL_PORTS - 1)], value);
    if (port == PORT_LEDS)
        VmeStore8(&panel->leds, value);
    __atomic_fetch_add(&panel->writes, 1, __ATOMIC_RELEASE);
}
