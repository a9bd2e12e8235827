// Placeholders for the bridge functions until the bus driver is built.
#include "rackhw/vme.h"

uintptr_t Map_VME(void)
{
    return 0;
}

void Reset_VME(void)
{
}

uint8_t Init_VME(void)
{
    return 0;
}

int Write_VME8(int, uint32_t, const uint8_t *)
{
    return 0;
}
