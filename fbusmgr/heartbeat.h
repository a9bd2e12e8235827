// The heartbeat table: the heartbeat registers of the loaded configuration,
// stepped by the data getter every cycle.
#pragma once

#include <cstdint>

struct HeartbeatItem;

enum { HEARTBEAT_TABLE_SIZE = 5 };

extern HeartbeatItem *heartbeatTable[HEARTBEAT_TABLE_SIZE];
extern int32_t heartbeatCount;

// Empties the table (before a configuration is loaded).
void resetHeartbeats();

// Enters a heartbeat; 0, or 1 with a configuration error when the table is full.
int addHeartbeat(HeartbeatItem *item);
