// zqrmgr: the daemon that configures the network-attached ZQR16 cards of
// the card list over TCP, receives their extracted values and serves them
// under the registered name "zqrmgr", so that each card appears in
// fbusmgr's register map as a rack slot of its own.
//
// main sets up the published records and the state words, starts the
// controller thread and then answers requests in its own thread until
// MsgReceive fails.
#include "common/trace.h"
#include "platform/msg.h"
#include "zqrmgr/controller.h"
#include "zqrmgr/file_transfer.h"
#include "zqrmgr/message_server.h"
#include "zqrmgr/zqrmgr.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libxml/parser.h>

int main(int argc, char **argv)
{
    xmlInitParser();
    TraceParseOptions(argc, argv);
    memset(zqrSlotRecords, 0, sizeof zqrSlotRecords);
    if (argc > 1)
        printf("-v     Verbose mode\n");
    // A card that goes away mid-send must not end the program.
    signal(SIGPIPE, SIG_IGN);

    name_attach_t *attach = name_attach(nullptr, ZQRMGR_NAME, 0);
    if (!attach) {
        fprintf(stderr, "zqrmgr ERROR cannot register the name %s: %s\n", ZQRMGR_NAME,
                strerror(errno));
        return 1;
    }
    if (const char *failure = InitZqrServerState()) {
        perror(failure);
        return 1;
    }
    pthread_t controller;
    if (StartControllerThread(&controller) != 0) {
        perror("zqrmgr ERROR controllerThread cannot be created");
        return 1;
    }
    // The file-transfer service ends with the process.
    pthread_t netCtrl;
    if (pthread_create(&netCtrl, nullptr, netCtrlThread, nullptr) != 0) {
        perror("zqrmgr ERROR netCtrlThread cannot be created");
        return 1;
    }
    pthread_detach(netCtrl);

    int error = ServeMessages(attach->chid);
    printf("Zqrmgr main ERROR MSGReceive error=%d\n", error);
    StopController();
    pthread_join(controller, nullptr);
    name_detach(attach, 0);
    xmlCleanupParser();
    return 0;
}
