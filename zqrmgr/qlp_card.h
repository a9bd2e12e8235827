// The QLP V2 card: the configuration sequence over one TCP connection to
// the card's QLP main service, the card's data thread that publishes its
// datasets, and their clean-up.
#pragma once

#include "common/zqr_protocol.h"

#include <atomic>
#include <pthread.h>

struct ZqrController;
struct ZqrPacketLayout;

enum {
    QLP_AVAILABILITY_POLL_MS = 40, // between availability questions
    QLP_DATA_SILENCE_MS = 5000,    // no dataset for this long: the values are discarded
};

// The link record of a QLP V2 card, created by ConfigureCardV2 and freed by
// ZQRCleanV2.
struct QlpCardLink {
    int socket;                 // -1: none
    bool hasDataThread;         // dataThread is set
    pthread_t dataThread;       // recorded by the thread that creates it
    std::atomic<bool> stopping; // the data thread is asked to end
};

int ConfigureCardV2(ZqrController *controller);
int StartDataHandlerV2(ZqrController *controller);
void ZQRCleanV2(ZqrController *controller);
void *dataHandlerThreadV2(void *controller);

// Publishes a dataset into a card's record under the write lock: with a
// layout and a dataset of `count` elements, the values of the layout's
// outputs; without them, every value entry cleared. Either way the record
// gets card type 570, length 3,360 and the slot.
void UpdateSlotRecord(ZqrSlotRecord *record, uint32_t slotID, const ZqrPacketLayout *layout,
                      const uint32_t *dataset, uint32_t count);
