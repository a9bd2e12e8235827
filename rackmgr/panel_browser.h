// The front panel's slot browser: what the panel shows while rackmgr runs.
//
// The LEDs give the rack's alarm state (the overview, slot 0) or that of
// the slot or output shown; SLOT+/SLOT- pick a slot with current values,
// OUT+/OUT- one of its defined outputs, shown with its value, bar graph,
// alarm markers, unit and rectification symbols and its numbers. SLOT+ and
// SLOT- together start an auto-scan that steps every 3 s; ten idle minutes
// bring the overview back; ALARM RESET resets the alarms of every RVT and
// LDK card. One step runs per tick, in rackmgr's single loop, reading the
// slot output tables that the same loop writes (rackmgr/slot_output.h).
#pragma once

#include "rackmgr/output_tables.h"

#include <cstdint>

// The slot shown (0: the overview), the output shown in it (-1: none, the
// slot view) and the bar's centre-zero mode, shared with the value and
// marker drawing; written by the browser step in rackmgr's single loop (no
// lock).
extern int32_t PanelSlot;
extern int32_t PanelOutput;
extern uint8_t PanelCentreZero;

// One browser step: buttons, auto-scan and idle return, browsing, alarm
// reset, layout, value, LEDs and markers.
void PanelPoll(const SlotOutputValues values[RACK_SLOT_COUNT],
               const SlotOutputDescr descr[RACK_SLOT_COUNT], const uint8_t valid[RACK_SLOT_COUNT],
               const SlotSummaryEntry summary[RACK_SLOT_COUNT]);

// The unit and rectification symbols and the numbers of one output, by the
// card type; a card type without outputs draws nothing.
void PanelDrawOutputLabels(int32_t slot, int32_t output, uint32_t cardType,
                           const OutputDescr &descr);

// Test seam: the browser as at start-up (overview, nothing drawn).
void PanelBrowserReset(void);
