// Library kruv_fbusserver (fbusmgr/CMakeLists.txt).
// The Profibus gateway (see profibus_gateway.h).
//
// The thread is stopped cooperatively: stopProfibusThread sets a flag that
// the thread looks at between stations and during its sleeps, and joins
// it. The thread takes the data's read lock only around one decodeModbus
// at a time, never across a rack request or a sleep, so it never ends or
// waits while it holds the lock.
#include "fbusmgr/profibus_gateway.h"

#include "common/rack_client.h"
#include "common/trace.h"
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/fbusmgr.h"
#include "fbusmgr/modbus_decode.h"
#include "platform/clock.h"
#include "platform/kruv_root.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{

enum { SLEEP_STEP_MS = 20 };

pthread_t profibusThreadId;
bool profibusThreadRunning; // profibusThreadId is valid; start and stop only
std::atomic<bool> stopRequested{false};

// Sleeps `ms`, in steps, so a stop ends the wait within one step.
void gatewaySleep(uint64_t ms)
{
    uint64_t end = GetMonotonicMillis() + ms;
    while (!stopRequested.load()) {
        uint64_t now = GetMonotonicMillis();
        if (now >= end)
            return;
        delay(static_cast<unsigned>(std::min<uint64_t>(end - now, SLEEP_STEP_MS)));
    }
}

// One request to rackmgr; the reply in `reply`, which holds RACK_MAX_REPLY
// bytes. FALSE when rackmgr is not there or the send failed.
bool vmeSendMessage(uint32_t code, const ProfibusStation *station, const void *data,
                    uint32_t length, RackReply *reply)
{
    int r = RackTransact(RACKMGR_NAME, code, station->slot, data, length, reply, RACK_MAX_REPLY);
    if (r == RACK_CLIENT_NO_SERVER) {
        TraceError("vmeSendMessage rackmgr not found\n");
        return false;
    }
    if (r != 0) {
        TraceError("vmeSendMessage send failed, status=%d\n", r);
        return false;
    }
    return true;
}

std::unique_ptr<RackReply> newReply()
{
    return std::unique_ptr<RackReply>(new RackReply());
}

// The station's blocks and address as a board record (request 0xF43, 0xF44).
ProfibusBoard boardRecord(const ProfibusStation *station)
{
    ProfibusBoard record = {};
    record.blockCount = station->configCount;
    for (int i = 0; i < station->configCount && i < PB_MAX_BLOCK_IDS; i++)
        record.block_ids[i] = station->configs[i].identifier;
    record.StationID = station->stationId;
    return record;
}

bool sendBoardRecord(uint32_t code, const ProfibusStation *station)
{
    ProfibusBoard record = boardRecord(station);
    auto reply = newReply();
    if (vmeSendMessage(code, station, &record, sizeof record, reply.get()) &&
        reply->h.status == E_RACK_PROFIBUS_OK)
        return true;
    TraceError("vmeSendConfiguration error\n");
    return false;
}

bool vmeSendConfiguration(const ProfibusStation *station)
{
    return sendBoardRecord(E_RACK_REQ_PROFIBUS_CONFIGURE, station);
}

bool vmePollBoardStart(const ProfibusStation *station)
{
    return sendBoardRecord(E_RACK_REQ_PROFIBUS_START_POLL, station);
}

bool vmeSendProfibusInput(const ProfibusStation *station, const ProfibusImage *image)
{
    auto reply = newReply();
    if (!vmeSendMessage(E_RACK_REQ_PROFIBUS_INPUTS, station, image->bytes, sizeof image->bytes,
                        reply.get())) {
        TraceError("Profibus Error : vmeSendProfibusInput vmeSendMessage error\n");
        return false;
    }
    if (reply->h.status != E_RACK_PROFIBUS_OK) {
        TraceError("Profibus Error : vmeSendProfibusInput reply type error\n");
        return false;
    }
    return true;
}

// Copies only the bytes the reply carries (at most one image); *length
// tells how many.
bool vmeRequestProfibusOutput(const ProfibusStation *station, ProfibusImage *image,
                              uint32_t *length)
{
    auto reply = newReply();
    if (!vmeSendMessage(E_RACK_REQ_PROFIBUS_OUTPUTS, station, nullptr, 0, reply.get())) {
        TraceError("Profibus Error : vmeRequestProfibusOutput vmeSendMessage error\n");
        return false;
    }
    if (reply->h.status != E_RACK_PROFIBUS_OUTPUTS) {
        TraceError("Profibus Error : vmeRequestProfibusOutput reply type error\n");
        return false;
    }
    *length = std::min<uint32_t>(reply->h.length, sizeof image->bytes);
    memcpy(image->bytes, reply->data, *length);
    return true;
}

