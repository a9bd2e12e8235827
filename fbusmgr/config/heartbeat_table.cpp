// The heartbeat table (see side_tables.h).
#include "fbusmgr/config/side_tables.h"

HeartbeatItem *heartbeatTable[HEARTBEAT_TABLE_SIZE];
int32_t heartbeatCount;

void resetHeartbeats()
{
    heartbeatCount = 0;
    for (HeartbeatItem *&entry : heartbeatTable)
        entry = nullptr;
}

// The table refers to the items without owning them; they belong to the
// configuration's register map.
int addHeartbeat(HeartbeatItem *item)
{
    if (heartbeatCount >= HEARTBEAT_TABLE_SIZE)
        return 1;
    heartbeatTable[heartbeatCount++] = item;
    return 0;
}
