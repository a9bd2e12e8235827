// The data thread of a QLP V2 card: fetches and decodes the packet
// description, then polls the card every 40 ms for new datasets, fetches
// the newest one and publishes its values into the card's ZqrSlotRecord.
#include "common/qlp_protocol.h"
#include "common/trace.h"
#include "platform/clock.h"
#include "zqrmgr/card_link.h"
#include "zqrmgr/controller.h"
#include "zqrmgr/packet_description.h"
#include "zqrmgr/qlp_card.h"
#include "zqrmgr/qlp_commands.h"
#include "zqrmgr/zqrmgr.h"

#include <cstdlib>
#include <cstring>

namespace
{

// All QLP V2 cards share the one description file: a fetch and its
// decoding are never interleaved with another card's.
pthread_mutex_t packetDescriptionMutex = PTHREAD_MUTEX_INITIALIZER;

const QlpTimeStamp NEWEST = {0xFFFFFFFF, 0xFFFFFFFF};

void writeValues(ZqrSlotRecord *record, const ZqrOutputRef *refs, uint32_t n,
                 uint32_t (*entryOf)(const ZqrOutputRef &), const uint32_t *dataset, uint32_t count)
{
    for (uint32_t k = 0; k < n; k++) {
        const ZqrOutputRef &r = refs[k];
        uint32_t entry = entryOf(r);
        if (entry >= ZQR_EXTRACTED_VALUES || r.valueOffset >= count || r.severityOffset >= count)
            continue;
        ZqrExtractedValue &v = record->values[entry];
        v.valid = 1;
        memcpy(&v.value, &dataset[r.valueOffset], sizeof v.value);
        v.status = static_cast<uint16_t>(dataset[r.severityOffset]);
    }
}

enum FetchResult {
    DESCRIPTION_DECODED,
    DESCRIPTION_MISSING, // not fetched: the thread ends without its clean-up
    DESCRIPTION_BAD,
};

FetchResult fetchLayout(int socket, ZqrPacketLayout *layout)
{
    pthread_mutex_lock(&packetDescriptionMutex);
    FetchResult result = DESCRIPTION_MISSING;
    if (getPacketDescription(socket, QLP_DATA_KIND, ZQR_PACKET_DESCRIPTION_PATH))
        result = DecodePacketDescription(ZQR_PACKET_DESCRIPTION_PATH, layout) ? DESCRIPTION_DECODED
                                                                              : DESCRIPTION_BAD;
    pthread_mutex_unlock(&packetDescriptionMutex);
    return result;
}

// Asks until the card reports a dataset after `from`. A card that reports
// none for longer than QLP_DATA_SILENCE_MS has its values discarded, once
// per wait. False when the card cannot be asked.
bool waitForDataset(ZqrController *c, QlpCardLink *link, QlpTimeStamp *from, QlpTimeStamp *to)
{
    uint64_t t0 = GetMonotonicMillis();
    bool timing = true;
    for (;;) {
        uint32_t available = 0;
        if (link->stopping || !getDataAvaibility(link->socket, QLP_DATA_KIND, from, to, &available))
            return false;
        if (available > 0)
            return true;
        if (timing && GetMonotonicMillis() - t0 > QLP_DATA_SILENCE_MS) {
            UpdateSlotRecord(&zqrSlotRecords[c->index], c->entry.slotID, nullptr, nullptr, 0);
            ConfigLog("No data received for too long, mark the board as unavailable\n");
            timing = false;
        }
        delay(QLP_AVAILABILITY_POLL_MS);
    }
}

// Fetches and publishes the dataset at `at`. False when the thread must
// end: the card cannot be asked, or the dataset belongs to another
// description.
bool publishDataset(ZqrController *c, QlpCardLink *link, const ZqrPacketLayout *layout,
                    QlpTimeStamp at, bool *fetched)
{
    uint32_t *data, count;
    *fetched = getData(link->socket, QLP_DATA_KIND, QLP_DATA_FLAG, at, &data, &count) == 1;
    if (!*fetched)
        return false;
    bool keepOn = true;
    if (count > layout->largestOffset) {
        if (data[layout->DataConfigId] != layout->DescConfigId) {
            ConfigLog("error, config ID mismatch: desc=%d, data=%d\n", layout->DescConfigId,
                      data[layout->DataConfigId]);
            ConfigLog("Error, wrong header messageId\n");
            keepOn = false;
        } else {
            UpdateSlotRecord(&zqrSlotRecords[c->index], c->entry.slotID, layout, data, count);
        }
    } else {
        ConfigLog("Error, the number of data obtained is too small (got %d, expected %lld)", count,
                  static_cast<long long>(layout->largestOffset) + 1);
    }
    free(data);
    return keepOn;
}

// Polls and publishes until the card fails or the thread is stopped.
void pollDatasets(ZqrController *c, QlpCardLink *link, const ZqrPacketLayout *layout)
{
    QlpTimeStamp from = {0, 0}, to = NEWEST;
    int64_t last = 0;
    bool first = true;
    for (;;) {
        if (!waitForDataset(c, link, &from, &to)) {
            if (!link->stopping)
                ConfigLog("dataHandlerThreadV2 Unable to get DataAvailability\n");
            return;
        }
        int64_t n = QlpDatasetNumber(to.seconds, to.nanoseconds);
        if (first) {
            first = false; // the newest dataset present at the start is skipped
        } else {
            bool fetched;
            if (!publishDataset(c, link, layout, to, &fetched)) {
                if (!fetched && !link->stopping)
                    ConfigLog("dataHandlerThreadV2 unable to get Data\n");
                return;
            }
            if (last + 1 != n)
                TraceDebug("Missed %lld dataset for ZQR in slot[%d]\n",
                           static_cast<long long>(n - last - 1), c->entry.slotID);
        }
        from = {to.seconds, to.nanoseconds + 1};
        to = NEWEST;
        last = n;
    }
}

void cleanupDataHandlerV2(ZqrController *c)
{
    TraceDebug("dataHandlerThreadV2 cleanupDataHandlerV2\n");
    UpdateSlotRecord(&zqrSlotRecords[c->index], c->entry.slotID, nullptr, nullptr, 0);
    cleanupDataHandler(c);
}

} // namespace

