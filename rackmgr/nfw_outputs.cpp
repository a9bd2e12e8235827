// The NFW output records: what each of a card's 160 outputs is (format,
// unit, rectification, range and alarm levels), taken from the 0x23 entry
// of its band in the slot's configuration image; and the output
// descriptions of the slot output tables made from them.
#include "rackmgr/card_bytes.h"
#include "rackmgr/nfw_image.h"
#include "rackmgr/slot_output.h"
#include "rackmgr/supervision_nfw.h"

#include <cstring>

namespace
{

// Fields of a 0x23 payload (p[0] channel, p[1] band).
enum BandCfgField {
    BAND_RECT = 2,
    BAND_TYPE = 3,
    BAND_UNIT = 4,
    BAND_SPAN = 13,
    BAND_DANGER_LOW = 17,
    BAND_DANGER_HIGH = 21,
    BAND_ALERT_LOW = 25,
    BAND_ALERT_HIGH = 29,
    BAND_DANGER_LOW_REF = 41,
    BAND_DANGER_HIGH_REF = 45,
    BAND_OFFSET = 57,
};

enum {
    TYPE_PLAIN = 5, // an f32 value without unit or offset
    TYPE_FLOAT_FLAG = 0x80,
    TYPE_WITH_OFFSET = 4,
    PLAIN_UNIT = 8,
};

struct Level {
    float level;
    uint8_t enabled;
};

// A level is in use unless it equals its reference (a NaN equals nothing);
// a level not in use reads 0.
Level LevelOf(float level, float reference)
{
    bool used = !(level == reference);
    return {used ? level : 0.0f, (uint8_t)used};
}

void FromBandCfg(NfwOutputRecord *r, const uint8_t *p)
{
    uint8_t type = p[BAND_TYPE];
    r->defined = 1;
    if (type == TYPE_PLAIN) {
        r->format = 0;
        r->pu = PLAIN_UNIT;
        r->rect = 0;
        r->value_offset = 0.0f;
    } else {
        r->format = (type & TYPE_FLOAT_FLAG) ? 1 : 2;
        r->pu = p[BAND_UNIT];
        r->rect = (uint8_t)(p[BAND_RECT] + 1);
        bool offset = (type & TYPE_FLOAT_FLAG) || type == TYPE_WITH_OFFSET;
        r->value_offset = offset ? CardF32(p, BAND_OFFSET) : 0.0f;
    }
    r->span = CardF32(p, BAND_SPAN);
    float dangerHigh = CardF32(p, BAND_DANGER_HIGH), dangerLow = CardF32(p, BAND_DANGER_LOW);
    Level dh = LevelOf(dangerHigh, CardF32(p, BAND_DANGER_HIGH_REF));
    Level dl = LevelOf(dangerLow, CardF32(p, BAND_DANGER_LOW_REF));
    Level ah = LevelOf(CardF32(p, BAND_ALERT_HIGH), dangerHigh);
    Level al = LevelOf(CardF32(p, BAND_ALERT_LOW), dangerLow);
    r->danger_high = dh.level;
    r->danger_high_enabled = dh.enabled;
    r->danger_low = dl.level;
    r->danger_low_enabled = dl.enabled;
    r->alert_high = ah.level;
    r->alert_high_enabled = ah.enabled;
    r->alert_low = al.level;
    r->alert_low_enabled = al.enabled;
}

} // namespace

// An output exists when its channel has a 0xB2 entry and its band a 0x23
// entry; every other record is all zero.
void BuildOutputRecords_NFW(NfwOutputRecord records[NFW_OUTPUTS], const uint8_t *image)
{
    memset(records, 0, NFW_OUTPUTS * sizeof records[0]);
    uint32_t length = 0;
    for (uint32_t c = 0; c < NFW_CHANNELS; c++) {
        if (!NfwCfgEntryPayload(image, E_NFW_PKT_CHANNEL_CFG1, c, 0, &length))
            continue;
        for (uint32_t b = 0; b < NFW_BANDS; b++) {
            const uint8_t *p = NfwCfgEntryPayload(image, E_NFW_PKT_BAND_CFG1, c, b, &length);
            if (p)
                FromBandCfg(&records[c * NFW_BANDS + b], p);
        }
    }
}

// Only the entries of defined outputs get their fields; the others keep
// theirs. The range runs from the value offset over the span.
void BuildOutputDescr_NFW(const NfwOutputRecord records[NFW_OUTPUTS], OutputDescr *entries)
{
    for (int i = 0; i < NFW_OUTPUTS; i++) {
        const NfwOutputRecord &r = records[i];
        OutputDescr &d = entries[i];
        d.defined = r.defined;
        if (!d.defined)
            continue;
        d.reserved1[0] = 0;
        d.pu = r.pu;
        d.range_min.f = r.value_offset;
        d.range_max = r.value_offset + r.span;
        d.rect = r.rect;
        const struct {
            uint8_t enabled;
            float level;
        } levels[OUTPUT_ALARM_LEVELS] = {{r.alert_high_enabled, r.alert_high},
                                         {r.alert_low_enabled, r.alert_low},
                                         {r.danger_high_enabled, r.danger_high},
                                         {r.danger_low_enabled, r.danger_low}};
        for (int l = 0; l < OUTPUT_ALARM_LEVELS; l++) {
            d.alarm[l].enabled = levels[l].enabled;
            d.alarm[l].level.f = levels[l].level;
        }
    }
}
