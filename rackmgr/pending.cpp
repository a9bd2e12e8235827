// Steps of modules that are not built yet, which built code already calls:
// the output tables, the front panel's slot browser and the NFW driver.
// Each does nothing for now. They are ordinary definitions in an object
// library: the module that builds one moves it out of here, and a second
// definition left behind fails the link.
#include "rackmgr/slot_table.h"
#include "rackmgr/supervision.h"

// Output tables.
void SetOutputDescrHeader(int, uint32_t, uint32_t, uint32_t) {}

void BuildOutputDescr_RVT(int, const uint8_t *) {}

void BuildOutputDescr_LDK(int, const LdkOutputConfig *) {}

void PrintOutputDescr(int) {}

void ClearSlotOutputHeaders(int) {}

// Front panel.
void PanelForgetSlot(uint32_t) {}

// NFW driver.
void PrintVersion_NFW(int) {}
