// The QLP V2 configuration sequence and the clean-up of a QLP V2 card (see
// qlp_card.h).
#include "zqrmgr/qlp_card.h"

#include "common/trace.h"
#include "platform/net_iface.h"
#include "zqrmgr/card_link.h"
#include "zqrmgr/controller.h"
#include "zqrmgr/qlp_commands.h"
#include "zqrmgr/qlp_message.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

enum {
    SERVER_NAME_SIZE = 64,
    CARD_FILE_PATH_SIZE = 128,
};

// The connection to the card's QLP main service, with the time-outs that
// bound every exchange on it.
bool openConnection(const ZqrCardEntry &entry, QlpCardLink *link)
{
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    if (entry.cardConfigurationPort == 0 || entry.cardConfigurationPort > 0xFFFF ||
        inet_pton(AF_INET, entry.cardIpAddress, &address.sin_addr) != 1) {
        TraceDebug("ZQRConfigurationV2 ERROR no card at %s port %u\n", entry.cardIpAddress,
                   entry.cardConfigurationPort);
        return false;
    }
    address.sin_port = htons(static_cast<uint16_t>(entry.cardConfigurationPort));
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        TraceDebug("ZQRConfigurationV2 ERROR can't create configuration socket:\n");
        return false;
    }
    if (!ConnectWithTimeout(s, &address)) {
        TraceDebug("ZQRConfigurationV2 ERROR can't connect configuration socket:\n");
        close(s);
        return false;
    }
    link->socket = s;
    return SetSocketTimeouts(s, QLP_SOCKET_TIMEOUT_S) == 1;
}

// "zqrmgr" and the address of this KRUV as the card sees it.
void serverName(int socket, char *name)
{
    char address[INET_ADDRSTRLEN];
    if (!InterfaceAddressTowardPeer(socket, address, sizeof address))
        strcpy(address, "UnknowIP");
    snprintf(name, SERVER_NAME_SIZE, "zqrmgr%s", address);
}

bool pair(const ZqrCardEntry &entry, int socket, const char *name)
{
    if (requestPairing(socket, name))
        return true;
    return entry.forcePairing != 0 && forcePairing(socket, name);
}

// The configuration the card held before, kept in /tmp/ for the remote
// tools; its failure does not stop the sequence.
void saveCardConfig(const ZqrCardEntry &entry, int socket)
{
    char *text;
    size_t size;
    if (!getConfig(socket, &text, &size))
        return;
    char path[CARD_FILE_PATH_SIZE];
    snprintf(path, sizeof path, "/tmp/zqr_config_get_%s.xml", entry.cardIpAddress);
    saveToFile(path, text, size - 1);
    ConfigLog("zqrControllerV2 getConfig successfull\n");
    free(text);
}

// The configuration this KRUV keeps for the card, sent whole.
bool sendCardConfig(const ZqrCardEntry &entry, int socket)
{
    char path[CARD_FILE_PATH_SIZE];
    snprintf(path, sizeof path, "/kruv/zqr_config_%s.xml", entry.cardIpAddress);
    char *text;
    size_t size;
    readFromFile(path, &text, &size);
    int ok = setConfig(socket, text, size);
    free(text);
    return ok == 1;
}

} // namespace

int ConfigureCardV2(ZqrController *controller)
{
    QlpCardLink *link = new QlpCardLink();
    link->socket = -1;
    controller->link = link;
    const ZqrCardEntry &entry = controller->entry;
    TraceDebug("ZQRConfigurationV2 trying to connect the QLP main service ...\n");
    if (!openConnection(entry, link)) {
        TraceDebug("ZQRConfigurationV2 ERROR unable to connect the card. Configuration "
                   "cancelled!\n");
        return 0;
    }
    uint32_t deviceID, commandVersion;
    getDeviceInfo(link->socket, &deviceID, &commandVersion);
    locate(link->socket, QLP_LOCATE_VALUE);
    char name[SERVER_NAME_SIZE];
    serverName(link->socket, name);
    if (!pair(entry, link->socket, name))
        return 0;
    saveCardConfig(entry, link->socket);
    return sendCardConfig(entry, link->socket) ? 1 : 0;
}

int StartDataHandlerV2(ZqrController *controller)
{
    QlpCardLink *link = static_cast<QlpCardLink *>(controller->link);
    if (pthread_create(&link->dataThread, nullptr, dataHandlerThreadV2, controller) != 0) {
        perror("ZQRConfigurationV2 ERROR dataHandlerThread cannot be created\n");
        return 0;
    }
    link->hasDataThread = true;
    TraceDebug("ZQRConfigurationV2 dataHandlerThread created\n");
    return 1;
}

// The data thread is asked to end and its connection shut down, so that a
// wait on the card returns at once; it is joined before its controller
// and link record are freed.
void ZQRCleanV2(ZqrController *controller)
{
    QlpCardLink *link = static_cast<QlpCardLink *>(controller->link);
    if (!link)
        return;
    if (link->hasDataThread) {
        TraceDebug("ZQRControllerV2 ZQRClean kill thread %lu\n",
                   static_cast<unsigned long>(link->dataThread));
        link->stopping = true;
        if (link->socket >= 0)
            shutdown(link->socket, SHUT_RDWR);
        pthread_join(link->dataThread, nullptr);
        link->hasDataThread = false;
    }
    TraceDebug("ZQRControllerV2 ZQRClean portDesciptor=%d cleanup!!!\n", link->socket);
    if (link->socket >= 0)
        close(link->socket);
    delete link;
    controller->link = nullptr;
}
