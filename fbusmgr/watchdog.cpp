// Library kruv_fbusserver (fbusmgr/CMakeLists.txt).
// The process watchdog (see watchdog.h).
#include "fbusmgr/watchdog.h"

#include "common/trace.h"
#include "fbusmgr/config/fbus_state.h"
#include "fbusmgr/config/lists.h"
#include "fbusmgr/config/side_tables.h"
#include "fbusmgr/register_engine.h"
#include "platform/proc_info.h"

#include <dirent.h>
#include <limits.h>
#include <pthread.h>
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace
{
struct Watchdog {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wakeUp; // signalled by a stop; waited on with the monotonic clock
    bool conditionReady = false;
    bool stopping = false; // guarded by mutex
    bool running = false;  // set and cleared by start and stop only
    pthread_t thread;
    uint32_t healthTime = 0;
    LinkedList *list = nullptr;
};

Watchdog watchdog;

ProcessItem *processAt(const LinkedListItem *node)
{
    return static_cast<ProcessItem *>(node->data);
}

// A listed name (at most PROCESS_NAME_SIZE bytes, read no further) equals
// the path, ignoring case.
bool nameMatches(const char *name, const char *path)
{
    size_t n = strnlen(name, PROCESS_NAME_SIZE);
    return strlen(path) == n && strncasecmp(name, path, n) == 0;
}

// Gives the pid to the first entry whose name is the executable's path.
void markProcess(LinkedList *list, const char *path, int32_t pid)
{
    for (LinkedListItem *node = list->first; node; node = node->next)
        if (nameMatches(processAt(node)->name, path)) {
            processAt(node)->pid = pid;
            return;
        }
}

// Sleeps one period, or less when a stop comes; false when stopping.
bool sleepPeriod(time_t seconds, long nanoseconds)
{
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += seconds;
    until.tv_nsec += nanoseconds;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&watchdog.mutex);
    while (!watchdog.stopping &&
           pthread_cond_timedwait(&watchdog.wakeUp, &watchdog.mutex, &until) != ETIMEDOUT) {
    }
    bool go = !watchdog.stopping;
    pthread_mutex_unlock(&watchdog.mutex);
    return go;
}

// healthStatus is read by evaluations under the register engine's lock.
void publishHealthStatus(uint16_t mask)
{
    lockRegisterEngine();
    healthStatus = mask;
    unlockRegisterEngine();
}

// One cycle: a scan, and its result published when it took less than the
// health time.
void watchdogCycle()
{
    uint64_t t0 = GetMonotonicMillis();
    for (LinkedListItem *node = watchdog.list->first; node; node = node->next)
        processAt(node)->pid = -1;
    processWatchdogExec(watchdog.list);
    uint16_t mask = processWatchdogMask(watchdog.list);
    uint64_t took = GetMonotonicMillis() - t0;
    if (took >= watchdog.healthTime)
        TraceDebug("processWatchdogExec take too long '%lldms' healthstatus not updated\n",
                   static_cast<long long>(took));
    else
        publishHealthStatus(mask);
}

void *processWatchdogThread(void *)
{
    time_t seconds = watchdog.healthTime / 1000;
    long nanoseconds = static_cast<long>(watchdog.healthTime % 1000) * 1000000L;
    TraceDebug("Timer processWatchdogTimer was created and started. sec = %d, nsec= %d\n",
               static_cast<int>(seconds), static_cast<int>(nanoseconds));
    do
        watchdogCycle();
    while (sleepPeriod(seconds, nanoseconds));
    return nullptr;
}
} // namespace

// An entry whose process ends during the scan is simply not found.
void processWatchdogExec(LinkedList *list)
{
    DIR *proc = opendir("/proc");
    if (!proc)
        return;
    char path[PATH_MAX];
    while (dirent *entry = readdir(proc)) {
        int32_t pid = -1;
        if (ProcProcessQuery(entry->d_name, path, sizeof path, &pid) == 0)
            markProcess(list, path, pid);
    }
    closedir(proc);
}

uint16_t processWatchdogMask(const LinkedList *list)
{
    uint16_t mask = 0;
    int i = 0;
    for (const LinkedListItem *node = list->first; node && i < PROCESS_LIST_MAX;
         node = node->next, i++)
        if (processAt(node)->pid >= 0)
            mask = static_cast<uint16_t>(mask | (1u << i));
    return mask;
}

int startProcessWatchdog(uint32_t healthTimeMs, LinkedList *processList)
{
    if (watchdog.running)
        stopProcessWatchdog();
    if (!watchdog.conditionReady) {
        pthread_condattr_t attributes;
        pthread_condattr_init(&attributes);
        pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
        int r = pthread_cond_init(&watchdog.wakeUp, &attributes);
        pthread_condattr_destroy(&attributes);
        if (r != 0)
            return r;
        watchdog.conditionReady = true;
    }
    watchdog.healthTime = healthTimeMs;
    watchdog.list = processList;
    watchdog.stopping = false;
    int r = pthread_create(&watchdog.thread, nullptr, processWatchdogThread, nullptr);
    watchdog.running = r == 0;
    return r;
}

void stopProcessWatchdog()
{
    if (!watchdog.running)
        return;
    pthread_mutex_lock(&watchdog.mutex);
    watchdog.stopping = true;
    pthread_cond_broadcast(&watchdog.wakeUp);
    pthread_mutex_unlock(&watchdog.mutex);
    pthread_join(watchdog.thread, nullptr);
    watchdog.running = false;
    watchdog.list = nullptr;
}
