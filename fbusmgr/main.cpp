// fbusmgr: the field-bus server. Keeps a copy of the rack's data, loads
// the register map from its configuration file and serves it.
//
//   fbusmgr [FILE] [-v] [-b] [-x] [-f FILE]
//
// A named configuration file is first copied over /kruv/modbusDefault.cfg
// and then loaded; without one the default file is loaded.
#include "common/trace.h"
#include "fbusmgr/acquisition.h"
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config_copy.h"
#include "fbusmgr/config_transfer.h"
#include "fbusmgr/fbusmgr.h"
#include "platform/kruv_root.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

enum { CONFIG_NAME_SIZE = 64 };

// The configuration to load: the named file, after it was copied over the
// default file, or the default file. Ends the program when the copy fails.
static std::string configurationPath(int argc, char **argv)
{
    std::string defaultPath = KruvPath(MODBUS_DEFAULT_CONFIG);
    if (argc < 2)
        return defaultPath;
    TraceParseOptions(argc, argv);
    char name[CONFIG_NAME_SIZE];
    if (TraceGetFileOption(argc, argv, name, sizeof name) != 0)
        return defaultPath;
    if (copyConfigurationFile(name, defaultPath.c_str()) != 0) {
        semanticError("Configuration file (%s) can't be copied to the default file (%s)\n", name,
                      MODBUS_DEFAULT_CONFIG);
        exit(2);
    }
    return name;
}

static pthread_t startThread(void *(*entry)(void *), const char *failure)
{
    pthread_t thread;
    if (pthread_create(&thread, nullptr, entry, nullptr) != 0) {
        perror(failure);
        exit(1);
    }
    return thread;
}

int main(int argc, char **argv)
{
    // Writes to closed sockets return an error instead of ending the
    // program; ignored before any socket exists.
    signal(SIGPIPE, SIG_IGN);
    std::string path = configurationPath(argc, argv);
    if (createSyncObjects() != 0)
        exit(1);
    pthread_t copier = startThread(dataCopierThread, "FBUSMGR: dataCopierThread cannot be created");
    TraceDebug("Thread dataCopierThread was created.\n");
    pthread_t getter = startThread(dataGetterThread, "FBUSMGR: dataGetterThread cannot be created");
    waitModbusServerState(E_SERVER_STATE_DATA_READY);
    // A file that is rejected or cannot be read leaves the program waiting
    // for a new configuration from the transfer service.
    if (configModbus(path.c_str()) != 1)
        TraceError("FBUSMGR has no valid configuration. Waiting for a new one from the network\n");
    pthread_t transfer =
        startThread(configurationThread, "FBUSMGR: configurationThread cannot be created");
    TraceDebug("Thread configurationThread was created.\n");
    pthread_join(copier, nullptr);
    pthread_join(getter, nullptr);
    pthread_join(transfer, nullptr);
    return 0;
}
