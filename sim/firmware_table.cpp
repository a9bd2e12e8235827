// The card families of the simulated rack: one line per family's firmware
// (sim/firmware_<family>.cpp). A card of a type not named here is plain RAM.
#include "sim/firmware.h"

const SimFirmware *const SimFamilies[] = {
    &RVT_FIRMWARE,
    &LDK_FIRMWARE,
    &KANDREL_FIRMWARE,
    &MOLEX_FIRMWARE,
    &NFW_FIRMWARE,
    &WEK_FIRMWARE,
};

const int SimFamilyCount = sizeof SimFamilies / sizeof SimFamilies[0];
