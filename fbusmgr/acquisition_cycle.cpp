// Library kruv_fbusserver (fbusmgr/CMakeLists.txt).
// The getter's cycle with its tacho fetch, the copy into the slot images,
// and the two acquisition threads (see acquisition.h).
#include "fbusmgr/acquisition.h"

#include "common/rack_client.h"
#include "common/trace.h"
#include "fbusmgr/config/fbus_state.h"
#include "fbusmgr/config/register_map.h"
#include "fbusmgr/config/side_tables.h"
#include "fbusmgr/fbusmgr.h"
#include "fbusmgr/heartbeat.h"
#include "fbusmgr/register_engine.h"
#include "platform/clock.h"

#include <cstring>

AcquiredDataSet publishedData;
uint16_t previousSlotStatus;
bool acquisitionFullyCompatible = true;

namespace
{
uint8_t tachoFetchTable[FBUS_SLOT_COUNT * TACHO_RECORD_SIZE];
uint8_t tachoStatusBit[FBUS_SLOT_COUNT];

// Bit 1 of the general status word: the output configuration is readable.
uint8_t rvtStatusBit(const uint8_t *record)
{
    uint16_t gst;
    memcpy(&gst, record + sizeof(RackOutputRecord) + RVT_GST_OFFSET, sizeof gst);
    return (gst >> 1) & 1u;
}

// The tacho parameters of one slot; the entry changes only when an answer
// came (rackmgr answers zeros when it cannot read the card).
int fetchTachoParameters(int slot)
{
    static RackReply reply;
    TraceDebug("get_RVT_tacho_par update values\n");
    memset(reply.data, 0, TACHO_RECORD_SIZE);
    int r = RackTransact(RACKMGR_NAME, E_RACK_REQ_RVT_TACHO_PARAMS, static_cast<uint16_t>(slot),
                         nullptr, 0, &reply, sizeof reply);
    if (r == 0)
        memcpy(tachoFetchTable + slot * TACHO_RECORD_SIZE, reply.data, TACHO_RECORD_SIZE);
    return r;
}
} // namespace

// Only slots that the previous copy published as RVT, and only on a rising
// edge of their status bit; the records read are those of this cycle's
// fetch, so without a good fetch there is nothing to look at.
int get_RVT_tacho_par()
{
    if (!rackFetch.valid)
        return 1;
    for (int slot = 0; slot < FBUS_SLOT_COUNT; slot++) {
        if (slotImages[slot].cardType != CARD_TYPE_RVT4)
            continue;
        const uint8_t *record = rackFetch.records[slot];
        uint32_t cardType, length;
        memcpy(&cardType, record, 4);
        memcpy(&length, record + 4, 4);
        uint8_t b =
            cardType == CARD_TYPE_RVT4 && length >= RVT_GST_OFFSET + 2 ? rvtStatusBit(record) : 0;
        if (b && !tachoStatusBit[slot] && fetchTachoParameters(slot) == RACK_CLIENT_NO_SERVER)
            return 1;
        tachoStatusBit[slot] = b;
    }
    return 0;
}

// The value-freeze and heartbeat steps walk tables and items of the loaded
// configuration: they run only while no load holds the configuration lock
// (a load skips them), and under the read lock of the data so that the
// items they evaluate never see a copy half done.
static void stepTimedRegisters()
{
    if (pthread_rwlock_tryrdlock(&configurationLock) != 0)
        return;
    acquisitionFullyCompatible = globalOptions.isFullyCompatible != 0;
    pthread_rwlock_rdlock(&dataReadWriteMutex);
    lockRegisterEngine();
    updateValueFreeze();
    updateHeartbeats();
    unlockRegisterEngine();
    pthread_rwlock_unlock(&dataReadWriteMutex);
    pthread_rwlock_unlock(&configurationLock);
}

void dataGetterUpdate()
{
    stepTimedRegisters();
    pthread_mutex_lock(&dataGetterMutex);
    getRackOutput();
    getZqrOutput();
    get_RVT_tacho_par();
    pthread_mutex_unlock(&dataGetterMutex);
    sem_post(&dataCopierSemaphore);
}

