// The data thread of a beta-1 card: reads the card's stream of typed
// messages, keeps each extracted value of a dataset in the card's live
// table and publishes the whole table into the card's ZqrSlotRecord when
// the dataset ends.
#include "common/beta1_protocol.h"
#include "common/trace.h"
#include "zqrmgr/beta1_card.h"
#include "zqrmgr/controller.h"
#include "zqrmgr/zqrmgr.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace
{

// The stream through two alternating buffers: the unread tail moves to the
// start of the other buffer before each receive, so a message is always
// contiguous.
struct StreamReader {
    int socket;
    const std::atomic<bool> *stopping;
    uint8_t buffers[2][BETA1_STREAM_BUFFER_SIZE];
    int inUse;
    size_t readAt, endAt;
    bool started;
};

// The live table of one card: private to its data thread.
struct LiveTable {
    int index;
    uint32_t slotID;
    ZqrSlotRecord record;
};

void resetLocalData(LiveTable *t)
{
    TraceDebug("dataHandlerThread resetLocalData\n");
    memset(&t->record, 0, sizeof t->record);
    t->record.cardType = E_CARD_TYPE_ZQR;
    t->record.length = ZQR_SLOT_RECORD_DATA_SIZE;
    t->record.slotID = static_cast<uint8_t>(t->slotID);
}

void PublishLocalData(const LiveTable *t)
{
    pthread_rwlock_wrlock(&dataReadWriteMutex);
    zqrSlotRecords[t->index] = t->record;
    pthread_rwlock_unlock(&dataReadWriteMutex);
}

void updateLocalExtractedData(LiveTable *t, const Beta1ExtractedValue &v)
{
    uint32_t r = v.reference;
    if (QlpRefSection(r) != QLP_SECTION_PROCESSING) {
        TraceDebug("dataHandlerThread updateLocalExtractedData ignore ref for non processing Top "
                   "section id (%d)\n",
                   QlpRefSection(r));
        return;
    }
    if (QlpRefSubType(r) > 1) {
        TraceDebug(
            "dataHandlerThread updateLocalExtractedData ignore ref for non scalar output sub "
            "type (%d)\n",
            QlpRefSubType(r));
        return;
    }
    if (QlpRefSubId(r) > BETA1_MAX_SUB_ID) {
        TraceDebug("dataHandlerThread updateLocalExtractedData ignore ref for sub id (%d) > 19 \n",
                   QlpRefSubId(r));
        return;
    }
    uint32_t channel = QlpRefChannel(r), type = QlpRefChannelType(r);
    uint32_t entry;
    if (type == QLP_CHANNEL_TACHO && channel < ZQR_TACHO_BLOCKS) {
        entry = channel * ZQR_OUTPUTS_PER_BLOCK + QlpRefSubId(r);
    } else if (type == QLP_CHANNEL_DYNAMIC && channel < ZQR_DYNAMIC_BLOCKS) {
        entry = ZQR_FIRST_DYNAMIC_ENTRY + channel * ZQR_OUTPUTS_PER_BLOCK + QlpRefSubId(r);
    } else {
        // The table has no entries for another type or a channel beyond
        // the card's blocks.
        TraceDebug("dataHandlerThread updateLocalExtractedData ignore ref for non tacho or dynamic "
                   "channel type (%d)\n",
                   type);
        return;
    }
    ZqrExtractedValue &e = t->record.values[entry];
    e.valid = 1;
    e.status = static_cast<uint16_t>(v.status);
    e.value = v.value;
}

// Receives more of the stream; false when the stream has ended: silence
// (the first receive waits at most BETA1_FIRST_DATA_TIMEOUT_S, every later
// one BETA1_STREAM_SILENCE_S), a closed connection, an error or a stop.
bool RefillStream(StreamReader *s)
{
    size_t unread = s->endAt - s->readAt;
    uint8_t *from = s->buffers[s->inUse] + s->readAt;
    s->inUse ^= 1;
    memmove(s->buffers[s->inUse], from, unread);
    s->readAt = 0;
    s->endAt = unread;
    // poll, not select: the message server may hold more descriptors than
    // an fd_set has room for, so the card's socket can lie beyond it.
    const int64_t waitMs =
        1000LL * (s->started ? BETA1_STREAM_SILENCE_S : BETA1_FIRST_DATA_TIMEOUT_S);
    const uint64_t deadline = GetMonotonicMillis() + uint64_t(waitMs);
    pollfd readable = {s->socket, POLLIN, 0};
    int ready;
    do {
        uint64_t now = GetMonotonicMillis();
        int leftMs = now < deadline ? int(deadline - now) : 0;
        ready = poll(&readable, 1, leftMs);
    } while (ready < 0 && errno == EINTR && !*s->stopping);
    if (ready <= 0 || *s->stopping) {
        TraceDebug("Pas de donn\xe9"
                   "es depuis %d secondes\n",
                   static_cast<int>(BETA1_STREAM_SILENCE_S));
        return false;
    }
    long got = recv(s->socket, s->buffers[s->inUse] + unread, BETA1_STREAM_BUFFER_SIZE - unread, 0);
    s->started = true;
    if (got <= 0) {
        TraceDebug("Pas de donn\xe9"
                   "es depuis %d secondes\n",
                   static_cast<int>(BETA1_STREAM_SILENCE_S));
        return false;
    }
    s->endAt += static_cast<size_t>(got);
    return true;
}

// The next n bytes (n at most a buffer); false when the stream ended.
bool ReadStream(StreamReader *s, void *out, size_t n)
{
    while (s->endAt - s->readAt < n)
        if (!RefillStream(s))
            return false;
    memcpy(out, s->buffers[s->inUse] + s->readAt, n);
    s->readAt += n;
    return true;
}

// Consumes n bytes in pieces of a buffer.
bool SkipStream(StreamReader *s, uint64_t n)
{
    static thread_local uint8_t piece[BETA1_STREAM_BUFFER_SIZE];
    while (n > 0) {
        size_t k = n < sizeof piece ? static_cast<size_t>(n) : sizeof piece;
        if (!ReadStream(s, piece, k))
            return false;
        n -= k;
    }
    return true;
}

enum Handled { HANDLED, STREAM_ENDED };

// Reads and handles one message; its type in *type.
Handled handleMessage(StreamReader *s, LiveTable *t, uint32_t *protocolVersion, int8_t *type)
{
    uint8_t byte;
    if (!ReadStream(s, &byte, 1))
        return STREAM_ENDED;
    *type = static_cast<int8_t>(byte);
    switch (byte) {
    case 0:
    case 1:
    case 7:
    case 8:
    case E_BETA1_MSG_FINISH_SEND:
        return HANDLED;
    case E_BETA1_MSG_BEGIN_SEND:
        return SkipStream(s, BETA1_BEGIN_SEND_PAYLOAD) ? HANDLED : STREAM_ENDED;
    case E_BETA1_MSG_WAVEFORM:
        printf("The waveform message aren't disabled\n");
        return STREAM_ENDED;
    case E_BETA1_MSG_SPECTRUM:
        printf("The spectrum message aren't disabled\n");
        return STREAM_ENDED;
    case E_BETA1_MSG_EXTRACTED_VALUE: {
        Beta1ExtractedValue v;
        if (!ReadStream(s, &v, sizeof v))
            return STREAM_ENDED;
        updateLocalExtractedData(t, v);
        return HANDLED;
    }
    case E_BETA1_MSG_BLOCK_A:
    case E_BETA1_MSG_BLOCK_B: {
        uint32_t count;
        if (!ReadStream(s, &count, sizeof count))
            return STREAM_ENDED;
        return SkipStream(s, 4ull * count) ? HANDLED : STREAM_ENDED;
    }
    case E_BETA1_MSG_PROTOCOL_VERSION:
        return ReadStream(s, protocolVersion, sizeof *protocolVersion) ? HANDLED : STREAM_ENDED;
    default:
        TraceDebug("dataHandlerThread ERROR received unknow message type %d\n", *type);
        return HANDLED;
    }
}

// The stream, until it ends.
void readDatasets(StreamReader *s, LiveTable *t)
{
    uint32_t protocolVersion = BETA1_STREAM_PROTOCOL_VERSION;
    for (unsigned counter = 0;; counter++) {
        int8_t type;
        if (handleMessage(s, t, &protocolVersion, &type) != HANDLED)
            return;
        if (type != E_BETA1_MSG_BEGIN_SEND) {
            TraceDebug("dataHandlerThread skip message of type %x before message of type "
                       "BeginSend.\n",
                       type);
            continue;
        }
        if (counter % 100 == 0)
            TraceDebug("dataHandlerThread Receive BeginSend\n");
        do {
            if (handleMessage(s, t, &protocolVersion, &type) != HANDLED)
                return;
        } while (type != E_BETA1_MSG_FINISH_SEND);
        PublishLocalData(t);
        if (counter % 100 == 0)
            TraceDebug("dataHandlerThread Receive FinishSend \n");
    }
}

void cleanupDataHandlerV1(ZqrController *c, Beta1CardLink *link, LiveTable *t)
{
    link->dataThreadRunning = false;
    TraceDebug("dataHandlerThreadV1 cleanupDataHandlerV1\n");
    resetLocalData(t);
    PublishLocalData(t);
    cleanupDataHandler(c);
}

} // namespace

// Started by the controller once the card is configured.
void *dataHandlerThread(void *arg)
{
    ZqrController *c = static_cast<ZqrController *>(arg);
    Beta1CardLink *link = static_cast<Beta1CardLink *>(c->link);
    StreamReader *s = new StreamReader();
    s->socket = link->dataSocket;
    s->stopping = &link->stopping;
    LiveTable *t = new LiveTable();
    t->index = c->index;
    t->slotID = c->entry.slotID;
    resetLocalData(t);
    TraceDebug("dataHandlerThread start \n");
    readDatasets(s, t);
    cleanupDataHandlerV1(c, link, t);
    delete t;
    delete s;
    return nullptr;
}
