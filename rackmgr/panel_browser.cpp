// The slot browser: one step per tick. The layout (numbers, symbols, the
// picture) is drawn only when the slot or output shown changes, the
// markers only then or when the centre-zero mode changes; the value, the
// bar and the LEDs every step.
#include "rackmgr/panel_browser.h"

#include "common/card_types.h"
#include "common/trace.h"
#include "rackhw/ldk.h"
#include "rackhw/panel.h"
#include "rackhw/rvt.h"
#include "rackmgr/rackmgr.h"
#include "rackmgr/slot_output.h"
#include "rackmgr/slot_table.h"

int32_t PanelSlot = 0;
int32_t PanelOutput = -1;
uint8_t PanelCentreZero = 0;

namespace
{

const uint64_t AUTO_SCAN_STEP_MS = 3000;
const uint64_t IDLE_RETURN_MS = 600000;
const int BLINK_STEPS = 2; // a not-OK state lights the OK LED one step in four

enum { BTN_SLOT_PLUS, BTN_SLOT_MINUS, BTN_OUT_PLUS, BTN_OUT_MINUS, BTN_ALARM_RESET, BUTTONS };

// The press edges of one step (and the presses auto-scan acts).
struct Presses {
    bool slotPlus, slotMinus, outPlus, outMinus, alarmReset;
    bool browsing() const
    {
        return slotPlus || slotMinus || outPlus || outMinus;
    }
};

struct BrowserState {
    int32_t drawnSlot = -1, drawnOutput = -1; // what the display shows
    uint8_t held[BUTTONS] = {};               // remembered button states
    bool autoScan = false;
    uint64_t stepTime = 0;
    bool idle = false;
    uint64_t lastPress = 0;
    uint8_t markerMode = 0; // PanelCentreZero when the markers were drawn
    int blinkCounter = 0;
    uint8_t blinkToggle = 1;
};
BrowserState State;

struct Leds {
    uint8_t ok, a, d;
};

// The families whose cards have alarms to show and to reset.
struct AlarmFamily {
    uint32_t cardType;
    int (*alarmReset)(int slot);
};
const AlarmFamily ALARM_FAMILIES[] = {
    {E_CARD_TYPE_RVT, AlarmReset_RVT},
    {E_CARD_TYPE_LDK, AlarmReset_LDK},
};

bool HasAlarms(uint32_t cardType)
{
    for (const AlarmFamily &f : ALARM_FAMILIES)
        if (f.cardType == cardType)
            return true;
    return false;
}

bool FloatOutputs(uint32_t cardType)
{
    return cardType == E_CARD_TYPE_NFW || cardType == E_CARD_TYPE_LDK;
}

Presses ReadPresses(void)
{
    uint8_t now[BUTTONS];
    PanelReadButtons(&now[BTN_SLOT_PLUS], &now[BTN_SLOT_MINUS], &now[BTN_OUT_PLUS],
                     &now[BTN_OUT_MINUS], &now[BTN_ALARM_RESET]);
    uint8_t edge[BUTTONS];
    for (int b = 0; b < BUTTONS; b++)
        edge[b] = PanelButtonEdge(now[b], &State.held[b]);
    return {edge[BTN_SLOT_PLUS] != 0, edge[BTN_SLOT_MINUS] != 0, edge[BTN_OUT_PLUS] != 0,
            edge[BTN_OUT_MINUS] != 0, edge[BTN_ALARM_RESET] != 0};
}

int32_t OutputCount(const SlotOutputDescr &d)
{
    return d.ch_nbr < SLOT_OUTPUTS_MAX ? (int32_t)d.ch_nbr : SLOT_OUTPUTS_MAX;
}

// The first defined output after `from`, or -1.
int32_t NextOutput(const SlotOutputDescr &d, int32_t from)
{
    for (int32_t o = from + 1; o < OutputCount(d); o++)
        if (d.output[o].defined)
            return o;
    return -1;
}

// The first defined output below `from`, or -1.
int32_t PreviousOutput(const SlotOutputDescr &d, int32_t from)
{
    for (int32_t o = (from < OutputCount(d) ? from : OutputCount(d)) - 1; o >= 0; o--)
        if (d.output[o].defined)
            return o;
    return -1;
}

// The next valid slot above `from`, or the overview past the last.
int32_t NextSlot(const uint8_t valid[], int32_t from)
{
    for (int32_t s = from + 1; s < RACK_SLOT_COUNT; s++)
        if (valid[s])
            return s;
    return 0;
}

// The next valid slot below `from` (from the overview: from the top), or
// the overview.
int32_t PreviousSlot(const uint8_t valid[], int32_t from)
{
    for (int32_t s = (from == 0 ? RACK_SLOT_COUNT : from) - 1; s > 0; s--)
        if (valid[s])
            return s;
    return 0;
}

// SLOT+ and SLOT- together start auto-scan (and are used up); any other
// browsing press stops it. While it runs it acts a press every 3 s: OUT+
// while the slot has a defined output after the one shown, else SLOT+
// (always SLOT+ on the overview, which has no outputs of its own).
void AutoScan(Presses *p, const SlotOutputDescr descr[], uint64_t now)
{
    if (p->slotPlus && p->slotMinus) {
        State.autoScan = true;
        State.stepTime = now;
        p->slotPlus = p->slotMinus = false;
    } else if (p->browsing()) {
        State.autoScan = false;
    }
    if (!State.autoScan || now - State.stepTime <= AUTO_SCAN_STEP_MS)
        return;
    State.stepTime = now;
    if (PanelSlot != 0 && NextOutput(descr[PanelSlot], PanelOutput) >= 0)
        p->outPlus = true;
    else
        p->slotPlus = true;
}

// Any press arms the idle return; ten minutes without one bring the
// overview back, once.
void IdleReturn(bool pressed, uint64_t now)
{
    if (pressed) {
        State.lastPress = now;
        State.idle = true;
    } else if (State.idle && now - State.lastPress > IDLE_RETURN_MS) {
        PanelSlot = 0;
        State.idle = false;
    }
}

void Browse(const Presses &p, const SlotOutputDescr descr[], const uint8_t valid[])
{
    if (p.slotPlus || p.slotMinus) {
        PanelSlot = p.slotPlus ? NextSlot(valid, PanelSlot) : PreviousSlot(valid, PanelSlot);
        PanelOutput = PanelSlot == 0 ? -1 : NextOutput(descr[PanelSlot], -1);
    }
    if (PanelSlot == 0)
        return;
    const SlotOutputDescr &d = descr[PanelSlot];
    if (p.outPlus)
        PanelOutput = NextOutput(d, PanelOutput);
    if (p.outMinus) {
        if (PanelOutput == 0)
            PanelOutput = -1;
        else
            PanelOutput = PreviousOutput(d, PanelOutput < 0 ? OutputCount(d) : PanelOutput);
    }
}

// Fire and forget: every RVT and LDK card, slot 0 first.
void ResetAlarms(const SlotOutputDescr descr[])
{
    for (int slot = 0; slot < RACK_SLOT_COUNT; slot++)
        for (const AlarmFamily &f : ALARM_FAMILIES)
            if (descr[slot].dau_id == f.cardType)
                f.alarmReset(slot);
}

// The output to show: -1 on the overview, in the slot view, and for an
// output the slot's descriptions do not reach (any longer).
int32_t ShownOutput(const SlotOutputDescr descr[])
{
    if (PanelSlot <= 0 || PanelSlot >= RACK_SLOT_COUNT || PanelOutput < 0 ||
        PanelOutput >= OutputCount(descr[PanelSlot]))
        return -1;
    return PanelOutput;
}

// Redraws the layout when what is to be shown changed; true when the
// markers are to be drawn again.
bool DrawLayout(int32_t slot, int32_t output, const SlotOutputDescr descr[])
{
    if (slot == State.drawnSlot && output == State.drawnOutput)
        return false;
    bool markers = false;
    if (output < 0) {
        LcdClear(0);
        LcdDrawNumbers(slot, 0, 0);
    } else {
        if (slot != State.drawnSlot || State.drawnOutput < 0)
            LcdDrawPicture();
        PanelDrawOutputLabels(slot, output, descr[slot].dau_id, descr[slot].output[output]);
        markers = true;
    }
    State.drawnSlot = slot;
    State.drawnOutput = output;
    return markers;
}

Leds OverviewLeds(const SlotOutputValues values[], const uint8_t valid[],
                  const SlotSummaryEntry summary[])
{
    Leds leds = {1, 0, 0};
    for (int s = 0; s < RACK_SLOT_COUNT; s++) {
        if (!valid[s] || !HasAlarms(values[s].dau_id))
            continue;
        leds.ok = leds.ok && summary[s].ok;
        leds.a = leds.a || summary[s].alert;
        leds.d = leds.d || summary[s].danger;
    }
    return leds;
}

Leds SlotLeds(uint32_t cardType, const SlotSummaryEntry &summary)
{
    bool alarms = HasAlarms(cardType);
    return {summary.ok, (uint8_t)(alarms && summary.alert), (uint8_t)(alarms && summary.danger)};
}

Leds OutputLeds(uint32_t cardType, const OutputValue &v)
{
    bool alarms = HasAlarms(cardType);
    return {v.ok, (uint8_t)(alarms && (v.alert[0] || v.alert[1])),
            (uint8_t)(alarms && (v.danger[0] || v.danger[1]))};
}

void DrawValue(uint32_t cardType, const OutputDescr &d, const OutputValue &v)
{
    if (FloatOutputs(cardType))
        LcdDrawValueBar(v.value.f, d.range_min.f, d.range_max, &PanelCentreZero);
    else if (cardType == E_CARD_TYPE_RVT)
        LcdDrawValueBar_RVT(v.value.i, d.range_min.i, &PanelCentreZero);
}

// An RVT marker's place on the value's scale: fsd x level / 10, held to
// what an i32 carries (a place that far out is not drawn anyway).
int32_t MarkerPosition_RVT(int32_t fsd, int32_t level)
{
    int64_t position = (int64_t)fsd * level / 10;
    if (position > INT32_MAX)
        return INT32_MAX;
    return position < INT32_MIN ? INT32_MIN : (int32_t)position;
}

void DrawMarkers(uint32_t cardType, const OutputDescr &d, const OutputValue &v)
{
    LcdClearMarkerRow();
    State.markerMode = PanelCentreZero;
    for (int level = 0; level < OUTPUT_ALARM_LEVELS; level++) {
        const OutputAlarm &alarm = d.alarm[level];
        if (!alarm.enabled)
            continue;
        bool danger = level == E_OUTPUT_ALARM_D_PLUS || level == E_OUTPUT_ALARM_D_MINUS;
        if (FloatOutputs(cardType)) {
            LcdDrawAlarmMarker(danger ? LCD_MARKER_DANGER : LCD_MARKER_ALERT, alarm.level.f,
                               d.range_min.f, d.range_max, PanelCentreZero);
        } else if (cardType == E_CARD_TYPE_RVT) {
            int32_t position = MarkerPosition_RVT(v.fsd, alarm.level.i);
            if (danger)
                LcdDrawDangerMarker_RVT(position, PanelCentreZero);
            else
                LcdDrawAlertMarker_RVT(position, PanelCentreZero);
        }
    }
}

// The OK LED: lit while OK; while not, lit every other time the counter
// reaches BLINK_STEPS (the counter needs to count no further).
uint8_t BlinkOk(uint8_t ok)
{
    if (State.blinkCounter < BLINK_STEPS)
        State.blinkCounter++;
    if (ok)
        return 1;
    if (State.blinkCounter < BLINK_STEPS)
        return 0;
    State.blinkCounter = 0;
    uint8_t lit = State.blinkToggle;
    State.blinkToggle = !lit;
    return lit;
}

} // namespace

