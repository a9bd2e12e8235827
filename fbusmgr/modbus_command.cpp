// Library kruv_modbus (fbusmgr/CMakeLists.txt).
// Command registers: writes that make the field-bus server send operations
// to the rack's cards through rackmgr (see modbus_decode.h).
#include "common/rack_client.h"
#include "common/rack_protocol.h"
#include "common/trace.h"
#include "fbusmgr/config/fbus_state.h"
#include "fbusmgr/config/register_map.h"
#include "fbusmgr/modbus_decode.h"
#include "fbusmgr/modbus_internal.h"
#include "fbusmgr/register_engine.h"

#include <pthread.h>

#include <cstring>

uint8_t newTachoValues[MODBUS_COMMAND_SLOTS];

namespace
{
enum {
    LDK_MESSAGE_BYTES = 7084, // an LDK gateway message as the rack manager takes it
    TACHO_UPDATE_COMMAND = 510,
    LDK_MSG_CLR_STATUS_LATCH = 0x16,
    LDK_MSG_ALARM_RESET = 0x17,
    LDK_MSG_SENSOR_BYPASS = 0x1C,
};

// One command exchange at a time: the reply buffer and the LDK message are
// large and shared; the rack manager serves one request at a time anyway.
pthread_mutex_t commandMutex = PTHREAD_MUTEX_INITIALIZER;
alignas(8) uint8_t commandReply[RACK_MAX_REPLY];
uint8_t ldkMessage[LDK_MESSAGE_BYTES];
} // namespace

// One request to rackmgr; false when rackmgr cannot be reached.
static bool sendCommand(uint32_t code, uint16_t slot, const void *data, uint32_t length)
{
    int r = RackTransact(RACKMGR_NAME, code, slot, data, length,
                         reinterpret_cast<RackReply *>(commandReply), sizeof commandReply);
    return r != RACK_CLIENT_NO_SERVER;
}

static bool sendLdkCommand(uint16_t slot, uint8_t message, uint32_t value)
{
    memset(ldkMessage, 0, sizeof ldkMessage);
    ldkMessage[0] = message;
    memcpy(ldkMessage + 4, &value, sizeof value);
    return sendCommand(E_RACK_REQ_LDK_GATEWAY, slot, ldkMessage, sizeof ldkMessage);
}

static bool sendByCommand(const CommandItem *item, const void *data)
{
    uint16_t slot = item->slot, value = data ? *static_cast<const uint16_t *>(data) : 0;
    switch (item->command) {
    case E_COMMAND_RVT_ALARM_RESET:
        return sendCommand(E_RACK_REQ_RVT_ALARM_RESET, slot, nullptr, 0);
    case E_COMMAND_RVT_CLR_STATUS_LATCH:
        return sendCommand(E_RACK_REQ_RVT_CLR_STATUS_LATCH, slot, nullptr, 0);
    case E_COMMAND_TACHOPARAM_UPDATE:
        return sendCommand(E_RACK_REQ_NEW_TACHO_PARAMS, slot, data, TACHO_RECORD_SIZE) &&
               sendCommand(E_RACK_REQ_RVT_ALARM_RESET, slot, nullptr, 0);
    case E_COMMAND_RVT_SENSOR_BYPASS:
        return sendCommand(E_RACK_REQ_RVT_SENSOR_BYPASS, slot, &value, sizeof value);
    case E_COMMAND_LDK_ALARM_RESET:
        return sendLdkCommand(slot, LDK_MSG_ALARM_RESET, 0);
    case E_COMMAND_LDK_CLR_STATUS_LATCH:
        return sendLdkCommand(slot, LDK_MSG_CLR_STATUS_LATCH, 0);
    case E_COMMAND_LDK_SENSOR_BYPASS:
        return sendLdkCommand(slot, LDK_MSG_SENSOR_BYPASS, value);
    default:
        TraceError("DataGetterSetterThread executeCommand unknown command=%d\n",
                   static_cast<int>(item->command));
        return true;
    }
}

// The reply of each request is awaited but not examined: the master is
// answered normally whatever the rack made of the command.
int executeCommand(const CommandItem *item, const void *data)
{
    pthread_mutex_lock(&commandMutex);
    bool reached = sendByCommand(item, data);
    pthread_mutex_unlock(&commandMutex);
    return reached ? 1 : 0;
}

// Command 3 sends the slot's pending tacho values, only with the update
// code 510 and only when a value was written since the last update.
static void updateTachoParameters(CommandItem *item, uint16_t value)
{
    TraceDebug("E_COMMAND_TACHOPARAM_UPDATE slot:%d \n", item->slot);
    TachoCommandRecord record;
    bool send = false;
    modbusLockItems();
    item->lastValue = value;
    if (value == TACHO_UPDATE_COMMAND && item->slot < MODBUS_COMMAND_SLOTS &&
        newTachoValues[item->slot]) {
        record = tachoCommandTable[item->slot];
        newTachoValues[item->slot] = 0;
        send = true;
    }
    modbusUnlockItems();
    if (send)
        executeCommand(item, &record);
    else
        TraceError("FBUSxxxMGR try to update tachoparm without new values or with bad "
                   "Command(!=510):%d\n",
                   value);
}

static void setTachoValue(CommandItem *item, uint16_t value)
{
    modbusLockItems();
    if (item->tachoValue && item->tachoChanged) {
        *item->tachoValue = value;
        *item->tachoChanged = 1;
    }
    if (item->slot < MODBUS_COMMAND_SLOTS)
        newTachoValues[item->slot] = 1;
    modbusUnlockItems();
}

static void setLastValue(CommandItem *item, uint16_t value)
{
    modbusLockItems();
    item->lastValue = value;
    modbusUnlockItems();
}

// Commands are sent outside the item lock: an exchange with rackmgr can
// take long and must not hold up the evaluation of other requests.
uint32_t setCommandItem(CommandItem *item, uint32_t reg, uint16_t value)
{
    uint32_t command = item->command;
    switch (command) {
    case E_COMMAND_RVT_ALARM_RESET:
    case E_COMMAND_RVT_CLR_STATUS_LATCH:
    case E_COMMAND_LDK_ALARM_RESET:
    case E_COMMAND_LDK_CLR_STATUS_LATCH:
        TraceDebug("Command %d slot:%d \n", static_cast<int>(command), item->slot);
        setLastValue(item, value);
        if (value == 0)
            TraceDebug("Command %d not start because write O\n", static_cast<int>(command));
        else
            executeCommand(item, nullptr);
        return E_MODBUS_OK;
    case E_COMMAND_TACHOPARAM_UPDATE:
        updateTachoParameters(item, value);
        return E_MODBUS_OK;
    case E_COMMAND_TACHOPARAM_VALUE:
        setTachoValue(item, value);
        return E_MODBUS_OK;
    case E_COMMAND_RVT_SENSOR_BYPASS:
    case E_COMMAND_LDK_SENSOR_BYPASS:
        TraceDebug("Command SENSOR_BYPASS value:%d slot:%d \n", value, item->slot);
        setLastValue(item, value);
        executeCommand(item, &value);
        return E_MODBUS_OK;
    default:
        TraceError("FBUSxxxMGR bad command register=%d, command=%d \n", value,
                   static_cast<int>(command));
        return E_MODBUS_SLAVE_DEVICE_BUSY;
    }
}
