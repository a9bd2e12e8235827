// Library kruv_fbusserver (fbusmgr/CMakeLists.txt).
// The Profibus gateway: one thread that makes the register map visible to
// a Profibus-DP master through the Profibus boards in the rack. Every
// 200 ms it configures each station's board through rackmgr, polls its
// start, and then exchanges the images: the board's output image is
// written into the map with Modbus function 16, the input blocks are read
// from it with function 3 and written into the board's input image.
//
// The board is reached only through the rack requests 0xF41 to 0xF44, the
// map only through decodeModbus under the read lock of the data, as a
// Modbus master's request would be.
#pragma once

#include "common/profibus_board.h"
#include "fbusmgr/config/side_tables.h"

enum {
    PROFIBUS_CYCLE_MS = 200,
    PROFIBUS_CYCLE_WORK_MS = 197, // more work than this is reported
    PROFIBUS_MAX_START_ATTEMPTS = 50,
    PROFIBUS_PAUSE_MS = 1000,
    // A station whose configuration failed is configured again only after
    // a wait: this long after the first failure, doubled after each
    // further one up to the most.
    PROFIBUS_RETRY_FIRST_MS = 1000,
    PROFIBUS_RETRY_MAX_MS = 30000,
};

enum ProfibusStationState : uint8_t {
    E_PROFIBUS_STATE_CONFIGURE = 0, // 1..50: the next start poll's number
    E_PROFIBUS_STATE_RUNNING = 255, // 51..254: start-up failed
};

// Starts ProfibusThread on `configuration` (a running one is stopped
// first); FALSE, with perror, when the thread cannot be created. With
// Profibus not activated the thread ends at once.
bool startProfibusThread(ProfibusConfiguration *configuration);

// Stops the thread and waits for it; returns once it has ended (at most
// one rack request later). Harmless when none runs.
bool stopProfibusThread();

// The station check of a loaded configuration: with Profibus activated
// there must be a station and every station needs a data block. Each
// failure is a line in the configuration error file and counts as an
// error of the load. TRUE when nothing was wrong.
bool checkProfibusConfiguration(const ProfibusConfiguration *configuration);

// One cycle of data exchange of a running station; FALSE when the board or
// the map refused it (the station is then configured again).
bool updateProfibusOutput(const ProfibusStation *station);
bool updateProfibusInput(const ProfibusStation *station);