// One Modbus request to the map under the read lock of the data.
uint32_t decodeLocked(const uint8_t *request, uint32_t length, uint8_t *response)
{
    uint32_t responseLength = 0;
    pthread_rwlock_rdlock(&dataReadWriteMutex);
    uint32_t result = decodeModbus(request, length, response, &responseLength);
    pthread_rwlock_unlock(&dataReadWriteMutex);
    return result;
}

// Holding registers first..first + count - 1 into `bytes` (high byte first).
uint32_t readRegisters(uint16_t first, int count, uint8_t *bytes)
{
    const uint8_t request[6] = {0, 3, uint8_t(first >> 8), uint8_t(first), 0, uint8_t(count)};
    uint8_t response[MODBUS_MAX_RESPONSE];
    uint32_t result = decodeLocked(request, sizeof request, response);
    if (result == 0)
        memcpy(bytes, response + 3, 2 * count);
    return result;
}

bool isOutputBlock(uint8_t identifier)
{
    return (PbDirectionOf(identifier) & E_PB_DIR_OUTPUT) != 0;
}

bool isInputBlock(uint8_t identifier)
{
    return (PbDirectionOf(identifier) & E_PB_DIR_INPUT) != 0;
}

// A block read whole failed: each register alone, 0x0000 where it has no value.
void readBlockByRegister(const ProfibusStation *station, int index, uint8_t *bytes)
{
    const ProfibusConfigEntry &entry = station->configs[index];
    int n = PbBlockUnits(entry.identifier);
    TraceDebug("updateProfibusInput: Reading Profibus data block %d (addr%d size %d words) for "
               "slot %d returned busy code. Filling block one by one\n",
               index, entry.firstRegister, n, station->slot);
    for (int k = 0; k < n; k++) {
        int r = entry.firstRegister + k;
        if (readRegisters(static_cast<uint16_t>(r), 1, bytes + 2 * k) == 0) {
            TraceDebug("updateProfibusInput: register %d for block %d slot %d is OK.\n", r, index,
                       station->slot);
        } else {
            TraceDebug("updateProfibusInput: register %d for block %d slot %d returns busy code. "
                       "Filling word with 0x00\n",
                       r, index, station->slot);
            bytes[2 * k] = bytes[2 * k + 1] = 0;
        }
    }
}

// The wait before a station whose configuration failed is configured
// again: PROFIBUS_RETRY_FIRST_MS after the first failure, doubled after
// each further one up to PROFIBUS_RETRY_MAX_MS, and none again once a
// configuration succeeded. A board that refuses its configuration (or
// takes seconds to do so, all of rackmgr waiting with it) is thus asked
// rarely, and the other stations and rackmgr's other clients go on.
struct StationRetry {
    uint64_t notBefore; // monotonic ms of the next configuration
    uint32_t waitMs;    // the wait after the last failure; 0 after a success
};

void configurationFailed(StationRetry *retry)
{
    uint32_t doubled = std::min<uint32_t>(2 * retry->waitMs, PROFIBUS_RETRY_MAX_MS);
    retry->waitMs = retry->waitMs == 0 ? uint32_t(PROFIBUS_RETRY_FIRST_MS) : doubled;
    retry->notBefore = GetMonotonicMillis() + retry->waitMs;
}

// One station by its state (see ProfibusStationState).
void stepStation(ProfibusStation *station, int index, StationRetry *retry)
{
    uint8_t state = station->state;
    if (state == E_PROFIBUS_STATE_CONFIGURE) {
        if (retry->waitMs != 0 && GetMonotonicMillis() < retry->notBefore)
            return;
        if (vmeSendConfiguration(station)) {
            TraceDebug("Configure Profibus on card:%d in slot:%d\n", index, station->slot);
            station->state = 1;
            *retry = StationRetry();
        } else {
            TraceDebug("FBUSMGR: Failed to init configuration for Profibus board in slot %d.\n",
                       station->slot);
            perror("FBUSMGR: Failed to init configuration for Profibus board(s) - VME returned "
                   "error.\n");
            configurationFailed(retry);
        }
    } else if (state <= PROFIBUS_MAX_START_ATTEMPTS) {
        if (vmePollBoardStart(station)) {
            TraceDebug("Molex Board slot %d started from attempt %d\n", station->slot, state);
            station->state = E_PROFIBUS_STATE_RUNNING;
        } else {
            TraceDebug("Wating the Molex board slot %d to start, attempt %d\n", station->slot,
                       state);
            station->state = static_cast<uint8_t>(state + 1);
        }
    } else if (state != E_PROFIBUS_STATE_RUNNING ||
               !(updateProfibusOutput(station) && updateProfibusInput(station))) {
        station->state = E_PROFIBUS_STATE_CONFIGURE;
        gatewaySleep(PROFIBUS_PAUSE_MS);
    }
}

