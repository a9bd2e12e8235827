// The controller (see controller.h): one pass every 500 ms until a pass
// ends with every listed card configured; after that only when a card's
// state falls back.
#include "zqrmgr/controller.h"

#include "common/trace.h"
#include "platform/clock.h"
#include "zqrmgr/card_link.h"
#include "zqrmgr/card_protocol.h"
#include "zqrmgr/zqrmgr.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>

ZqrController *zqrControllers[2];

namespace
{
std::atomic<bool> controllerStop{false};

// Sleeps in short steps, so that a stop is seen soon.
void pause(unsigned ms)
{
    for (unsigned slept = 0; slept < ms && !controllerStop; slept += 100)
        delay(ms - slept < 100 ? ms - slept : 100);
}

int occupiedSlots()
{
    return (zqrControllers[0] != nullptr) + (zqrControllers[1] != nullptr);
}

// The card's protocol when its entry can be configured at all: an address
// that is an IPv4 address (it becomes part of file names, and the list can
// be written from the network).
const CardProtocol *acceptedProtocol(const ZqrCardEntry *entry)
{
    struct in_addr address;
    if (inet_pton(AF_INET, entry->cardIpAddress, &address) != 1) {
        ConfigLog("zqrController: card address '%s' is not an IPv4 address, card not configured.\n",
                  entry->cardIpAddress);
        return nullptr;
    }
    return FindCardProtocol(entry->version);
}

// One card of a pass, by its controller and its state.
void checkCard(const ZqrCardEntry *entry)
{
    int i = GetControllerIndex(entry->cardIpAddress);
    if (i < 0) {
        TraceDebug("card ip:%s, index=%d,  state %d\n", entry->cardIpAddress, -1, 1);
        StartCardController(entry);
        return;
    }
    int state = GetState(i);
    TraceDebug("card ip:%s, index=%d,  state %d\n", entry->cardIpAddress, i, state);
    if (state == E_ZQR_STATE_CONFIGURED)
        return;
    if (state == E_ZQR_STATE_DATA_ERROR) {
        TraceDebug("Data error - sleeping %d sec.\n", ZQR_DATA_ERROR_WAIT_MS / 1000);
        pause(ZQR_DATA_ERROR_WAIT_MS);
    }
    if (!controllerStop)
        StartCardController(entry);
}

void controllerPass(ZqrCardEntry *list)
{
    SetState(E_ZQR_STATE_CHECKING, ZQR_GLOBAL_STATE);
    int n = ReadCardList(list);
    for (int k = 0; k < n && !controllerStop; k++)
        checkCard(&list[k]);
    // A card state set during the pass has replaced the word: the pass
    // then does not count.
    if (n == occupiedSlots())
        CompareAndSetState(E_ZQR_STATE_CHECKING, E_ZQR_STATE_ALL_CONFIGURED, ZQR_GLOBAL_STATE);
}
} // namespace

int GetControllerIndex(const char *cardIpAddress)
{
    for (int i = 0; i < 2; i++)
        if (zqrControllers[i] && strcmp(zqrControllers[i]->entry.cardIpAddress, cardIpAddress) == 0)
            return i;
    return -1;
}

bool HasController(const char *cardIpAddress)
{
    return GetControllerIndex(cardIpAddress) != -1;
}

int CleanCardController(ZqrController *controller)
{
    if (!controller->protocol) {
        TraceDebug("Controller clean unknow version %d \n", controller->entry.version);
        return 0;
    }
    controller->protocol->clean(controller);
    return 1;
}

void RemoveCardController(const char *cardIpAddress)
{
    for (int i = 0; i < 2; i++) {
        ZqrController *c = zqrControllers[i];
        if (!c || strcmp(c->entry.cardIpAddress, cardIpAddress) != 0)
            continue;
        CleanCardController(c);
        free(c);
        zqrControllers[i] = nullptr;
    }
}

void cleanupDataHandler(ZqrController *controller)
{
    TraceDebug("dataHandlerThread cleanupDataHandler\n");
    SetState(E_ZQR_STATE_DATA_ERROR, controller->index);
}

int StartCardController(const ZqrCardEntry *entry)
{
    ClearConfigLog();
    const CardProtocol *protocol = acceptedProtocol(entry);
    if (!protocol)
        return 0;
    if (HasController(entry->cardIpAddress))
        RemoveCardController(entry->cardIpAddress);
    int i = !zqrControllers[0] ? 0 : !zqrControllers[1] ? 1 : -1;
    if (i < 0)
        return 0;
    ZqrController *c = static_cast<ZqrController *>(calloc(1, sizeof(ZqrController)));
    if (!c)
        return 0;
    c->entry = *entry;
    c->index = i;
    c->protocol = protocol;
    zqrControllers[i] = c;
    ConfigLog("zqrController: using protocol version %s.\n", protocol->logName);
    // The data thread starts only once the state says configured, so that
    // a data thread that fails at once is never overwritten by it.
    int ok = protocol->configure(c);
    if (ok) {
        SetState(E_ZQR_STATE_CONFIGURED, i);
        ok = protocol->startData(c);
    }
    if (!ok) {
        SetState(E_ZQR_STATE_FAILED, i);
        RemoveCardController(entry->cardIpAddress);
        ConfigLog("zqrController: card configuration failed.\n");
        return 0;
    }
    ConfigLog("zqrController: card configuration successfull.\n");
    return 1;
}

void *controllerThread(void *)
{
    TraceDebug("controllerThread Start.\n");
    ZqrCardEntry *list = static_cast<ZqrCardEntry *>(calloc(2, sizeof(ZqrCardEntry)));
    int seen = 0;
    while (list && !controllerStop) {
        int global = GetState(ZQR_GLOBAL_STATE);
        if (global != seen) {
            seen = global;
            TraceDebug("Global state %d\n", global);
        }
        if (global != E_ZQR_STATE_ALL_CONFIGURED)
            controllerPass(list);
        pause(ZQR_CONTROLLER_PERIOD_MS);
    }
    for (int i = 0; i < 2; i++)
        if (zqrControllers[i])
            RemoveCardController(zqrControllers[i]->entry.cardIpAddress);
    free(list);
    return nullptr;
}

int StartControllerThread(pthread_t *thread)
{
    controllerStop = false;
    return pthread_create(thread, nullptr, controllerThread, nullptr);
}

void StopController()
{
    controllerStop = true;
}
