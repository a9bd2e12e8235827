// Library kruv_fbusstate (fbusmgr/CMakeLists.txt).
// The field-bus server's process-wide objects: the server state that tells
// every thread whether requests may be answered, the synchronisation
// objects of the data acquisition, and the configuration load.
//
// Lock order: dataGetterMutex, then dataReadWriteMutex, then either
// dataAvailabilityMutex or modbusServerStateMutex (never both). The
// configuration lock keeps a load apart from the value-freeze, heartbeat
// and status-delay steps: a load holds it for writing while it frees and
// rebuilds the configuration; the steps only try it for reading (the
// getter before its other locks, the copier inside the data lock) and skip
// their step while a load holds it. The register engine's lock is always
// the innermost.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

enum ModbusServerState : uint32_t {
    E_SERVER_STATE_INITIAL = 1,       // before the first copy of rack data
    E_SERVER_STATE_DATA_READY = 2,    // first copy done
    E_SERVER_STATE_CONFIGURING = 3,   // a configuration is being loaded
    E_SERVER_STATE_SERVING = 4,       // loaded, every enabled server started
    E_SERVER_STATE_CONFIG_FAILED = 5, // rejected, or a server failed to start
};

// The default configuration file, and the one loaded without a name.
#define MODBUS_DEFAULT_CONFIG "/kruv/modbusDefault.cfg"

extern sem_t dataCopierSemaphore;           // one post per getter cycle
extern pthread_mutex_t dataGetterMutex;     // a fetch cycle or a copy
extern pthread_rwlock_t dataReadWriteMutex; // the slot images and the map's values
extern pthread_mutex_t dataAvailabilityMutex;
extern pthread_cond_t dataAvailabilityCondition;
// 1 when the last copy carried a good rack fetch: written by the copier,
// read by the request handlers that wait for data, both under
// dataAvailabilityMutex.
extern uint32_t dataAvailable;
extern pthread_mutex_t modbusServerStateMutex;
extern pthread_cond_t modbusServerStateCondition;
extern pthread_rwlock_t configurationLock; // a load (write) against the timed steps (read)

// Creates the synchronisation objects in their order, each failure
// reported with perror; 0, or 1 at the first failure. Sets dataAvailable
// to 0 and the state to E_SERVER_STATE_INITIAL.
int createSyncObjects();

// The server state. Setting and waiting take modbusServerStateMutex; the
// two tests read it without the mutex (every request asks), and see a
// state set before they were called.
void setModbusServerState(uint32_t state);  // sets it and wakes every waiter
void waitModbusServerState(uint32_t state); // until it equals state
int isModbusServerState(uint32_t state);    // 1 when it equals state
uint32_t getModbusServerState();

// Waits until dataAvailable is 1 or `stop` is set: a server that stops its
// threads sets their flag, then broadcasts dataAvailabilityCondition under
// dataAvailabilityMutex. True when the data are there and no stop came.
bool waitDataAvailableOrStop(const std::atomic<bool> &stop);

// Loads the configuration file at `path` (a file-system path: fixed paths
// are mapped by the caller) and starts the servers it
// enables. 1: loaded, state E_SERVER_STATE_SERVING; 0: rejected or not
// loaded; CONFIG_MODBUS_UNREADABLE: the file could not be read whole (a read
// error, or no memory for it; the scanner said which on standard error),
// nothing is loaded and the state is E_SERVER_STATE_CONFIG_FAILED. One load
// at a time.
enum { CONFIG_MODBUS_UNREADABLE = -1 };
int configModbus(const char *path);
