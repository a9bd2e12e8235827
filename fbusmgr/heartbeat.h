// The time-driven registers: the heartbeat table with its step, run by the
// data getter every cycle, and the status delays, stepped by the data
// copier while the server serves.
//
// Their state lives in the items of the register map. The steps change it
// under the register engine's lock, as evaluations do, so a getter step and
// a request handler never change one item at the same time.
#pragma once

#include <cstdint>

struct HeartbeatItem;
struct StatusDelayItem;

enum { HEARTBEAT_TABLE_SIZE = 5 };

// Filled while a configuration loads, under the write lock of the
// configuration lock (fbusmgr.h); walked by the getter's heartbeat step
// under its read lock.
extern HeartbeatItem *heartbeatTable[HEARTBEAT_TABLE_SIZE];
extern int32_t heartbeatCount;

// Empties the table (before a configuration is loaded).
void resetHeartbeats();

// Enters a heartbeat; 0, or 1 when the table is full.
int addHeartbeat(HeartbeatItem *item);

// One step of every heartbeat: reads its enable register, then steps it.
void updateHeartbeats();

// One step of one heartbeat at the current monotonic time.
void stepHeartbeat(HeartbeatItem *item);

// One step of every status delay of the loaded configuration.
void processStatusDelays();

// The value of a status-delay register: a bit; result 0.
uint32_t getStatusDelayValue(StatusDelayItem *item, uint32_t *value, uint32_t *dataType);
