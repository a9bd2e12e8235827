// The board-specific starts behind the Profibus configure and start-poll
// requests: the Kandrel configuration sequence (one request) and the
// Molex start-up, one step per start poll.
#pragma once

#include "common/profibus_board.h"

// Configures the Kandrel board found in `slot` with the station address
// and blocks of `config`: firmware restart, configuration bytes,
// configuration complete. TRUE when every step succeeded.
bool ConfigureKandrel(unsigned slot, const ProfibusBoard &config);

// One step of the Molex start-up for the entry's molex_state, with the
// station address and blocks of `config`. TRUE only on the step that
// reaches running.
bool MolexStartStep(unsigned slot, const ProfibusBoard &config);

// A request's block count that fits the identifier list; otherwise the
// request is refused with an error line before any list is written.
bool BlockCountValid(const char *request, unsigned slot, const ProfibusBoard &config);
