// The published records and the state words of zqrmgr (see zqrmgr.h).
#include "common/trace.h"
#include "zqrmgr/zqrmgr.h"

// Keeps three state words, each paired with a mutex and a condition variable, so threads can post
// a state and others can sleep until it appears. InitZqrServerState must succeed before the other
// functions run. Setters change a word and broadcast under its index's mutex, which WaitState
// holds while testing, so no wake-up falls between test and sleep.
ZqrSlotRecord zqrSlotRecords[ZQR_CARD_COUNT];
pthread_rwlock_t dataReadWriteMutex;
pthread_mutex_t zqrServerStateMutex[ZQR_STATE_WORDS];
pthread_cond_t zqrServerStateCondition[ZQR_STATE_WORDS];
std::atomic<int> zqrServerState[ZQR_STATE_WORDS];

const char *InitZqrServerState()
{
    if (pthread_rwlock_init(&dataReadWriteMutex, nullptr) != 0)
        return "zqrmgr ERROR dataReadWriteMutex cannot be initialized";
    for (int i = 0; i < ZQR_STATE_WORDS; i++) {
        if (pthread_mutex_init(&zqrServerStateMutex[i], nullptr) != 0)
            return "FBUSMGR: zqrServerStateMutex cannot be initialized";
        if (pthread_cond_init(&zqrServerStateCondition[i], nullptr) != 0)
            return "FBUSMGR: zqrServerStateCondition cannot be initialized";
        zqrServerState[i] = E_ZQR_STATE_RECONFIGURE;
    }
    zqrServerState[ZQR_GLOBAL_STATE] = E_ZQR_STATE_STARTING;
    return nullptr;
}

void SetState(int state, int index)
{
    pthread_mutex_lock(&zqrServerStateMutex[index]);
    TraceDebug("SetState Index:%d, State:%d\n", index, state);
    zqrServerState[index] = state;
    // SetState(5, 0) puts 5 in words 0 and 2; SetState(3, 0) leaves word 2 alone.
    if (state != E_ZQR_STATE_CONFIGURED && index != ZQR_GLOBAL_STATE)
        zqrServerState[ZQR_GLOBAL_STATE] = state;
    pthread_cond_broadcast(&zqrServerStateCondition[index]);
    pthread_mutex_unlock(&zqrServerStateMutex[index]);
}

bool CompareAndSetState(int expected, int state, int index)
{
    pthread_mutex_lock(&zqrServerStateMutex[index]);
    // The exchange must be atomic: a card's SetState writes the global word holding only the
    // card's mutex.
    bool done = zqrServerState[index].compare_exchange_strong(expected, state);
    if (done) {
        TraceDebug("SetState Index:%d, State:%d\n", index, state);
        pthread_cond_broadcast(&zqrServerStateCondition[index]);
    }
    pthread_mutex_unlock(&zqrServerStateMutex[index]);
    return done;
}

static void unlockStateMutex(void *mutex)
{
    pthread_mutex_unlock(static_cast<pthread_mutex_t *>(mutex));
}

void WaitState(int state, int index)
{
    pthread_mutex_lock(&zqrServerStateMutex[index]);
    pthread_cleanup_push(unlockStateMutex, &zqrServerStateMutex[index]);
    // Rechecks after each wake-up, since broadcasts announce any state and wake-ups can be
    // spurious.
    while (zqrServerState[index] != state) {
        TraceDebug("WaitState Index:%d, State:%d\n", index, state);
        pthread_cond_wait(&zqrServerStateCondition[index], &zqrServerStateMutex[index]);
    }
    // The nonzero argument runs the handler, unlocking on the normal path too.
    pthread_cleanup_pop(1);
}

int GetState(int index)
{
    return zqrServerState[index];
}
