// The beta-1 card: the configuration sequence over the card's
// configuration channel, its NTP set-up on the system configuration
// service, the data channel and the data thread that reads its stream,
// and their clean-up. Every card whose card-list version is not 2 is a
// beta-1 card.
#pragma once

#include <atomic>
#include <pthread.h>

struct ZqrController;

// The link record of a beta-1 card, created by ConfigureCardBeta1 and
// freed by ZQRCleanV1.
struct Beta1CardLink {
    int configSocket;     // -1: none
    int dataSocket;       // -1: none
    bool hasDataThread;   // dataThread is set and still to be joined
    pthread_t dataThread; // recorded by the thread that creates it
    // Set before the data thread starts, cleared by its clean-up: a stream
    // that ended by itself leaves its job to be stopped by ZQRCleanV1.
    std::atomic<bool> dataThreadRunning;
    std::atomic<bool> stopping; // the data thread is asked to end
};

int ConfigureCardBeta1(ZqrController *controller);
int StartDataHandlerV1(ZqrController *controller);
void ZQRCleanV1(ZqrController *controller);
void *dataHandlerThread(void *controller);
