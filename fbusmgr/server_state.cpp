// Library kruv_fbusstate (fbusmgr/CMakeLists.txt).
// The server state and the synchronisation objects (see fbusmgr.h).
#include "fbusmgr/fbusmgr.h"

#include <cstdio>

// Defines the process-wide locks, conditions and flags, and a server state that threads set, poll
// or sleep on. createSyncObjects has to succeed before the other functions run, since they lock
// what it initializes. State changes and waits go through one mutex and condition, while plain
// queries read the atomic alone.
sem_t dataCopierSemaphore;
pthread_mutex_t dataGetterMutex;
pthread_rwlock_t dataReadWriteMutex;
pthread_mutex_t dataAvailabilityMutex;
pthread_cond_t dataAvailabilityCondition;
uint32_t dataAvailable;
pthread_mutex_t modbusServerStateMutex;
pthread_cond_t modbusServerStateCondition;
// Initialized statically, so createSyncObjects leaves it out and it is usable before that call.
pthread_rwlock_t configurationLock = PTHREAD_RWLOCK_INITIALIZER;

// Changed under modbusServerStateMutex (its waiters sleep on the
// condition); read without it by every request, hence atomic.
static std::atomic<uint32_t> modbusServerState;

static bool created(int result, const char *message)
{
    if (result != 0)
        perror(message);
    return result == 0;
}

// Returns 0 on success; the || chains stop at the first failure, which is reported and gives 1.
int createSyncObjects()
{
    if (!created(sem_init(&dataCopierSemaphore, 0, 0),
                 "FBUSMGR: dataCopierSemaphore cannot be initialized") ||
        !created(pthread_mutex_init(&dataGetterMutex, nullptr),
                 "FBUSMGR: dataGetterMutex cannot be initialized") ||
        !created(pthread_rwlock_init(&dataReadWriteMutex, nullptr),
                 "FBUSMGR: dataReadWriteMutex cannot be initialized") ||
        !created(pthread_mutex_init(&dataAvailabilityMutex, nullptr),
                 "FBUSMGR: dataAvailabilityMutex cannot be initialized") ||
        !created(pthread_cond_init(&dataAvailabilityCondition, nullptr),
                 "FBUSMGR: dataAvailabilityCondition cannot be initialized"))
        return 1;
    dataAvailable = 0;
    if (!created(pthread_mutex_init(&modbusServerStateMutex, nullptr),
                 "FBUSMGR: modbusServerStateMutex cannot be initialized") ||
        !created(pthread_cond_init(&modbusServerStateCondition, nullptr),
                 "FBUSMGR: modbusServerStateCondition cannot be initialized"))
        return 1;
    // Comes last because it already locks the state mutex and broadcasts its condition.
    setModbusServerState(E_SERVER_STATE_INITIAL);
    return 0;
}

void setModbusServerState(uint32_t state)
{
    pthread_mutex_lock(&modbusServerStateMutex);
    modbusServerState = state;
    // Broadcast, as waiters may each want a different state; holding the mutex keeps a change from
    // slipping between a waiter's test and its sleep.
    pthread_cond_broadcast(&modbusServerStateCondition);
    pthread_mutex_unlock(&modbusServerStateMutex);
}

void waitModbusServerState(uint32_t state)
{
    pthread_mutex_lock(&modbusServerStateMutex);
    // Tests for equality, so a state replaced before the waiter runs again goes unnoticed and it
    // sleeps on.
    while (modbusServerState != state)
        pthread_cond_wait(&modbusServerStateCondition, &modbusServerStateMutex);
    pthread_mutex_unlock(&modbusServerStateMutex);
}

int isModbusServerState(uint32_t state)
{
    return modbusServerState.load() == state;
}

uint32_t getModbusServerState()
{
    return modbusServerState.load();
}

// Setting stop alone wakes nobody: dataAvailabilityCondition must be signalled too.
bool waitDataAvailableOrStop(const std::atomic<bool> &stop)
{
    pthread_mutex_lock(&dataAvailabilityMutex);
    while (!dataAvailable && !stop.load())
        pthread_cond_wait(&dataAvailabilityCondition, &dataAvailabilityMutex);
    // Stop wins over waiting data, and dataAvailable is left set for the caller.
    bool available = dataAvailable != 0 && !stop.load();
    pthread_mutex_unlock(&dataAvailabilityMutex);
    return available;
}
