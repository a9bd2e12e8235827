// Placeholder for the panel start-up until the panel driver is built.
#include "rackhw/panel.h"

void PanelInit(void) {}
