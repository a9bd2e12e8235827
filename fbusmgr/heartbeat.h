// Library kruv_fbusengine (fbusmgr/CMakeLists.txt).
// The time-driven registers: the step of the heartbeat table (the table
// itself is a side table of the configuration, fbusmgr/config/side_tables.h),
// run by the data getter every cycle, and the status delays, stepped by the
// data copier while the server serves.
//
// Their state lives in the items of the register map. The steps change it
// under the register engine's lock, as evaluations do, so a getter step and
// a request handler never change one item at the same time.
#pragma once

#include "fbusmgr/config/side_tables.h"

#include <cstdint>

struct HeartbeatItem;
struct StatusDelayItem;

// One step of every heartbeat: reads its enable register, then steps it.
void updateHeartbeats();

// One step of one heartbeat at the current monotonic time.
void stepHeartbeat(HeartbeatItem *item);

// One step of every status delay of the loaded configuration.
void processStatusDelays();

// The value of a status-delay register: a bit; result 0.
uint32_t getStatusDelayValue(StatusDelayItem *item, uint32_t *value, uint32_t *dataType);
