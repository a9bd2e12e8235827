// The simulated rack: the cards in the bus image and the commands that
// change them. Used by racksim (and by tests that run a rack in-process).
#pragma once

#include "platform/vmebus_image.h"

#include <cstdint>
#include <string>

// Maps the bus image of this system instance (made when missing) and
// empties the rack. Returns 0, or -1 when the image cannot be mapped.
int SimRackOpen(void);
// Removes every card (the firmware sees onRemove) and unmaps the image.
void SimRackClose(void);
// The image racksim works on (null before SimRackOpen).
VmeBusImage *SimImage(void);

// Puts a card of `type` into `slot` (pulling any card there first): zeroed
// DPRAM with the type word, the family's onInsert, then present on the bus.
int SimInsert(int slot, uint16_t type);
// Pulls the card: onRemove, absent on the bus, DPRAM zeroed.
int SimRemove(int slot);

// One round: new mailbox requests to the firmware, then its step.
void SimRound(uint64_t nowMs);

// Every verb with its arguments: the rack's, then each card family's. Needs
// no bus image, so racksim-ctl shows it without a racksim.
std::string SimHelpText();

// Runs one command (racksim-ctl's verbs, or a family's verb for the card in
// the slot named by argv[1]); SIM_CMD_OK or SIM_CMD_ERROR, with the text.
int SimCommand(int argc, char **argv, std::string *reply);
// Runs a command given as one line of words; empty lines and # comments
// are SIM_CMD_OK.
int SimCommandLine(const std::string &line, std::string *reply);
// Runs every line of a rack file; stops at the first failing line.
int SimLoadRackFile(const char *path, std::string *error);
