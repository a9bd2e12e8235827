// The card list and the controller: controllerThread keeps the ZQR16 cards
// named in /kruv/zqr_info.cfg configured. Each card gets a controller in
// one of two controller slots; the slot's index is also the index of the
// card's state word and of its published ZqrSlotRecord.
#pragma once

#include <cstdint>
#include <pthread.h>

#define ZQR_CARD_LIST_PATH "/kruv/zqr_info.cfg"

struct CardProtocol;

enum {
    ZQR_CARD_TEXT_SIZE = 64,       // address and NTP server, with the NUL
    ZQR_CARD_LIST_WORD_SIZE = 100, // a word of the list, with the NUL
    ZQR_CONTROLLER_PERIOD_MS = 500,
    ZQR_DATA_ERROR_WAIT_MS = 1000, // before a card whose data thread ended is configured again
};

// One card of the list.
struct ZqrCardEntry {
    uint8_t forcePairing;
    uint32_t version;
    char cardIpAddress[ZQR_CARD_TEXT_SIZE];
    uint32_t sysConfigPort;
    char ntpServer[ZQR_CARD_TEXT_SIZE];
    uint32_t cardConfigurationPort;
    uint32_t cardDataPort;
    uint32_t slotID;
};

// One configured or configuring card. The protocol's configuration creates
// the link record (null before) and its clean-up frees it; the data thread
// of the card receives the controller as its argument and finds its state
// word and record by `index`, which stays set for the controller's life.
struct ZqrController {
    void *link;
    ZqrCardEntry entry;
    int index;
    const CardProtocol *protocol;
};

// The controller slots; only the controller thread reads and changes them
// (no lock). A card's threads get their controller as their argument.
extern ZqrController *zqrControllers[2];

void *controllerThread(void *);
// Starts controllerThread (joinable); the result of pthread_create.
int StartControllerThread(pthread_t *thread);
// Makes controllerThread remove every controller and return; the caller
// joins it.
void StopController();

// 0, 1, or -1 when no controller holds the address.
int GetControllerIndex(const char *cardIpAddress);
bool HasController(const char *cardIpAddress);
// Reads the card list into the two entries; the number of complete
// entries (0 when the file is missing or a word is refused).
int ReadCardList(ZqrCardEntry entries[2]);
// Configures one card: 1 on success.
int StartCardController(const ZqrCardEntry *entry);
// Stops and frees the controller of that address, if any.
void RemoveCardController(const char *cardIpAddress);
// Runs the clean-up of the controller's protocol: 1 when one ran.
int CleanCardController(ZqrController *controller);
// The common end of the data threads' clean-up.
void cleanupDataHandler(ZqrController *controller);
