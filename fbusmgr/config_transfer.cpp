// Library kruv_fbusserver (fbusmgr/CMakeLists.txt).
// The configuration transfer service (see config_transfer.h).
#include "fbusmgr/config_transfer.h"

#include "common/trace.h"
#include "common/transfer.h"
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/fbusmgr.h"
#include "platform/kruv_root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
// The file-system paths of the service's three files.
struct TransferFiles {
    std::string config = KruvPath(MODBUS_DEFAULT_CONFIG);
    std::string backup = KruvPath(MODBUS_BACKUP_CONFIG);
    std::string errors = KruvPath(CONFIG_ERRORS_FILE);
};

void emptyFile(const std::string &path)
{
    if (FILE *f = fopen(path.c_str(), "w"))
        fclose(f);
}

std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Puts the previous file back. Only a backup made by this exchange is
// restored; when there was no previous file the received file is removed,
// so the disk holds what it held before. After a rejected load
// the restored file is loaded again, so the previous configuration serves
// on; the error file keeps the rejected load's lines for the client.
void restorePrevious(const TransferFiles &files, bool backedUp, bool noPreviousFile, bool reload)
{
    if (!backedUp) {
        if (noPreviousFile)
            remove(files.config.c_str());
        return;
    }
    if (rename(files.backup.c_str(), files.config.c_str()) != 0) {
        TraceError("FBUSMGR: unable to restore previous modbus configuration file: %s\n",
                   strerror(errno));
        return;
    }
    if (!reload)
        return;
    std::string rejection = fileText(files.errors);
    if (configModbus(files.config.c_str()) != 1)
        TraceError("FBUSMGR has no valid configuration. Waiting for a new one from the network\n");
    writeText(files.errors, rejection);
}

uint32_t readConfig(int connection)
{
    if (transferReadArgument(connection) != E_TRANSFER_OK)
        return E_TRANSFER_BAD_ARGUMENT;
    return sendTransferFile(connection, TransferFiles().config.c_str());
}

// A receive that fails loads nothing: the previous configuration never
// stopped serving, and its file is put back.
uint32_t writeConfig(int connection)
{
    TransferFiles files;
    emptyFile(files.errors);
    bool backedUp = rename(files.config.c_str(), files.backup.c_str()) == 0;
    bool noPreviousFile = !backedUp && errno == ENOENT;
    if (!backedUp)
        TraceError("FBUSMGR: unable to rename modbus configuration file: %s\n", strerror(errno));
    uint32_t result = receiveTransferFile(connection, files.config.c_str());
    if (result == E_TRANSFER_OK && configModbus(files.config.c_str()) != 1)
        result = E_TRANSFER_CONFIG_REJECTED;
    if (result != E_TRANSFER_OK)
        restorePrevious(files, backedUp, noPreviousFile, result == E_TRANSFER_CONFIG_REJECTED);
    sendTransferFile(connection, files.errors.c_str());
    return result;
}

const struct {
    const char *name;
    uint32_t (*run)(int connection);
} commands[] = {
    {"readConfig", readConfig},
    {"writeConfig", writeConfig},
};
} // namespace

uint32_t handleConfigurationTransfer(int connection)
{
    char command[CONFIG_TRANSFER_COMMAND_SIZE + 1];
    uint32_t length = 0;
    uint32_t r = transferReadCommand(connection, command, CONFIG_TRANSFER_COMMAND_SIZE, &length);
    if (r != E_TRANSFER_OK)
        return r;
    for (const auto &c : commands)
        if (transferCommandIs(command, length, c.name))
            return c.run(connection);
    return E_TRANSFER_UNKNOWN_COMMAND;
}

void *configurationThread(void *)
{
    transferServe(CONFIG_TRANSFER_PORT, handleConfigurationTransfer);
    return nullptr;
}
