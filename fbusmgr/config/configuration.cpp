// Lifecycle of the loaded configuration: emptied whole before each load and
// set back to its defaults.
#include "fbusmgr/config/config_arena.h"
#include "fbusmgr/config/lists.h"
#include "fbusmgr/config/register_map.h"
#include "fbusmgr/config/side_tables.h"

#include <cstring>

static void clearSpaces()
{
    for (int space = 1; space < ADDRESS_SPACE_COUNT; space++)
        memset(addressSpaces[space]->items, 0, sizeof addressSpaces[space]->items);
}

// Every object of the configuration (entries, their scalings and items,
// twins' shared items, operator self items, lists, bit variables, process
// items, RTU records) is owned by the arena, so clearing the references and
// releasing the arena frees each object exactly once, whatever refers to
// what. The tables that point into the configuration are emptied first.
void freeConfiguration()
{
    valueFreezeCount = 0;
    resetHeartbeats();
    clearSpaces();
    BitVariableTableFree(1);
    sideTablesFree();
    ConfigArenaReleaseAll();
}

void initConfiguration()
{
    clearSpaces();
    sideTablesInit();
}
