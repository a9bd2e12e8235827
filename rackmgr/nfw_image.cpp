// The NFW configuration image as the supervision reads it.
#include "rackmgr/nfw_image.h"

#include <cstring>

namespace
{

// Head of a stored entry, with the payload room of its place added so that callers can compare
// length with capacity. For a place of NFW_ENTRY_HEAD_SIZE + 40 bytes the capacity is 40: length
// 40 still fits, 41 marks the entry as damaged.
struct EntryHead {
    uint16_t valid;
    uint16_t length;
    uint32_t capacity;
};

// The head of the entry at a place; false when there is no such place.
bool ReadHead(const uint8_t *image, uint8_t command, uint32_t target, uint32_t band,
              uint32_t *offset, EntryHead *head)
{
    uint32_t size = 0;
    if (!NfwCfgEntryPlace(command, target, band, offset, &size))
        return false;
    NfwCfgEntry e;
    // Copied out because the image is a plain byte array that promises no alignment for the
    // struct.
    memcpy(&e, image + *offset, sizeof e);
    *head = {e.valid, e.entry_length, size - NFW_ENTRY_HEAD_SIZE};
    return true;
}

// Used by the damage search only; ForEachNfwCfgEntry names the kinds itself, as there the second
// depends on the first.
const uint8_t CHANNEL_KINDS[] = {E_NFW_PKT_CHANNEL_CFG1, E_NFW_PKT_CHANNEL_CFG2};
const uint8_t BAND_KINDS[] = {E_NFW_PKT_BAND_CFG1, E_NFW_PKT_BAND_CFG2};

// Selects the entries marked valid that NfwCfgEntryPayload rejects for their length. Any valid
// value other than 1 counts as empty, not as damaged. The length is set only on true.
bool Damaged(const uint8_t *image, uint8_t command, uint32_t target, uint32_t band,
             uint32_t *offset, uint32_t *length)
{
    EntryHead h;
    if (!ReadHead(image, command, target, band, offset, &h) || h.valid != 1 ||
        h.length <= h.capacity)
        return false;
    *length = h.length;
    return true;
}

} // namespace

// The result points into the image and is not a copy, so it holds only while the image stays
// unchanged. On null the length keeps its old value.
const uint8_t *NfwCfgEntryPayload(const uint8_t *image, uint8_t command, uint32_t target,
                                  uint32_t band, uint32_t *length)
{
    uint32_t offset = 0;
    EntryHead h;
    if (!ReadHead(image, command, target, band, &offset, &h) || h.valid != 1 ||
        h.length > h.capacity)
        return nullptr;
    *length = h.length;
    return image + offset + NFW_ENTRY_HEAD_SIZE;
}

// Looks at every place, including the bands of a channel without a 0xB2 entry, which
// ForEachNfwCfgEntry would skip. The search ends at the first hit; the outputs mean something only
// when 1 is returned.
int FindDamagedNfwCfgEntry(const uint8_t *image, uint8_t *command, uint32_t *offset,
                           uint32_t *length)
{
    auto found = [&](uint8_t kind, uint32_t target, uint32_t band) {
        if (!Damaged(image, kind, target, band, offset, length))
            return false;
        *command = kind;
        return true;
    };
    for (uint32_t c = 0; c < NFW_CHANNELS; c++) {
        for (uint8_t kind : CHANNEL_KINDS)
            if (found(kind, c, 0))
                return 1;
        for (uint32_t b = 0; b < NFW_BANDS; b++)
            for (uint8_t kind : BAND_KINDS)
                if (found(kind, c, b))
                    return 1;
    }
    for (uint32_t i = 0; i < NFW_INDEXED_COUNT; i++)
        if (found(E_NFW_PKT_INDEXED_CFG, i, 0))
            return 1;
    return found(E_NFW_PKT_GLOBAL_CFG, 0, 0) ? 1 : 0;
}

int ForEachNfwCfgEntry(const uint8_t *image, const NfwEntrySink &send)
{
    uint32_t length = 0;
    const uint8_t *p = nullptr;
    // Sends the entry when it holds a packet; false only when the send failed.
    auto entry = [&](uint8_t kind, uint32_t target, uint32_t band) {
        p = NfwCfgEntryPayload(image, kind, target, band, &length);
        // An empty or damaged entry counts as success, so the walk goes on past it.
        return p == nullptr || send(kind, p, length);
    };
    for (uint32_t c = 0; c < NFW_CHANNELS; c++) {
        // Tested apart from the send, because entry() returns true for a missing entry as well as
        // for a sent one.
        if (!NfwCfgEntryPayload(image, E_NFW_PKT_CHANNEL_CFG1, c, 0, &length))
            continue;
        if (!entry(E_NFW_PKT_CHANNEL_CFG1, c, 0) || !entry(E_NFW_PKT_CHANNEL_CFG2, c, 0))
            return 0;
        for (uint32_t b = 0; b < NFW_BANDS; b++) {
            if (!NfwCfgEntryPayload(image, E_NFW_PKT_BAND_CFG1, c, b, &length))
                continue;
            if (!entry(E_NFW_PKT_BAND_CFG1, c, b) || !entry(E_NFW_PKT_BAND_CFG2, c, b))
                return 0;
        }
    }
    for (uint32_t i = 0; i < NFW_INDEXED_COUNT; i++)
        if (!entry(E_NFW_PKT_INDEXED_CFG, i, 0))
            return 0;
    return entry(E_NFW_PKT_GLOBAL_CFG, 0, 0) ? 1 : 0;
}
