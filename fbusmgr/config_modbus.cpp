// The configuration load of the field-bus server (see fbusmgr.h).
#include "common/trace.h"
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/lists.h"
#include "fbusmgr/config/loader.h"
#include "fbusmgr/config/side_tables.h"
#include "fbusmgr/config/tokens.h"
#include "fbusmgr/fbusmgr.h"
#include "fbusmgr/modbus_tcp.h"
#include "fbusmgr/profibus_gateway.h"
#include "platform/kruv_root.h"

#include <cerrno>
#include <cstdio>

// The serial device of each RTU device setting.
static const char *const rtuDevicePath[RTU_SECTION_COUNT] = {"/dev/ser4", "/dev/ser5",
                                                             "/dev/ser3"};

// Stops every server thread that reads the register map, in the order
// TCP, Profibus gateway, RTU 1..3, process watchdog, so the map can be
// freed. Of these the RTU slaves and the watchdog are not built into this
// program yet; each stop returns once its threads have ended.
static void stopServers()
{
    stopTcpThread();
    stopProfibusThread();
}

// The RTU section's device must open for reading and writing.
static int checkRtuSection(int section)
{
    uint32_t device = rtuOptions[section]->device;
    FILE *line = device < RTU_SECTION_COUNT
                     ? fopen(KruvPath(rtuDevicePath[device]).c_str(), "r+")
                     : nullptr;
    if (line) {
        fclose(line);
        // The RTU slave of the section is started here once it exists.
        return 1;
    }
    TraceDebug("FBUSMGR: rtuThread for section %d device %d unable to create the RTU "
               "communication.\n",
               section, static_cast<int>(device));
    if (configErrorsAppend("Unable to open the RTU communication for device %d on this KRUV.\n",
                           static_cast<int>(device)) != 0) {
        fputs("Cannot open error file.\n", stdout);
        fflush(stdout);
    }
    setModbusServerState(E_SERVER_STATE_CONFIG_FAILED);
    return 0;
}

// Starts what the accepted configuration enables; 1 when everything that
// is enabled started. The RTU slaves and the process watchdog are not
// built into this program yet: their settings are checked as far as this
// load goes, their threads are not started.
static int startServers(const char *path)
{
    int ok = 1;
    int tcp = tcpOptions.enable == YES ? startTcpThread(static_cast<uint16_t>(tcpOptions.port)) : 0;
    if (tcp != 0) {
        errno = tcp;
        perror("FBUSMGR: tcpThread cannot be created");
        ok = 0;
    }
    if (tcpOptions.enable != YES)
        TraceDebug("FBUSTCPMGR the TCPIP option isn't enabled int the config file %s \n", path);
    for (int i = 0; i < RTU_SECTION_COUNT; i++) {
        if (rtuOptions[i] && rtuOptions[i]->enable == YES && !checkRtuSection(i))
            ok = 0;
    }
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
    if (loadConfiguration(file) != E_CONFIG_LOAD_ACCEPTED)
        return finishLoad(file, 0);
    int ok = startServers(path);
    if (!startProfibusGateway())
        return finishLoad(file, 0);
    return finishLoad(file, ok);
}
