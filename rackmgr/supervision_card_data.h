// What the RVT and LDK card data have alike for the supervision: the same
// field names, at other places and of other widths (the layouts are a
// contract with the rack output clients, so they stay as they are). One
// accessor and one restart test serve both layouts.
#pragma once

#include "common/trace.h"
#include "rackmgr/supervision.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The accessors every family's supervision has alike, over the family's
// member of a slot's card data (&CardData::rvt, &CardData::ldk).
template <typename Family, Family CardData::*Member> struct FamilyCardData {
    static Family &Data(int slot)
    {
        return SlotTable[slot].card_data.*Member;
    }
    // A word or long of the newest ring record at byte `offset`.
    template <typename T> static T Record(int slot, int offset)
    {
        T v;
        memcpy(&v, Data(slot).data_record + offset, sizeof v);
        return v;
    }
    static bool StatusOk(int slot)
    {
        return Data(slot).status_ok != 0;
    }
    static uint64_t Get(int slot, SupervisionField field);
    static void Set(int slot, SupervisionField field, uint64_t value);
};

// The supervision's own field of a family's card data; a value is cut to
// the field's width.
template <typename CardData> uint64_t GetSupervisionField(const CardData &d, SupervisionField field)
{
    switch (field) {
    case FIELD_STOPPED_SINCE:
        return d.stopped_since_ms;
    case FIELD_LAST_CHECK:
        return d.last_check;
    case FIELD_CHANGED_BY_SELF:
        return d.changed_by_self;
    case FIELD_OUTPUT_CFG_OK:
        return d.output_cfg_ok;
    }
    return 0;
}

template <typename CardData>
void SetSupervisionField(CardData &d, SupervisionField field, uint64_t value)
{
    switch (field) {
    case FIELD_STOPPED_SINCE:
        d.stopped_since_ms = value;
        break;
    case FIELD_LAST_CHECK:
        d.last_check = (uint32_t)value;
        break;
    case FIELD_CHANGED_BY_SELF:
        d.changed_by_self = (uint8_t)value;
        break;
    case FIELD_OUTPUT_CFG_OK:
        d.output_cfg_ok = static_cast<decltype(d.output_cfg_ok)>(value);
        break;
    }
}

template <typename Family, Family CardData::*Member>
uint64_t FamilyCardData<Family, Member>::Get(int slot, SupervisionField field)
{
    return GetSupervisionField(Data(slot), field);
}

template <typename Family, Family CardData::*Member>
void FamilyCardData<Family, Member>::Set(int slot, SupervisionField field, uint64_t value)
{
    SetSupervisionField(Data(slot), field, value);
}

// Compares a running card's times (`running` duration and configuration
// start, largest unit first) with those kept at its last change: a running
// duration smaller than the kept one (the first differing field decides: a
// restart) or any other field of the configuration start is a change. On a
// change both are kept and, after the trace line, true is returned; without
// one nothing is kept, so the duration compared with is the one of the last
// change.
template <typename CardData, typename T, size_t N>
bool NoteCardTimes(CardData &d, int slot, const T (&running)[N], const T (&started)[N])
{
    static_assert(sizeof d.last_running == sizeof running &&
                      sizeof d.last_cfg_started == sizeof started,
                  "times as the card data keeps them");
    T last[N];
    memcpy(last, d.last_running, sizeof last);
    bool restarted = false;
    for (size_t i = 0; i < N; i++) {
        if (running[i] != last[i]) {
            restarted = running[i] < last[i];
            break;
        }
    }
    if (!restarted && memcmp(started, d.last_cfg_started, sizeof started) == 0)
        return false;
    memcpy(d.last_running, running, sizeof running);
    memcpy(d.last_cfg_started, started, sizeof started);
    TraceDebug("RACKMGR: A configuration change has been detected on slot %d\n", slot);
    return true;
}
