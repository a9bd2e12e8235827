// The process-wide objects of zqrmgr: the two published card records with
// their read-write lock, and the three state words with their mutexes and
// condition variables (index 0 and 1 the two card controllers, index 2 the
// global state).
#pragma once

#include "common/zqr_protocol.h"

#include <atomic>
#include <pthread.h>

enum {
    ZQR_GLOBAL_STATE = 2, // index of the global state word
    ZQR_STATE_WORDS = 3,
};

enum ZqrState {
    E_ZQR_STATE_RECONFIGURE = 1,    // initial; configure again at the next pass
    E_ZQR_STATE_CHECKING = 2,       // global: a controller pass runs
    E_ZQR_STATE_CONFIGURED = 3,     // card: configured, its data thread may run
    E_ZQR_STATE_FAILED = 4,         // card: the last configuration failed
    E_ZQR_STATE_DATA_ERROR = 5,     // card: its data thread ended
    E_ZQR_STATE_STARTING = 6,       // global: set by main before the controller starts
    E_ZQR_STATE_ALL_CONFIGURED = 7, // global: the controller stops reading the card list
};

// One record per controller index; written by the data threads under the
// write lock, read by the message loop under the read lock.
extern ZqrSlotRecord zqrSlotRecords[ZQR_CARD_COUNT];
extern pthread_rwlock_t dataReadWriteMutex;

extern pthread_mutex_t zqrServerStateMutex[ZQR_STATE_WORDS];
extern pthread_cond_t zqrServerStateCondition[ZQR_STATE_WORDS];
// Each word is written under its mutex; the global word is also written by
// the card indexes' SetState, and read without a lock by the message loop,
// so every word is atomic.
extern std::atomic<int> zqrServerState[ZQR_STATE_WORDS];

// Creates the lock, the mutexes and the condition variables and sets the
// state words to their start values (cards 1, global 6). Returns 0, or the
// perror text of the first creation that failed.
const char *InitZqrServerState();

// Stores a state under its index's mutex and announces it; a card state
// other than 3 also lands in the global word.
void SetState(int state, int index);
// Stores `state` only when the word still holds `expected`; true when it
// did. The controller ends a pass this way, so that a card state set while
// the pass ran is never overwritten.
bool CompareAndSetState(int expected, int state, int index);
// Waits until the word holds the state. A thread cancelled while it waits
// releases the mutex before its other clean-up handlers run.
void WaitState(int state, int index);
// The word, read without the lock.
int GetState(int index);