// Period of 100 ms from the start of one cycle to the start of the next; a
// slow cycle is logged and not made up for.
void *dataGetterThread(void *)
{
    dataGetterUpdate();
    TraceDebug("dataGetterThread Into .\n");
    for (;;) {
        uint64_t t0 = GetMonotonicMillis();
        dataGetterUpdate();
        uint64_t d = GetMonotonicMillis() - t0;
        if (d < ACQUISITION_PERIOD_MS)
            delay(static_cast<unsigned int>(ACQUISITION_PERIOD_MS - d));
        else
            TraceError("DataGetter update %lldms\n", static_cast<long long>(d));
    }
    return nullptr;
}

static void copyRackRecord(int slot)
{
    const uint8_t *record = rackFetch.records[slot];
    SlotImage &image = slotImages[slot];
    memcpy(&image.cardType, record, 4);
    memcpy(&image.length, record + 4, 4);
    memcpy(image.cardData, record + sizeof(RackOutputRecord), SLOT_IMAGE_DATA_SIZE);
}

// A ZQR record replaces the rack slot it names; its slot byte is not
// copied and the image bytes behind its values keep what they held. A
// record no data thread has written yet (length 0, all zero) names no
// slot, nor does one whose slot no ZQR16 card can take.
static void copyZqrRecord(int slot, const uint8_t *record)
{
    uint32_t length;
    memcpy(&length, record + 4, 4);
    if (length == 0 || record[8] != slot || slot < FBUS_FIRST_CARD_SLOT ||
        slot > FBUS_LAST_CARD_SLOT)
        return;
    SlotImage &image = slotImages[slot];
    memcpy(&image.cardType, record, 4);
    memcpy(&image.length, record + 4, 4);
    memcpy(image.cardData, record + ZQR_SLOT_RECORD_HEAD, ZQR_SLOT_VALUES_SIZE);
}

static void copyImages()
{
    publishedData.valid = rackFetch.valid;
    slotStatus = 0;
    for (int i = 0; i < FBUS_SLOT_COUNT; i++) {
        if (rackFetch.valid)
            copyRackRecord(i);
        if (zqrFetch.valid) {
            copyZqrRecord(i, zqrFetch.records[0]);
            copyZqrRecord(i, zqrFetch.records[1]);
        }
        if (slotImages[i].cardType != 0)
            slotStatus = static_cast<uint16_t>(slotStatus | (1u << i));
        memcpy(tachoImageTable + i * TACHO_RECORD_SIZE, tachoFetchTable + i * TACHO_RECORD_SIZE,
               TACHO_RECORD_SIZE);
    }
    if (previousSlotStatus != slotStatus)
        TraceDebug("SlotStatus change %d -> %d\n", previousSlotStatus, slotStatus);
}

// Status delays run only while serving and while no load holds the
// configuration; they evaluate before the generation advances.
static void stepStatusDelays()
{
    if (pthread_rwlock_tryrdlock(&configurationLock) != 0)
        return;
    if (isModbusServerState(E_SERVER_STATE_SERVING))
        processStatusDelays();
    pthread_rwlock_unlock(&configurationLock);
}

// The whole copy holds the write lock, so a reader sees either all old or
// all new images together with the matching generation.
void copySlotImages()
{
    pthread_mutex_lock(&dataGetterMutex);
    pthread_rwlock_wrlock(&dataReadWriteMutex);
    copyImages();
    pthread_mutex_lock(&dataAvailabilityMutex);
    dataAvailable = publishedData.valid != 0;
    pthread_cond_broadcast(&dataAvailabilityCondition);
    pthread_mutex_unlock(&dataAvailabilityMutex);
    stepStatusDelays();
    previousSlotStatus = slotStatus;
    nextValueGeneration();
    pthread_rwlock_unlock(&dataReadWriteMutex);
    pthread_mutex_unlock(&dataGetterMutex);
}

static void waitForCycle()
{
    while (sem_wait(&dataCopierSemaphore) != 0) {
    }
}

// The images are static and zero from the start; they never move, so the
// card value locators keep pointers into them.
void *dataCopierThread(void *)
{
    waitForCycle();
    previousSlotStatus = 0;
    copySlotImages();
    setModbusServerState(E_SERVER_STATE_DATA_READY);
    TraceDebug("****dataCopierThread Into.\n");
    for (;;) {
        waitForCycle();
        copySlotImages();
    }
    return nullptr;
}
