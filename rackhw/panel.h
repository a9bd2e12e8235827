// The front panel: LCD, LEDs and buttons, and the slot browser on it.
#pragma once

// Start-up of the panel, run once by the rack manager.
void PanelInit(void);
