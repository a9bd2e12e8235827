// Steps of modules that are not built yet, which built code already calls:
// the NFW driver. Each does nothing for now. They are ordinary definitions
// in an object library: the module that builds one moves it out of here,
// and a second definition left behind fails the link.
#include "rackmgr/slot_table.h"

// NFW driver.
void PrintVersion_NFW(int) {}
