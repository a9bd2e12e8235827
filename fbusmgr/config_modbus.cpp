// Library kruv_fbusserver (fbusmgr/CMakeLists.txt).
// The configuration load of the field-bus server (see fbusmgr.h).
#include "common/trace.h"
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/lists.h"
#include "fbusmgr/config/loader.h"
#include "fbusmgr/config/side_tables.h"
#include "fbusmgr/config/tokens.h"
#include "fbusmgr/fbusmgr.h"
#include "fbusmgr/modbus_rtu.h"
#include "fbusmgr/modbus_tcp.h"
#include "fbusmgr/profibus_gateway.h"
#include "fbusmgr/watchdog.h"
#include "platform/kruv_root.h"

#include <cerrno>
#include <cstdio>

// Stops every server thread that reads the register map, in the order
// TCP, Profibus gateway, RTU 1..3, process watchdog, so the map can be
// freed. Each stop returns once its threads have ended.
static void stopServers()
{
    stopTcpThread();
    stopProfibusThread();
    stopRtuThreads();
    stopProcessWatchdog();
}

static int startTcp(const char *path)
{
    if (tcpOptions.enable != YES) {
        TraceDebug("FBUSTCPMGR the TCPIP option isn't enabled int the config file %s \n", path);
        return 1;
    }
    int r = startTcpThread(static_cast<uint16_t>(tcpOptions.port));
    if (r != 0) {
        errno = r;
        perror("FBUSMGR: tcpThread cannot be created");
        return 0;
    }
    return 1;
}

// The section's device must open for reading and writing before its slave
// starts; a device that does not fails the load with a line in the error file.
static int startRtuSection(int section)
{
    const RTUOptions *options = rtuOptions[section];
    if (!checkRtuDevice(options)) {
        int device = static_cast<int>(options->device);
        TraceDebug("FBUSMGR: rtuThread for section %d device %d unable to create the RTU "
                   "communication.\n",
                   section, device);
        if (configErrorsAppend("Unable to open the RTU communication for device %d on this KRUV.\n",
                               device) != 0) {
            fputs("Cannot open error file.\n", stdout);
            fflush(stdout);
        }
        setModbusServerState(E_SERVER_STATE_CONFIG_FAILED);
        return 0;
    }
    int r = startRtuThread(section, options);
    if (r != 0) {
        errno = r;
        perror("FBUSMGR: rtuThread cannot be created");
        return 0;
    }
    TraceDebug("FBUSMGR: rtuThread for section %d was created.\n", section);
    return 1;
}

static int startRtu()
{
    int ok = 1;
    for (int i = 0; i < RTU_SECTION_COUNT; i++)
        if (rtuOptions[i] && rtuOptions[i]->enable == YES && !startRtuSection(i))
            ok = 0;
    return ok;
}

static int startWatchdog()
{
    if (ListIsEmpty(globalOptions.processList))
        return 1;
    int r = startProcessWatchdog(globalOptions.healthTime, globalOptions.processList);
    if (r != 0) {
        errno = r;
        perror("FBUSMGR: processWatchdogThread cannot be created");
        return 0;
    }
    return 1;
}

// Starts what the accepted configuration enables; 1 when everything that
// is enabled started. The servers that did start keep running when another
// fails. The Profibus gateway is started after them (startProfibusGateway).
static int startServers(const char *path)
{
    int ok = startTcp(path);
    ok &= startRtu();
    ok &= startWatchdog();
    return ok;
}

// The Profibus station check, run by the load after the parse.
static bool checkProfibusStations()
{
    return checkProfibusConfiguration(&profibusConfiguration);
}

// The load holds the configuration lock for writing while it frees and
// rebuilds the configuration, so the value-freeze, heartbeat and
// status-delay steps never walk a table or item that is being released.
static int loadConfiguration(FILE *file)
{
    pthread_rwlock_wrlock(&configurationLock);
    int result = configLoadOpenFile(file, checkProfibusStations, nullptr);
    pthread_rwlock_unlock(&configurationLock);
    return result;
}

// The Profibus gateway runs for every accepted configuration (it ends at
// once when Profibus is not activated); a gateway that cannot be started
// rejects the load, the servers already started keep running.
static bool startProfibusGateway()
{
    if (startProfibusThread(&profibusConfiguration)) {
        TraceDebug("Thread profibusThread was created.\n");
        return true;
    }
    TraceDebug("FBUSMGR: Unable to initialize the Profibus stack.\n");
    if (configErrorsAppend("Unable to initialize the Profibus stack.\n") != 0) {
        fputs("Cannot open file.\n", stdout);
        fflush(stdout);
    }
    return false;
}

static int finishLoad(FILE *file, int ok)
{
    fclose(file);
    setModbusServerState(ok ? E_SERVER_STATE_SERVING : E_SERVER_STATE_CONFIG_FAILED);
    TraceDebug("Exiting configModbus function with return value %d\n", ok);
    return ok;
}

// A file that cannot be opened changes nothing but the state: the servers
// of the previous configuration keep running and answer not-ready.
int configModbus(const char *path)
{
    TraceDebug("Start configuration of Modbus server with file %s\n", path);
    setModbusServerState(E_SERVER_STATE_CONFIGURING);
    configErrorsReset();
    FILE *file = fopen(path, "r");
    if (!file) {
        TraceError("FBUSMGR: cannot open config file %s \n", path);
        return 0;
    }
    stopServers();
    int loaded = loadConfiguration(file);
    if (loaded == E_CONFIG_LOAD_UNREADABLE) {
        fclose(file);
        setModbusServerState(E_SERVER_STATE_CONFIG_FAILED);
        TraceDebug("Exiting configModbus function with return value %d\n",
                   CONFIG_MODBUS_UNREADABLE);
        return CONFIG_MODBUS_UNREADABLE;
    }
    if (loaded != E_CONFIG_LOAD_ACCEPTED)
        return finishLoad(file, 0);
    int ok = startServers(path);
    if (!startProfibusGateway())
        return finishLoad(file, 0);
    return finishLoad(file, ok);
}