void UpdateSlotRecord(ZqrSlotRecord *record, uint32_t slotID, const ZqrPacketLayout *layout,
                      const uint32_t *dataset, uint32_t count)
{
    bool values = layout && dataset;
    if (!values)
        TraceDebug("Discard data for slot[%d]\n", slotID);
    pthread_rwlock_wrlock(&dataReadWriteMutex);
    if (values) {
        writeValues(record, layout->tacho, layout->tachoCount, ZqrTachoRefEntry, dataset, count);
        writeValues(record, layout->dynamic, layout->dynamicCount, ZqrDynamicRefEntry, dataset,
                    count);
    } else {
        memset(record->values, 0, sizeof record->values);
    }
    record->cardType = E_CARD_TYPE_ZQR;
    record->length = ZQR_SLOT_RECORD_DATA_SIZE;
    record->slotID = static_cast<uint8_t>(slotID);
    pthread_rwlock_unlock(&dataReadWriteMutex);
}

void *dataHandlerThreadV2(void *arg)
{
    ZqrController *c = static_cast<ZqrController *>(arg);
    QlpCardLink *link = static_cast<QlpCardLink *>(c->link);
    TraceDebug("dataHandlerThreadV2 start\n");
    ZqrPacketLayout *layout = static_cast<ZqrPacketLayout *>(calloc(1, sizeof(ZqrPacketLayout)));
    FetchResult fetched = layout ? fetchLayout(link->socket, layout) : DESCRIPTION_MISSING;
    if (fetched == DESCRIPTION_MISSING) {
        ConfigLog("dataHandlerThreadV2 unable to getDataDescription file");
        SetState(E_ZQR_STATE_DATA_ERROR, c->index);
    } else {
        if (fetched == DESCRIPTION_BAD)
            ConfigLog("Error getting the Extracted data decoding information\n");
        else
            pollDatasets(c, link, layout);
        cleanupDataHandlerV2(c);
    }
    free(layout);
    return nullptr;
}
