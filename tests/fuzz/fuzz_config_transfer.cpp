// The configuration transfer service's command handling: any bytes as what
// a client sends after the greeting, handled by the service as it handles
// a connection (the result word follows, then the connection closes),
// against a running configuration. The process runs in a network namespace
// of its own: a configuration received may enable a Modbus TCP server on
// any port. Whatever the exchange, the result is one the service gives,
// and the configuration file holds what was received only when the result
// says it was loaded; any other exchange leaves the previous file.
#include "common/transfer.h"
#include "fbusmgr/config_transfer.h"
#include "fbusmgr/fbusmgr.h"
#include "fbusmgr/profibus_gateway.h"
#include "fbusmgr/watchdog.h"
#include "tests/fuzz/support.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
std::string configPath;
uint32_t result;

std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void serve(int fd)
{
    result = handleConfigurationTransfer(fd);
    transferSendWord(fd, result);
    close(fd);
}

bool isResult(uint32_t r)
{
    switch (r) {
    case E_TRANSFER_OK:
    case E_TRANSFER_SHORT_READ:
    case E_TRANSFER_COMMAND_TOO_LONG:
    case E_TRANSFER_UNKNOWN_COMMAND:
    case E_TRANSFER_BAD_ARGUMENT:
    case E_TRANSFER_CONFIG_REJECTED:
    case E_TRANSFER_NO_FILE:
        return true;
    default:
        return false;
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzPrivateNetwork();
    configPath = FuzzRoot() + MODBUS_DEFAULT_CONFIG;
    std::string text = FuzzDataFile("modbus_map.cfg");
    FILE *f = fopen(configPath.c_str(), "w");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    if (createSyncObjects() != 0 || configModbus(configPath.c_str()) != 1) {
        fprintf(stderr, "fuzz: the first configuration is rejected\n");
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string before = fileText(configPath);
    std::vector<uint8_t> answer = FuzzExchange(data, size, serve);
    // A configuration may start the Profibus gateway and the process
    // watchdog, threads that work on their own; they end with the input, so
    // that none of their work is under way while the next input runs or
    // while the allocations are checked.
    stopProfibusThread();
    stopProcessWatchdog();
    FUZZ_CHECK(isResult(result), "a result code of the service");
    FUZZ_CHECK(answer.size() >= 4, "the result word is sent");
    uint32_t wire = htonl(result);
    FUZZ_CHECK(memcmp(answer.data() + answer.size() - 4, &wire, 4) == 0, "the result word ends it");
    std::string after = fileText(configPath);
    bool written = size >= 15 && memcmp(data + 4, "writeConfig", 11) == 0;
    if (result != E_TRANSFER_OK || !written)
        FUZZ_CHECK(after == before, "a configuration not loaded leaves the previous file");
    if (result == E_TRANSFER_OK)
        FUZZ_CHECK(isModbusServerState(E_SERVER_STATE_SERVING), "a loaded configuration serves");
    return 0;
}
