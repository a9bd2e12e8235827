// The card protocols the controller configures cards with, chosen by the
// card list's `version`: one row each in the table of card_protocols.cpp;
// every version without a row is a beta-1 card.
#pragma once

#include <cstdint>

struct ZqrController;

struct CardProtocol {
    uint32_t version;
    const char *logName; // "beta 2"
    // Connects, pairs and configures the card; creates the controller's
    // link record, also when it fails. 1 on success.
    int (*configure)(ZqrController *controller);
    // Starts the card's data thread once the card's state is configured.
    int (*startData)(ZqrController *controller);
    // Stops the data thread, closes the connections and frees the link
    // record; nothing when there is none.
    void (*clean)(ZqrController *controller);
};

// The row of the version, or the beta-1 protocol.
const CardProtocol *FindCardProtocol(uint32_t version);
