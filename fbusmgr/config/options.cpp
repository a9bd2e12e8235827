// The [GLOBAL], [TCP] and [RTU<n>] settings and the watchdog's process list.
#include "fbusmgr/config/config_arena.h"
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/lists.h"
#include "fbusmgr/config/side_tables.h"
#include "fbusmgr/config/tokens.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

GlobalOptions globalOptions;
TCPOptions tcpOptions;
RTUOptions *rtuOptions[RTU_SECTION_COUNT];
ProfibusConfiguration profibusConfiguration;
ValueFreezeEntry valueFreezeTable[VALUE_FREEZE_TABLE_SIZE];
int32_t valueFreezeCount;
LinkedList *statusDelayList;

// The lists and RTU records are owned by the configuration's arena; the
// records without storage of their own are left for sideTablesInit.
void sideTablesFree()
{
    if (globalOptions.processList)
        ListDestroy(globalOptions.processList, 1);
    globalOptions.processList = nullptr;
    if (statusDelayList)
        ListDestroy(statusDelayList, 0);
    statusDelayList = nullptr;
    for (RTUOptions *&rtu : rtuOptions) {
        ConfigFree(rtu);
        rtu = nullptr;
    }
    valueFreezeCount = 0;
    memset(valueFreezeTable, 0, sizeof valueFreezeTable);
}

// isFullyCompatible starts at the value of NO, 418, which counts as on:
// only an explicit IS_FULLY_COMPATIBLE = NO (stored as 0) turns it off.
int sideTablesInit()
{
    memset(&profibusConfiguration, 0, sizeof profibusConfiguration);
    globalOptions.defaultFloatOrder = 6; // FM1
    globalOptions.defaultLongOrder = 8;  // LB
    globalOptions.isFullyCompatible = NO;
    globalOptions.healthTime = 10000;
    globalOptions.processList = ListCreate();
    statusDelayList = ListCreate();
    tcpOptions.enable = NO;
    tcpOptions.port = 502;
    return globalOptions.processList && statusDelayList ? 0 : -1;
}

RTUOptions *RtuOptionsGet(int32_t n)
{
    if (n < 1 || n > RTU_SECTION_COUNT)
        return nullptr;
    if (rtuOptions[n - 1])
        return rtuOptions[n - 1];
    RTUOptions *rtu = ConfigNew<RTUOptions>();
    if (!rtu) {
        semanticError("Unable to allocate space for an RTUOptions item");
        return nullptr;
    }
    *rtu = RTUOptions{NO, 1, E_RTU_DEVICE_RS, 19200, E_PARITY_EVEN, 1, 8, 1};
    rtuOptions[n - 1] = rtu;
    return rtu;
}

static bool processListed(const LinkedList *list, const char *name)
{
    for (const LinkedListItem *n = list->first; n; n = n->next)
        if (strcasecmp(static_cast<const ProcessItem *>(n->data)->name, name) == 0)
            return true;
    return false;
}

// Names longer than 31 characters are cut to fit the item.
int ProcessListAdd(const char *name)
{
    LinkedList *list = globalOptions.processList;
    if (list && ListCount(list) >= PROCESS_LIST_MAX) {
        semanticError("The Maximum number of items in the process list is reached");
        return 1;
    }
    if (list && processListed(list, name)) {
        semanticError("Process name \"%s\" already defined", name);
        return 1;
    }
    ProcessItem *item = ConfigNew<ProcessItem>();
    if (!item || !list || ListAdd(list, item) != 0) {
        ConfigFree(item);
        semanticError("Unable to allocate space for process item");
        return 1;
    }
    snprintf(item->name, sizeof item->name, "%s", name);
    item->pid = -1;
    return 0;
}