void PanelPoll(const SlotOutputValues values[RACK_SLOT_COUNT],
               const SlotOutputDescr descr[RACK_SLOT_COUNT], const uint8_t valid[RACK_SLOT_COUNT],
               const SlotSummaryEntry summary[RACK_SLOT_COUNT])
{
    Presses p = ReadPresses();
    uint64_t now = GetMonotonicMillis();
    AutoScan(&p, descr, now);
    if (p.browsing())
        PanelCentreZero = 0;
    IdleReturn(p.browsing() || p.alarmReset, now);
    Browse(p, descr, valid);
    if (p.alarmReset)
        ResetAlarms(descr);

    int32_t slot = PanelSlot, output = ShownOutput(descr);
    bool markers = DrawLayout(slot, output, descr);
    Leds leds;
    if (slot == 0) {
        leds = OverviewLeds(values, valid, summary);
    } else if (output < 0) {
        leds = SlotLeds(values[slot].dau_id, summary[slot]);
    } else {
        const OutputDescr &d = descr[slot].output[output];
        const OutputValue &v = values[slot].output[output];
        leds = OutputLeds(descr[slot].dau_id, v);
        DrawValue(descr[slot].dau_id, d, v);
        markers = markers || PanelCentreZero != State.markerMode;
    }
    PanelSetLeds(BlinkOk(leds.ok), leds.a, leds.d, 1);
    if (markers)
        DrawMarkers(descr[slot].dau_id, descr[slot].output[output], values[slot].output[output]);
}

void PanelForgetSlot(uint32_t slot)
{
    if ((uint32_t)PanelSlot == slot)
        PanelSlot = 0;
}

void PanelStep(void)
{
    PanelPoll(OutputValueTable, OutputDescrTable, SlotValid, SlotSummary);
}

void PanelBrowserReset(void)
{
    State = BrowserState();
    PanelSlot = 0;
    PanelOutput = -1;
    PanelCentreZero = 0;
}
