// The front panel's verbs of racksim-ctl (lcd, leds, buttons).
#pragma once

#include <string>

// The help lines of the panel verbs.
extern const char *const SIM_PANEL_HELP;

// Runs a panel verb: SIM_CMD_OK or SIM_CMD_ERROR with the reply text, or
// SIM_CMD_UNKNOWN when argv[0] is not a panel verb.
int SimPanelCommand(int argc, char **argv, std::string *reply);
