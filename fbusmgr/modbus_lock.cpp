// Library kruv_modbus (fbusmgr/CMakeLists.txt).
// The lock the Modbus request processing shares with the register engine.
#include "fbusmgr/modbus_internal.h"
#include "fbusmgr/register_engine.h"

// The engine's lock serialises every evaluation, which writes the items'
// caches; writes of item values and of the command state take the same
// lock, so an evaluation never sees half of a write.
void modbusLockItems()
{
    lockRegisterEngine();
}

void modbusUnlockItems()
{
    unlockRegisterEngine();
}
