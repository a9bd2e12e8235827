// Library kruv_fbusserver (fbusmgr/CMakeLists.txt).
// The process watchdog: a thread that scans the process file system every
// health time (KRUV_HEALTH_TIME ms), marks which programs of the
// configuration's process list run, and publishes the result as
// healthStatus (bit i: entry i of the list was found by the last scan that
// finished within the health time).
//
// For configModbus: startProcessWatchdog when the list is not empty, and
// stopProcessWatchdog among the servers it stops (it returns once the
// thread has ended). healthStatus keeps its last value after a stop.
#pragma once

#include <cstdint>

struct LinkedList;

// Starts processWatchdogThread over `processList` (of ProcessItem, owned
// by the configuration, which must outlive the thread); 0, or the thread
// creation's error number.
int startProcessWatchdog(uint32_t healthTimeMs, LinkedList *processList);

// Stops the thread, at its sleep or after the scan it is in, and waits for
// it; harmless when none runs.
void stopProcessWatchdog();

// One scan of the process file system: the pid of every listed program
// found (the first entry whose name equals the executable's path, ignoring
// case) is filled in; the others keep theirs.
void processWatchdogExec(LinkedList *processList);

// The mask of the entries whose pid is not negative.
uint16_t processWatchdogMask(const LinkedList *processList);
