// Steps of modules that are not built yet, which built code already calls:
// the front panel's slot browser and the NFW driver. Each does nothing for
// now. They are ordinary definitions in an object library: the module that
// builds one moves it out of here, and a second definition left behind
// fails the link.
#include "rackmgr/slot_table.h"

// Front panel.
void PanelForgetSlot(uint32_t) {}

// NFW driver.
void PrintVersion_NFW(int) {}