void *ProfibusThread(void *argument)
{
    ProfibusConfiguration *configuration = static_cast<ProfibusConfiguration *>(argument);
    StationRetry retries[PROFIBUS_MAX_STATIONS] = {};
    TraceDebug("ProfibusThread Into.\n");
    while (configuration->isActivated && !stopRequested.load()) {
        uint64_t t0 = GetMonotonicMillis();
        for (int i = 0;
             i < configuration->stationCount && i < PROFIBUS_MAX_STATIONS && !stopRequested.load();
             i++)
            stepStation(&configuration->stations[i], i, &retries[i]);
        uint64_t elapsed = GetMonotonicMillis() - t0;
        if (elapsed <= PROFIBUS_CYCLE_WORK_MS)
            gatewaySleep(PROFIBUS_CYCLE_MS - elapsed);
        else
            TraceError("Pb elapsed %lld ms\n", static_cast<long long>(elapsed));
    }
    TraceDebug("ProfibusThread Close\n");
    return nullptr;
}

} // namespace

// A reply shorter than the output blocks writes nothing: the board's image
// does not match the station, and the station is configured again.
bool updateProfibusOutput(const ProfibusStation *station)
{
    if (station->outputWords == 0)
        return true;
    ProfibusImage image = {};
    uint32_t length = 0;
    if (!vmeRequestProfibusOutput(station, &image, &length))
        return false;
    if (length < 2u * station->outputWords) {
        TraceError("Profibus Error : vmeRequestProfibusOutput reply of %d bytes for %d output "
                   "words\n",
                   static_cast<int>(length), station->outputWords);
        return false;
    }
    uint32_t offset = 0;
    for (int i = 0; i < station->configCount; i++) {
        const ProfibusConfigEntry &entry = station->configs[i];
        if (!isOutputBlock(entry.identifier))
            continue;
        int n = PbBlockUnits(entry.identifier);
        uint8_t request[7 + 2 * 16] = {0,
                                       16,
                                       uint8_t(entry.firstRegister >> 8),
                                       uint8_t(entry.firstRegister),
                                       0,
                                       uint8_t(n),
                                       uint8_t(2 * n)};
        memcpy(request + 7, image.bytes + offset, 2 * n);
        uint8_t response[MODBUS_MAX_RESPONSE];
        if (decodeLocked(request, 7 + 2 * n, response) != 0) {
            TraceError("Error during writing Profibus data on modbus server config:%d, start:%d\n",
                       entry.identifier, entry.firstRegister);
            return false;
        }
        offset += 2 * n;
    }
    return true;
}

// Bytes behind the last input block are sent as 0.
bool updateProfibusInput(const ProfibusStation *station)
{
    if (station->inputWords == 0)
        return true;
    ProfibusImage image = {};
    uint32_t offset = 0;
    for (int i = 0; i < station->configCount; i++) {
        const ProfibusConfigEntry &entry = station->configs[i];
        if (!isInputBlock(entry.identifier))
            continue;
        int n = PbBlockUnits(entry.identifier);
        if (offset + 2 * n > sizeof image.bytes)
            break;
        if (readRegisters(entry.firstRegister, n, image.bytes + offset) != 0)
            readBlockByRegister(station, i, image.bytes + offset);
        offset += 2 * n;
    }
    return vmeSendProfibusInput(station, &image);
}

bool startProfibusThread(ProfibusConfiguration *configuration)
{
    stopProfibusThread();
    TraceDebug("Create profibus Thread\n");
    stopRequested = false;
    int r = pthread_create(&profibusThreadId, nullptr, ProfibusThread, configuration);
    if (r != 0) {
        errno = r;
        perror("FBUSMGR: ProfibusThread cannot be created");
        return false;
    }
    // With Profibus off the thread ends at once: it is joined here, so no
    // ended thread is left waiting for a join that may never come.
    if (!configuration->isActivated)
        pthread_join(profibusThreadId, nullptr);
    else
        profibusThreadRunning = true;
    return true;
}

bool stopProfibusThread()
{
    if (profibusThreadRunning) {
        stopRequested = true;
        pthread_join(profibusThreadId, nullptr);
        profibusThreadRunning = false;
    }
    return true;
}

// Each line written counts as an error of the load, so the summary of a
// rejected load gives their number.
bool checkProfibusConfiguration(const ProfibusConfiguration *configuration)
{
    if (!configuration->isActivated)
        return true;
    FILE *file = fopen(KruvPath(CONFIG_ERRORS_FILE).c_str(), "a");
    if (!file)
        TraceError("Cannot open file.\n");
    int messages = 0;
    auto report = [&](const char *format, int value) {
        if (file)
            fprintf(file, format, value);
        configErrorCount++;
        messages++;
    };
    if (configuration->stationCount == 0)
        report("If profibus is activated at least one card should be created.\n", 0);
    for (int i = 0; i < configuration->stationCount; i++) {
        if (configuration->stations[i].configCount == 0)
            report("The profibus card:%d should have valid configuraiton.\n", i);
    }
    if (file)
        fclose(file);
    return messages == 0;
}
