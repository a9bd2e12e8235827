// The per-slot configuration files: reader, writer and the NFW image update.
#include "rackmgr/slot_config.h"

#include "common/trace.h"
#include "platform/kruv_root.h"
#include "rackhw/dpram_types.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

uint8_t ConfigFileBuffer[SLOT_CFG_MAX_DATA];
uint8_t RunningConfigBuffer[SLOT_CFG_MAX_DATA];

namespace
{

const char *const SLOT_CFG_DIR = "/kruv/cfg/slot";
const char *const SLOT_CFG_SUFFIX = ".cfg";
const char *const SLOT_CFG_TEMP_SUFFIX = ".tmp";

// The logical path of a slot's file, as the log lines show it.
void SlotConfigPath(int slot, char *path, size_t size)
{
    snprintf(path, size, "%s%d%s", SLOT_CFG_DIR, slot, SLOT_CFG_SUFFIX);
}

// Writes all `size` bytes or reports how many went; a regular file takes
// them in one call unless the disk is full or a size limit stops it.
ssize_t WriteAll(int fd, const void *data, size_t size)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Reads up to `size` bytes; returns how many came before the end or an error.
size_t ReadAll(int fd, void *data, size_t size)
{
    uint8_t *p = static_cast<uint8_t *>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// Writes header and data into the open temporary file and makes it durable.
// Returns 1 when everything was written.
int WriteSlotConfigBody(int fd, const char *path, uint32_t cardType, uint32_t length,
                        const void *data)
{
    if (WriteAll(fd, &cardType, 4) != 4 || WriteAll(fd, &length, 4) != 4)
        return 0;
    if (length > 0) {
        ssize_t saved = WriteAll(fd, data, length);
        if (saved != static_cast<ssize_t>(length)) {
            TraceError("was not able to save %s expected %d bytes, saved %d bytes\n", path,
                       static_cast<int>(length), static_cast<int>(saved));
            return 0;
        }
    }
    return fsync(fd) == 0;
}

} // namespace

int SlotConfigLengthOk(uint32_t cardType, uint32_t length)
{
    switch (cardType) {
    case E_CARD_TYPE_RVT:
        return length == SLOT_CFG_RVT_LENGTH;
    case E_CARD_TYPE_NFW:
        return length == NFW_CFG_IMAGE_SIZE;
    case E_CARD_TYPE_LDK:
        return length >= SLOT_CFG_LDK_MIN && length <= SLOT_CFG_LDK_MAX;
    default:
        return length <= SLOT_CFG_MAX_DATA;
    }
}

// The file is written under a temporary name next to the slot's file and
// renamed over it once header, data and sync succeeded: a full disk or a
// crash in the middle never leaves a slot with a half file or none.
int WriteSlotConfigFile(int slot, uint32_t cardType, uint32_t length, const void *data)
{
    if (slot < 0 || slot >= RACK_SLOT_COUNT || !SlotConfigLengthOk(cardType, length))
        return 0;
    if (length > 0 && data == nullptr)
        return 0;
    char path[64];
    SlotConfigPath(slot, path, sizeof path);
    std::string real = KruvPath(path);
    std::string temp = real + SLOT_CFG_TEMP_SUFFIX;
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0644);
    if (fd < 0)
        return 0;
    int ok = WriteSlotConfigBody(fd, path, cardType, length, data);
    if (close(fd) != 0)
        ok = 0;
    if (ok && rename(temp.c_str(), real.c_str()) != 0)
        ok = 0;
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

// A file counts only when it is whole: header read, length fitting the
// type, and `length` data bytes behind the header (without a buffer: the
// file at least that long). So a short file never hands a card the bytes
// another slot left in the buffer. Bytes after the data are not read.
int ReadSlotConfigFile(int slot, uint32_t *cardType, uint32_t *length, void *buffer)
{
    if (slot < 0 || slot >= RACK_SLOT_COUNT)
        return 0;
    char path[64];
    SlotConfigPath(slot, path, sizeof path);
    int fd = open(KruvPath(path).c_str(), O_RDONLY);
    if (fd < 0)
        return 0;
    int ok = 1;
    if (ReadAll(fd, cardType, 4) != 4) {
        *cardType = 0;
        *length = 0;
        ok = 0;
    } else if (ReadAll(fd, length, 4) != 4) {
        *length = 0;
        ok = 0;
    }
    if (ok && !SlotConfigLengthOk(*cardType, *length))
        ok = 0;
    struct stat st;
    if (ok && buffer == nullptr &&
        (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(SLOT_CFG_HEADER_SIZE + *length)))
        ok = 0;
    if (ok && buffer != nullptr && ReadAll(fd, buffer, *length) != *length)
        ok = 0;
    close(fd);
    return ok;
}

namespace
{

// The packet kinds the image keeps: the payload bytes that name the entry
// (channel, channel and band, or a u16 index), and the entry's place.
enum NfwTarget { NFW_TARGET_NONE, NFW_TARGET_CHANNEL, NFW_TARGET_BAND, NFW_TARGET_INDEX };

struct NfwCfgKind {
    uint8_t command;
    NfwTarget target;
    uint32_t selectorBytes; // payload bytes that name the entry
    uint32_t offset;        // in the channel, the band or the image
    uint32_t size;
};

const NfwCfgKind NFW_CFG_KINDS[] = {
    {
        /* command */ E_NFW_PKT_CHANNEL_CFG1,
        /* target */ NFW_TARGET_CHANNEL,
        /* selectorBytes */ 1,
        /* offset */ 0,
        /* size */ NFW_ENTRY_CHANNEL_CFG1_SIZE,
    },
    {
        /* command */ E_NFW_PKT_CHANNEL_CFG2,
        /* target */ NFW_TARGET_CHANNEL,
        /* selectorBytes */ 1,
        /* offset */ NFW_ENTRY_CHANNEL_CFG2_OFFSET,
        /* size */ NFW_ENTRY_CHANNEL_CFG2_SIZE,
    },
    {
        /* command */ E_NFW_PKT_BAND_CFG1,
        /* target */ NFW_TARGET_BAND,
        /* selectorBytes */ 2,
        /* offset */ 0,
        /* size */ NFW_ENTRY_BAND_CFG1_SIZE,
    },
    {
        /* command */ E_NFW_PKT_BAND_CFG2,
        /* target */ NFW_TARGET_BAND,
        /* selectorBytes */ 2,
        /* offset */ NFW_ENTRY_BAND_CFG2_OFFSET,
        /* size */ NFW_ENTRY_BAND_CFG2_SIZE,
    },
    {
        /* command */ E_NFW_PKT_INDEXED_CFG,
        /* target */ NFW_TARGET_INDEX,
        /* selectorBytes */ 2,
        /* offset */ NFW_INDEXED_CFG_OFFSET,
        /* size */ NFW_INDEXED_CFG_SIZE,
    },
    {
        /* command */ E_NFW_PKT_GLOBAL_CFG,
        /* target */ NFW_TARGET_NONE,
        /* selectorBytes */ 0,
        /* offset */ NFW_GLOBAL_CFG_OFFSET,
        /* size */ NFW_GLOBAL_CFG_SIZE,
    },
};

const NfwCfgKind *FindNfwCfgKind(uint8_t command)
{
    for (const NfwCfgKind &k : NFW_CFG_KINDS) {
        if (k.command == command)
            return &k;
    }
    return nullptr;
}

} // namespace

int NfwCfgEntryPlace(uint8_t command, uint32_t target, uint32_t band, uint32_t *offset,
                     uint32_t *size)
{
    const NfwCfgKind *k = FindNfwCfgKind(command);
    if (k == nullptr)
        return 0;
    uint32_t at = k->offset;
    switch (k->target) {
    case NFW_TARGET_BAND:
        if (band >= NFW_BANDS)
            return 0;
        at += NFW_BAND_CFG_OFFSET + band * NFW_BAND_CFG_SIZE;
        [[fallthrough]]; // a band lies in its channel
    case NFW_TARGET_CHANNEL:
        if (target >= NFW_CHANNELS)
            return 0;
        at += target * NFW_CHANNEL_CFG_SIZE;
        break;
    case NFW_TARGET_INDEX:
        if (target >= NFW_INDEXED_COUNT)
            return 0;
        at += target * k->size;
        break;
    case NFW_TARGET_NONE:
        break;
    }
    *offset = at;
    *size = k->size;
    return 1;
}

// The entry is named only by bytes the packet carries: a payload too short
// to hold its channel, band or index selects none.
int FindNfwCfgEntry(uint8_t command, const uint8_t *payload, uint32_t payloadLength,
                    uint32_t *offset, uint32_t *size)
{
    const NfwCfgKind *k = FindNfwCfgKind(command);
    if (k == nullptr || payloadLength < k->selectorBytes)
        return 0;
    uint32_t target = 0, band = 0;
    if (k->target == NFW_TARGET_INDEX)
        target = static_cast<uint32_t>(payload[0] | payload[1] << 8);
    else if (k->target != NFW_TARGET_NONE)
        target = payload[0];
    if (k->target == NFW_TARGET_BAND)
        band = payload[1];
    return NfwCfgEntryPlace(command, target, band, offset, size);
}

// The image in ConfigFileBuffer takes the packet into its entry; a slot
// whose file is missing or of another card starts from an empty image.
int UpdateConfigImage_NFW(const RackRequest *req)
{
    int slot = req->h.slot;
    uint32_t fileType = 0;
    uint32_t fileLength = 0;
    if (!ReadSlotConfigFile(slot, &fileType, &fileLength, ConfigFileBuffer) ||
        fileType != E_CARD_TYPE_NFW) {
        puts("no cfgfile or not right dau_id -> clear cfgfile");
        memset(ConfigFileBuffer, 0, NFW_CFG_IMAGE_SIZE);
    }
    NfwMessageHead head;
    memcpy(&head, req->data, sizeof head);
    const uint8_t *packet = req->data + sizeof head;
    const uint8_t *payload = packet + 3;
    int64_t n = static_cast<int64_t>(head.length) - 4;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t carried = n > 0 ? static_cast<uint32_t>(n) : 0;
    if (FindNfwCfgEntry(packet[2], payload, carried, &offset, &size)) {
        uint8_t *entry = ConfigFileBuffer + offset;
        int64_t capacity = size - NFW_ENTRY_HEAD_SIZE;
        memset(entry, 0, size);
        if (n < 0 || n > capacity) {
            TraceError("message is too big: %d>%d\n", static_cast<int>(n),
                       static_cast<int>(capacity));
        } else {
            NfwCfgEntry h = {1, static_cast<uint16_t>(n)};
            memcpy(entry, &h, sizeof h);
            memcpy(entry + NFW_ENTRY_HEAD_SIZE, payload, static_cast<size_t>(n));
        }
    }
    return WriteSlotConfigFile(slot, E_CARD_TYPE_NFW, NFW_CFG_IMAGE_SIZE, ConfigFileBuffer);
}
