// Placeholders for the steps of other modules that a card change runs,
// until those modules are built. Each is weak: the module's own definition
// is the one linked once it exists.
#include "rackmgr/slot_table.h"

__attribute__((weak)) void ClearSlotOutputHeaders(int) {}

__attribute__((weak)) void PanelForgetSlot(uint32_t) {}

__attribute__((weak)) void InitMaxDataSize_LDK(int) {}
